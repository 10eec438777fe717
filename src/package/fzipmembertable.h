#ifndef FZIPMEMBERTABLE_H
#define FZIPMEMBERTABLE_H

#include <cstdint>
#include <string>

class FileRegionCursor;

// One entry of the member table.
struct FzipMember
{
    std::string name; // as stored: up to the name length or the first zero byte
    uint32_t size = 0;

    // A name ending with '/' or '\\' is a directory entry; so is the empty
    // name, which stands for the destination itself.
    bool isDirectory() const;
    // The name with '\\' turned into '/', or false when it is absolute or has
    // a ".." component.
    bool relativePath(std::string& path) const;
};

// Walks the member table through a checked cursor, one entry per call, so the
// table never has to sit in memory as a whole.
class FzipMemberTable
{
public:
    enum class Status {
        Ok,
        End, // all counted entries have been read
        Truncated, // the table ends inside the count or an entry
    };

    explicit FzipMemberTable(FileRegionCursor& cursor);

    Status readCount();
    uint16_t count() const { return memberCount; }
    Status next(FzipMember& member);

private:
    FileRegionCursor& cursor;
    uint16_t memberCount = 0;
    uint32_t readEntries = 0;
};

#endif
