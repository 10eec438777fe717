#include "dlgupdatechecking.h"

#include "creadermodulemanager.h"
#include "startup.h"
#include "ui_dlgupdatechecking.h"

#include <QDebug>
#include <QTimer>

DlgUpdateChecking::DlgUpdateChecking(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_DlgUpdateChecking)
    , timeoutTimer(nullptr)
    , moduleManager(nullptr)
    , checkResult(-1)
{
    ui->setupUi(this);
    setWindowIcon(applicationIcon());
    // However the dialog ends (its own slots, Escape, the title bar), the
    // check is over: a reply arriving afterwards must not change the recorded
    // result, and a closed dialog has nothing left to time out.
    connect(this, &QDialog::finished, this, [this] {
        if (moduleManager)
            disconnect(moduleManager, nullptr, this, nullptr);
        stopTimeout();
    });
}

DlgUpdateChecking::~DlgUpdateChecking()
{
    delete ui;
    delete timeoutTimer;
}

void DlgUpdateChecking::setModuleManager(CReaderModuleManager* manager)
{
    moduleManager = manager;
}

bool DlgUpdateChecking::startUpdateCheck()
{
    if (!moduleManager)
        return true;
    startTimer(checkTimeout);
    connect(moduleManager, &CReaderModuleManager::sQueryModuleInfoFinish, this,
        &DlgUpdateChecking::checkFinsh, Qt::UniqueConnection);
    connect(moduleManager, &CReaderModuleManager::queryProgress, ui->progressBar, &QProgressBar::setValue,
        Qt::UniqueConnection);
    if (moduleManager->QueryModuleInfo(false) == 0)
        return true;
    disconnect(moduleManager, nullptr, this, nullptr);
    stopTimeout();
    return false;
}

void DlgUpdateChecking::startTimer(int milliseconds)
{
    if (!timeoutTimer) {
        timeoutTimer = new QTimer(this);
        connect(timeoutTimer, &QTimer::timeout, this, &DlgUpdateChecking::timeOut);
    }
    timeoutTimer->start(milliseconds);
}

// The manager reports the end of the query only after the reply has finished
// and been processed. A complete reply leaves the bar at 100; one that failed
// or carried no body ends below it, and since nothing else would end the wait,
// the notice itself completes the check. Whether the query actually got an
// answer is for the controller to read from the manager.
void DlgUpdateChecking::checkFinsh()
{
    if (checkResult == -1) {
        checkResult = 1;
        reject();
    }
    stopTimeout();
}

void DlgUpdateChecking::on_cancelButton_clicked()
{
    checkResult = 0;
    stopTimeout();
    reject();
}

void DlgUpdateChecking::timeOut()
{
    qDebug() << "Update Time out";
    if (checkResult != -1)
        return;
    stopTimeout();
    reject();
}

void DlgUpdateChecking::stopTimeout()
{
    if (!timeoutTimer)
        return;
    // Deferred: this may run inside the timer's own timeout signal.
    timeoutTimer->stop();
    timeoutTimer->deleteLater();
    timeoutTimer = nullptr;
}
