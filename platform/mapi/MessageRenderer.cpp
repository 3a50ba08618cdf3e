/*
 * Turns a store message into MIME text, an envelope sender and a recipient list. RenderMapiMessage
 * reads the sender, recipients, subject, body, importance, receipt request and attachments, and
 * feeds each into one VoEmail object. It then renders that object and turns CRLF into LF. The
 * helpers in the anonymous namespace pick the first non-empty text among candidate tags.
 * HtmlFromEncapsulatingRtf unwraps HTML carried in an RTF body. Any failing step stops the render,
 * fills error and returns false.
 */
#include "platform/mapi/MessageRenderer.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/VoEmail.h"
#include "platform/framework/CodePageConvert.h"
#include "platform/mapi/MapiObjects.h"

namespace {

// Returns the text of the first tag, in the order given, that is non-empty; a tag held with empty
// text is passed over like a missing one.
std::string firstText(const IMAPIProp &object, std::initializer_list<uint32_t> tags) {
    for (uint32_t tag : tags) {
        std::string text = object.TextUtf8(tag);
        if (!text.empty())
            return text;
    }
    return std::string();
}

// Prefers the SMTP address to the generic e-mail address; only the 8-bit forms are read, and an
// empty value falls through to the next tag.
std::string recipientAddress(const SRow &row) {
    for (uint32_t tag : {PR_SMTP_ADDRESS_A, PR_EMAIL_ADDRESS_A})
        if (const SPropValue *v = FindProp(row, tag); v && !v->lpszA.empty())
            return v->lpszA;
    return std::string();
}

// Drops only a CR that is directly followed by LF, so a lone CR or a final CR stays; for example
// "a\r\nb\r" becomes "a\nb\r".
std::string toLf(const char *text, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i)
        if (!(text[i] == '\r' && i + 1 < size && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

} // namespace

// The text must start with {\rtf1, contain \fromhtml1 and an htmltag1 group, and end with " }}".
// The HTML is everything between the group's opening and that closing. The size check keeps the
// substr length from going negative when the opening sits too near the end.
bool HtmlFromEncapsulatingRtf(const std::string &rtf, std::string &html) {
    html.clear();
    static const std::string open = "{\\*\\htmltag1 ", close = " }}";
    const size_t start = rtf.find(open);
    if (rtf.rfind("{\\rtf1", 0) != 0 || rtf.find("\\fromhtml1") == std::string::npos || start == std::string::npos ||
        rtf.size() < start + open.size() + close.size() || rtf.compare(rtf.size() - close.size(), close.size(), close) != 0)
        return false;
    const std::string inner = rtf.substr(start + open.size(), rtf.size() - close.size() - start - open.size());
    // A backslash before \, { or } is skipped and the index jump copies the escaped character
    // literally, so x:\{1\} a\\b yields x:{1} a\b; any other backslash is copied as it stands.
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() &&
            (inner[i + 1] == '\\' || inner[i + 1] == '{' || inner[i + 1] == '}'))
            ++i;
        html += inner[i];
    }
    return true;
}

