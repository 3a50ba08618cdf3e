/*
 * Wraps an Email2 message tree and a _voEmailCommon object that holds the charset and can be
 * shared between several ClsEmail objects. Almost every public method takes the object lock, opens
 * a log context, checks the tree with checkRoot and then hands the work to m_email. Recipients go
 * through addRecipientChecked, and text bodies go through setMbTextBody, which converts the text
 * to UTF-8 first. Output is produced by renderMime into memory or by SaveEml streamed to a file,
 * and both leave out headers that start with kPrivateHeaderPrefixes. The StringPair objects in
 * m_replacePatterns are applied to the SMTP reverse path and are passed along when recipients are
 * collected.
 */
#include "lib/mime/ClsEmail.h"

#include "lib/core/StringPair.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/crypto/HashIds.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"
#include "lib/runtime/BufferedIo.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/OutputFile.h"


#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Appends the UTF-8 bytes of text to out without clearing it first, so callers pass an empty
// buffer.
void dataBufferOf(XString &text, DataBuffer &out)
{
    const StringBuffer &sb = text.getUtf8Sb();
    out.append(sb.getString(), sb.getSize());
}

} // namespace

// A null root makes createFromEmail2 build a fresh common object and a fresh Email2.
ClsEmail *ClsEmail::createNew() { return createFromEmail2(nullptr); }

// Takes ownership of root: root is deleted if no common object can be had, and otherwise becomes
// m_email. A common object already on root is shared, with its ref count raised. On every failure
// the half-built object is released through decRefCount, not delete, and null is returned.
ClsEmail *ClsEmail::createFromEmail2(Email2 *root)
{
    ClsEmail *e = new (std::nothrow) ClsEmail();
    if (e == nullptr)
        return nullptr;
    // The array deletes its StringPair elements when they are removed, which the destructor relies
    // on.
    e->m_replacePatterns.setOwnsObjects(true);
    LogNull quiet;
    _voEmailCommon *common = nullptr;
    if (root != nullptr && root->getCommon() != nullptr) {
        common = root->getCommon();
        common->incRefCount();
    } else {
        common = _voEmailCommon::createNewObject();
    }
    if (common == nullptr) {
        delete root;
        e->decRefCount();
        return nullptr;
    }
    e->m_commonRef.set(common);
    // A new Email2 is built on the same common object that m_commonRef now holds.
    e->m_email = root != nullptr ? root : Email2::createNew(common, quiet);
    if (e->m_email == nullptr) {
        e->decRefCount();
        return nullptr;
    }
    return e;
}

ClsEmail::~ClsEmail()
{
    // Under the lock, the tree and the owned replace patterns are freed only if isValidObject
    // still holds.
    if (isValidObject()) {
        CritSecExitor lock(this);
        delete m_email;
        m_email = nullptr;
        m_replacePatterns.removeAllObjects();
    }
}

// Clears the previous call's log before opening a context named for this call. Each caller must
// call m_log.leaveContext itself before returning, unlike callers that use LogContextExitor.
void ClsEmail::lightEntry(const char *name)
{
    m_log.clearLog(nullptr);
    m_log.enterContext(name, true);
    logLibVersion(m_log);
}

bool ClsEmail::checkRoot(LogBase &log)
{
    if (m_email == nullptr) {
        log.logError("No internal email object");
        return false;
    }
    // An invalid tree is dropped from m_email, so later calls fail with the "No internal email
    // object" error.
    if (!m_email->isValidEmail()) {
        m_email = nullptr;
        log.logError("Internal email object is corrupt.");
        return false;
    }
    return true;
}

// ---- recipients -------------------------------------------------------------------------------

