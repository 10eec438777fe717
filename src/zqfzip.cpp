#include "zqfzip.h"

#include "fzipcrc.h"
#include "fzipextractor.h"

#include <QFile>

// The container logic lives in FzipExtractor (no Qt), shared with the packaging
// tool and the fuzzer; this class gives it the application's interface.

CZQ_Fzip::~CZQ_Fzip() = default;

int CZQ_Fzip::Unzip2(QString& package, QString& destination)
{
    return FzipExtractor().extract(
        QFile::encodeName(package).toStdString(), QFile::encodeName(destination).toStdString());
}

int CZQ_Fzip::UnzipFrom(int packageFd, int destinationFd, const FzipBodyChecksum* bodyChecksum)
{
    return FzipExtractor().extract(packageFd, destinationFd, bodyChecksum);
}

bool CZQ_Fzip::UnzipFileToFile(QString& in, QString& out)
{
    return FzipExtractor::decodeSectionFile(
        QFile::encodeName(in).toStdString(), QFile::encodeName(out).toStdString());
}

uint32_t CZQ_Fzip::RunCRC32(const unsigned char* data, size_t length, uint32_t polynomial)
{
    return FzipCrc32::checksum(data, length, polynomial);
}

void CZQ_Fzip::BuildTable64(uint32_t polynomial, uint32_t* table)
{
    FzipCrc32::buildTable(polynomial, table);
}
