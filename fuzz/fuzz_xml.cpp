// Parses the input with the keep-spaces and verbatim-references settings that
// a hash of the input picks, walks the whole tree (tags, attributes by index
// and by name, children, parent pointers, out-of-range queries) and releases
// it. Aborts when two queries disagree, the parsed size exceeds the input, a
// closed root is reported without a root, or a root left open did not take
// the whole input. One input in eight is parsed once more through small
// blocks, which must give the same tree and the same word on the root; one
// in eight once more within a small memory budget, which must give the same
// tree or, having held no more than the budget, none at all.
#include "inputhash.h"
#include "xmlblockreader.h"
#include "xmltreedump.h"
#include "zq_xml.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The share of inputs that get the block-wise parse: one in kBlockCheckEvery.
constexpr uint32_t kBlockCheckEvery = 8;
constexpr uint32_t kLargestBlock = 16;
// The budgets of the bounded parse: from nothing to this many bytes.
constexpr uint32_t kLargestBudget = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    const uint32_t hash = inputHash(data, size);
    const bool keepSpaces = hash & 1;
    const bool verbatimRefs = hash & 2;
    int64_t parsed = -1;
    bool rootClosed = false;
    CXML_Element* root = CXML_Element::Parse(
        data, static_cast<uint32_t>(size), keepSpaces, &parsed, nullptr, verbatimRefs, &rootClosed);
    if (size > 0 && (parsed < 0 || static_cast<uint64_t>(parsed) > size))
        std::abort();
    if ((rootClosed && !root) || (root && !rootClosed && static_cast<uint64_t>(parsed) != size))
        std::abort();
    bool consistent = false;
    const std::string dump = XmlTreeDump::dump(root, &consistent);
    if (!consistent)
        std::abort();
    delete root;

    if (size > 0 && (hash >> 2) % kBlockCheckEvery == 0) {
        XmlBlockReader reader(data, size, 1 + (hash >> 8) % kLargestBlock);
        bool blockRootClosed = false;
        CXML_Element* blockRoot = reader.parse(keepSpaces, verbatimRefs, &blockRootClosed);
        if (XmlTreeDump::dump(blockRoot) != dump || blockRootClosed != rootClosed)
            std::abort();
        delete blockRoot;
    }

    if ((hash >> 5) % kBlockCheckEvery == 1) {
        CXML_BoundedDocument bounded((hash >> 11) % kLargestBudget);
        const bool parsed = bounded.Parse(data, static_cast<uint32_t>(size), keepSpaces, verbatimRefs);
        const CXML_ParseReport& report = bounded.GetReport();
        if (parsed ? XmlTreeDump::dump(bounded.GetRoot()) != dump || report.rootClosed != rootClosed
                   : (dump != XmlTreeDump::dump(nullptr) && report.refusal != CXML_ParseReport::OverBudget))
            std::abort();
        if (bounded.GetPeakBytes() > (hash >> 11) % kLargestBudget)
            std::abort();
    }
    return 0;
}
