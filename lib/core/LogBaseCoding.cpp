// The logging helpers that write quoted-printable text: they need this module's codecs.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/ContentCoding.h"

#include <cstring>

namespace vorlane {

bool LogBase::logDataQp(const char *tag, const void *bytes, uint32_t n)
{
    if (m_muted)
        return true;
    StringBuffer sb("[");
    if (n != 0 && bytes != nullptr)
        DataBuffer::encodeData("qp-2048", bytes, n, sb);
    sb.appendChar(']');
    return logData(tag, sb.getString());
}

bool LogBase::logDataQpText(const char *tag, const char *text)
{
    if (m_muted)
        return true;
    StringBuffer sb;
    if (text != nullptr && *text != '\0') {
        ContentCoding coding;
        coding.encodeQuotedPrintable(text, static_cast<uint32_t>(std::strlen(text)), sb);
    }
    return logData(tag, sb.getString());
}

bool LogBase::logDataQpSb(const char *tag, const StringBuffer &text)
{
    if (m_muted)
        return true;
    StringBuffer sb;
    if (!text.isEmpty()) {
        ContentCoding coding;
        coding.encodeQuotedPrintable(text.getString(), text.getSize(), sb);
    }
    return logData(tag, sb.getString());
}

} // namespace vorlane
