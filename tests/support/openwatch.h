#ifndef OPENWATCH_H
#define OPENWATCH_H

#include <QString>

// Tells whether a file was opened since the watch began, an exec included
// (the kernel opens the program it runs): the open is recorded when it
// happens, so a program that was started, however late it then gets to run,
// has been seen by the time its start returned.
class OpenWatch
{
public:
    explicit OpenWatch(const QString& path);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool isValid() const { return watch >= 0; }
    bool wasOpened();

private:
    int notify = -1;
    int watch = -1;
    bool opened = false;
};

#endif
