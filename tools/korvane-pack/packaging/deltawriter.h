#ifndef KORVANE_PACKAGING_DELTAWRITER_H
#define KORVANE_PACKAGING_DELTAWRITER_H

#include <cstdint>
#include <functional>
#include <string>

// Makes a delta (deltaformat.h) from the image of one package to the image of
// another: a suffix array of the base (libdivsufsort) finds, for each stretch
// of the result, the longest stretch of the base that it starts like, and
// each record then carries the bytewise difference against it and the bytes
// that match nothing, as bsdiff does. The records go through xz. Both images
// and the suffix array sit in memory while it runs: 5 bytes per base byte (9
// past 2 GiB) and 1 per result byte, plus the encoder's.
class DeltaWriter
{
public:
    // xz preset of the records (0..9, always in its extreme form, which makes
    // the records of typical deltas about a quarter smaller; 9 takes a 64 MiB
    // dictionary, which the updater's ceiling allows for).
    static constexpr uint32_t kDefaultPreset = 9;

    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    // Writes the delta that turns the image in basePath into the image in
    // resultPath into deltaPath (which appears only once complete). Paths in
    // the local 8-bit encoding.
    bool write(const std::string& basePath, const std::string& resultPath, const std::string& deltaPath,
        uint32_t preset = kDefaultPreset, const Progress& progress = {});

    const std::string& errorString() const { return error; }

private:
    bool fail(const std::string& message);
    std::string error;
};

#endif
