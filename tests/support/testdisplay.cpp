#include "testdisplay.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

bool TestDisplay::isPainted(const QImage& image)
{
    if (image.isNull() || image.width() < 50 || image.height() < 50)
        return false;
    const QRgb first = image.pixel(0, 0);
    int differing = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                ++differing;
    return differing > 20;
}

bool TestDisplay::waitForFocus(const Window& window, QString* focused, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    *focused = focusedWindow();
    while (*focused != window.id && !deadline.hasExpired()) {
        QTest::qWait(50);
        *focused = focusedWindow();
    }
    return *focused == window.id;
}

bool TestDisplay::runTool(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
    QByteArray* output, int timeoutMs, const QString& workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TestDisplay::stopServer(std::unique_ptr<QProcess>& server)
{
    if (server && server->state() != QProcess::NotRunning) {
        server->terminate();
        if (!server->waitForFinished(10000)) {
            server->kill();
            server->waitForFinished(5000);
        }
    }
    server.reset();
}
