// Command-line driver for bench/check.sh: one update check as the updater
// makes it, against the service KORVANE_UPDATE_HOST names: the query, the
// reply's parse, its check (in this build the trust metadata fetched beside
// the query and the reply matched to its target) and the records made of it.
// It uses only what every build of the module manager offers, so that the
// same driver measures an earlier build's check of the same reply.
//
//   bench_check_driver
//
// Prints "modules=<n> seconds=<s>" and exits with 0 only for a check that
// succeeded.
#include "creadermodulemanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <cstdio>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    CReaderModuleManager manager(QStringLiteral("Update List"), nullptr);
    manager.setLangParm(QLocale::English, QLocale::UnitedStates);
    QElapsedTimer clock;
    clock.start();
    if (manager.QueryModuleInfo(true) != 0)
        return 1;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("modules=%d seconds=%.4f\n", int(manager.offeredModules.size()), seconds);
    return manager.lastQuerySucceeded() ? 0 : 1;
}
