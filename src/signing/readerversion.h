#ifndef READERVERSION_H
#define READERVERSION_H

#include <QString>

#include <string>

// The version rule of the module selection: each text read as four integers,
// the first three taken up to a ".", the fourth the whole rest (a missing part
// repeats the last one read: "1.2" is 1.2.2.2; what is not a number reads as
// 0). 1, 0 or -1 as a is newer than, the same as or older than b.
int compareReaderVersions(const QString& a, const QString& b);
// The same for UTF-8 texts (the trust library's comparator).
int compareReaderVersionsUtf8(const std::string& a, const std::string& b);

#endif
