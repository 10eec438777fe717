#include "repositoryfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

RepositoryFolder::RepositoryFolder(const QString& root)
    : folder(root)
{
}

QString RepositoryFolder::metadataPath(const QString& name) const
{
    return folder + "/metadata/" + name;
}

QString RepositoryFolder::targetsPath(const QString& relativePath) const
{
    return folder + "/targets/" + relativePath;
}

int64_t RepositoryFolder::newestVersion(const char* role) const
{
    const QRegularExpression name(QString("^([1-9][0-9]{0,17})\\.%1\\.json$").arg(role));
    int64_t newest = 0;
    for (const QString& file : QDir(folder + "/metadata").entryList(QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch())
            newest = std::max<int64_t>(newest, match.captured(1).toLongLong());
    }
    return newest;
}

bool RepositoryFolder::readFile(const QString& path, qint64 maxBytes, std::string* bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QString("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray content = file.read(maxBytes + 1);
    if (content.size() > maxBytes) {
        *error = QString("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return false;
    }
    *bytes = content.toStdString();
    return true;
}

bool RepositoryFolder::writeFile(const QString& path, const std::string& bytes, QString* error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QString("cannot make the folder of %1").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !file.commit()) {
        *error = QString("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool RepositoryFolder::copyFileOnce(const QString& from, const QString& to, QString* error)
{
    if (QFileInfo::exists(to))
        return true;
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
        *error = QString("cannot make the folder of %1").arg(to);
        return false;
    }
    QFile source(from);
    QSaveFile copy(to);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)) {
        *error = QString("cannot copy %1 to %2").arg(from, to);
        return false;
    }
    char piece[256 * 1024];
    for (;;) {
        const qint64 n = source.read(piece, sizeof piece);
        if (n < 0 || (n > 0 && copy.write(piece, n) != n)) {
            *error = QString("cannot copy %1 to %2").arg(from, to);
            return false;
        }
        if (n == 0)
            break;
    }
    if (!copy.commit()) {
        *error = QString("cannot write %1: %2").arg(to, copy.errorString());
        return false;
    }
    return true;
}

trust::FetchResult FolderFetcher::fetch(const std::string& fileName, uint64_t maxLength)
{
    trust::FetchResult result;
    const QString path = repository.metadataPath(QString::fromStdString(fileName));
    QFileInfo info(path);
    if (!info.exists()) {
        result.status = trust::FetchResult::Status::NotFound;
        return result;
    }
    if (uint64_t(info.size()) > maxLength) {
        result.status = trust::FetchResult::Status::TooLarge;
        return result;
    }
    QString error;
    if (!RepositoryFolder::readFile(path, qint64(maxLength), &result.bytes, &error)) {
        result.status = trust::FetchResult::Status::Failed;
        result.detail = error.toStdString();
        return result;
    }
    result.status = trust::FetchResult::Status::Ok;
    return result;
}

trust::MetadataStore::Stored MemoryStore::load(trust::Role role, std::string* bytes)
{
    const auto it = files.find(role);
    if (it == files.end())
        return Stored::Absent;
    *bytes = it->second;
    return Stored::Loaded;
}

bool MemoryStore::save(trust::Role role, std::string_view bytes)
{
    files[role] = std::string(bytes);
    return true;
}

bool MemoryStore::remove(trust::Role role)
{
    files.erase(role);
    return true;
}
