// Header rules of the part tree: header fields by name with the special names routed to the
// model values, From and Reply-To rendering, Content-Type rebuilt from the model, Message-ID,
// the SMTP reverse path and the transfer encodings.
#include "lib/core/DateText.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/mime/Email2.h"

#include <unistd.h>

#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

// The machine's name as UTF-8; "Win32" when it cannot be read, as the identifiers expect.
void appendComputerName(StringBuffer &out)
{
    char name[256];
    if (gethostname(name, sizeof name) == 0) {
        // gethostname may leave the buffer unterminated when the name is cut short, so the last
        // byte is set to NUL.
        name[sizeof name - 1] = '\0';
        out.setString(name);
    } else {
        out.setString("Win32");
    }
}

} // namespace

// Validates the name, refuses a line break in any address field, and strips CR and LF from the
// value. Names that the model tracks are routed to their setters so that model and header stay in
// step; any other name is stored as given. It returns true once routing is done, even when a
// setter such as the From parse changed nothing.
bool Email2::setHeaderField(const char *name, const char *value, bool atFront, LogBase &log)
{
    if (!isValidEmail() || name == nullptr || *name == '\0')
        return false;
    if (!isHeaderFieldName(name)) {
        log.logError("Not a valid header field name.");
        log.logData("name", name);
        return false;
    }
    // The six address names are matched in any case. A refused value returns false before anything
    // is changed.
    for (const char *addressField : {"From", "Reply-To", "To", "Cc", "Bcc", "Sender"}) {
        if (strcasecmp(name, addressField) == 0 && _voEmailAddress::refuseLineBreak(value, log))
            return false;
    }
    StringBuffer v(value != nullptr ? value : "");
    v.removeChar('\r');
    v.removeChar('\n');
    if (strcasecmp(name, "Date") == 0) {
        setDate(v.getString(), true, log);
    } else if (strcasecmp(name, "From") == 0) {
        // A value with '@' is parsed as an address, and the header is rebuilt only when the parse
        // succeeds. Without '@' the text is taken as a display name. The raw text is then written
        // to From after refreshFromField, so the raw text, even when empty, is what the field
        // holds.
        if (v.containsChar('@')) {
            if (m_from.loadSingleEmailAddr(v.getString(), 0, log))
                refreshFromField(log);
        } else {
            m_from.m_name.clear();
            if (!v.isEmpty()) {
                m_from.m_name.appendUtf8(v.getString());
                refreshFromField(log);
            }
            m_header.replaceMimeField("From", v.getString(), log);
        }
    } else if (strcasecmp(name, "Reply-To") == 0) {
        setReplyTo(v.getString(), log);
    } else if (strcasecmp(name, "Content-ID") == 0) {
        setContentId(v.getString(), log);
    } else if (strcasecmp(name, "Content-Type") == 0) {
        // The field keeps the caller's text. The parsed charset becomes the message charset only
        // when messageCodePage() reports 0.
        m_header.setMimeField(name, v.getString(), atFront, false, log);
        _voCharset parsed;
        m_contentType.parseValue(v.getString(), parsed);
        if (messageCodePage() == 0 && m_common != nullptr)
            m_common->m_charset.copyFrom(parsed);
    } else if (strcasecmp(name, "Content-Transfer-Encoding") == 0) {
        setTransferEncoding(v.getString(), log);
    } else {
        m_header.setMimeField(name, v.getString(), atFront, true, log);
    }
    return true;
}

// Removes the field, then clears the model value that feeds it. For to and cc this also empties
// the recipient list and removes the capitalised field name. Removing Content-Disposition also
// forgets the file name. Any other name, Bcc included, loses only the header field.
void Email2::removeHeaderField(const char *name, LogBase &log)
{
    (void)log;
    if (!isValidEmail() || name == nullptr || *name == '\0')
        return;
    m_header.removeMimeField(name, true);
    if (strcasecmp(name, "to") == 0) {
        m_to.removeAllObjects();
        m_header.removeMimeField("To", true);
    } else if (strcasecmp(name, "cc") == 0) {
        m_cc.removeAllObjects();
        m_header.removeMimeField("Cc", true);
    } else if (strcasecmp(name, "From") == 0) {
        m_from.clear();
    } else if (strcasecmp(name, "Content-ID") == 0) {
        m_contentId.clear();
    } else if (strcasecmp(name, "Content-Type") == 0) {
        m_contentType.clear();
    } else if (strcasecmp(name, "Content-Disposition") == 0) {
        m_disposition.clear();
        m_filename.clear();
    } else if (strcasecmp(name, "Content-Transfer-Encoding") == 0) {
        m_transferEncoding.clear();
    }
}

