#ifndef KEYBOARDINPUT_H
#define KEYBOARDINPUT_H

#include <QString>
#include <QStringList>

class QWidget;

// Keys pressed as a keyboard sends them: through the window system to the
// window, which hands them to its focus widget (QTest::keyClick on the
// window, not on a widget picked by the test). Keys are named as
// QKeySequence reads them: "Return", "Escape", "Space", "Tab", "Shift+Tab".
namespace KeyboardInput {

// Waits (bounded) until the window is the active one, as a shown window on
// the screen becomes; false when it does not.
bool waitUntilActive(QWidget* window);
// Presses and releases the named key on the window; false for a name that
// is not one key.
bool press(QWidget* window, const QString& key);
// The object name of the window's focus widget ("" for none).
QString focusName(QWidget* window);
// Presses each key in turn and records the focus widget after each.
QStringList focusAfterEach(QWidget* window, const QStringList& keys);

} // namespace KeyboardInput

#endif
