// The parsed MIME part as a model: reading, type tests, setters that keep the header fields
// and the model values in step, and the reshaping helpers the e-mail loader uses.
#include "lib/mime/MimeMessage2.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/core/Uu.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailAddress.h"
#include "lib/net/UrlUtilities.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vorlane {

namespace {
// Process-wide limits. The accessor below returns a copy and the setter overwrites the whole
// struct; this code does no locking.
MimeLoadLimits g_limits;

// Decodes Q/B encoded words in value into UTF-8 in place, but only when hasEncodedWordMarker finds
// one, so plain values are left byte for byte.
void decodeWords(StringBuffer &value, LogBase &log)
{
    if (hasEncodedWordMarker(value.getString(), value.getSize())) {
        ContentCoding cc;
        cc.qbDecodeToUtf8(value, log);
    }
}

// The value up to its first ';', trimmed.
void firstPiece(StringBuffer &value)
{
    // Example: "base64; x" becomes "base64"; a value with no ';' is only trimmed.
    value.truncateAtFirstChar(';');
    value.trimWhitespace();
}

} // namespace

MimeLoadLimits mimeLoadLimits() { return g_limits; }
void setMimeLoadLimits(const MimeLoadLimits &limits) { g_limits = limits; }

// ---- UnwrapInfo --------------------------------------------------------------------------------

UnwrapInfo::UnwrapInfo()
{
    // All three lists are marked as owning their objects. m_unwrappedEmail is the one member the
    // destructor deletes by hand.
    m_signerCerts.setOwnsObjects(true);
    m_decryptCerts.setOwnsObjects(true);
    m_texts.setOwnsObjects(true);
}

UnwrapInfo::~UnwrapInfo()
{
    delete m_unwrappedEmail;
    m_unwrappedEmail = nullptr;
}

// ---- life ----------------------------------------------------------------------------------------

MimeMessage2::MimeMessage2()
{
    // Before any loading, the parts list is marked as owning its parts and the header control is
    // flagged as an email header.
    m_parts.setOwnsObjects(true);
    m_header.m_control.m_emailHeader = true;
}

MimeMessage2::~MimeMessage2()
{
    // Content is cleared only for a part that still passes isValidPart, and m_validity is zeroed
    // afterwards in either case.
    if (isValidPart())
        clear();
    m_validity = 0;
}

// Returns null instead of throwing when allocation fails.
MimeMessage2 *MimeMessage2::createNew() { return new (std::nothrow) MimeMessage2(); }

void MimeMessage2::clear()
{
    // Resets every model value, the header, the raw text, the subparts and both flags. m_validity
    // is not touched, so the part stays usable.
    if (!isValidPart())
        return;
    m_body.clear();
    m_contentType.clear();
    m_charset.clear();
    m_contentId.clear();
    m_disposition.clear();
    m_transferEncoding.clear();
    m_filename.clear();
    m_header.clear();
    m_rawText.clear();
    m_parts.removeAllObjects();
    m_truncated = false;
    m_refused = false;
}

// ---- reading -------------------------------------------------------------------------------------

void MimeMessage2::getContentType(StringBuffer &out) const
{
    if (isValidPart())
        out.setFromSb(m_contentType.m_mediaType);
}

void MimeMessage2::getTransferEncoding(StringBuffer &out) const
{
    if (isValidPart())
        out.setFromSb(m_transferEncoding);
}

void MimeMessage2::appendTransferEncoding(StringBuffer &out) const
{
    if (isValidPart())
        out.appendSb(m_transferEncoding);
}

void MimeMessage2::appendDisposition(StringBuffer &out) const
{
    if (isValidPart())
        out.appendSb(m_disposition);
}

void MimeMessage2::appendFilename(StringBuffer &out) const
{
    if (isValidPart())
        out.appendSb(m_filename);
}

void MimeMessage2::appendContentId(StringBuffer &out) const
{
    if (isValidPart())
        out.appendSb(m_contentId);
}

