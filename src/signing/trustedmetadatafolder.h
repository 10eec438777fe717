#ifndef TRUSTEDMETADATAFOLDER_H
#define TRUSTEDMETADATAFOLDER_H

#include "trustrefresh.h"

#include <QString>
#include <QStringList>

// The trusted metadata of this user (the newest root, timestamp, snapshot
// and targets taken), kept as root.json, timestamp.json, snapshot.json and
// targets.json in $XDG_STATE_HOME (when set to an absolute path, else
// ~/.local/state) + "/Korvane Software/Korvane Updater/trust/", by the rules
// of PrivateStateFolder: folders 0700 and files 0600 of this user, never read
// or written through a link, each file replaced in one step. A file that is
// there but cannot be used (not a regular file of this user, larger than its
// role's bound, unreadable, or in a folder that is not safe from other
// users) is reported as such, and logged.
class TrustedMetadataFolder : public trust::MetadataStore
{
public:
    TrustedMetadataFolder();
    // The folders below another base (for tests of the store itself).
    TrustedMetadataFolder(const QString& base, const QStringList& below);

    QString path() const;
    static QString defaultPath();

    Stored load(trust::Role role, std::string* bytes) override;
    bool save(trust::Role role, std::string_view bytes) override;
    bool remove(trust::Role role) override;

private:
    QString base;
    QStringList folders;
};

#endif
