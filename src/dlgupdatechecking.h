#ifndef DLGUPDATECHECKING_H
#define DLGUPDATECHECKING_H

#include <QDialog>

class CReaderModuleManager;
class QTimer;
class Ui_DlgUpdateChecking;

// The modal "Checking for Updates..." dialog: starts the module manager's
// query, watches for its end and gives up after a time-out. The caller reads
// checkResult after the modal run, never the exec result.
class DlgUpdateChecking : public QDialog
{
    Q_OBJECT

public:
    // How long a check may take before the dialog gives up.
    static constexpr int checkTimeoutMs = 60000;

    explicit DlgUpdateChecking(QWidget* parent = nullptr);
    ~DlgUpdateChecking() override;

    // The manager stays owned by the caller.
    void setModuleManager(CReaderModuleManager* manager);
    // Starts the time-out and the query; does nothing without a module manager.
    // False when the manager refused to start the query (the directory of its
    // reply is not safe to use): the time-out is stopped again, and nothing
    // would end the check, so the caller does not run the dialog.
    bool startUpdateCheck();
    // (Re)starts the time-out with the given period.
    void startTimer(int milliseconds);
    // The period startUpdateCheck gives the time-out; tests shorten it.
    void setCheckTimeout(int milliseconds) { checkTimeout = milliseconds; }

private slots:
    void checkFinsh();
    void on_cancelButton_clicked();
    void timeOut();

private:
    void stopTimeout();

    Ui_DlgUpdateChecking* ui; // owned
    QTimer* timeoutTimer; // owned while the check runs, null otherwise
    CReaderModuleManager* moduleManager; // not owned
    int checkTimeout = checkTimeoutMs;

public:
    // -1 while checking (also after a time-out or a close from the title bar),
    // 0 after Cancel, 1 when the check completed.
    int checkResult;
};

#endif