bool RenderMapiMessage(const IMessage &message, const MapiProfile &profile, RenderedMessage &out, std::string &error) {
    out = RenderedMessage();
    vorlane::VoEmail email;
    email.put_Charset("utf-8");
    email.put_Utf8(true);

    std::string fromName = firstText(message, {PR_SENT_REPRESENTING_NAME_W, PR_SENDER_NAME_W});
    out.from = firstText(message, {PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, PR_SENDER_EMAIL_ADDRESS_W});
    // Without a sender address on the message, the profile's user stands in, and its name replaces
    // any name the message had.
    if (out.from.empty()) {
        out.from = MapiProfileUserAddress(profile);
        fromName = profile.userName;
    }
    if (!fromName.empty())
        email.put_FromName(fromName.c_str());
    if (!out.from.empty())
        email.put_FromAddress(out.from.c_str());

    // Looping over the types outside the rows keeps out.recipients in To, CC, BCC order whatever
    // the row order. Rows without a type or an address are skipped silently. BCC rows reach only
    // out.recipients, since no header call is made for them.
    for (uint32_t type : {MAPI_TO, MAPI_CC, MAPI_BCC}) {
        for (const SRow &row : message.Recipients()) {
            const SPropValue *kind = FindProp(row, PR_RECIPIENT_TYPE);
            const std::string address = recipientAddress(row);
            if (!kind || static_cast<uint32_t>(kind->l) != type || address.empty())
                continue;
            std::string name;
            // The display name is kept only when it differs from the address, so a recipient given
            // as a bare address gets no repeated name.
            if (const SPropValue *n = FindProp(row, PR_DISPLAY_NAME_A); n && n->lpszA != address)
                name = framework::WideToUtf8(framework::BytesToWide(n->lpszA));
            bool added = true;
            if (type == MAPI_TO)
                added = email.AddTo(name.c_str(), address.c_str());
            else if (type == MAPI_CC)
                added = email.AddCC(name.c_str(), address.c_str());
            if (!added) {
                error = "The recipient address " + address + " is not valid.";
                return false;
            }
            out.recipients.push_back(address);
        }
    }

    const std::string subject = message.TextUtf8(PR_SUBJECT_W);
    if (!subject.empty())
        email.put_Subject(subject.c_str());
    // Find matches by property identifier, so a body held under the 8-bit tag is found too, and
    // TextUtf8 reads either form. Presence rather than emptiness picks the body: HTML first, then
    // plain text, then RTF.
    if (message.Find(PR_BODY_HTML_A)) {
        email.SetHtmlBody(message.TextUtf8(PR_BODY_HTML_A).c_str());
    } else if (message.Find(PR_BODY_W)) {
        email.put_Body(message.TextUtf8(PR_BODY_W).c_str());
    } else if (const SPropValue *rtf = message.Find(PR_RTF_COMPRESSED)) {
        std::string text, html;
        // RTF is used only when it unwraps to HTML; any other RTF fails the render.
        if (!ReadCompressedRtf(rtf->bin, text) || !HtmlFromEncapsulatingRtf(text, html)) {
            error = "The message body is RTF of a kind that cannot be sent.";
            return false;
        }
        email.SetHtmlBody(framework::WideToUtf8(framework::BytesToWide(html)).c_str());
    }

    if (const SPropValue *importance = message.Find(PR_IMPORTANCE)) {
        // Only 0 and 2 produce headers; 1 or any other value adds neither Importance nor
        // X-Priority.
        if (importance->l == 0) {
            email.AddHeaderField("Importance", "low");
            email.AddHeaderField("X-Priority", "5 (Lowest)");
        } else if (importance->l == 2) {
            email.AddHeaderField("Importance", "high");
            email.AddHeaderField("X-Priority", "1 (Highest)");
        }
    }
    if (const SPropValue *receipt = message.Find(PR_READ_RECEIPT_REQUESTED); receipt && receipt->l && !out.from.empty())
        email.AddHeaderField("Disposition-Notification-To", out.from.c_str());

    vorlane::ClsEmail *cls = email.getEmail();
    vorlane::Email2 *root = cls ? cls->getEmailImpl() : nullptr;
    if (!root) {
        error = "The message could not be built.";
        return false;
    }
    vorlane::LogNull log;
    // An attachment without data is still added with an empty body. A missing name becomes
    // "attachment", and a missing MIME type is passed as null.
    for (const std::shared_ptr<IAttach> &attach : message.Attachments()) {
        const SPropValue *data = attach->Find(PR_ATTACH_DATA_BIN);
        std::string name = firstText(*attach, {PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_FILENAME_A});
        if (name.empty())
            name = "attachment";
        const std::string type = attach->TextUtf8(PR_ATTACH_MIME_TAG_A);
        vorlane::DataBuffer bytes;
        if (data && !data->bin.empty() && !bytes.append(data->bin.data(), static_cast<uint32_t>(data->bin.size()))) {
            error = "Out of memory for the attachment " + name + ".";
            return false;
        }
        vorlane::Email2 *part = vorlane::Email2::createEmailAttachmentFromBytes(
            root->getCommon(), name.c_str(), bytes, type.empty() ? nullptr : type.c_str(), log);
        if (!part || !root->addAttachmentPart(part, log)) {
            error = "The attachment " + name + " could not be added.";
            return false;
        }
    }

    vorlane::StringBuffer mime;
    if (!cls->renderMime(mime, nullptr, log)) {
        error = "The message could not be rendered.";
        return false;
    }
    out.mime = toLf(mime.getString(), mime.getSize());
    return true;
}
