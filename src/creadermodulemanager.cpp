#include "creadermodulemanager.h"

#include "buildconfig.h"
#include "setup_commandline.h"
#include "updaterapp.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

CReaderModuleManager::CReaderModuleManager(const QString& type, UpdaterApp* controller, QObject* parent)
    : QObject(parent)
    , queryType(type)
    , readerPath(controller && controller->commandLine ? controller->commandLine->getReaderPathFromcmd()
                                                       : QString(""))
    , downloader(nullptr)
    , language(0)
    , country(0)
    , controller(controller)
{
}

CReaderModuleManager::~CReaderModuleManager()
{
    ReleaseModuleInfo();
}

void CReaderModuleManager::setLangParm(int language, int country)
{
    this->language = language;
    this->country = country;
}

QString CReaderModuleManager::parameter(const QString& key) const
{
    if (!controller || !controller->commandLine)
        return QString();
    return controller->commandLine->getValue(key);
}

QString CReaderModuleManager::GetLocalLangName()
{
    if (language == QLocale::Chinese && country == QLocale::China)
        return QStringLiteral("zh-CN");
    if (language == QLocale::Japanese && country == QLocale::Japan)
        return QStringLiteral("ja-JP");
    return QStringLiteral("en-US");
}

CReaderModuleManager::VersionSplit CReaderModuleManager::SplitVersion(const QString& version)
{
    const int first = version.indexOf(QLatin1Char('.'));
    const int second = version.indexOf(QLatin1Char('.'), first + 1);
    if (second < 0)
        return {version, version};
    return {version.left(second), version.mid(second + 1)};
}

bool CReaderModuleManager::IsChinaRegionOffset(int offsetFromUtc)
{
    // Unsigned, so offsets below +8:00 wrap round and do not qualify.
    return static_cast<unsigned int>(offsetFromUtc - 28800) <= 3599u;
}

QString CReaderModuleManager::RequestHostForOffset(int offsetFromUtc)
{
    // host, IPv4 address or [IPv6 address], with an optional port: nothing that
    // could move the request to another path or carry user information.
    static const QRegularExpression validHost(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::[0-9]{1,5})?$"));
    const QString override = qEnvironmentVariable("KORVANE_UPDATE_HOST");
    if (!override.isEmpty()) {
        if (validHost.match(override).hasMatch())
            return override;
        qDebug() << "Ignoring invalid KORVANE_UPDATE_HOST:" << override;
    }
    return QString::fromUtf8(
        IsChinaRegionOffset(offsetFromUtc) ? KORVANE_UPDATE_HOST_CN : KORVANE_UPDATE_HOST_US);
}

int CReaderModuleManager::CompareVersion(const QString& a, const QString& b)
{
    const auto parts = [](QString rest) {
        QVector<int> p(4);
        for (int i = 0; i < 3; ++i) {
            const int dot = rest.indexOf(QLatin1Char('.'));
            p[i] = (dot < 0 ? rest : rest.left(dot)).toInt(nullptr, 10);
            if (dot >= 0)
                rest = rest.mid(dot + 1);
        }
        p[3] = rest.toInt(nullptr, 10);
        return p;
    };
    const QVector<int> pa = parts(a);
    const QVector<int> pb = parts(b);
    for (int i = 0; i < 4; ++i) {
        if (pa[i] > pb[i])
            return 1;
        if (pa[i] < pb[i])
            return -1;
    }
    return 0;
}

MODULEINFO* CReaderModuleManager::AddModule(const QString& category)
{
    auto* record = new MODULEINFO;
    record->category = category;
    record->updateMode = 0;
    return record;
}

void CReaderModuleManager::ReleaseModuleInfo()
{
    qDeleteAll(offeredModules);
    offeredModules.clear();
}

void CReaderModuleManager::ReleaseUpdaterInfoList(QVector<_UpdaterInfo*>& list)
{
    for (int i = list.size() - 1; i >= 0; --i)
        delete list[i];
}

bool CReaderModuleManager::DeletePatchUpdate()
{
    int updater = -1;
    int patch = -1;
    for (int i = 0; i < offeredModules.size(); ++i) {
        const QString& name = offeredModules[i]->name;
        if (name.contains(QLatin1String("Updater")))
            updater = i;
        if (name.contains(QLatin1String("Patch")))
            patch = i;
    }
    if (updater >= 0 && patch >= 0)
        delete offeredModules.takeAt(patch);
    return true;
}

bool CReaderModuleManager::DeleteKorvaneCloud()
{
    QVector<int> cloud;
    for (int i = 0; i < offeredModules.size(); ++i) {
        const MODULEINFO* record = offeredModules[i];
        if (record->updateMode == 2 && record->internalService.startsWith(QLatin1String("TRUE")))
            cloud.append(i);
    }
    for (int i = cloud.size() - 1; i >= 0; --i)
        delete offeredModules.takeAt(cloud[i]);
    return true;
}

bool CReaderModuleManager::isSilentUpdate()
{
    if (offeredModules.isEmpty())
        return false;
    for (const MODULEINFO* record : qAsConst(offeredModules)) {
        if (!record->silentInstall)
            return false;
    }
    return true;
}

bool CReaderModuleManager::CheckUpdaterAvailable(MODULEINFO* record)
{
    if (record->moduleType != QLatin1String("updater"))
        return true;
    const QString readerVersion = controller ? controller->readerVersion : QString();
    if (CompareVersion(record->version, readerVersion) <= 0)
        return true;
    return !record->downloadUrl.contains(QLatin1String("MspPatch"))
        && !record->name.contains(QLatin1String("exe"));
}

bool CReaderModuleManager::CheckModuleAvailable(MODULEINFO* record, const QVector<_UpdaterInfo*>& list)
{
    if (queryType == QLatin1String("Auto Updater"))
        return true;
    if (record->moduleType == QLatin1String("updater"))
        return CheckUpdaterAvailable(record);
    if (record->isCommon)
        return true;
    const _UpdaterInfo* installed = nullptr;
    for (const _UpdaterInfo* entry : list) {
        if (entry->name == record->name) {
            installed = entry;
            break;
        }
    }
    if (!installed)
        return false;
    const QString installedVersion = QString(installed->version).remove(QLatin1Char(' '));
    const QString offeredVersion = QString(record->version).remove(QLatin1Char(' '));
    if (CompareVersion(installedVersion, offeredVersion) == -1)
        return false;
    for (const QString& path : installed->paths) {
        if (!QFileInfo::exists(path))
            return false;
    }
    return true;
}

// Interim until the downloader and the XML tree land: the query and the parse
// report an empty offer.
int CReaderModuleManager::QueryModuleInfo(QProgressBar*, bool)
{
    return 1;
}

QString CReaderModuleManager::GetHttpURL(const QString&)
{
    return QString();
}

void CReaderModuleManager::slotQueryModuleInfoFinish(QString)
{
    if (!replyPath.isEmpty())
        OnPaserModuleInfo(replyPath);
    emit sQueryModuleInfoFinish();
}

void CReaderModuleManager::OnPaserModuleInfo(const QString&)
{
    ReleaseModuleInfo();
}

void CReaderModuleManager::ParseModuleInfo(CXML_Element*, MODULEINFO*) { }

void CReaderModuleManager::ParseUpdaterInfo(QVector<_UpdaterInfo*>& list)
{
    list.clear();
}
