/*
 * Gives descriptors a single owner and turns partial transfers into whole ones. The three transfer
 * functions differ only in the system call they pass to transferAll(), which hands each step the
 * count of bytes already moved and from which the step derives its pointer, remaining length and
 * offset.
 */
#include "fzipfile.h"

#include <cerrno>
#include <unistd.h>

namespace fzip {

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

void FileDescriptor::reset(int other)
{
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

bool FileDescriptor::close()
{
    // Without a descriptor the result is false. Clearing fd keeps the destructor from closing the
    // number a second time.
    const int result = fd >= 0 ? ::close(fd) : -1;
    fd = -1;
    return result == 0;
}

namespace {

// Runs one transfer step (returning what read/write return) until length
// bytes have moved.
template<typename Step>
bool transferAll(size_t length, Step step)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means no progress, such as pread at the end of the file; repeating it would loop
        // forever. A short count continues: 4 of 10 bytes moved makes the next step ask for 6 at
        // offset 4.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool writeAll(int fd, const void* data, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return transferAll(length, [&](size_t done) { return ::write(fd, bytes + done, length - done); });
}

bool preadAll(int fd, void* data, size_t length, uint64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(data);
    return transferAll(length, [&](size_t done) {
        return ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    });
}

bool pwriteAll(int fd, const void* data, size_t length, uint64_t offset)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return transferAll(length, [&](size_t done) {
        return ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    });
}

} // namespace fzip