bool ClsEmail::addRecipientChecked(int32_t kind, XString &name, XString &address, bool dropNameEqualToAddress,
                                   bool chooseCharset, bool logAlways, LogBase &log)
{
    // Trims both strings in place, so the caller's XStrings change too.
    if (!checkRoot(log))
        return false;
    name.trimWhitespace();
    address.trimWhitespace();
    if (dropNameEqualToAddress && name.equalsXs(address))
        name.clear();
    // The charset is picked from the display name alone; the address is not looked at.
    if (chooseCharset)
        m_email->chooseCharsetForText(name.getUtf8(), log);
    auto logBoth = [&]() {
        log.logDataXs("name", name);
        log.logDataXs("address", address);
    };
    // Values are logged here only when asked for, but they are logged again on every rejected
    // address.
    if (logAlways || log.isVerbose())
        logBoth();
    // This test runs after trimming, so an address made only of spaces is rejected.
    if (address.isEmpty()) {
        log.logError("No Email Address was provided");
        return false;
    }
    if (!m_email->addRecipient(kind, name.isEmpty() ? nullptr : name.getUtf8(), address.getUtf8(), log)) {
        log.logError("invalid email address");
        logBoth();
        return false;
    }
    return true;
}

// Drops a name that equals the address, updates the charset and always logs.
bool ClsEmail::AddTo(XString &name, XString &address)
{
    CritSecExitor lock(this);
    lightEntry("AddTo");
    const bool ok = addRecipientChecked(kRecipientTo, name, address, true, true, true, m_log);
    m_log.leaveContext();
    return ok;
}

// Same as AddTo, except that it logs the values only in verbose mode.
bool ClsEmail::AddCC(XString &name, XString &address)
{
    CritSecExitor lock(this);
    lightEntry("AddCC");
    const bool ok = addRecipientChecked(kRecipientCc, name, address, true, true, false, m_log);
    m_log.leaveContext();
    return ok;
}

// Keeps a name even when it equals the address, leaves the charset alone and always logs.
bool ClsEmail::AddBcc(XString &name, XString &address)
{
    CritSecExitor lock(this);
    lightEntry("AddBcc");
    const bool ok = addRecipientChecked(kRecipientBcc, name, address, false, false, true, m_log);
    m_log.leaveContext();
    return ok;
}

// Logs into the caller's log and skips lightEntry, so m_log is not cleared.
bool ClsEmail::addBccWithLog(XString &name, XString &address, LogBase &log)
{
    CritSecExitor lock(this);
    return addRecipientChecked(kRecipientBcc, name, address, false, false, true, log);
}

bool ClsEmail::addMultiple(int32_t kind, XString &list)
{
    CritSecExitor lock(this);
    // Any kind other than To is logged under the AddMultipleBcc name.
    LogContextExitor ctx(*this, kind == kRecipientTo ? "AddMultipleTo" : "AddMultipleBcc");
    if (!checkRoot(m_log))
        return false;
    StringBuffer text;
    text.setFromSb(list.getUtf8Sb());
    text.trimWhitespace();
    if (!text.containsChar(',') && text.containsChar(';'))
        text.replaceChar(';', ',');
    m_log.logData("addresses", text.getString());
    bool ok = false;
    if (text.isEmpty()) {
        m_log.logError("No email addresses.");
    } else if (m_email->addRecipientList(kind, text.getString(), m_log) == 0) {
        m_log.logError("No valid email addresses found.");
    } else {
        ok = true;
    }
    logSuccessFailure(ok);
    return ok;
}

bool ClsEmail::AddMultipleTo(XString &list) { return addMultiple(kRecipientTo, list); }
bool ClsEmail::AddMultipleBcc(XString &list) { return addMultiple(kRecipientBcc, list); }

// ---- attachments and header fields ------------------------------------------------------------

bool ClsEmail::AddFileAttachment(XString &path, XString &outContentType)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "AddFileAttachment");
    // Cleared first, so the caller sees an empty content type after any failure.
    outContentType.clear();
    if (!checkRoot(m_log))
        return false;
    m_log.logDataXs("path", path);
    StringBuffer contentType;
    const bool ok = m_email->addFileAttachmentX(path.getUtf8(), nullptr, contentType, m_log);
    if (ok) {
        outContentType.setFromSbUtf8(contentType);
        m_log.logData("contentType", contentType.getString());
    } else {
        m_log.logError("Failed to add file attachment");
    }
    logSuccessFailure(ok);
    return ok;
}

