#include "command.h"

#include "fzipformat.h"
#include "zqfzip.h"

int runExtract(const QStringList& arguments)
{
    if (!expectArguments("extract", arguments, 2))
        return kExitUsage;
    QString package = arguments.at(0);
    QString destination = arguments.at(1);
    const int result = CZQ_Fzip().Unzip2(package, destination);
    if (result == fzip::Extracted)
        return kExitOk;
    return fail("extract", QString("result %1: %2").arg(result).arg(fzip::resultMeaning(result)));
}
