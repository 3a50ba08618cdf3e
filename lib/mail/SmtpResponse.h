// One SMTP reply: the status code of its final line, what it answers, and its lines as
// received (CRLF included).
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class SmtpResponse : public VorlaneObject {
public:
    SmtpResponse() { lines.setOwnsObjects(true); }
    ~SmtpResponse() override = default;

    // Appends every line, in order and as received.
    void getReplyText(StringBuffer &out) const;
    // True when any line contains the text, without regard to case.
    bool containsIgnoreCase(const char *text) const;

    int32_t statusCode = 0;
    StringBuffer command;
    ExtPtrArraySb lines;
};

// The replies of one operation; owns them.
class SmtpResponseList : public ExtPtrArray {
public:
    SmtpResponseList() { setOwnsObjects(true); }
    ~SmtpResponseList() override { removeAllObjects(); }
};

} // namespace vorlane
