#ifndef FUZZSCRATCH_H
#define FUZZSCRATCH_H

// A private folder for the files a fuzz target must hand to the code under
// test, made once per process in $TMPDIR, else in /dev/shm when there is one
// (a file system in memory), else in /tmp. libFuzzer leaves
// through _Exit on a finding, a time-out, a memory limit or an interrupt, so
// no exit handler of the target runs then: a small process forked here waits
// until the target is gone, however it went, and removes the folder.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace FuzzScratch {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Removes path and everything below it; symbolic links are removed, never
// followed.
inline void removeTree(const std::string& path)
{
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] inline void removeWhenGone(int readEnd, const std::string& path)
{
    // An interrupt of the runner reaches the whole process group; this
    // process has to outlive the target to clean up after it.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    char byte;
    for (;;) {
        const ssize_t got = ::read(readEnd, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    removeTree(path);
    ::_exit(0);
}

inline std::string baseFolder()
{
    const char* base = std::getenv("TMPDIR");
    if (base && *base)
        return base;
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

// Makes the folder "<base>/<name>-XXXXXX" and returns its absolute path.
// Aborts when it cannot: a target without its folder would check nothing.
inline std::string make(const char* name)
{
    const std::string pattern = baseFolder() + "/" + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::perror("fuzz scratch folder");
        std::abort();
    }
    char* absolute = ::realpath(buffer.data(), nullptr);
    if (!absolute)
        std::abort();
    const std::string path = absolute;
    std::free(absolute);

    // The write end stays open, unseen, for the life of this process only.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    const pid_t watcher = ::fork();
    if (watcher < 0)
        std::abort();
    if (watcher == 0) {
        ::close(ends[1]);
        removeWhenGone(ends[0], path);
    }
    ::close(ends[0]);
    return path;
}

inline void writeAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    off_t offset = 0;
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            std::abort();
        bytes += written;
        offset += written;
        size -= size_t(written);
    }
}

// Where a target puts the input for code that reads it by path. In memory
// (a memfd reached through "/proc/self/fd/N"), so that no input costs a trip
// through a disk's file system, or a file, for code that opens only files
// proper. Aborts when it cannot.
class InputFile
{
public:
    static InputFile inMemory(const char* name)
    {
        const int fd = ::memfd_create(name, MFD_CLOEXEC);
        if (fd < 0)
            std::abort();
        return InputFile(fd, "/proc/self/fd/" + std::to_string(fd));
    }
    static InputFile onDisk(const std::string& path) { return InputFile(-1, path); }

    InputFile(InputFile&& other) noexcept
        : fd(other.fd)
        , filePath(std::move(other.filePath))
    {
        other.fd = -1;
    }
    InputFile& operator=(InputFile&& other) noexcept
    {
        std::swap(fd, other.fd);
        std::swap(filePath, other.filePath);
        return *this;
    }
    ~InputFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    const std::string& path() const { return filePath; }

    // Makes the bytes the whole content of the file.
    void store(const void* data, size_t size)
    {
        if (fd >= 0) {
            if (::ftruncate(fd, 0) != 0)
                std::abort();
            writeAll(fd, data, size);
            return;
        }
        const int file = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0)
            std::abort();
        writeAll(file, data, size);
        if (::close(file) != 0)
            std::abort();
    }

private:
    InputFile(int fd, std::string path)
        : fd(fd)
        , filePath(std::move(path))
    {
    }

    int fd;
    std::string filePath;
};

} // namespace FuzzScratch

#endif
