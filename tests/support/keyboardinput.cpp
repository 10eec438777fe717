/*
 * Turns key names into key clicks on a window and reports where the focus ends up. A caller first
 * waits for the window to be active, then presses keys one by one.
 */
#include "keyboardinput.h"

#include <QKeySequence>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace KeyboardInput {

bool waitUntilActive(QWidget* window)
{
    return window && QTest::qWaitForWindowActive(window, 5000);
}

bool press(QWidget* window, const QString& key)
{
    const QKeySequence sequence(key);
    // Rejects an empty name (count 0), a chord list such as "Ctrl+X, Ctrl+C" (count 2), and a
    // window that has no native handle yet.
    if (!window || !window->windowHandle() || sequence.count() != 1 || sequence[0] == Qt::Key_unknown)
        return false;
    const int combined = sequence[0];
    // One int carries both parts: "Shift+Tab" splits into the Shift modifier and Key_Tab.
    const auto modifiers = Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask));
    const auto code = Qt::Key(combined & ~int(Qt::KeyboardModifierMask));
    QTest::keyClick(window->windowHandle(), code, modifiers);
    return true;
}

QString focusName(QWidget* window)
{
    QWidget* focus = window ? window->focusWidget() : nullptr;
    return focus ? focus->objectName() : QString();
}

QStringList focusAfterEach(QWidget* window, const QStringList& keys)
{
    QStringList names;
    for (const QString& key : keys) {
        if (!press(window, key))
            names << "(not a key: " + key + ")";
        else
            names << focusName(window);
    }
    return names;
}

} // namespace KeyboardInput