void MimeMessage2::appendTextCharset(StringBuffer &out) const
{
    // The charset name is appended only when a code page is set and the media type starts with
    // "text" or "message"; for any other type nothing is appended.
    if (!isValidPart() || m_charset.getCodePage() == 0)
        return;
    if (m_contentType.m_mediaType.beginsWithIgnoreCase("text") ||
        m_contentType.m_mediaType.beginsWithIgnoreCase("message"))
        out.append(m_charset.getName());
}

bool MimeMessage2::getHeaderField(const char *name, StringBuffer &out, LogBase &log) const
{
    // Appends the decoded value to out instead of replacing it. Returns false for an invalid part
    // or a missing field, and out is then left as it was.
    if (!isValidPart())
        return false;
    StringBuffer value;
    if (!m_header.getFieldValue(name, value))
        return false;
    decodeWords(value, log);
    out.appendSb(value);
    return true;
}

void MimeMessage2::getAddressList(const char *fieldName, ExtPtrArray &out, LogBase &log) const
{
    StringBuffer value;
    if (!isValidPart() || !m_header.getFieldValue(fieldName, value))
        return;
    // Parsed addresses are appended after whatever out already held. Only the new entries from
    // index first onward have their display names decoded, and a name goes through UTF-8 decoding
    // only when it holds a ?B? or ?Q? marker in either case.
    const int32_t first = out.getSize();
    _voEmailAddress::parseEmailAddressList(value.getString(), out, 0, log);
    for (int32_t i = first; i < out.getSize(); ++i) {
        auto *a = static_cast<_voEmailAddress *>(out.elementAt(i));
        if (a == nullptr)
            continue;
        StringBuffer name(a->m_name.getUtf8());
        if (name.containsSubstring("?B?") || name.containsSubstring("?b?") || name.containsSubstring("?Q?") ||
            name.containsSubstring("?q?")) {
            decodeWords(name, log);
            a->m_name.setFromUtf8(name.getString());
        }
    }
}

void MimeMessage2::getMimeHeaderText(StringBuffer &out, LogBase &log)
{
    if (isValidPart())
        m_header.getMimeHeader(out, nullptr, m_charset.getCodePage(), false, log);
}

MimeMessage2 *MimeMessage2::getPart(int32_t index) const
{
    if (!isValidPart())
        return nullptr;
    auto *p = static_cast<MimeMessage2 *>(m_parts.elementAt(index));
    // Returns null when the stored element is null or fails isValidPart.
    return p != nullptr && p->isValidPart() ? p : nullptr;
}

// ---- kinds ---------------------------------------------------------------------------------------

bool MimeMessage2::isMultipart() const
{
    return isValidPart() && m_contentType.m_mediaType.beginsWithIgnoreCase("multipart");
}

bool MimeMessage2::isMultipartMixed() const
{
    return isValidPart() && m_contentType.m_mediaType.equalsIgnoreCase("multipart/mixed");
}

bool MimeMessage2::isMultipartSignedNotPgp() const
{
    if (!isValidPart() || !m_contentType.m_mediaType.equalsIgnoreCase("multipart/signed"))
        return false;
    StringBuffer protocol;
    // True for multipart/signed unless the Content-Type protocol attribute is
    // application/pgp-signature. A missing protocol leaves the buffer empty and so counts as not
    // PGP.
    m_header.getFieldAttribute("Content-Type", "protocol", protocol);
    return !protocol.equalsIgnoreCase("application/pgp-signature");
}

bool MimeMessage2::isAttachment() const { return isValidPart() && m_disposition.equalsIgnoreCase("attachment"); }

namespace {
bool isPkcs7MediaType(const StringBuffer &mt)
{
    return mt.equalsIgnoreCase("application/pkcs7-mime") || mt.equalsIgnoreCase("application/x-pkcs7-mime");
}
} // namespace

// GroupWise labels signed data as enveloped; the third byte of the DER tells them apart.
static bool groupWiseSignedData(const MimeMessage2 &m)
{
    StringBuffer mailer;
    // Needs a body longer than 3 bytes and an X-Mailer field that contains GroupWise in any case.
    return m.m_body.getSize() > 3 && m.m_body.byteAt(2) == '2' && m.header().getFieldValue("X-Mailer", mailer) &&
           mailer.containsSubstringIgnoreCase("GroupWise");
}

