#include "testfeed.h"

#include "packagesigningkey.h"
#include "trustedpackagekeys.h"

#include <memory>

namespace TestFeed {

const PackageSigningKey& key()
{
    static const std::unique_ptr<PackageSigningKey> processKey(PackageSigningKey::generate());
    return *processKey;
}

void trust()
{
    TrustedPackageKeys::replaceForTesting({key().publicKeyBase64()});
}

} // namespace TestFeed
