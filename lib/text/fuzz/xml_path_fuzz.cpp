// The first line is a path, the rest an XML document (a fixed one when it does not parse); the
// path is evaluated as a return-command path and in creating mode.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/text/ClsXml.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    size_t pathLength = nl != nullptr ? static_cast<size_t>(nl - data) : size;
    StringBuffer path;
    path.appendN(data, static_cast<uint32_t>(pathLength));
    StringBuffer doc;
    if (nl != nullptr)
        doc.appendN(nl + 1, static_cast<uint32_t>(size - pathLength - 1));
    ClsXml *xml = ClsXml::createNewCls();
    if (xml == nullptr)
        return 0;
    LogNull log;
    log.setVerbose(true);
    StringBuffer fallback("<r a=\"1\"><s><oid>1.2</oid><p id=\"x\">v</p></s><s><t/></s>t</r>");
    if (doc.isEmpty() || !xml->loadXml(doc, false, log))
        xml->loadXml(fallback, true, log);
    XString out;
    xml->vorlanePath(path.getString(), out, log);
    xml->updateChildContent(path.getString(), "c");
    xml->addAttributeAtPath(path.getString(), true, "n", "v");
    ClsXml *child = xml->newChild(path.getString(), "n");
    if (child != nullptr) {
        child->RemoveFromTree();
        child->decRefCount();
    }
    StringBuffer text;
    xml->getXmlSb(false, text);
    xml->decRefCount();
    return 0;
}
