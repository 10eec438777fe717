#include "trustedroot.h"

#include "buildroot.h"

namespace {

struct RootState
{
    bool replaced = false;
    QByteArray replacement;
};

RootState& state()
{
    static RootState rootState;
    return rootState;
}

} // namespace

namespace TrustedRoot {

QByteArray compiledIn()
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(kBuildRoot), int(kBuildRootSize));
}

QByteArray current()
{
    return state().replaced ? state().replacement : compiledIn();
}

void replaceForTesting(const QByteArray& root)
{
    state().replaced = true;
    state().replacement = root;
}

void restoreCompiledIn()
{
    state().replaced = false;
    state().replacement.clear();
}

} // namespace TrustedRoot
