#ifndef FZIPDESTINATION_H
#define FZIPDESTINATION_H

#include <string>

// The folder members are extracted into. Every path is resolved below one
// directory descriptor, component by component, without following symbolic
// links, so nothing can be created outside the folder whatever it holds.
class ExtractionDirectory
{
public:
    ExtractionDirectory() = default;
    ~ExtractionDirectory();
    ExtractionDirectory(const ExtractionDirectory&) = delete;
    ExtractionDirectory& operator=(const ExtractionDirectory&) = delete;

    // Creates the folder when it is missing (single level) and opens it.
    bool open(const std::string& path);
    // Works below a folder the caller has open already (and keeps open).
    bool adopt(int directoryFd);
    bool isOpen() const { return dirFd >= 0; }

    // Creates one directory level; its parents must exist. The result tells
    // whether the directory exists afterwards; created whether this call made it.
    bool createDirectory(const std::string& relativePath, bool* created = nullptr);
    // Creates or truncates a file (a symbolic link in its place is replaced);
    // returns a descriptor for writing, or -1.
    int createFile(const std::string& relativePath);
    // Removes a file or an empty directory created earlier.
    void remove(const std::string& relativePath, bool isDirectory);

private:
    // Opens the parent of relativePath and returns it (or -1); leaf gets the
    // last component.
    int openParent(const std::string& relativePath, std::string& leaf);

    int dirFd = -1;
};

#endif
