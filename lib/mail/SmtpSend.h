// One SMTP send job: envelope, message source, flags, and the recipients the server accepted
// and refused.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class _voMimeAssembler;

class SmtpSend : public VorlaneObject {
public:
    SmtpSend();
    ~SmtpSend() override = default;

    StringBuffer reversePath;
    ExtPtrArraySb recipients;
    DataBuffer mimeData;
    bool verifyOnly = false;
    bool allowPipelining = true;
    _voMimeAssembler *mimeSource = nullptr;
    int32_t progressTotal = 0;
    uint32_t mimeSize = 0;
    ExtPtrArraySb rejectedRecipients;
    ExtPtrArraySb acceptedRecipients;
    int32_t numAccepted = 0;
    int32_t numRcptSent = 0;
    bool retryRequested = false;
};

} // namespace vorlane
