#ifndef KORVANE_PACK_REPOSITORYFOLDER_H
#define KORVANE_PACK_REPOSITORYFOLDER_H

#include "trustrefresh.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>

// The folder REPO that a static web server serves: metadata/ holds the
// trust metadata ("N.root.json", "timestamp.json", "N.snapshot.json",
// "N.targets.json"), targets/ the targets, each under its consistent name
// ("replies/<sha256>.feed.xml", "packages/<sha256>.reader.fzip"), and the
// reply also under its plain name, the one the service answers the query
// with.
class RepositoryFolder
{
public:
    explicit RepositoryFolder(const QString& root);

    QString root() const { return folder; }
    QString metadataPath(const QString& name) const;
    QString targetsPath(const QString& relativePath) const;

    // The highest N of the files "N.<role>.json" in metadata/; 0 for none.
    int64_t newestVersion(const char* role) const;

    // Reads a whole file of at most maxBytes; false with a message otherwise.
    static bool readFile(const QString& path, qint64 maxBytes, std::string* bytes, QString* error);
    // Writes a file in one step (a temporary file renamed into place),
    // making its folders; false with a message.
    static bool writeFile(const QString& path, const std::string& bytes, QString* error);
    // Copies a file in one step unless the destination exists already.
    static bool copyFileOnce(const QString& from, const QString& to, QString* error);

private:
    QString folder;
};

// Reads metadata/<name> of a repository folder, within the bound.
class FolderFetcher : public trust::MetadataFetcher
{
public:
    explicit FolderFetcher(const RepositoryFolder& repository)
        : repository(repository)
    {
    }
    trust::FetchResult fetch(const std::string& fileName, uint64_t maxLength) override;

private:
    const RepositoryFolder& repository;
};

// Trusted metadata held in memory for one run: a walk from the root alone,
// with nothing accepted before.
class MemoryStore : public trust::MetadataStore
{
public:
    Stored load(trust::Role role, std::string* bytes) override;
    bool save(trust::Role role, std::string_view bytes) override;
    bool remove(trust::Role role) override;

private:
    std::map<trust::Role, std::string> files;
};

#endif
