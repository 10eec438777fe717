#include "trustedmetadatafolder.h"

#include "privatestatefolder.h"

#include <QDebug>
#include <QDir>

namespace {

// What a stored file of a role may be: the refresh's bounds.
qint64 boundOf(trust::Role role)
{
    const trust::RefreshLimits limits;
    switch (role) {
    case trust::Role::Root:
        return qint64(limits.rootMaxBytes);
    case trust::Role::Timestamp:
        return qint64(limits.timestampMaxBytes);
    case trust::Role::Snapshot:
        return qint64(limits.snapshotMaxBytes);
    case trust::Role::Targets:
        return qint64(limits.targetsMaxBytes);
    }
    return 0;
}

QString stateHome()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base;
}

const QStringList& trustFolders()
{
    static const QStringList folders {
        QStringLiteral("Korvane Software"), QStringLiteral("Korvane Updater"), QStringLiteral("trust")};
    return folders;
}

QString fileOf(trust::Role role)
{
    return QLatin1String(trust::roleName(role)) + QStringLiteral(".json");
}

} // namespace

TrustedMetadataFolder::TrustedMetadataFolder()
    : TrustedMetadataFolder(stateHome(), trustFolders())
{
}

TrustedMetadataFolder::TrustedMetadataFolder(const QString& base, const QStringList& below)
    : base(base)
    , folders(below)
{
}

QString TrustedMetadataFolder::path() const
{
    return PrivateStateFolder(base, folders).path();
}

QString TrustedMetadataFolder::defaultPath()
{
    return TrustedMetadataFolder().path();
}

trust::MetadataStore::Stored TrustedMetadataFolder::load(trust::Role role, std::string* bytes)
{
    PrivateStateFolder folder(base, folders);
    switch (folder.open(PrivateStateFolder::Access::Find)) {
    case PrivateStateFolder::Opened::Ready:
        break;
    case PrivateStateFolder::Opened::Missing:
        return Stored::Absent;
    case PrivateStateFolder::Opened::Refused:
    case PrivateStateFolder::Opened::Failed:
        qDebug() << "Trusted metadata folder refused:" << folder.problem();
        return Stored::Unusable;
    }
    QByteArray data;
    switch (folder.read(fileOf(role), boundOf(role), &data)) {
    case PrivateStateFolder::Read::Done:
        *bytes = data.toStdString();
        return Stored::Loaded;
    case PrivateStateFolder::Read::Absent:
        return Stored::Absent;
    case PrivateStateFolder::Read::Unreadable:
        break;
    }
    qDebug() << "Trusted metadata unusable:" << folder.problem();
    return Stored::Unusable;
}

bool TrustedMetadataFolder::save(trust::Role role, std::string_view bytes)
{
    PrivateStateFolder folder(base, folders);
    if (folder.open(PrivateStateFolder::Access::Make) != PrivateStateFolder::Opened::Ready) {
        qDebug() << "Trusted metadata folder cannot be made:" << folder.problem();
        return false;
    }
    if (!folder.replace(fileOf(role), QByteArray(bytes.data(), int(bytes.size())))) {
        qDebug() << "Trusted metadata cannot be written:" << folder.problem();
        return false;
    }
    return true;
}

bool TrustedMetadataFolder::remove(trust::Role role)
{
    PrivateStateFolder folder(base, folders);
    switch (folder.open(PrivateStateFolder::Access::Find)) {
    case PrivateStateFolder::Opened::Ready:
        break;
    case PrivateStateFolder::Opened::Missing:
        return true;
    case PrivateStateFolder::Opened::Refused:
    case PrivateStateFolder::Opened::Failed:
        qDebug() << "Trusted metadata folder refused:" << folder.problem();
        return false;
    }
    if (!folder.remove(fileOf(role))) {
        qDebug() << "Trusted metadata cannot be removed:" << folder.problem();
        return false;
    }
    return true;
}
