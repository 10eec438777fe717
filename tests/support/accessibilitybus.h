#ifndef ACCESSIBILITYBUS_H
#define ACCESSIBILITYBUS_H

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A private desktop session for screen-reader tests: a D-Bus session bus of
// its own (dbus-daemon, its configuration and socket in a scratch folder), the
// AT-SPI bus launcher, which gives that session an accessibility bus, and the
// AT-SPI registry on the accessibility bus, which lists the programs whose
// widgets can be read. The accessibility bus is announced on the X display
// too (the root window's AT_SPI_BUS property, set with xprop). Programs given environment() reach this session only,
// never the user's. Stopped by stop() or the destructor, the accessibility bus
// that the launcher started included.
class AccessibilityBus
{
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // dbus-daemon, dbus-send, at-spi-bus-launcher, at-spi2-registryd and
    // xprop are installed.
    static bool isAvailable();

    // Starts the session and waits until the registry has taken its name.
    // base is the environment of the session's processes (with the virtual
    // display, where the launcher also announces the accessibility bus).
    bool start(const QProcessEnvironment& base);
    void stop();
    QString errorString() const { return error; }

    // base with the session bus pointing here.
    QProcessEnvironment environment(QProcessEnvironment base) const;

private:
    std::unique_ptr<QProcess> startDaemon(const QString& program, const QStringList& arguments);
    bool waitForName(const QString& bus, const QString& name);
    bool announce(const QString& accessibilityBus);
    QString accessibilityBusAddress() const;
    bool dbusSend(const QString& bus, const QStringList& arguments, QByteArray* reply) const;
    void stopProcess(std::unique_ptr<QProcess>& process);

    QTemporaryDir scratch;
    QProcessEnvironment daemonEnvironment;
    std::unique_ptr<QProcess> sessionBus;
    std::unique_ptr<QProcess> launcher;
    std::unique_ptr<QProcess> registry;
    QString sessionAddress;
    QString error;
};

#endif
