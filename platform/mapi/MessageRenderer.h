// A message of the store as MIME, built on the library's e-mail object: sender, recipients,
// subject, body (plain text, HTML, or HTML carried in RTF), importance, read receipt and the
// attachments with their own names and types; Bcc recipients go on the envelope only.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/MapiProfile.h"

class IMessage;

struct RenderedMessage {
    std::string mime;                    // LF line ends, as messages are kept in the store
    std::string from;                    // envelope sender
    std::vector<std::string> recipients; // To, CC and BCC, in that order
};

bool RenderMapiMessage(const IMessage &message, const MapiProfile &profile, RenderedMessage &out, std::string &error);

// The HTML a "fromhtml" RTF body carries, as the transport's own RTF writer encapsulates it
// (braces and backslashes escaped); false for any other RTF.
bool HtmlFromEncapsulatingRtf(const std::string &rtf, std::string &html);
