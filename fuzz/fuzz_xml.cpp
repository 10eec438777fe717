// Parses the input with every combination of the keep-spaces and verbatim
// references settings, walks the whole tree (tags, attributes by index and by
// name, children) and releases it. Once more through small blocks, which must
// give the same tree.
#include "xmlblockreader.h"
#include "xmltreedump.h"
#include "zq_xml.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    for (int mode = 0; mode < 4; ++mode) {
        const bool keepSpaces = mode & 1;
        const bool verbatimRefs = mode & 2;
        int64_t parsed = -1;
        CXML_Element* root = CXML_Element::Parse(
            data, static_cast<uint32_t>(size), keepSpaces, &parsed, nullptr, verbatimRefs);
        if (size > 0 && (parsed < 0 || static_cast<uint64_t>(parsed) > size))
            std::abort();
        bool consistent = false;
        const std::string dump = XmlTreeDump::dump(root, &consistent);
        if (!consistent)
            std::abort();
        delete root;
        if (size > 0) {
            XmlBlockReader reader(data, size, 1 + data[0] % 7);
            CXML_Element* blockRoot = reader.parse(keepSpaces, verbatimRefs);
            if (XmlTreeDump::dump(blockRoot) != dump)
                std::abort();
            delete blockRoot;
        }
    }
    return 0;
}
