#include "fzipdestination.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Splits off the last component; trailing separators belong to no component.
void splitLast(const std::string& path, std::string& parent, std::string& leaf)
{
    // "a/b/" gives parent "a" and leaf "b"; "b" alone gives an empty parent. A path of nothing but
    // separators, or an empty one, leaves both empty, which stands for the folder itself.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        parent.clear();
        leaf.clear();
        return;
    }
    const size_t slash = path.rfind('/', end);
    leaf = path.substr(
        slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
    parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

ExtractionDirectory::~ExtractionDirectory()
{
    if (dirFd >= 0)
        ::close(dirFd);
}

bool ExtractionDirectory::open(const std::string& path)
{
    // Later calls keep the first folder and ignore their path, so a caller may repeat the call for
    // each member.
    if (dirFd >= 0)
        return true;
    ::mkdir(path.c_str(), 0777);
    dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dirFd >= 0;
}

bool ExtractionDirectory::adopt(int directoryFd)
{
    if (dirFd >= 0)
        ::close(dirFd);
    dirFd = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    return dirFd >= 0;
}

int ExtractionDirectory::openParent(const std::string& relativePath, std::string& leaf)
{
    std::string parent;
    splitLast(relativePath, parent, leaf);
    // The walk closes every descriptor it leaves, so it starts from a duplicate to keep dirFd
    // open.
    int current = ::dup(dirFd);
    size_t start = 0;
    while (current >= 0 && start < parent.size()) {
        size_t end = parent.find('/', start);
        if (end == std::string::npos)
            end = parent.size();
        const std::string component = parent.substr(start, end - start);
        start = end + 1;
        // Doubled slashes, as in "a//b", produce empty components that name no level.
        if (component.empty())
            continue;
        const int next
            = ::openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        current = next;
    }
    return current;
}

bool ExtractionDirectory::createDirectory(const std::string& relativePath, bool* created)
{
    if (created)
        *created = false;
    if (dirFd < 0)
        return false;
    std::string leaf;
    const int parent = openParent(relativePath, leaf);
    if (parent < 0)
        return false;
    // An empty leaf means the folder itself, which is already open and therefore exists.
    bool exists = true;
    if (!leaf.empty() && ::mkdirat(parent, leaf.c_str(), 0777) == 0) {
        if (created)
            *created = true;
    } else if (!leaf.empty()) {
        struct stat st;
        // mkdirat also fails when the name is taken. Only a real directory counts as existing; a
        // link to one does not.
        exists = ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    ::close(parent);
    return exists;
}

int ExtractionDirectory::createFile(const std::string& relativePath)
{
    if (dirFd < 0)
        return -1;
    std::string leaf;
    const int parent = openParent(relativePath, leaf);
    if (parent < 0)
        return -1;
    // O_NOFOLLOW: a symbolic link in the member's place is replaced, never
    // written through. O_NONBLOCK: a FIFO there fails instead of blocking.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = leaf.empty() ? -1 : ::openat(parent, leaf.c_str(), flags, 0666);
    // ELOOP is how O_NOFOLLOW reports a symbolic link as the last component. The link itself is
    // unlinked and the open tried once more.
    if (fd < 0 && errno == ELOOP && ::unlinkat(parent, leaf.c_str(), 0) == 0)
        fd = ::openat(parent, leaf.c_str(), flags, 0666);
    ::close(parent);
    if (fd < 0)
        return -1;
    struct stat st;
    // Devices and FIFOs can also be opened for writing, so the type is checked on the open
    // descriptor, where it can no longer change.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void ExtractionDirectory::remove(const std::string& relativePath, bool isDirectory)
{
    if (dirFd < 0)
        return;
    std::string leaf;
    const int parent = openParent(relativePath, leaf);
    if (parent < 0)
        return;
    if (!leaf.empty())
        ::unlinkat(parent, leaf.c_str(), isDirectory ? AT_REMOVEDIR : 0);
    ::close(parent);
}
