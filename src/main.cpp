#include "displayplatform.h"
#include "languages.h"
#include "startup.h"
#include "updaterapp.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QTranslator>

int main(int argc, char* argv[])
{
    // Images (icons) are drawn from their large versions on HiDPI screens.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    ApplicationArguments arguments(argc, argv, chooseDisplayPlatform(QProcessEnvironment::systemEnvironment(), argc, argv));
    NoDisplayExit noDisplay;
    QApplication application(arguments.count(), arguments.vector());
    noDisplay.end();

    int language = 0;
    int country = 0;
    LoadLanguagesData(language, country);

    QTranslator applicationTranslator;
    installTranslation(application, applicationTranslator, getLanFilePath(language, country));
    QTranslator qtTranslator;
    installTranslation(application, qtTranslator, getGLanFilePath(language, country));

    QFont font;
    QFile distributionFile(QString::fromLatin1(distributionFilePath));
    font = chooseApplicationFont(readDistributionText(distributionFile));
    QApplication::setFont(font);

    UpdaterApp updater;
    // A download queue ends the event loop when it is done, also when it never
    // showed a window whose closing would.
    QObject::connect(&updater, &UpdaterApp::runEnded, &application, &QCoreApplication::quit,
        Qt::QueuedConnection);
    updater.runUpdate(language, country);
    if (updater.skipEventLoop)
        return 0;
    return application.exec();
}
