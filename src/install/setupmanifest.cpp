/*
 * Turns the text of a package manifest into records on the heap and appends them to the caller's
 * list. The XML tree lives only during the call, so every value is copied into a QString before
 * the root is deleted.
 */
#include "setupmanifest.h"

#include "updatedefine.h"
#include "zq_xml.h"

#include <cstdint>
#include <limits>

namespace SetupManifest {

void parse(const QByteArray& document, const QString& directory, QVector<_SetupInfo*>& records)
{
    if (document.isEmpty() || qint64(document.size()) > qint64(std::numeric_limits<uint32_t>::max()))
        return;
    CXML_Element* root = CXML_Element::Parse(document.constData(), uint32_t(document.size()));
    if (!root)
        return;
    for (int i = 0; i < root->CountChildren(); ++i) {
        const CXML_Element* child = root->GetElement(uint32_t(i));
        // A child that is not an element, such as plain text, has no entry here and is passed
        // over.
        if (!child)
            continue;
        auto* record = new _SetupInfo;
        if (child->GetTagName() == "file" && child->CountAttrs() > 0) {
            QString name;
            for (int a = 0; a < child->CountAttrs(); ++a) {
                CZQ_ByteString prefix;
                CZQ_ByteString attribute;
                CZQ_WideString value;
                child->GetAttrByIndex(a, prefix, attribute, value);
                if (attribute == "name")
                    name = Comm::ws2qs(value);
                else if (attribute == "parameter")
                    record->parameter = Comm::ws2qs(value);
                else if (attribute == "iscommon")
                    record->isCommon
                        = Comm::ws2qs(value).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            }
            // Joined after the loop because attributes can come in any order; "/tmp/u/" and
            // "a.run" give "/tmp/u/a.run", and without a "name" only the directory remains.
            record->path = directory + name;
        }
        records.append(record);
    }
    delete root;
}

} // namespace SetupManifest
