#ifndef ATSPIWALKER_H
#define ATSPIWALKER_H

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QProcess;

// AT-SPI's role ids (AtspiRole). The numbers are part of AT-SPI's protocol
// and stay from release to release, where the role names change ("push
// button" became "button").
namespace AtspiRole {
enum : int { Dialog = 16, Frame = 23, Label = 29, ProgressBar = 42, PushButton = 43, Text = 61 };
}

// One node of a program's accessible tree as a screen reader reads it.
struct AccessibleNode
{
    int role = 0; // an AtspiRole id
    QString roleName; // what AT-SPI calls the role, for messages
    QString name;
    QString description;
    QStringList states;
    QStringList actions;
    bool hasValue = false; // the Value interface
    double minimum = 0;
    double current = 0;
    double maximum = 0;
    bool hasText = false; // the Text interface
    QString text;

    // Whether its name or its text is exactly this: what a screen reader
    // reads out for it.
    bool reads(const QString& spoken) const { return name == spoken || (hasText && text == spoken); }
};

// A showing top-level window and every showing node below it, depth first.
struct AccessibleWindow
{
    AccessibleNode window;
    QVector<AccessibleNode> nodes;

    QVector<AccessibleNode> withRole(int role) const;
    // Whether a label or text node reads exactly this.
    bool reads(const QString& spoken) const;
    // The names of the push buttons, in tree order.
    QStringList buttonNames() const;
    // The whole window for a failure message.
    QString dump() const;
};

// Reads a program's accessible tree over AT-SPI and presses its buttons, as a
// screen reader does: the helper script atspiwalk.py, run with Debian's
// /usr/bin/python3 and its pyatspi, answers one request a line. Every request
// waits a bounded time for its answer.
class AtspiWalker
{
public:
    explicit AtspiWalker(const QString& script);
    ~AtspiWalker();
    AtspiWalker(const AtspiWalker&) = delete;
    AtspiWalker& operator=(const AtspiWalker&) = delete;

    // /usr/bin/python3 can import pyatspi.
    static bool isAvailable();

    // environment reaches the session bus of the AT-SPI registry.
    bool start(const QProcessEnvironment& environment);
    void stop();
    QString errorString() const { return error; }

    // The program's showing windows; false when the program is not (yet)
    // listed by the registry or the helper failed.
    bool windows(qint64 pid, QVector<AccessibleWindow>* found);
    // Does the press action of the showing button of that name in the top
    // showing window of that role.
    bool press(qint64 pid, int windowRole, const QString& button);

private:
    bool request(const QJsonObject& request, QJsonObject* answer);

    QString script;
    std::unique_ptr<QProcess> helper;
    QString error;
};

#endif