bool MimeMessage2::isPkcs7Enveloped() const
{
    // A PKCS7 media type counts as enveloped unless it is the GroupWise signed case or smime-type
    // is signed-data, so a missing smime-type also means enveloped.
    if (!isValidPart() || !isPkcs7MediaType(m_contentType.m_mediaType))
        return false;
    if (groupWiseSignedData(*this))
        return false;
    return !m_contentType.m_smimeType.equalsIgnoreCase("signed-data");
}

bool MimeMessage2::isSignedData(LogBase &log) const
{
    LogContextExitor ctx(log, "isSignedData", log.isVerbose());
    if (!isValidPart() || !isPkcs7MediaType(m_contentType.m_mediaType))
        return false;
    // Signed when any one of three holds: the GroupWise case, an smime-type of signed-data, or a
    // protocol that contains "signature".
    return groupWiseSignedData(*this) || m_contentType.m_smimeType.equalsIgnoreCase("signed-data") ||
           m_contentType.m_protocol.containsSubstring("signature");
}

// ---- derived values --------------------------------------------------------------------------------

void MimeMessage2::refreshContentType(LogBase &log)
{
    StringBuffer value;
    // The result of getFieldValue is ignored, so the value is parsed into m_contentType and
    // m_charset whether or not the field exists.
    m_header.getFieldValue("Content-Type", value);
    decodeWords(value, log);
    m_contentType.parseValue(value.getString(), m_charset);
}

void MimeMessage2::refreshContentId(LogBase &log)
{
    m_contentId.clear();
    // A missing field leaves m_contentId empty; a present one is decoded and cut at its first ';'.
    if (m_header.getFieldValue("Content-ID", m_contentId)) {
        decodeWords(m_contentId, log);
        firstPiece(m_contentId);
    }
}

void MimeMessage2::refreshTransferEncoding(LogBase &log)
{
    m_transferEncoding.clear();
    if (m_header.getFieldValue("Content-Transfer-Encoding", m_transferEncoding)) {
        decodeWords(m_transferEncoding, log);
        firstPiece(m_transferEncoding);
    }
}

void MimeMessage2::refreshDisposition(LogBase &log)
{
    m_disposition.clear();
    m_filename.clear();
    StringBuffer value;
    if (!m_header.getFieldValue("Content-Disposition", value))
        return;
    ParamString ps;
    // Values that ps returns beginning with "<[[" are resolved below through getParam, using the
    // number after that prefix.
    ps.setString(value.getString(), true);
    const char *s = ps.getString();
    const char *semi = strchr(s, ';');
    // The disposition type is the text before the first ';' with every space and tab removed.
    // Example: "attach ment ; filename=a.txt" gives "attachment".
    m_disposition.appendN(s, semi != nullptr ? static_cast<uint32_t>(semi - s) : static_cast<uint32_t>(strlen(s)));
    m_disposition.removeChar(' ');
    m_disposition.removeChar('\t');
    if (semi == nullptr)
        return;
    StringBuffer joined;
    const char *r = semi + 1;
    // Walks the name=value pairs separated by ';'. A piece without '=' ends the walk.
    while (*r != '\0') {
        const char *eq = strchr(r, '=');
        if (eq == nullptr)
            break;
        StringBuffer name, param;
        name.appendN(r, static_cast<uint32_t>(eq - r));
        name.trimWhitespace();
        const char *end = strchr(eq + 1, ';');
        if (end == nullptr)
            end = eq + 1 + strlen(eq + 1);
        param.appendN(eq + 1, static_cast<uint32_t>(end - eq - 1));
        param.trimWhitespace();
        r = *end == ';' ? end + 1 : end;
        if (param.beginsWith("<[[")) {
            const char *kept = ps.getParam(atoi(param.getString() + 3));
            param.setString(kept != nullptr ? kept : "");
        }
        // A plain filename parameter wins at once and returns, dropping any filename* pieces
        // gathered so far.
        if (name.equalsIgnoreCase("filename")) {
            m_filename.setFromSb(param);
            return;
        }
        // filename*0* restarts the joined value, and every other filename* piece is appended in
        // the order it appears, so pieces join by their position in the header, not by their
        // index. Example: filename*0*=utf-8''a; filename*1*=b joins to utf-8''ab.
        if (name.equalsIgnoreCase("filename*0*"))
            joined.setFromSb(param);
        else if (name.beginsWithIgnoreCase("filename*"))
            joined.appendSb(param);
    }
    if (!joined.isEmpty()) {
        ContentCoding cc;
        StringBuffer declared;
        // The joined pieces are star-decoded into m_filename with "utf-8" passed in. The charset
        // the value declares lands in a local and is dropped.
        cc.decodeStarEncoded(joined, "utf-8", m_filename, declared, log);
    }
}