bool Email2::getHeaderField(const char *name, StringBuffer &out) const
{
    return isValidEmail() && m_header.getFieldValue(name, out);
}

bool Email2::hasHeaderField(const char *name) const { return isValidEmail() && m_header.hasField(name); }

// Encodes the address with the message code page, and useQEncoding decides between the two
// encoded-word forms.
void Email2::renderAddressForHeader(const _voEmailAddress &addr, StringBuffer &out, LogBase &log) const
{
    const int32_t cp = messageCodePage();
    addr.emitSelf(cp, true, true, useQEncoding(cp), out, log);
}

// From is always rewritten from the model. VOX-Bounce-Address is added only when it is absent, so
// a bounce address set earlier survives later changes to From.
void Email2::refreshFromField(LogBase &log)
{
    if (!isValidEmail())
        return;
    StringBuffer value;
    renderAddressForHeader(m_from, value, log);
    m_header.replaceMimeField("From", value.getString(), log);
    if (!m_header.hasField("VOX-Bounce-Address"))
        m_header.replaceMimeField("VOX-Bounce-Address", m_from.m_addr.getUtf8(), log);
}

// The line-break check runs before parsing. A failed parse returns false and leaves the header
// field unchanged.
bool Email2::setFrom(const char *text, LogBase &log)
{
    if (!isValidEmail() || _voEmailAddress::refuseLineBreak(text, log))
        return false;
    if (!m_from.loadSingleEmailAddr(text, 0, log))
        return false;
    refreshFromField(log);
    return true;
}

// An address without '@', or one with a line break, is ignored. The display name already held is
// kept when the field is rebuilt.
void Email2::setFromAddressOnly(const char *address, LogBase &log)
{
    if (!isValidEmail() || address == nullptr || strchr(address, '@') == nullptr || _voEmailAddress::refuseLineBreak(address, log))
        return;
    m_from.m_addr.setFromUtf8(address);
    refreshFromField(log);
}

// A null or empty name clears the model name but does not rebuild the header, so the From field
// keeps its text until the next refresh.
void Email2::setFromName(const char *name, LogBase &log)
{
    if (!isValidEmail())
        return;
    m_from.m_name.clear();
    if (name == nullptr || *name == '\0')
        return;
    StringBuffer n(name);
    n.removeChar('\n');
    n.removeChar('\r');
    m_from.m_name.setFromSbUtf8(n);
    refreshFromField(log);
}

void Email2::getFromAddress(StringBuffer &out) const
{
    if (!isValidEmail())
        return;
    StringBuffer a;
    a.setFromSb(const_cast<XString &>(m_from.m_addr).getUtf8Sb());
    a.removeChar('\r');
    a.removeChar('\n');
    out.appendSb(a);
}

// With no parsed address, the raw From field is appended exactly as stored. Otherwise the address
// is rendered for code page 65001, falling back to the raw field when rendering yields nothing,
// and CR and LF are removed.
void Email2::getFromUtf8(StringBuffer &out, LogBase &log)
{
    if (!isValidEmail())
        return;
    StringBuffer text;
    if (m_from.m_addr.isEmpty()) {
        m_header.getFieldValue("From", out);
        return;
    }
    m_from.emitSelf(65001, true, false, true, text, log);
    if (text.isEmpty())
        m_header.getFieldValue("From", text);
    text.removeChar('\r');
    text.removeChar('\n');
    out.appendSb(text);
}

