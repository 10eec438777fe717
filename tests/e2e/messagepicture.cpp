#include "dlgmessage.h"
#include "startup.h"

#include <QApplication>
#include <QFile>

// The updater's message window with a given text, alone, as the updater
// shows its notices (the OK button only), with the application font the
// updater chooses: the picture an end-to-end test expects of that notice.
// The text comes from KORVANE_MESSAGE_TEXT; the program ends when OK is
// pressed.
int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication application(argc, argv);
    QFile distributionFile(QString::fromLatin1(distributionFilePath));
    QApplication::setFont(chooseApplicationFont(readDistributionText(distributionFile)));
    DlgMessage message;
    message.setInformation(qEnvironmentVariable("KORVANE_MESSAGE_TEXT"));
    message.setStandardButtonsOk();
    message.exec();
    return 0;
}
