#ifndef STARTUP_H
#define STARTUP_H

#include <QFont>
#include <QIcon>
#include <QString>

class QCoreApplication;
class QFile;
class QTranslator;

// Path of the file naming the Linux distribution, read for the font choice.
extern const char* const distributionFilePath; // "/etc/issue"

// Loads the translation file at exactly this path and installs the translator
// in the application when that succeeds; a missing or unloadable file is
// skipped without a word. Returns whether the translator was installed.
bool installTranslation(QCoreApplication& application, QTranslator& translator, const QString& filePath);

// The whole text of the file (opened read-only here), up to its first NUL
// byte, as UTF-8; empty when the file cannot be read.
QString readDistributionText(QFile& file);

// The application font for the distribution named in the text: a family chosen
// by the first of "Ubuntu", "SUSE", "Red Hat", "Kernel" found (ignoring case),
// otherwise the fixed-pitch system font; 12 pixels in every case.
QFont chooseApplicationFont(const QString& distributionText);

// The updater's icon in every size the resources hold (16 to 256 pixels), for
// the windows: Qt draws it from the image nearest the size asked for in device
// pixels, so a window on a screen of device pixel ratio 2 gets the large ones.
QIcon applicationIcon();

#endif