void Email2::getFromName(StringBuffer &out)
{
    if (!isValidEmail())
        return;
    StringBuffer field;
    if (m_from.m_name.isEmpty() && m_from.m_addr.isEmpty() && m_header.getFieldValue("From", field)) {
        field.truncateAtFirstChar('<');
        field.trimWhitespace();
        if (const char *q = field.findFirstChar('"'); q != nullptr)
            field.removeRange(static_cast<uint32_t>(q - field.getString()), 1);
        if (const char *q = field.findLastChar('"'); q != nullptr)
            field.removeRange(static_cast<uint32_t>(q - field.getString()), 1);
        m_from.m_name.setFromSbUtf8(field);
    }
    out.appendSb(m_from.m_name.getUtf8Sb());
}

// Empty text, or text that does not parse, removes Reply-To and still returns true. Only an
// invalid message or a line break returns false.
bool Email2::setReplyTo(const char *text, LogBase &log)
{
    if (!isValidEmail() || _voEmailAddress::refuseLineBreak(text, log))
        return false;
    StringBuffer t(text != nullptr ? text : "");
    t.trimWhitespace();
    _voEmailAddress addr;
    if (t.isEmpty() || !addr.loadSingleEmailAddr(t.getString(), 0, log)) {
        m_header.removeMimeField("Reply-To", true);
        return true;
    }
    StringBuffer value;
    renderAddressForHeader(addr, value, log);
    m_header.replaceMimeField("Reply-To", value.getString(), log);
    return true;
}

void Email2::getSmtpReversePath(StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "getSmtpReversePath");
    out.clear();
    if (!isValidEmail())
        return;
    auto take = [&](const StringBuffer &candidate, const char *tag) {
        out.setFromSb(candidate);
        out.removeChar('<');
        out.removeChar('>');
        out.trimWhitespace();
        if (!out.isEmpty() && log.isVerbose())
            log.logData(tag, out.getString());
        return !out.isEmpty();
    };
    StringBuffer v;
    if (m_header.getFieldValue("VOX-Bounce-Address", v) && take(v, "fromVoxBounceAddr"))
        return;
    v.clear();
    if (m_header.getFieldValue("return-path", v) && take(v, "fromReturnPath"))
        return;
    if (take(m_from.m_addr.getUtf8Sb(), "fromAddr822"))
        return;
    v.clear();
    // Reaching the raw From field re-parses it into m_from, so this getter can change the model's
    // From address.
    if (m_header.getFieldValue("from", v)) {
        m_from.loadSingleEmailAddr(v.getString(), 0, log);
        if (take(m_from.m_addr.getUtf8Sb(), "fromMimeHeader"))
            return;
    }
    v.clear();
    m_header.getFieldValue("reply-to", v);
    if (!take(v, "fromReplyTo") && log.isVerbose())
        log.logInfo("fromNothing");
}

// Draws 20 random bytes, retrying once when the draw fails. An all-zero result is drawn once more.
// The field becomes < then 40 hex characters, @, the folded host name and >, replacing any
// Message-ID already present.
bool Email2::generateMessageId(LogBase &log)
{
    DataBuffer bytes;
    if (!GlobalRandom::genRandomBytes(20, bytes) || bytes.getSize() != 20) {
        bytes.clear();
        if (!GlobalRandom::genRandomBytes(20, bytes) || bytes.getSize() != 20) {
            log.logError("Failed to generate random bytes for email Message-ID");
            return false;
        }
    }
    bool allZero = true;
    for (uint32_t i = 0; i < 20; ++i)
        allZero = allZero && bytes.byteAt(i) == 0;
    if (allZero) {
        bytes.clear();
        if (!GlobalRandom::genRandomBytes(20, bytes) || bytes.getSize() != 20) {
            log.logError("Failed to generate random bytes for email Message-ID.");
            return false;
        }
    }
    StringBuffer id("<");
    bytes.appendHexToSb(id);
    id.appendChar('@');
    StringBuffer host;
    appendComputerName(host);
    host.foldToAlnum();
    host.trimWhitespace();
    // A host name that folds to nothing is written as unknown.
    id.append(host.isEmpty() ? "unknown" : host.getString());
    id.appendChar('>');
    m_header.replaceMimeField("Message-ID", id.getString(), log);
    return true;
}

