#ifndef TESTFEED_H
#define TESTFEED_H

class PackageSigningKey;

// The package signing key of this test process: tests trust it (through
// trust() or the test environments) and sign their packages with it.
namespace TestFeed {

// The signing key of this test process, made on first use.
const PackageSigningKey& key();
// Makes key() the only trusted package key (TrustedPackageKeys' test seam);
// undone by TrustedPackageKeys::restoreCompiledIn().
void trust();

} // namespace TestFeed

#endif
