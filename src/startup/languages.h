#ifndef LANGUAGES_H
#define LANGUAGES_H

#include <QString>

// The reader's language choice as a QLocale language and country number; the
// system locale when the reader follows it.
void LoadLanguagesData(int& language, int& country);
// Full path of the application's translation file for that pair.
QString getLanFilePath(int language, int country);
// Full path of the translation file for Qt's own texts.
QString getGLanFilePath(int language, int country);

// The reader's installation directory ("Quillet_UpdateOldPath"), or the
// directory of this executable when the reader has not stored one.
QString translationBaseDirectory();

#endif
