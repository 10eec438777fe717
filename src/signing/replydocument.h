#ifndef REPLYDOCUMENT_H
#define REPLYDOCUMENT_H

#include "zq_xml.h"

#include <cstddef>

// What the tree of an update reply may take while it is parsed, before
// anything of it is checked: every block of the tree and of the parse's
// temporaries, counted as the C library lays it out (CZQ_BudgetAllocator). A
// reply of 1,000 modules with every attribute of the format takes about 4 MiB
// with descriptions of 200 characters and 10 MiB with descriptions of 2,000;
// what else the 16 MiB a reply may have could hold (millions of empty
// elements, attributes or characters; on 64-bit systems some 90,000 of the
// smallest module elements) is refused as soon as it would take more. A check then holds at
// most about 43 MiB more than the reply's own bytes (docs/benchmarks.md).
inline constexpr size_t kReplyTreeBudgetBytes = 44 * 1024 * 1024;

// An update reply parsed as the updater reads it, within kReplyTreeBudgetBytes;
// korvane-pack checks replies through the same. The tree holds
// copies of what it keeps: the bytes may go once it is made.
class ReplyDocument
{
public:
    ReplyDocument(const void* data, size_t size);

    // Null when the bytes hold no root, or are refused (see report()).
    const CXML_Element* root() const { return document.GetRoot(); }
    // Whether the root was ended before the end of the bytes.
    bool complete() const { return document.GetReport().rootClosed; }
    const CXML_ParseReport& report() const { return document.GetReport(); }
    size_t peakBytes() const { return document.GetPeakBytes(); }

    // A short English text, for logs and the tool, of why bytes that may hold
    // a root gave none; null for CXML_ParseReport::None.
    static const char* refusalMeaning(CXML_ParseReport::Refusal refusal);

private:
    CXML_BoundedDocument document;
};

#endif
