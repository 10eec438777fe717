#ifndef TRUSTEDROOT_H
#define TRUSTEDROOT_H

#include <QByteArray>

// The root metadata the updater was built with (CMake's KORVANE_UPDATE_ROOT,
// the path of a signed root file, compiled in as its bytes): where the chain
// of trust starts when this user has no newer root stored. Empty when the
// build was given none; then every reply and package is refused.
namespace TrustedRoot {

// The root in force in this process.
QByteArray current();
// The root the build was configured with.
QByteArray compiledIn();

// In-process seam for tests: replaces the root in force until the next call
// or restoreCompiledIn(). Nothing outside the process can reach it.
void replaceForTesting(const QByteArray& root);
void restoreCompiledIn();

} // namespace TrustedRoot

#endif