void Email2::setContentType(const char *mediaType, const char *name, const char *protocol, const char *micalg,
                            int32_t codePage, const char *boundary, const char *smimeType, const char *type,
                            LogBase &log)
{
    // Copies first: the arguments may point into this node.
    StringBuffer mt(mediaType != nullptr ? mediaType : ""), nm(name != nullptr ? name : ""),
        pr(protocol != nullptr ? protocol : ""), mi(micalg != nullptr ? micalg : ""),
        bo(boundary != nullptr ? boundary : ""), sm(smimeType != nullptr ? smimeType : ""),
        ty(type != nullptr ? type : "");
    // An empty media type keeps the current one, or becomes text/plain when there is none.
    if (mt.isEmpty()) {
        if (m_contentType.m_mediaType.isEmpty())
            mt.setString("text/plain");
        else
            mt.setFromSb(m_contentType.m_mediaType);
    }
    // Every Content-Type parameter is cleared. A parameter whose argument is null is therefore
    // dropped, not kept.
    m_contentType.clear();
    mt.toLowerCase();
    mt.trimWhitespace();
    m_contentType.m_mediaType.setFromSb(mt);
    // The type parameter is ignored for any multipart media type.
    if (!ty.isEmpty() && !mt.containsSubstring("multipart")) {
        ty.toLowerCase();
        ty.trimWhitespace();
        m_contentType.m_type.setFromSb(ty);
    }
    // The code page becomes the message charset only for text, message and multipart/signed types,
    // or a type parameter starting with text. A code page of 0 changes nothing.
    if (codePage != 0 && m_common != nullptr &&
        (mt.beginsWith("text") || ty.beginsWith("text") || mt.containsSubstring("multipart/signed") ||
         mt.beginsWith("message")))
        m_common->m_charset.setByCodePage(codePage);
    auto store = [](StringBuffer &target, StringBuffer &value) {
        value.trimWhitespace();
        target.setFromSb(value);
    };
    if (name != nullptr)
        store(m_contentType.m_name, nm);
    if (protocol != nullptr)
        store(m_contentType.m_protocol, pr);
    if (micalg != nullptr)
        store(m_contentType.m_micalg, mi);
    if (smimeType != nullptr)
        store(m_contentType.m_smimeType, sm);
    if (boundary != nullptr)
        store(m_contentType.m_boundary, bo);
    refreshContentTypeField(log);
}

// For a text part that is a strict attachment, the field is rendered with the part's own code page
// from m_partCodePage and with the flowed flag turned off. Every other part uses the message
// charset, or an empty charset when there is no common block.
void Email2::refreshContentTypeField(LogBase &log)
{
    StringBuffer value;
    if (m_contentType.m_mediaType.beginsWithIgnoreCase("text/") && isStrictAttachment(*this, nullptr)) {
        _voCharset own;
        if (m_partCodePage != 0)
            own.setByCodePage(m_partCodePage);
        m_contentType.m_flowed = false;
        m_contentType.renderValue(value, own, false, true);
    } else {
        _voCharset none;
        m_contentType.renderValue(value, m_common != nullptr ? m_common->m_charset : none, true, true);
    }
    m_header.replaceMimeField("Content-Type", value.getString(), log);
}

void Email2::setMicalg(const char *micalg, LogBase &log)
{
    if (!isValidEmail())
        return;
    m_contentType.m_micalg.setString(micalg != nullptr ? micalg : "");
    m_contentType.m_micalg.trimWhitespace();
    refreshContentTypeField(log);
}

// CR and LF are removed from the file name. The filename parameter is written only when a
// non-empty name was given; otherwise the field holds the disposition alone.
void Email2::setDisposition(const char *disposition, const char *filename, LogBase &log)
{
    if (!isValidEmail())
        return;
    m_disposition.setString(disposition != nullptr ? disposition : "");
    m_filename.setString(filename != nullptr ? filename : "");
    m_filename.removeChar('\r');
    m_filename.removeChar('\n');
    StringBuffer value;
    value.setFromSb(m_disposition);
    if (filename != nullptr && !m_filename.isEmpty()) {
        // Quotes and backslashes inside the file name are escaped.
        value.append("; filename=");
        appendQuotedString(m_filename.getString(), value);
    }
    m_header.replaceMimeField("Content-Disposition", value.getString(), log);
}

