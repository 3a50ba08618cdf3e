// Any bytes as XML text: parse in both trimming modes, write both layouts, parse our own output
// again, and tear everything down.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/XmlParser.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    StringBuffer text;
    text.appendN(data, static_cast<uint32_t>(size));
    LogNull log;
    for (bool autoTrim : {false, true}) {
        TreeNode *root = parseXmlToTree(text, &log, autoTrim, autoTrim, autoTrim);
        if (root == nullptr)
            continue;
        StringBuffer compact;
        StringBuffer indented;
        root->serializeXml(true, compact, 0, 0, false);
        root->serializeXml(false, indented, 0, 0, false);
        root->searchTag("*:a");
        TreeNode *again = parseXmlToTree(indented, &log, autoTrim, false, false);
        if (again != nullptr)
            delete again->getDoc();
        delete root->getDoc();
    }
    return 0;
}
