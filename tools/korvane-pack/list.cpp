/*
 * Prints what a package contains without unpacking it. One descriptor serves separate cursors for
 * the package header, the whole body, the section header and the member table, whose position
 * follows from the section length in the header. A wrong checksum or a rejected member does not
 * stop the listing; both are remembered and become a failure status at the end.
 */
#include "command.h"
#include "progressbar.h"

#include "fzipcrc.h"
#include "fzipcursor.h"
#include "fzipfile.h"
#include "fzipformat.h"
#include "fzipmembertable.h"
#include "lzmasection.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int runList(const QStringList& arguments)
{
    if (!expectArguments("list", arguments, 1))
        return kExitUsage;
    const QString package = arguments.at(0);
    fzip::FileDescriptor file(::open(QFile::encodeName(package).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // The cursors are bounded by st_size, which gives the content length for a regular file but
    // not for a pipe or directory.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("list", QString("cannot read %1").arg(package));
    const uint64_t size = uint64_t(st.st_size);

    unsigned char header[fzip::kHeaderSize];
    FileRegionCursor headerCursor(file.get(), 0, size, fzip::kHeaderSize);
    // A file shorter than the header fails this read, so from here on size is at least kHeaderSize
    // and size - kHeaderSize cannot wrap.
    if (!headerCursor.read(header, sizeof header) || fzip::getLe32(header) != fzip::kMagic)
        return fail("list", QString("%1 is not a package (no magic number)").arg(package));

    // The checksum covers everything after the package header, the member table included.
    FzipCrc32 crc(fzip::kCrcPolynomial);
    {
        ProgressBar progress("checking", qint64(size));
        FileRegionCursor body(file.get(), fzip::kHeaderSize, size, 1024 * 1024);
        const unsigned char* chunk = nullptr;
        size_t length = 0;
        while (body.nextChunk(chunk, length)) {
            crc.update(chunk, length);
            progress.update(qint64(body.position()));
        }
        // The loop also ends on a read error, so a checksum over part of the body must not be
        // reported as a mismatch.
        if (body.ioError())
            return fail("list", QString("cannot read %1").arg(package));
    }
    const uint32_t stored = fzip::getLe32(header + fzip::kChecksumOffset);
    const bool checksumOk = crc.value() == stored;
    if (checksumOk)
        std::printf("checksum  ok (0x%08x)\n", stored);
    else
        std::printf("checksum  MISMATCH: header 0x%08x, body 0x%08x\n", stored, crc.value());

    const uint64_t sectionLength = fzip::getLe32(header + fzip::kSectionLengthOffset);
    // The length includes the section's own header, so a value below that header's size is
    // refused, as is one that runs past the end of the file. After this test the section header is
    // known to lie inside the file.
    if (sectionLength > size - fzip::kHeaderSize || sectionLength < fzip::kSectionHeaderSize)
        return fail("list", QString("the section length %1 does not fit the file").arg(sectionLength));
    unsigned char sectionBytes[fzip::kSectionHeaderSize];
    FileRegionCursor sectionCursor(file.get(), fzip::kHeaderSize, fzip::kHeaderSize + sectionLength, 64);
    sectionCursor.read(sectionBytes, sizeof sectionBytes);
    const LzmaSectionHeader section = LzmaSectionHeader::parse(sectionBytes);
    std::printf("section   %llu bytes, decodes to %u bytes (dictionary %u bytes)\n",
        static_cast<unsigned long long>(sectionLength), section.decodedSize(), section.dictionarySize);

    FileRegionCursor tableCursor(file.get(), fzip::kHeaderSize + sectionLength, size);
    FzipMemberTable table(tableCursor);
    if (table.readCount() != FzipMemberTable::Status::Ok)
        return fail("list", "the member table is missing");
    std::printf("members   %u\n%12s  %s\n", table.count(), "size", "name");
    FzipMember member;
    std::string path;
    // Kept in 64 bits, since the sizes of many members can add up to more than 32 bits hold.
    uint64_t claimed = 0;
    bool rejected = false;
    for (;;) {
        const FzipMemberTable::Status status = table.next(member);
        if (status == FzipMemberTable::Status::End)
            break;
        if (status == FzipMemberTable::Status::Truncated)
            return fail("list", "the member table ends before its count");
        const char* note = "";
        if (!member.relativePath(path))
            note = "  (rejected: leaves the destination)";
        else if (member.isDirectory() && member.size != 0)
            note = "  (rejected: a directory with a size)";
        // A note that is not empty starts with a non-zero character, so *note is true exactly when
        // this member was rejected.
        rejected = rejected || *note;
        if (!member.isDirectory())
            claimed += member.size;
        std::printf("%12u  %s%s\n", member.size, member.name.c_str(), note);
    }
    // A difference is only noted and does not change the exit status.
    if (claimed != section.decodedSize())
        std::printf(
            "note      the members claim %llu bytes; the updater zero-fills or skips the difference\n",
            static_cast<unsigned long long>(claimed));
    if (!checksumOk)
        return fail("list", "the checksum does not match: the updater rejects this package");
    if (rejected)
        return fail("list", "the updater stops at a rejected member");
    return kExitOk;
}
