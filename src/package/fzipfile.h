#ifndef FZIPFILE_H
#define FZIPFILE_H

#include <cstddef>
#include <cstdint>

namespace fzip {

// Owns one POSIX file descriptor and closes it on destruction.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : fd(fd)
    {
    }
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return fd; }
    void reset(int other);
    // Gives the descriptor up to the caller, who closes it.
    int release()
    {
        const int held = fd;
        fd = -1;
        return held;
    }
    // Closes now and reports whether the last writes reached the file.
    bool close();

private:
    int fd;
};

// Whole-buffer writes and positional reads and writes, retried on EINTR and on
// short transfers; false on an error or an early end of file.
bool writeAll(int fd, const void* data, size_t length);
bool preadAll(int fd, void* data, size_t length, uint64_t offset);
bool pwriteAll(int fd, const void* data, size_t length, uint64_t offset);

} // namespace fzip

#endif