void MimeMessage2::refreshFromHeader(LogBase &log)
{
    if (!isValidPart())
        return;
    refreshContentType(log);
    refreshContentId(log);
    refreshDisposition(log);
    refreshTransferEncoding(log);
}

// ---- changing --------------------------------------------------------------------------------------

void MimeMessage2::setHeaderField(const char *name, const char *value, LogBase &log)
{
    if (!isValidPart() || name == nullptr)
        return;
    // Name and value are trimmed, and an empty value removes the field instead of storing it.
    StringBuffer n(name), v(value != nullptr ? value : "");
    n.trimWhitespace();
    v.trimWhitespace();
    if (n.isEmpty())
        return;
    if (v.isEmpty())
        m_header.removeMimeField(n.getString(), true);
    else
        m_header.replaceMimeField(n.getString(), v.getString(), log);
    // The model value that matches the field name (compared case-insensitively) is refreshed from
    // the header, so the two stay in step. Other names change only the header.
    if (n.equalsIgnoreCase("content-type"))
        refreshContentType(log);
    else if (n.equalsIgnoreCase("content-disposition"))
        refreshDisposition(log);
    else if (n.equalsIgnoreCase("content-id"))
        refreshContentId(log);
    else if (n.equalsIgnoreCase("content-transfer-encoding"))
        refreshTransferEncoding(log);
}

void MimeMessage2::emitContentType(LogBase &log)
{
    // Writes the model back: Content-Type is rendered again from m_contentType and m_charset and
    // replaces the header field. The setters below change the model first and then call this.
    StringBuffer value;
    m_contentType.renderValue(value, m_charset, false, false);
    m_header.replaceMimeField("Content-Type", value.getString(), log);
}

void MimeMessage2::setContentType(const char *mediaType, bool emit, LogBase &log)
{
    if (!isValidPart())
        return;
    StringBuffer mt(mediaType != nullptr ? mediaType : "");
    mt.trimWhitespace();
    // Media types are stored trimmed and lower-case, so "Text/Plain " equals a stored "text/plain"
    // and returns early without writing the header.
    mt.toLowerCase();
    if (mt.equalsSb(m_contentType.m_mediaType))
        return;
    m_contentType.m_mediaType.setFromSb(mt);
    static const char *const kPlainTypes[] = {"application/octet-stream", "multipart/mixed", "multipart/alternative",
                                              "multipart/related", "message/rfc822", nullptr};
    // A change to an image/ or text/ type, or to a listed type, clears protocol, micalg and
    // smime-type. For example, going from multipart/signed to multipart/mixed drops the signing
    // parameters.
    bool plain = mt.beginsWith("image/") || mt.beginsWith("text/");
    for (const char *const *t = kPlainTypes; !plain && *t != nullptr; ++t)
        plain = mt.equals(*t);
    if (plain) {
        m_contentType.m_protocol.clear();
        m_contentType.m_micalg.clear();
        m_contentType.m_smimeType.clear();
    }
    // With emit false only the model changes, and the header keeps its old Content-Type until
    // emitContentType runs.
    if (emit)
        emitContentType(log);
}

void MimeMessage2::setBoundary(const char *boundary, LogBase &log)
{
    StringBuffer b(boundary != nullptr ? boundary : "");
    b.trimWhitespace();
    // A boundary that is unchanged after trimming skips the header rewrite.
    if (!isValidPart() || b.equalsSb(m_contentType.m_boundary))
        return;
    m_contentType.m_boundary.setFromSb(b);
    emitContentType(log);
}

