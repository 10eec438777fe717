#include "openwatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

OpenWatch::OpenWatch(const QString& path)
    : notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (notify >= 0)
        watch = ::inotify_add_watch(notify, QFile::encodeName(path).constData(), IN_OPEN);
}

OpenWatch::~OpenWatch()
{
    if (notify >= 0)
        ::close(notify);
}

bool OpenWatch::wasOpened()
{
    alignas(inotify_event) char events[4096];
    while (!opened && notify >= 0 && ::read(notify, events, sizeof events) > 0)
        opened = true;
    return opened;
}
