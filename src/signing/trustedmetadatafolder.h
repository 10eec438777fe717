#ifndef TRUSTEDMETADATAFOLDER_H
#define TRUSTEDMETADATAFOLDER_H

#include "trustrefresh.h"

#include <QString>

// The trusted metadata of this user (the newest root, timestamp, snapshot
// and targets taken), kept as root.json, timestamp.json, snapshot.json and
// targets.json in $XDG_STATE_HOME (when set to an absolute path, else
// ~/.local/state) + "/Korvane Software/Korvane Updater/trust/": folders
// 0700 and files 0600 of this user, never read or written through a link,
// each file replaced in one step. A file that is there but cannot be used
// (not a regular file of this user, larger than its role's bound, unreadable)
// is reported as such, and logged.
class TrustedMetadataFolder : public trust::MetadataStore
{
public:
    TrustedMetadataFolder();
    // A folder at another path (for tests of the store itself).
    explicit TrustedMetadataFolder(const QString& folder);

    QString path() const { return folder; }
    static QString defaultPath();

    Stored load(trust::Role role, std::string* bytes) override;
    bool save(trust::Role role, std::string_view bytes) override;
    bool remove(trust::Role role) override;

private:
    QString fileOf(trust::Role role) const;

    QString folder;
};

#endif