void MimeMessage2::setName(const char *name, LogBase &log)
{
    StringBuffer b(name != nullptr ? name : "");
    b.trimWhitespace();
    if (!isValidPart() || b.equalsSb(m_contentType.m_name))
        return;
    m_contentType.m_name.setFromSb(b);
    emitContentType(log);
}

void MimeMessage2::setCharset(const _voCharset &charset, LogBase &log)
{
    // Charsets are compared by code page only, so another name for the same code page changes
    // nothing.
    if (!isValidPart() || charset.getCodePage() == m_charset.getCodePage())
        return;
    m_charset.copyFrom(charset);
    emitContentType(log);
}

bool MimeMessage2::setCharsetByName(const char *name, LogBase &log)
{
    _voCharset cs;
    // False for an invalid part, a null name or a name that setByName rejects. Otherwise true,
    // even when that charset was already set.
    if (!isValidPart() || name == nullptr || !cs.setByName(name))
        return false;
    setCharset(cs, log);
    return true;
}

void MimeMessage2::setTransferEncoding(const char *encoding, LogBase &log)
{
    if (!isValidPart())
        return;
    // Goes through setHeaderField, so a null or empty encoding removes the field, and
    // m_transferEncoding is refreshed from the header.
    setHeaderField("Content-Transfer-Encoding", encoding, log);
}

void MimeMessage2::emitDisposition(LogBase &log)
{
    // With neither a type nor a filename, the header field is removed instead of written empty.
    if (m_disposition.isEmpty() && m_filename.isEmpty()) {
        m_header.removeMimeField("Content-Disposition", true);
        return;
    }
    StringBuffer value;
    value.setFromSb(m_disposition);
    if (!m_filename.isEmpty()) {
        value.append("; filename=");
        appendQuotedString(m_filename.getString(), value);
    }
    m_header.replaceMimeField("Content-Disposition", value.getString(), log);
}

void MimeMessage2::setDisposition(const char *type, const char *filename, LogBase &log)
{
    if (!isValidPart())
        return;
    // Both values replace the model's and are trimmed before the header is rewritten.
    m_disposition.setString(type != nullptr ? type : "");
    m_disposition.trimWhitespace();
    m_filename.setString(filename != nullptr ? filename : "");
    m_filename.trimWhitespace();
    emitDisposition(log);
}

void MimeMessage2::setDispositionType(const char *type, LogBase &log)
{
    StringBuffer filename;
    // The filename is copied first because setDisposition overwrites m_filename from its argument,
    // which would otherwise point into the buffer being reset.
    filename.setFromSb(m_filename);
    setDisposition(type, filename.getString(), log);
}

void MimeMessage2::setDispositionFilename(const char *filename, LogBase &log)
{
    StringBuffer type;
    type.setFromSb(m_disposition);
    // A filename given while no type is set yet gets the disposition type attachment.
    if (type.isEmpty() && filename != nullptr && *filename != '\0')
        type.setString("attachment");
    setDisposition(type.getString(), filename, log);
}

// False when the list rejects the part, which then is not in m_parts.
bool MimeMessage2::addPart(MimeMessage2 *part) { return isValidPart() && part != nullptr && m_parts.appendObject(part); }

bool MimeMessage2::insertPartAtFront(MimeMessage2 *part)
{
    return isValidPart() && part != nullptr && m_parts.insertAt(0, part);
}

MimeMessage2 *MimeMessage2::removePartAt(int32_t index)
{
    // Returns what removeAt gives back, a part m_parts no longer holds, and null for out-of-range
    // indexes.
    if (!isValidPart() || index < 0 || index >= m_parts.getSize())
        return nullptr;
    return static_cast<MimeMessage2 *>(m_parts.removeAt(index));
}

MimeMessage2 *MimeMessage2::replacePartAt(int32_t index, MimeMessage2 *part)
{
    if (!isValidPart() || part == nullptr || index < 0 || index >= m_parts.getSize())
        return nullptr;
    // The element that was at index is returned after part takes its place.
    auto *old = static_cast<MimeMessage2 *>(m_parts.elementAt(index));
    m_parts.setAt(index, part);
    return old;
}

void MimeMessage2::setBodyBytes(const void *bytes, uint32_t n)
{
    if (!isValidPart())
        return;
    // Replaces the body instead of appending to it.
    m_body.clear();
    m_body.append(bytes, n);
}

