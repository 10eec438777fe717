/*
 * Keeps a label, bar and percentage on one stderr line by returning to its start for each redraw.
 * draw() sets drawn and finish() resets it, so finish() may be called repeatedly, as the
 * destructor does.
 */
#include "progressbar.h"

#include <cstdio>
#include <unistd.h>

ProgressBar::ProgressBar(const QString& label, qint64 total)
    : label(label)
    , total(total)
    , enabled(::isatty(STDERR_FILENO) == 1 && total > 0)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update(qint64 done)
{
    if (!enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first call and a call that reaches total are drawn without waiting.
    if (drawn && now - lastDraw < std::chrono::milliseconds(100) && done < total)
        return;
    lastDraw = now;
    draw(done);
}

void ProgressBar::draw(qint64 done)
{
    constexpr int width = 30;
    const double fraction = total > 0 ? qBound(0.0, double(done) / double(total), 1.0) : 1.0;
    // Rounds down: fraction 0.25 gives 7 '#' and 23 '-'.
    const int filled = int(fraction * width);
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(width - filled, '-');
    std::fprintf(
        stderr, "\r%s [%s] %3d%%", label.toLocal8Bit().constData(), bar.constData(), int(fraction * 100));
    std::fflush(stderr);
    drawn = true;
}

void ProgressBar::finish()
{
    if (!drawn)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn = false;
}
