/*
 * Reads an SmtpResponse's stored lines: getReplyText concatenates them in order with their CRLFs,
 * and containsIgnoreCase tests each one for the text. Null entries are skipped.
 */
#include "lib/mail/SmtpResponse.h"

namespace vorlane {

void SmtpResponse::getReplyText(StringBuffer &out) const
{
    for (int32_t i = 0; i < lines.getSize(); ++i)
        if (StringBuffer *line = lines.sbAt(i))
            out.appendSb(*line);
}

bool SmtpResponse::containsIgnoreCase(const char *text) const
{
    for (int32_t i = 0; i < lines.getSize(); ++i)
        if (StringBuffer *line = lines.sbAt(i); line != nullptr && line->containsSubstringIgnoreCase(text))
            return true;
    return false;
}

} // namespace vorlane
