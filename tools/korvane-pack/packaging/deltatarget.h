#ifndef KORVANE_PACKAGING_DELTATARGET_H
#define KORVANE_PACKAGING_DELTATARGET_H

#include "digest.h"

#include <string>

// What the targets metadata says of one delta: the delta file's own length
// and hashes, and in its custom object the version it starts from, the target
// name of the package it rebuilds and the length and hashes of the image it
// rebuilds (which the updater checks the rebuilt image against, because the
// delta rebuilds the image, not the package's compressed bytes).
struct DeltaTarget
{
    std::string fromVersion;
    std::string rebuilds;
    digest::FileDigests delta;
    digest::FileDigests image;
    // The image it starts from, as the delta's header names it: the updater
    // takes a kept image as the base only when it is this one.
    uint64_t baseLength = 0;
    digest::Sha256 baseSha256 {};

    // {"base":{"hashes":{"sha256":...},"length":N},"from":...,
    //  "image":{"hashes":{"sha256":...,"sha512":...},"length":N},"rebuilds":...}
    // with its keys in canonical order.
    std::string customJson() const;
};

// Measures the delta file and the image of the new package it rebuilds.
// Paths in the local 8-bit encoding; false with error set when either cannot
// be read, the package is no package, or the delta rebuilds another image.
bool describeDeltaTarget(const std::string& deltaPath, const std::string& newPackagePath,
    const std::string& fromVersion, const std::string& rebuildsTargetName, DeltaTarget& target,
    std::string& error);

// The length and hashes of the image of the package at packagePath, made in a
// temporary file below temporaryFolder and removed again.
bool digestPackageImage(const std::string& packagePath, const std::string& temporaryFolder,
    digest::FileDigests& image, std::string& error);

#endif
