#ifndef XMLBLOCKREADER_H
#define XMLBLOCKREADER_H

// Presents bytes in memory as blocks of a few bytes each, so that the XML parser
// crosses block boundaries everywhere. Header-only and free of Qt, for the tests
// and the fuzz targets. The bytes must outlive the reader.

#include "zq_xmlparser.h"

#include <algorithm>
#include <cstddef>

class XmlBlockReader : public IZQ_BufferRead
{
public:
    XmlBlockReader(const uint8_t* bytes, size_t size, size_t blockSize)
        : data(bytes)
        , total(size)
        , block(blockSize ? blockSize : 1)
    {
    }
    virtual ~XmlBlockReader() = default;

    void Release() override { }
    bool IsEOF() override { return end >= total; }
    int64_t GetPosition() override { return int64_t(end); }
    size_t ReadBlock(void*, size_t) override { return 0; }
    bool ReadNextBlock(bool restart) override
    {
        if (restart)
            end = 0;
        if (end >= total)
            return false;
        start = end;
        end = std::min(total, start + block);
        return true;
    }
    const uint8_t* GetBlockBuffer() override { return data + start; }
    size_t GetBlockSize() override { return end - start; }
    int64_t GetBlockOffset() override { return int64_t(start); }

    // Parses the bytes through this reader as CXML_Element::Parse would;
    // refusal receives why bytes that may hold a root gave none.
    CXML_Element* parse(bool keepSpaces, bool verbatimRefs, bool* rootClosed = nullptr,
        CXML_Parser::Refusal* refusal = nullptr)
    {
        if (rootClosed)
            *rootClosed = false;
        CXML_Parser parser;
        if (!parser.Init(this, false))
            return nullptr;
        parser.SetKeepSpaces(keepSpaces);
        parser.SetVerbatimRefs(verbatimRefs);
        CXML_Element* root = parser.ParseElement(nullptr, false);
        if (rootClosed)
            *rootClosed = root && parser.IsElementClosed();
        if (refusal)
            *refusal = parser.GetRefusal();
        return root;
    }

private:
    const uint8_t* data;
    size_t total;
    size_t block;
    size_t start = 0;
    size_t end = 0;
};

#endif
