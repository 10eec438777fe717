#ifndef KORVANE_DELTA_DELTAREBUILD_H
#define KORVANE_DELTA_DELTAREBUILD_H

#include "deltaapplier.h"
#include "packageimage.h"

// The steps of a rebuild on descriptors the caller owns: the base made ready
// (from a package, or from an image kept earlier), then a delta file applied
// to it. The updater and korvane-pack delta-check rebuild with these alone.
namespace fzdelta {

// Writes the image of the package at packageFd to imageFd (a new, empty
// file that later reads by position) and describes it as a base.
fzimage::Status baseFromPackage(int packageFd, int imageFd, DeltaBase& base);

// Takes an image file as it is: its layout is checked and its digest read.
fzimage::Status baseFromImage(int imageFd, DeltaBase& base);

// Applies the delta file at deltaFd (read from offset 0 to its end) to the
// base, writing the result to outFd; result gets its length and hashes when
// it is Finished.
DeltaApplier::Status applyFile(const DeltaBase& base, int deltaFd, int outFd, const DeltaLimits& limits,
    digest::FileDigests* result = nullptr);

} // namespace fzdelta

#endif
