#ifndef TRUSTEDPACKAGEKEYS_H
#define TRUSTEDPACKAGEKEYS_H

#include <QStringList>

// The base64 Ed25519 public keys whose signatures the updater accepts on
// packages. They are compiled in from the build's configuration; an empty set
// means every package is refused.
namespace TrustedPackageKeys {

// The keys in force in this process.
QStringList keys();
// The keys the build was configured with.
QStringList compiledIn();

// In-process seam for tests: replaces the keys in force until the next call or
// restoreCompiledIn(). Nothing outside the process can reach it.
void replaceForTesting(const QStringList& keys);
void restoreCompiledIn();

} // namespace TrustedPackageKeys

#endif