void MimeMessage2::makeMultipartAlternative(LogBase &log)
{
    if (!isValidPart())
        return;
    // clear wipes the header, body and subparts first. The part is then rebuilt with a fresh
    // boundary and its Content-Type is written.
    clear();
    StringBuffer boundary;
    makeMimeBoundary(boundary);
    m_contentType.m_mediaType.setString("multipart/alternative");
    m_contentType.m_boundary.setFromSb(boundary);
    emitContentType(log);
}

MimeMessage2 *MimeMessage2::takeAppleDoubleDataFork()
{
    // Only for multipart/appledouble. Detaches the second subpart, or returns null when there are
    // fewer than two.
    if (!isValidPart() || !m_contentType.m_mediaType.equalsIgnoreCase("multipart/appledouble"))
        return nullptr;
    return removePartAt(1);
}

void MimeMessage2::normalizeFilenames(LogBase &log)
{
    if (!isValidPart())
        return;
    // Own names are done first, then each valid subpart, depth-first.
    normalizeOwnFilename(log);
    for (int32_t i = 0; i < numParts(); ++i)
        if (MimeMessage2 *p = getPart(i))
            p->normalizeFilenames(log);
}

void MimeMessage2::normalizeOwnFilename(LogBase &log)
{
    if (!isValidPart())
        return;
    // Directory parts are stripped from the disposition filename, and the type defaults to
    // attachment when empty. The temporary copy passed to setDisposition keeps it from reading
    // m_disposition while overwriting it.
    if (m_filename.containsChar('/') || m_filename.containsChar('\\')) {
        StringBuffer name;
        name.setFromSb(m_filename);
        name.stripDirectory();
        if (m_disposition.isEmpty())
            m_disposition.setString("attachment");
        setDisposition(StringBuffer(m_disposition.getString()).getString(), name.getString(), log);
    }
    // The Content-Type name parameter is stripped the same way and written out again.
    if (m_contentType.m_name.containsChar('/') || m_contentType.m_name.containsChar('\\')) {
        StringBuffer name;
        name.setFromSb(m_contentType.m_name);
        name.stripDirectory();
        m_contentType.m_name.setFromSb(name);
        emitContentType(log);
    }
}

void MimeMessage2::convertUuencodedBody(LogBase &log)
{
    // Only a transfer encoding of X-UUencode, in any case, is converted.
    if (!isValidPart() || !m_transferEncoding.equalsIgnoreCase("X-UUencode"))
        return;
    Uu uu;
    DataBuffer decoded;
    StringBuffer text;
    text.appendN(m_body.getData(), m_body.getSize());
    uu.decode(text.getString(), false, decoded);
    // The decoded bytes replace the body, and the transfer encoding becomes base64 through
    // setHeaderField, which also refreshes m_transferEncoding.
    m_body.takeDb(decoded);
    setTransferEncoding("base64", log);
}

void contentTypeForFileName(const char *fileName, StringBuffer &out)
{
    out.clear();
    // The extension is whatever follows the last '.', so "a.tar.gz" gives "gz". No dot, or a dot
    // at the very end, leaves out empty.
    const char *dot = fileName != nullptr ? strrchr(fileName, '.') : nullptr;
    if (dot == nullptr || dot[1] == '\0')
        return;
    const char *ext = dot + 1;
    // The table is read in pairs, type at i and extension at i+1, until a pair of empty strings.
    // The first character must match exactly; the rest is compared ignoring case.
    for (int32_t i = 0;; i += 2) {
        const char *type = mimeExtensionTableEntry(i);
        const char *e = mimeExtensionTableEntry(i + 1);
        if (*type == '\0' && *e == '\0')
            break;
        if (e[0] == ext[0] && e[0] != '\0' && strcasecmp(e + 1, ext + 1) == 0) {
            out.setString(type);
            return;
        }
    }
    // Falls back to contentTypeFromExtension, but a generic application/octet-stream answer is not
    // stored, so out then stays empty.
    const char *guess = contentTypeFromExtension(ext);
    if (guess != nullptr && strcmp(guess, "application/octet-stream") != 0)
        out.setString(guess);
}

} // namespace vorlane
