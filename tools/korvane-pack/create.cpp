#include "command.h"
#include "packagewriter.h"
#include "progressbar.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

struct SourceEntry
{
    std::string name; // member name: relative, '/'-separated, directories end with '/'
    QString path;
    bool isDirectory;
    qint64 size;
};

// Everything below root, directories first, each group sorted by name (so
// parents come before their children). Links and special files are refused:
// the format has no way to carry them.
bool collect(const QString& root, const QString& package, std::vector<SourceEntry>& entries, QString& error)
{
    // A package written into the folder it packs does not pack itself.
    const QString packagePath = QFileInfo(package).canonicalFilePath();
    // Both sides of each name are made absolute the same way, so the names
    // come out relative to the folder however it was written ("srcA",
    // "./srcA/", "../x/srcA", "a//b", "." or an absolute path).
    const QDir base(QDir(root).absolutePath());
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!packagePath.isEmpty() && info.canonicalFilePath() == packagePath)
            continue;
        const QByteArray relative = QFile::encodeName(base.relativeFilePath(info.absoluteFilePath()));
        if (relative.contains('\\')) {
            error
                = QString("%1: names with a backslash cannot be packed (the updater reads it as a separator)")
                      .arg(path);
            return false;
        }
        if (info.isSymLink()) {
            error = QString("%1: symbolic links cannot be packed").arg(path);
            return false;
        }
        if (info.isDir()) {
            entries.push_back({relative.toStdString() + "/", path, true, 0});
        } else if (info.isFile()) {
            entries.push_back({relative.toStdString(), path, false, info.size()});
        } else {
            error = QString("%1: only files and directories can be packed").arg(path);
            return false;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const SourceEntry& a, const SourceEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return a.name < b.name;
    });
    return true;
}

} // namespace

int runCreate(const QStringList& given)
{
    QStringList arguments = given;
    uint32_t preset = 6;
    const int presetAt = arguments.indexOf("--preset");
    if (presetAt >= 0) {
        bool ok = false;
        const uint32_t value = presetAt + 1 < arguments.size() ? arguments.at(presetAt + 1).toUInt(&ok) : 0;
        if (!ok || value > 9) {
            fail("create", "--preset needs a number from 0 to 9");
            return kExitUsage;
        }
        preset = value;
        arguments.erase(arguments.begin() + presetAt, arguments.begin() + presetAt + 2);
    }
    if (!expectArguments("create", arguments, 2))
        return kExitUsage;
    const QString root = arguments.at(0);
    const QString package = arguments.at(1);
    if (!QFileInfo(root).isDir())
        return fail("create", QString("%1 is not a directory").arg(root));

    std::vector<SourceEntry> entries;
    QString error;
    if (!collect(root, package, entries, error))
        return fail("create", error);
    qint64 total = 0;
    for (const SourceEntry& entry : entries)
        total += entry.size;

    PackageWriter writer(package);
    ProgressBar progress("packing", total);
    qint64 done = 0;
    bool ok = writer.open(preset);
    for (const SourceEntry& entry : entries) {
        if (!ok)
            break;
        ok = entry.isDirectory
            ? writer.addDirectory(entry.name)
            : writer.addFile(entry.name, entry.path, [&](qint64 n) { progress.update(done += n); });
    }
    ok = ok && writer.finish();
    progress.finish();
    if (!ok)
        return fail("create", writer.errorString());
    return kExitOk;
}
