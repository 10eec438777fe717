/*
 * Reads member entries one after another from a cursor and turns stored names into relative paths.
 * readCount() must come before next(), which relies on its count to know when the table ends;
 * bytes behind the last counted entry are not read.
 */
#include "fzipmembertable.h"

#include "fzipcursor.h"

#include <algorithm>
#include <cstring>

bool FzipMember::isDirectory() const
{
    // An empty name stands for the destination itself.
    return name.empty() || name.back() == '/' || name.back() == '\\';
}

bool FzipMember::relativePath(std::string& path) const
{
    path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty())
        return true;
    if (path.front() == '/')
        return false;
    size_t start = 0;
    // Each component is compared whole: "a/../b" is refused at its second component, while "a..b"
    // passes. Backslashes were converted first, so "a\..\b" is caught too.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

FzipMemberTable::FzipMemberTable(FileRegionCursor& cursor)
    : cursor(cursor)
{
}

FzipMemberTable::Status FzipMemberTable::readCount()
{
    readEntries = 0;
    return cursor.readU16(memberCount) ? Status::Ok : Status::Truncated;
}

FzipMemberTable::Status FzipMemberTable::next(FzipMember& member)
{
    if (readEntries >= memberCount)
        return Status::End;
    uint8_t nameLength = 0;
    uint8_t unused = 0;
    // A one-byte length is at most 255, so every name fits.
    char name[256];
    if (!cursor.readU8(nameLength) || !cursor.readU8(unused) || !cursor.read(name, nameLength)
        || !cursor.readU32(member.size))
        return Status::Truncated;
    // The name ends at its first zero byte, if it has one, though all nameLength bytes were
    // consumed.
    member.name.assign(name, strnlen(name, nameLength));
    ++readEntries;
    return Status::Ok;
}