void ClsEmail::AddAttachmentHeader(int32_t index, XString &name, XString &value)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "AddAttachmentHeader");
    // Nothing is returned, so a failure here shows only in the log.
    if (checkRoot(m_log))
        m_email->addAttachmentHeader(index, name.getUtf8(), value.getUtf8(), m_log);
}

bool ClsEmail::setHeaderFieldUtf8(const char *name, const char *value, LogBase &log)
{
    CritSecExitor lock(this);
    // Checks validity without checkRoot, so an invalid tree is neither dropped nor logged.
    if (m_email == nullptr || !m_email->isValidEmail())
        return false;
    StringBuffer n(name != nullptr ? name : "");
    n.trimWhitespace();
    // Content-Transfer-Encoding, matched case-insensitively after trimming, is not stored as a
    // header. Its value becomes the body encoding and the call reports true. Every other name is
    // passed on untrimmed.
    if (n.equalsIgnoreCase("content-transfer-encoding")) {
        m_email->chooseCharsetForText(value, log);
        m_email->setBodyEncoding(value, log);
        return true;
    }
    if (!m_email->setHeaderField(name, value, false, log))
        return false;
    m_email->chooseCharsetForText(value, log);
    return true;
}

bool ClsEmail::AddHeaderField(XString &name, XString &value)
{
    CritSecExitor lock(this);
    lightEntry("AddHeaderField");
    // checkRoot runs first so that an invalid tree is logged before setHeaderFieldUtf8's silent
    // check.
    const bool ok = checkRoot(m_log) && setHeaderFieldUtf8(name.getUtf8(), value.getUtf8(), m_log);
    m_log.leaveContext();
    return ok;
}

// ---- bodies -----------------------------------------------------------------------------------

bool ClsEmail::setMbTextBody(const char *charsetName, const StringBuffer &bytes, const char *contentType,
                             LogBase &log)
{
    LogContextExitor ctx(log, "setMbTextBody");
    if (m_email == nullptr)
        return false;
    log.logData("incomingCharset", charsetName);
    DataBuffer utf8;
    // The match is case-sensitive: only the exact name "utf-8" skips the converter, so "UTF-8" is
    // converted to code page 65001.
    if (strcmp(charsetName, "utf-8") != 0) {
        EncodingConvert conv;
        conv.convertFromCharsetName(charsetName, 65001, reinterpret_cast<const unsigned char *>(bytes.getString()),
                                    bytes.getSize(), utf8, log);
        // An empty result counts as failure only for inputs longer than 4 bytes. A 3-byte input
        // that converts to nothing is stored as an empty body.
        if (utf8.getSize() == 0 && bytes.getSize() > 4) {
            log.logError("Failed to convert to internal utf-8 representation.");
            return false;
        }
    } else {
        utf8.append(bytes.getString(), bytes.getSize());
    }
    m_email->chooseCharsetIfNecessary(utf8, log);
    return m_email->setBody(utf8, true, contentType, nullptr, log);
}

void ClsEmail::put_Body(XString &text)
{
    CritSecExitor lock(this);
    lightEntry("Body");
    if (checkRoot(m_log)) {
        StringBuffer type;
        type.setFromSb(m_email->m_contentType.m_mediaType);
        if (!type.beginsWithIgnoreCase("text/"))
            type.setString("text/plain");
        if (!type.equalsIgnoreCase("text/html") && (text.containsSubstringIgnoreCaseUtf8("<html>") ||
                                                    text.containsSubstringIgnoreCaseUtf8("<body>")))
            type.setString("text/html");
        // The micalg is saved before the body is set and put back afterwards if it was non-empty,
        // so setting the body keeps it.
        StringBuffer micalg;
        micalg.setFromSb(m_email->m_contentType.m_micalg);
        setMbTextBody("utf-8", text.getUtf8Sb(), type.getString(), m_log);
        if (!micalg.isEmpty())
            m_email->setMicalg(micalg.getString(), m_log);
    }
    m_log.leaveContext();
}