// The trimmed value is written even when it is empty, which leaves an empty
// Content-Transfer-Encoding field.
void Email2::setTransferEncoding(const char *encoding, LogBase &log)
{
    if (!isValidEmail())
        return;
    m_transferEncoding.setString(encoding != nullptr ? encoding : "");
    m_transferEncoding.trimWhitespace();
    m_header.replaceMimeField("Content-Transfer-Encoding", m_transferEncoding.getString(), log);
}

// Chooses by number: 20127 gives 7bit; 932 to 950 and 50220 to 54936 give base64; anything else
// gives quoted-printable. Example: 936 gives base64, while 65001, being above 54936, gives
// quoted-printable.
void Email2::setTransferEncodingForCodePage(int32_t codePage, LogBase &log)
{
    if (codePage == 20127)
        setTransferEncoding("7bit", log);
    else if ((codePage >= 932 && codePage <= 950) || (codePage >= 50220 && codePage <= 54936))
        setTransferEncoding("base64", log);
    else
        setTransferEncoding("quoted-printable", log);
}

namespace {

// The text/ check is case-sensitive, while edifact is matched anywhere in the media type in any
// case.
bool isTextLikePart(const Email2 &e)
{
    return e.m_contentType.m_mediaType.beginsWith("text/") ||
           e.m_contentType.m_mediaType.containsSubstringIgnoreCase("edifact");
}

// Visits every descendant, not only direct children.
void setEncodingOfTextDescendants(Email2 &node, const char *encoding, LogBase &log)
{
    for (int32_t i = 0; i < node.getNumParts(); ++i) {
        Email2 *p = node.getPart(i);
        if (p == nullptr)
            continue;
        if (isTextLikePart(*p))
            p->setTransferEncoding(encoding, log);
        setEncodingOfTextDescendants(*p, encoding, log);
    }
}

} // namespace

// A non-text node records the encoding in its model only and leaves its header field alone. Every
// text-like descendant gets both the model value and the header field.
void Email2::setBodyEncoding(const char *encoding, LogBase &log)
{
    if (!isValidEmail())
        return;
    if (isTextLikePart(*this)) {
        setTransferEncoding(encoding, log);
    } else {
        m_transferEncoding.setString(encoding != nullptr ? encoding : "");
        m_transferEncoding.trimWhitespace();
    }
    setEncodingOfTextDescendants(*this, encoding, log);
}

void Email2::setContentId(const char *value, LogBase &log)
{
    if (!isValidEmail())
        return;
    m_contentId.setString(value != nullptr ? value : "");
    m_header.replaceMimeField("Content-ID", m_contentId.getString(), log);
}

// The parse result is not checked, so with setField the field holds the caller's text whether or
// not it parsed.
void Email2::setDate(const char *text, bool setField, LogBase &log)
{
    if (!isValidEmail() || text == nullptr)
        return;
    _voDateParser::parseRfc822Date(text, m_date, log);
    if (setField)
        m_header.replaceMimeField("Date", text, log);
}

void Email2::removePrivateFields(LogBase &log)
{
    // Walks backwards so that removing a field does not shift the fields still to be checked.
    for (int32_t i = m_header.numFields() - 1; i >= 0; --i) {
        const MimeField *f = m_header.getFieldAt(i);
        if (f == nullptr)
            continue;
        for (const char *const *prefix = kPrivateHeaderPrefixes; *prefix != nullptr; ++prefix) {
            if (f->m_mfName.beginsWithIgnoreCase(*prefix)) {
                // The name is copied first so that it outlives the field it came from.
                StringBuffer name;
                name.setFromSb(f->m_mfName);
                removeHeaderField(name.getString(), log);
                break;
            }
        }
    }
    for (int32_t i = 0; i < getNumParts(); ++i)
        if (Email2 *p = getPart(i))
            p->removePrivateFields(log);
}

} // namespace vorlane
