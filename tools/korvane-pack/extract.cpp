/*
 * Hands the package and the target folder to FzipExtractor and turns its result code into the exit
 * status, printing the number and meaning of a failure.
 */
#include "command.h"

#include "fzipextractor.h"
#include "fzipformat.h"

#include <QFile>

int runExtract(const QStringList& arguments)
{
    if (!expectArguments("extract", arguments, 2))
        return kExitUsage;
    const int result = FzipExtractor().extract(
        QFile::encodeName(arguments.at(0)).toStdString(), QFile::encodeName(arguments.at(1)).toStdString());
    if (result == fzip::Extracted)
        return kExitOk;
    return fail("extract", QString("result %1: %2").arg(result).arg(fzip::resultMeaning(result)));
}
