/*
 * Operates modal dialogs while the code under test is blocked in their exec(): a short timer keeps
 * firing in the dialog's own event loop and compares the active modal widget with the first queued
 * step. A match is inspected and acted on, and the next step's wait begins; a step that waits too
 * long fails and ends the run. With no steps left, polling stops or, once the guard is on, closes
 * dialogs nobody announced. Failures collect in errors, which errorText reports together with
 * steps never reached.
 */
#include "modaldriver.h"

#include "keyboardinput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

ModalDriver::ModalDriver(QObject* parent)
    : QObject(parent)
{
    pollTimer.setInterval(5);
    connect(&pollTimer, &QTimer::timeout, this, &ModalDriver::poll);
}

ModalDriver::~ModalDriver() = default;

QString ModalDriver::errorText() const
{
    QStringList all = errors;
    // A failure empties the queue, so steps it dropped are not counted here.
    if (!steps.isEmpty())
        all << QString("%1 step(s) not performed, next waits for \"%2\"")
                   .arg(steps.size())
                   .arg(steps.first().dialogName);
    return all.join("; ");
}

ModalDriver& ModalDriver::clickButton(const QString& dialogName, const QString& buttonName, Inspector inspect)
{
    return enqueue({dialogName, buttonName, Action::Click, std::move(inspect)});
}

ModalDriver& ModalDriver::closeWindow(const QString& dialogName, Inspector inspect)
{
    return enqueue({dialogName, QString(), Action::Close, std::move(inspect)});
}

ModalDriver& ModalDriver::pressEscape(const QString& dialogName, Inspector inspect)
{
    return enqueue({dialogName, QString(), Action::Escape, std::move(inspect)});
}

ModalDriver& ModalDriver::pressKeys(const QString& dialogName, const QStringList& keys, Inspector inspect)
{
    return enqueue({dialogName, QString(), Action::Keys, std::move(inspect), keys});
}

void ModalDriver::rejectUnexpectedDialogs(const QStringList& tolerated, std::function<bool()> outOfScope)
{
    // The guard acts only while no step is queued. outOfScope is asked at the moment a dialog is
    // closed: true files the dialog under closedOutOfScope, while false, or no function at all,
    // makes it an error.
    guardUnexpected = true;
    toleratedDialogs = tolerated;
    this->outOfScope = std::move(outOfScope);
    if (!pollTimer.isActive()) {
        beginStep();
        pollTimer.start();
    }
}

// A step added behind others gets its deadline only when poll has performed the one before it, so
// waiting times do not add up against later steps.
ModalDriver& ModalDriver::enqueue(Step step)
{
    // The first step's wait starts now, also when the guard polls already.
    if (steps.isEmpty())
        beginStep();
    steps.append(std::move(step));
    if (!pollTimer.isActive())
        pollTimer.start();
    return *this;
}

void ModalDriver::beginStep()
{
    stepDeadline = QDateTime::currentMSecsSinceEpoch() + stepTimeoutMs;
}

void ModalDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (steps.isEmpty()) {
        if (!guardUnexpected) {
            // The dialog handled last may still be closing and is not unexpected. Remembering the
            // one rejected last keeps a dialog that stays open from being reported again at every
            // tick.
            pollTimer.stop();
        } else if (modal && modal->isVisible() && modal != lastHandled.data() && modal != lastRejected.data()
            && !toleratedDialogs.contains(modal->objectName())) {
            lastRejected = modal;
            const QString seen = QString("\"%1\" with text \"%2\"").arg(modal->objectName(), dialogText(modal));
            if (outOfScope && outOfScope()) {
                closedOutOfScope << seen;
            } else {
                rejected << seen;
                errors << "unexpected modal dialog " + seen;
            }
            modal->close();
        }
        return;
    }
    const Step& step = steps.first();
    // The last handled dialog is skipped, so two steps in a row with the same name need two dialog
    // objects. After a step on another dialog in between, the first one can be matched again.
    if (modal && modal != lastHandled.data() && modal->isVisible()
        && modal->objectName() == step.dialogName) {
        // Taken out as a copy, because failCurrentStep clears the queue while act is still using
        // its step.
        const Step current = steps.takeFirst();
        lastHandled = modal;
        handled << modal->objectName();
        // Keys go through the window system to the window, so it has to be active before the first
        // one is sent.
        if (current.action == Action::Keys && !KeyboardInput::waitUntilActive(modal)) {
            failCurrentStep(QString("\"%1\" did not become the active window").arg(current.dialogName));
            return;
        }
        // Runs before the action, while the dialog is still open and its widgets can be read.
        if (current.inspect)
            current.inspect(modal);
        act(modal, current);
        beginStep();
        return;
    }
    // A dialog with another name is left open until the deadline. For a wait begun at 10000 with a
    // limit of 3000 ms, the first poll after 13000 fails and names what was showing instead.
    if (QDateTime::currentMSecsSinceEpoch() > stepDeadline) {
        QString seen = modal
            ? QString("\"%1\" (%2)").arg(modal->objectName(), modal->metaObject()->className())
            : QString("none");
        failCurrentStep(QString("no modal dialog \"%1\" within %2 ms; active modal widget: %3")
                            .arg(step.dialogName)
                            .arg(stepTimeoutMs)
                            .arg(seen));
    }
}

void ModalDriver::act(QWidget* dialog, const Step& step)
{
    switch (step.action) {
    case Action::Click: {
        auto* button = dialog->findChild<QAbstractButton*>(step.buttonName);
        if (!button) {
            failCurrentStep(QString("\"%1\" has no button \"%2\"").arg(step.dialogName, step.buttonName));
        } else if (!button->isVisible() || !button->isEnabled()) {
            // Such a button would not react to the click, and the code under test would stay in
            // exec(); failing closes the dialog instead.
            failCurrentStep(QString("button \"%1\" of \"%2\" is hidden or disabled")
                                .arg(step.buttonName, step.dialogName));
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        break;
    }
    case Action::Close:
        dialog->close();
        break;
    case Action::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Action::Keys:
        for (const QString& key : step.keys) {
            if (!KeyboardInput::press(dialog, key)) {
                failCurrentStep(QString("\"%1\" is not one key").arg(key));
                // Leaves only the key loop; the keys after it are dropped, as the failure has
                // already asked the dialog to close.
                break;
            }
        }
        break;
    }
}

// Records the failure, drops the remaining steps and closes whatever modal
// dialog is showing so that the code under test returns from exec().
void ModalDriver::failCurrentStep(const QString& message)
{
    errors << message;
    steps.clear();
    // This halts the guard as well, until a new step or another call of rejectUnexpectedDialogs
    // starts the timer.
    pollTimer.stop();
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
}

QString ModalDriver::labelText(QWidget* dialog, const QString& labelName)
{
    auto* label = dialog->findChild<QLabel*>(labelName);
    return label ? label->text() : QString();
}

QString ModalDriver::dialogText(QWidget* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        return box->text();
    // Dialogs other than message boxes are read through a child QLabel named "label"; without one
    // the text is empty.
    return labelText(dialog, "label");
}

QStringList ModalDriver::visibleButtons(QWidget* dialog)
{
    QStringList names;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible())
            names << button->objectName();
    }
    return names;
}

QString ModalDriver::buttonText(QWidget* dialog, const QString& buttonName)
{
    auto* button = dialog->findChild<QAbstractButton*>(buttonName);
    // An empty result can mean a missing button as well as one without text.
    return button ? button->text() : QString();
}