bool ClsEmail::htmlBody(XString &html, bool alternative)
{
    if (!checkRoot(m_log))
        return false;
    // Any plain-text body is moved into the alternative position before the HTML goes in.
    if (m_email->hasPlainTextBody())
        m_email->moveMtMixedPlainTextToAlt(m_log);
    // In replace mode the result of setMbTextBody is not checked, and true is returned whenever
    // the tree is valid.
    if (!alternative) {
        setMbTextBody("utf-8", html.getUtf8Sb(), "text/html", m_log);
        return true;
    }
    DataBuffer bytes;
    dataBufferOf(html, bytes);
    return m_email->addAlternativeBody(bytes, true, "text/html", nullptr, m_log);
}

void ClsEmail::SetHtmlBody(XString &html)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SetHtmlBody");
    htmlBody(html, false);
}

bool ClsEmail::AddHtmlAlternativeBody(XString &html)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "AddHtmlAlternativeBody");
    const bool ok = htmlBody(html, true);
    logSuccessFailure(ok);
    return ok;
}

bool ClsEmail::AddPlainTextAlternativeBody(XString &text)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "AddPlainTextAlternativeBody");
    bool ok = false;
    if (checkRoot(m_log)) {
        DataBuffer bytes;
        dataBufferOf(text, bytes);
        // Adds an alternative part as it is; unlike htmlBody, no existing body is moved.
        ok = m_email->addAlternativeBody(bytes, true, "text/plain", nullptr, m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

// ---- sender, subject, charset -----------------------------------------------------------------

bool ClsEmail::put_Charset(XString &name)
{
    CritSecExitor lock(this);
    // Returns false before lightEntry when there is no tree, so the previous call's log is kept.
    if (m_email == nullptr)
        return false;
    lightEntry("Charset");
    bool ok = false;
    if (checkRoot(m_log) && m_email->getCommon() != nullptr) {
        // The charset lives in the common object, so changing it affects every ClsEmail that
        // shares that object.
        _voCharset &cs = m_email->getCommon()->m_charset;
        const int32_t before = cs.getCodePage();
        cs.setByName(name.getUtf8());
        // The HTML meta charset is rewritten only when the code page really changes.
        if (cs.getCodePage() != before)
            m_email->refreshHtmlMetaCharset(m_log);
        ok = true;
    }
    m_log.leaveContext();
    return ok;
}

void ClsEmail::put_From(XString &text)
{
    CritSecExitor lock(this);
    if (m_email == nullptr)
        return;
    lightEntry("From");
    if (checkRoot(m_log)) {
        m_log.logDataXs("fromStr", text);
        StringBuffer t;
        t.setFromSb(text.getUtf8Sb());
        // Encoded words ("=?") are decoded to UTF-8, and any CR/LF left by the decoding is
        // removed.
        if (t.containsSubstring("=?")) {
            ContentCoding cc;
            cc.qbDecodeToUtf8(t, m_log);
            t.removeChar('\r');
            t.removeChar('\n');
        }
        if (t.containsChar(',') && t.containsChar('<')) {
            const char *lt = t.findFirstChar('<');
            StringBuffer name, rest;
            name.appendN(t.getString(), static_cast<uint32_t>(lt - t.getString()));
            rest.append(lt);
            name.trimWhitespace();
            name.removeChar('"');
            t.setString("\"");
            t.appendSb(name);
            t.append("\" ");
            t.appendSb(rest);
        }
        m_email->setFrom(t.getString(), m_log);
        m_email->chooseCharsetForText(t.getString(), m_log);
    }
    m_log.leaveContext();
}

void ClsEmail::put_FromAddress(XString &address)
{
    CritSecExitor lock(this);
    // Logs into a LogNull built on m_log, so this setter records nothing.
    LogNull quiet(m_log);
    if (!checkRoot(quiet))
        return;
    // The trim also changes the caller's string.
    address.trimWhitespace();
    m_email->setFromAddressOnly(address.getUtf8(), quiet);
}

void ClsEmail::put_FromName(XString &name)
{
    CritSecExitor lock(this);
    if (m_email == nullptr)
        return;
    LogContextExitor ctx(*this, "put_FromName");
    if (!checkRoot(m_log))
        return;
    // The charset is picked from the untrimmed name, but the trimmed name is stored.
    m_email->chooseCharsetForText(name.getUtf8(), m_log);
    StringBuffer trimmed;
    trimmed.setFromSb(name.getUtf8Sb());
    trimmed.trimWhitespace();
    m_email->setFromName(trimmed.getString(), m_log);
}

void ClsEmail::put_ReplyTo(XString &text)
{
    CritSecExitor lock(this);
    LogNull quiet(m_log);
    if (checkRoot(quiet))
        m_email->setReplyTo(text.getUtf8(), quiet);
}

void ClsEmail::put_Subject(XString &text)
{
    CritSecExitor lock(this);
    if (m_email == nullptr)
        return;
    lightEntry("Subject");
    if (checkRoot(m_log)) {
        // The header is set first, and the charset is then picked from the same subject text.
        m_email->setHeaderFieldChecked("Subject", text.getUtf8(), m_log);
        m_email->chooseCharsetForText(text.getUtf8(), m_log);
    }
    m_log.leaveContext();
}

void ClsEmail::put_UncommonOptions(const char *utf8Text)
{
    CritSecExitor lock(this);
    ClsBase::put_UncommonOptions(utf8Text);
    // The flag is reset on every call, so options without NO_FORMAT_FLOWED turn it off again. Only
    // turning it on refreshes the Content-Type field; turning it off leaves the field as it was.
    setNoFormatFlowed(false);
    if (m_log.getOptions().containsSubstring("NO_FORMAT_FLOWED")) {
        setNoFormatFlowed(true);
        if (m_email != nullptr && m_email->isValidEmail()) {
            LogNull quiet;
            m_email->refreshContentTypeField(quiet);
        }
    }
}

// ---- rendering --------------------------------------------------------------------------------

bool ClsEmail::renderMime(StringBuffer &out, const char *extraSkipPrefix, LogBase &log)
{
    CritSecExitor lock(this);
    if (m_email == nullptr || !m_email->isValidEmail())
        return false;
    // Changes the email itself before rendering, not only the output.
    m_email->fixEncodingsForSending(log);
    // The list ends at the first null, so a null extraSkipPrefix simply ends it early.
    const char *prefixes[] = {kPrivateHeaderPrefixes[0], kPrivateHeaderPrefixes[1], extraSkipPrefix, nullptr};
    // The block is taken once at about the final size (headers may come out a little longer
    // than stored): a large attachment then never makes the text move or grow.
    const uint64_t expected = m_email->sizeFromTree();
    // Example: an expected size of 1,000,000 gives 1,000,000 + 31,250 + 4,096 = 1,035,346. Sizes
    // that do not fit below 0xFFFFFF00 skip the reservation, because ensureRoom takes a 32-bit
    // size.
    const uint64_t room = expected + expected / 32 + 4096;
    if (room < 0xFFFFFF00u)
        out.ensureRoom(static_cast<uint32_t>(room));
    _voIoParams io(nullptr);
    return m_email->assembleMimeBody(&out, nullptr, false, prefixes, io, log, false);
}

bool ClsEmail::getMimeText(XString &out)
{
    CritSecExitor lock(this);
    out.clear();
    LogNull quiet(m_log);
    StringBuffer text;
    if (!renderMime(text, nullptr, quiet))
        return false;
    DataBuffer probe;
    probe.borrowData(const_cast<char *>(text.getString()), text.getSize());
    const _voCharset *cs = m_email->getCommon() != nullptr ? &m_email->getCommon()->m_charset : nullptr;
    // The text is returned unconverted when it passes the 7-bit probe (given 0 below 50000 bytes
    // and 50000 otherwise), or when there is no charset, the code page is 0, or it is 65001. Any
    // other code page is converted to UTF-8.
    if (probe.is7bit(text.getSize() < 50000 ? 0 : 50000) || cs == nullptr || cs->getCodePage() == 0 ||
        cs->getCodePage() == 65001) {
        out.takeSbUtf8(text);
        return true;
    }
    DataBuffer utf8;
    EncodingConvert conv;
    conv.EncConvert(cs->getCodePage(), 65001, reinterpret_cast<const unsigned char *>(text.getString()),
                    text.getSize(), utf8, quiet);
    out.takeUtf8Db(utf8);
    return true;
}

bool ClsEmail::SaveEml(XString &path)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SaveEml");
    StringBuffer p;
    // A trimmed copy is used, so the caller's path is left as it was.
    p.setFromSb(path.getUtf8Sb());
    p.trimWhitespace();
    if (p.isEmpty()) {
        m_log.logError("The filename parameter is missing");
        logSuccessFailure(false);
        return false;
    }
    if (!checkRoot(m_log)) {
        logSuccessFailure(false);
        return false;
    }
    m_log.logData("filename", p.getString());
    bool opened = false;
    int32_t kind = 0;
    // Mode 1: an existing file is replaced.
    OutputFile file(p.getString(), 1, opened, kind, m_log);
    if (!opened) {
        m_log.logError("Failed to create EML file.");
        logSuccessFailure(false);
        return false;
    }
    _voIoParams io(nullptr);
    BufferedOutput buffered;
    buffered.setOutput(&file);
    // A saved file leaves the library, so the private control fields stay behind.
    bool ok = m_email->assembleMimeBody(nullptr, &buffered, false, kPrivateHeaderPrefixes, io, m_log, false);
    // The flush comes first in this test, so it runs even when assembly failed, and all three
    // results must hold for success.
    ok = buffered.flush(io) && !buffered.hasError() && ok;
    file.closeOutputFile();
    // X-Unsent is removed from the in-memory email after the file is closed, whether or not the
    // write succeeded.
    m_email->removeHeaderField("X-Unsent", m_log);
    if (!ok)
        m_log.logError("Failed to write EML file.");
    logSuccessFailure(ok);
    return ok;
}

// ---- internal queries -------------------------------------------------------------------------

void ClsEmail::getAllRecipients(ExtPtrArraySb &out, LogBase &log)
{
    CritSecExitor lock(this);
    // Gets the same replace patterns that getSmtpReversePath applies to the sender.
    if (m_email != nullptr && m_email->isValidEmail())
        m_email->getAllRecipientAddressesA(out, m_replacePatterns, log);
}

void ClsEmail::getSmtpReversePath(StringBuffer &out, LogBase &log)
{
    CritSecExitor lock(this);
    if (m_email == nullptr || !m_email->isValidEmail())
        return;
    m_email->getSmtpReversePath(out, log);
    // Patterns are applied in array order, so a later key also matches text that an earlier
    // replacement inserted. Null elements are skipped.
    for (int32_t i = 0; i < m_replacePatterns.getSize(); ++i) {
        StringPair *pair = static_cast<StringPair *>(m_replacePatterns.elementAt(i));
        if (pair != nullptr)
            out.replaceAll(pair->getKeyStr(), pair->getValueStr());
    }
}

void ClsEmail::getSigningHashAlg(XString &out)
{
    CritSecExitor lock(this);
    StringBuffer name;
    // Converts the stored S/MIME hash id to its name.
    hashAlgIdToName(m_smime.signingHashAlg, name);
    out.setFromSbUtf8(name);
}

// Appends to out without clearing it and throws away the error text. It returns false when the
// name is empty or the field does not exist.
bool ClsEmail::getHeaderField(const char *name, StringBuffer &out)
{
    LogNull quiet;
    XString value;
    if (!getHeaderFieldStr(name, value, quiet))
        return false;
    out.appendSb(value.getUtf8Sb());
    return true;
}

bool ClsEmail::getHeaderFieldStr(const char *name, XString &out, LogBase &log)
{
    CritSecExitor lock(this);
    out.clear();
    if (m_email == nullptr) {
        log.logError("This is an empty email object.");
        return false;
    }
    // A null name is treated as empty, and an empty name after trimming is rejected before any
    // lookup.
    StringBuffer n(name != nullptr ? name : "");
    n.trimWhitespace();
    if (n.isEmpty()) {
        log.logError("Field name is missing");
        return false;
    }
    StringBuffer value;
    if (!m_email->getHeaderField(n.getString(), value)) {
        log.logError("Header field does not exist");
        log.logData("fieldName", n.getString());
        return false;
    }
    out.setFromSbUtf8(value);
    return true;
}

bool ClsEmail::hasHeaderField(const char *name)
{
    CritSecExitor lock(this);
    return m_email != nullptr && m_email->hasHeaderField(name);
}

void ClsEmail::removeHeaderField(const char *name)
{
    CritSecExitor lock(this);
    LogNull quiet;
    if (m_email != nullptr)
        m_email->removeHeaderField(name, quiet);
}

void ClsEmail::getBounceAddress(XString &out)
{
    CritSecExitor lock(this);
    out.clear();
    StringBuffer v;
    // The value comes from the VOX-Bounce-Address header field; out stays empty when the field is
    // absent.
    if (m_email != nullptr && m_email->getHeaderField("VOX-Bounce-Address", v))
        out.setFromSbUtf8(v);
}

void ClsEmail::getFromAddress(StringBuffer &out)
{
    CritSecExitor lock(this);
    if (m_email != nullptr)
        m_email->getFromAddress(out);
}

void ClsEmail::getFromName(StringBuffer &out)
{
    CritSecExitor lock(this);
    if (m_email != nullptr)
        m_email->getFromName(out);
}

void ClsEmail::getFromUtf8(StringBuffer &out)
{
    CritSecExitor lock(this);
    // Cleared first, unlike getFromAddress and getFromName, which leave out as it was before
    // passing it on.
    out.clear();
    LogNull quiet;
    if (m_email != nullptr)
        m_email->getFromUtf8(out, quiet);
}

bool ClsEmail::getToFull(int32_t index, StringBuffer &out)
{
    CritSecExitor lock(this);
    LogNull quiet;
    return m_email != nullptr && m_email->getRecipientFull(kRecipientTo, index, out, quiet);
}

void ClsEmail::getSubjectSb(StringBuffer &out)
{
    CritSecExitor lock(this);
    out.clear();
    if (m_email != nullptr)
        m_email->getSubjectUtf8(out);
}

void ClsEmail::getUidl(StringBuffer &out)
{
    CritSecExitor lock(this);
    if (m_email != nullptr)
        m_email->getUidl(out);
}

void ClsEmail::get_LocalDate(VorlaneSysTime &out)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "get_LocalDate");
    // Without a valid tree the current local time is returned instead; fixInvalidFields is applied
    // in both cases.
    if (m_email != nullptr && m_email->isValidEmail()) {
        m_email->getDate(out);
        if (m_log.isVerbose())
            m_log.logDataSysTime("rawSysTime", out);
        out.toLocalTime();
        if (m_log.isVerbose())
            m_log.logDataSysTime("localSysTime", out);
    } else {
        out.setCurrentLocal();
    }
    out.fixInvalidFields();
}

void ClsEmail::clearTo()
{
    CritSecExitor lock(this);
    LogNull quiet;
    // Failures are silent, and with no tree nothing happens.
    if (m_email != nullptr)
        m_email->clearRecipients(kRecipientTo, quiet);
}

void ClsEmail::clearCc()
{
    CritSecExitor lock(this);
    LogNull quiet;
    if (m_email != nullptr)
        m_email->clearRecipients(kRecipientCc, quiet);
}

void ClsEmail::clearBcc()
{
    CritSecExitor lock(this);
    LogNull quiet;
    if (m_email != nullptr)
        m_email->clearRecipients(kRecipientBcc, quiet);
}

} // namespace vorlane
