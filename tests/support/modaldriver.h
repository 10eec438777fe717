#ifndef MODALDRIVER_H
#define MODALDRIVER_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

// Drives modal dialogs of the code under test from inside their own modal
// loops. Queue the steps before the code calls exec(); each step waits (bounded)
// until QApplication::activeModalWidget() is a visible widget with the expected
// object name, hands it to an optional inspector, then acts on it: a mouse
// click on a button found by object name, a close from the title bar,
// Escape, or keys pressed on the active dialog. A step that finds no such dialog in time is recorded as an error and
// the dialog that is showing (if any) is closed, so the test never hangs.
//
//   ModalDriver driver;
//   driver.clickButton("DlgMessage", "pushButton_ok",
//                      [&](QWidget* w) { text = ModalDriver::labelText(w, "label"); });
//   dialog.exec();
//   QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    using Inspector = std::function<void(QWidget*)>;

    explicit ModalDriver(QObject* parent = nullptr);
    ~ModalDriver() override;

    // Longest wait of a step for its dialog; 5000 ms unless changed.
    void setStepTimeout(int milliseconds) { stepTimeoutMs = milliseconds; }

    ModalDriver& clickButton(const QString& dialogName, const QString& buttonName, Inspector inspect = {});
    // Closes the dialog as the title-bar button does (a close event).
    ModalDriver& closeWindow(const QString& dialogName, Inspector inspect = {});
    ModalDriver& pressEscape(const QString& dialogName, Inspector inspect = {});
    // Waits until the dialog is the active window, as on a screen, hands it
    // to the inspector (which may press keys itself), then presses the keys
    // in turn as a keyboard does (KeyboardInput). The dialog should be closed
    // by them; the step does not close it.
    ModalDriver& pressKeys(const QString& dialogName, const QStringList& keys, Inspector inspect = {});

    // The guard against stray dialogs. From now on, a modal dialog that no
    // step waits for is an error: it is recorded with its text and closed, so
    // that a fault shows as a failure instead of a hang. Dialogs named in
    // tolerated (for instance one that closes by itself) are left alone. Once
    // outOfScope returns true (the code under test has handed over to another
    // part), such dialogs are still closed but only listed in closedDialogs().
    void rejectUnexpectedDialogs(const QStringList& tolerated = {}, std::function<bool()> outOfScope = {});
    // "name" with "text" of the unexpected dialogs closed as errors.
    QStringList unexpectedDialogs() const { return rejected; }
    // The same of the dialogs closed after outOfScope turned true.
    QStringList closedDialogs() const { return closedOutOfScope; }

    bool allDone() const { return steps.isEmpty() && errors.isEmpty(); }
    int pendingSteps() const { return steps.size(); }
    QStringList errorList() const { return errors; }
    QString errorText() const;
    // Object names of the dialogs handled so far, in order.
    QStringList handledDialogs() const { return handled; }

    // Small readers for inspectors.
    static QString labelText(QWidget* dialog, const QString& labelName);
    // The text a dialog shows: a message box's text, else that of its "label".
    static QString dialogText(QWidget* dialog);
    // Object names of the dialog's visible buttons, in creation order.
    static QStringList visibleButtons(QWidget* dialog);
    static QString buttonText(QWidget* dialog, const QString& buttonName);

private:
    enum class Action { Click, Close, Escape, Keys };
    struct Step
    {
        QString dialogName;
        QString buttonName;
        Action action;
        Inspector inspect;
        QStringList keys = {};
    };

    ModalDriver& enqueue(Step step);
    void poll();
    void beginStep();
    void act(QWidget* dialog, const Step& step);
    void failCurrentStep(const QString& message);

    QList<Step> steps;
    QStringList errors;
    QStringList handled;
    QPointer<QWidget> lastHandled;
    QPointer<QWidget> lastRejected;
    bool guardUnexpected = false;
    QStringList toleratedDialogs;
    std::function<bool()> outOfScope;
    QStringList rejected;
    QStringList closedOutOfScope;
    QTimer pollTimer;
    qint64 stepDeadline = 0;
    int stepTimeoutMs = 5000;
};

#endif
