#include "replydocument.h"

#include <cstdint>

ReplyDocument::ReplyDocument(const void* data, size_t size)
    : document(kReplyTreeBudgetBytes)
{
    if (size > 0 && size <= UINT32_MAX)
        document.Parse(data, static_cast<uint32_t>(size));
}

const char* ReplyDocument::refusalMeaning(CXML_ParseReport::Refusal refusal)
{
    switch (refusal) {
    case CXML_ParseReport::None:
        return nullptr;
    case CXML_ParseReport::NotUTF8:
        return "it is not UTF-8";
    case CXML_ParseReport::NotACharacter:
        return "a character reference names no Unicode character";
    case CXML_ParseReport::OverBudget:
        static_assert(kReplyTreeBudgetBytes == 44 * 1024 * 1024, "the text names the budget");
        return "its tree would take more than 44 MiB";
    }
    return "unknown reason";
}
