#ifndef MODULEINFO_H
#define MODULEINFO_H

#include <QString>
#include <QStringList>

// One module offered by the update service's reply. Created, owned and deleted
// by the module manager; everyone else holds copies of the pointer list only.
struct MODULEINFO
{
    QString category;
    QString name;
    QString version;
    QString description;
    QString size;
    QString downloadUrl;
    QString level;
    QString regKey;
    bool result = false;
    QString moduleType;
    QString parent;
    QString title;
    bool isPlugin = false;
    bool isNew = false;
    bool isCommon = false;
    // 0 unless the reply says otherwise, so a module without "update_mode" is
    // never taken for a mode-2 module.
    int updateMode = 0;
    QString internalService;
    QString standardMarker;
    QString standardValue;
    bool forcedUpgrade = false;
    bool silentInstall = false;
    // Attribute "target": the path of the package's target in the trusted
    // targets metadata, which the package's bytes must match.
    QString target;
    // Attribute "mirrors": further addresses of the same package, separated
    // by white space, asked in this order when the package cannot be had
    // from downloadUrl.
    QStringList mirrorUrls;
};

// One entry of the installed-module list (UpdaterInfo.xml).
struct _UpdaterInfo
{
    QString name;
    QString version;
    // Files that must exist for the module to count as installed.
    QStringList paths;
};

#endif
