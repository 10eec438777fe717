#ifndef UPDATERWINDOWS_H
#define UPDATERWINDOWS_H

// The windows of korvane-updater as a person at the screen tells them apart:
// each kind has a fixed width. Screenshots are named after the kind.
//
// scripts/demo reads the rows of kUpdaterWindows and the two button offsets
// from this file: keep each on one line in the form it has here.
enum class UpdaterWindow { Checking, Message, Download, Other };

struct UpdaterWindowKind
{
    UpdaterWindow window;
    int width;
    const char* name;
};

constexpr UpdaterWindowKind kUpdaterWindows[] = {
    {UpdaterWindow::Checking, 400, "checking"},
    {UpdaterWindow::Message, 404, "message"},
    {UpdaterWindow::Download, 604, "download"},
};

// A point inside the rightmost button of a dialog's button row (OK, or
// Install), whatever its text's width, measured from the window's right and
// bottom edges.
constexpr int kRightButtonFromRight = 36;
constexpr int kRightButtonFromBottom = 24;

inline UpdaterWindow updaterWindowOf(int width)
{
    for (const UpdaterWindowKind& kind : kUpdaterWindows)
        if (kind.width == width)
            return kind.window;
    return UpdaterWindow::Other;
}

// "window" for any other window.
inline const char* updaterWindowName(UpdaterWindow window)
{
    for (const UpdaterWindowKind& kind : kUpdaterWindows)
        if (kind.window == window)
            return kind.name;
    return "window";
}

#endif
