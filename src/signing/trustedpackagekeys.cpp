/*
 * Supplies the public keys in force: the list compiled in, unless a replacement held in one
 * process-wide static is switched on.
 */
#include "trustedpackagekeys.h"

#include "buildconfig.h"

#include <initializer_list>

namespace {

struct KeyState
{
    // Kept apart from the list so that an empty replacement means no keys, not a return to the
    // compiled-in ones.
    bool replaced = false;
    QStringList replacement;
};

KeyState& state()
{
    static KeyState keyState;
    return keyState;
}

} // namespace

namespace TrustedPackageKeys {

QStringList compiledIn()
{
    const std::initializer_list<const char*> configured = {KORVANE_UPDATE_PUBLIC_KEYS_LIST};
    QStringList list;
    for (const char* key : configured)
        list << QString::fromLatin1(key).trimmed();
    // An empty string equals a null one here, so entries that were blank before trimming go too.
    list.removeAll(QString());
    return list;
}

QStringList keys()
{
    return state().replaced ? state().replacement : compiledIn();
}

void replaceForTesting(const QStringList& keys)
{
    state().replaced = true;
    state().replacement = keys;
}

void restoreCompiledIn()
{
    state().replaced = false;
    state().replacement.clear();
}

} // namespace TrustedPackageKeys
