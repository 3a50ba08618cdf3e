#include "lib/pubkey/PemBlockWriter.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"

namespace vorlane {

bool writePemBlock(const char *label, const DataBuffer &der, StringBuffer &out)
{
    return writePemBlockWithHeaders(label, nullptr, der, out);
}

bool writePemBlockWithHeaders(const char *label, const char *headers, const DataBuffer &der, StringBuffer &out)
{
    if (out.getSize() != 0 && !out.endsWith("\r\n"))
        out.append("\r\n");
    out.append3("-----BEGIN ", label, "-----\r\n");
    if (headers != nullptr)
        out.append2(headers, "\r\n");
    ContentCoding coding;
    coding.setLineLength(64);
    coding.encodeBase64(der.getData(), der.getSize(), out);
    // The coder ends a full last line with an empty one; the armour wants none.
    while (out.endsWith("\r\n\r\n"))
        out.shorten(2);
    if (!out.endsWith("\r\n"))
        out.append("\r\n");
    out.append3("-----END ", label, "-----\r\n");
    return true;
}

} // namespace vorlane
