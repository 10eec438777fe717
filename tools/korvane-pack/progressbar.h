#ifndef KORVANE_PACK_PROGRESSBAR_H
#define KORVANE_PACK_PROGRESSBAR_H

#include <QString>

#include <chrono>

// A one-line progress bar on stderr, drawn only when stderr is a terminal and
// at most ten times a second.
class ProgressBar
{
public:
    ProgressBar(const QString& label, qint64 total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(qint64 done);
    // Clears the bar's line.
    void finish();

private:
    void draw(qint64 done);

    QString label;
    qint64 total;
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDraw;
};

#endif
