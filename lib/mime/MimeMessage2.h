// The parsed form of one MIME entity: its header, content type and charset, decoded body and
// sub-parts. The parser (MimeParse.cpp) is forgiving: MBOX "From " lines, mixed and broken
// line ends, boundary variants, base64, quoted-printable and uuencoded bodies, and text bodies
// in undeclared charsets are all read; what it had to guess or repair is logged.
//
// A load is bounded by MimeLoadLimits: multiparts nested deeper than the limit are kept as one
// body, and a load whose decoded output (bodies and repaired copies) would exceed the byte
// limit fails. Text that ends while a header or a multipart is still open loads as far as it
// goes and the root reports it through wasTruncated().
#pragma once

#include "lib/core/Charset.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/mime/ContentType.h"
#include "lib/mime/MimeHeader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane {

class Email2;
class LogBase;
class SystemCerts;
class _clsCades;

// Process-wide bounds of every MIME load; the defaults are far beyond real mail.
struct MimeLoadLimits {
    uint32_t maxNestingDepth = 100;
    uint64_t maxDecodedBytes = 1ull << 31;
};
MimeLoadLimits mimeLoadLimits();
void setMimeLoadLimits(const MimeLoadLimits &limits);

// What the S/MIME unwrapping found, for the e-mail loader.
class UnwrapInfo {
public:
    UnwrapInfo();
    virtual ~UnwrapInfo();
    UnwrapInfo(const UnwrapInfo &) = delete;
    UnwrapInfo &operator=(const UnwrapInfo &) = delete;

    bool m_stopAtMultipartMixed = true;
    bool m_skipDecryption = false;
    bool m_skipOpaqueSignatures = false;
    bool m_securityFound = false;
    bool m_allSignaturesValid = true;
    bool m_allDecrypted = true;
    uint32_t m_numSigned = 0;
    uint32_t m_numEncrypted = 0;
    Email2 *m_unwrappedEmail = nullptr;
    ExtPtrArray m_signerCerts; // of CertificateHolder
    ExtPtrArraySb m_texts; // the signing time of each signer certificate
    ExtPtrArray m_decryptCerts; // of CertificateHolder

    // Every S/MIME layer met, in order, with its own result; a layer that could not be
    // verified or opened says so here even when later ones succeed.
    struct Layer {
        enum Kind : uint8_t { Signed, Encrypted } kind;
        bool ok;
    };
    std::vector<Layer> m_layers;
    // The most layers one unwrapping opens. Deeper layers stay as they are and
    // m_layerLimitReached tells the caller.
    uint32_t m_maxLayers = 30;
    bool m_layerLimitReached = false;
};

class MimeMessage2 : public VorlaneObjectWithId {
public:
    static constexpr uint32_t kValidity = 0xA4EE21FB;

    ~MimeMessage2() override;
    MimeMessage2(const MimeMessage2 &) = delete;
    MimeMessage2 &operator=(const MimeMessage2 &) = delete;

    static MimeMessage2 *createNew();
    bool isValidPart() const { return m_validity == kValidity; }
    void clear();

    // ---- loading ----
    // textMode: the text came from a StringBuffer and may be repaired as text; utf8: the whole
    // text is known to be UTF-8. The charset clue is shared by all parts of one load.
    bool loadMimeComplete(const char *text, uint32_t n, bool textMode, StringBuffer &charsetClue, LogBase &log,
                          bool utf8);
    bool loadMimeCompleteSb(const StringBuffer &text, LogBase &log, bool utf8);
    bool loadMimeDb(const DataBuffer &bytes, LogBase &log);
    // The text ended inside a header or a multipart (set on the part the load was started on).
    bool wasTruncated() const { return m_truncated; }
    // The load refused the text (decoded output over the limit).
    bool wasRefused() const { return m_refused; }

    // ---- reading ----
    void getContentType(StringBuffer &out) const;
    void getTransferEncoding(StringBuffer &out) const;
    void appendTransferEncoding(StringBuffer &out) const;
    void appendDisposition(StringBuffer &out) const;
    void appendFilename(StringBuffer &out) const;
    void appendContentId(StringBuffer &out) const;
    void appendTextCharset(StringBuffer &out) const;
    bool getHeaderField(const char *name, StringBuffer &out, LogBase &log) const;
    void getAddressList(const char *fieldName, ExtPtrArray &out, LogBase &log) const;
    int32_t getHeaderCodePage() const { return isValidPart() ? m_header.m_codePage : 0; }
    const DataBuffer &getBodyBytes() const { return m_body; }
    const DataBuffer &getRawBodyBytes() const { return m_rawText; }
    void getMimeHeaderText(StringBuffer &out, LogBase &log);
    int32_t numParts() const { return isValidPart() ? m_parts.getSize() : 0; }
    MimeMessage2 *getPart(int32_t index) const;
    const MimeHeader &header() const { return m_header; }
    const _voCharset &charset() const { return m_charset; }
    const _voContentType &contentType() const { return m_contentType; }

    // ---- kinds ----
    bool isMultipart() const;
    bool isMultipartMixed() const;
    bool isMultipartSignedNotPgp() const;
    bool isAttachment() const;
    bool isPkcs7Enveloped() const;
    bool isSignedData(LogBase &log) const;

    // ---- S/MIME layers (SmimeUnwrap.cpp) ----
    // Verifies and decrypts the S/MIME layers of this part in place, each replaced by what it
    // wrapped, and reports them in the record. False when a part met more layers than the
    // passes allow or the record's layer limit was reached.
    bool unwrapSecurityLayers(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, LogBase &log);
    bool isUnwrapped() const { return m_unwrapped; }

    // ---- changing ----
    void setHeaderField(const char *name, const char *value, LogBase &log);
    void refreshFromHeader(LogBase &log);
    void setContentType(const char *mediaType, bool emit, LogBase &log);
    void setBoundary(const char *boundary, LogBase &log);
    void setName(const char *name, LogBase &log);
    void setCharset(const _voCharset &charset, LogBase &log);
    bool setCharsetByName(const char *name, LogBase &log);
    void setTransferEncoding(const char *encoding, LogBase &log);
    void setDisposition(const char *type, const char *filename, LogBase &log);
    void setDispositionType(const char *type, LogBase &log);
    void setDispositionFilename(const char *filename, LogBase &log);
    bool addPart(MimeMessage2 *part);
    bool insertPartAtFront(MimeMessage2 *part);
    MimeMessage2 *removePartAt(int32_t index);
    MimeMessage2 *replacePartAt(int32_t index, MimeMessage2 *part);
    void setBodyBytes(const void *bytes, uint32_t n);
    void clearBody() { m_body.clear(); }
    void copyBody(DataBuffer &out) const { out.appendDb(m_body); }
    void takeBody(DataBuffer &out) { out.takeDb(m_body); }
    void collapseMultiple(const char *name, LogBase &log) { m_header.collapseMultiple(name, log); }
    void makeMultipartAlternative(LogBase &log);
    MimeMessage2 *takeAppleDoubleDataFork();
    void normalizeFilenames(LogBase &log);
    // The same for this part alone.
    void normalizeOwnFilename(LogBase &log);
    void convertUuencodedBody(LogBase &log);
    // Reshapes a parsed root the way the e-mail loader wants it (collapsed recipient fields, a
    // lone attachment wrapped in multipart/mixed, plain and HTML bodies made alternatives).
    void loadFromMimeTextProcessing(LogBase &log);
    // The bytes become the body; a text body is converted to UTF-8 from the charset.
    void setMimeBodyPlain(const char *bytes, uint32_t n, const _voCharset &charset, bool isText, LogBase &log);

private:
    struct LoadState;
    MimeMessage2();

    bool loadAt(const char *text, size_t n, bool textMode, StringBuffer &charsetClue, LogBase &log, bool utf8,
                LoadState &state);
    bool findEndOfHeader2(const char *&text, size_t &n, bool textMode, size_t &end, const char *&pattern,
                          LoadState &state, LogBase &log);
    bool parseMimeBody(const char *body, size_t n, bool textMode, StringBuffer &charsetClue, LogBase &log,
                       bool utf8, LoadState &state);
    bool splitMultipart(const char *body, size_t n, bool textMode, StringBuffer &charsetClue, LogBase &log,
                        bool utf8, bool signedNotPgp, LoadState &state);
    void readLeaf(const char *body, size_t n, const StringBuffer &contentTypeValue, StringBuffer &charsetClue,
                  LogBase &log, bool utf8, LoadState &state);
    void setMimeBodyByEncoding(const char *body, size_t n, const _voCharset &decodeCharset, bool isText, bool utf8,
                               LogBase &log);
    void setMimeBodyBase64(const char *body, size_t n, const _voCharset &charset, bool isText, LogBase &log);
    void setMimeBodyQP(const char *body, size_t n, const _voCharset &charset, bool isText, LogBase &log);
    void emitContentType(LogBase &log);
    void emitDisposition(LogBase &log);
    void refreshContentType(LogBase &log);
    void refreshContentId(LogBase &log);
    void refreshTransferEncoding(LogBase &log);
    void refreshDisposition(LogBase &log);

    bool unwrapInner2(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, LogBase &log);
    // False when the part's layer must stay (too many layers); otherwise true.
    bool unwrapMultipartSigned(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, LogBase &log);
    bool unwrapSignedData(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, bool &recoverAsEnveloped,
                          LogBase &log);
    bool unwrapMime(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, bool &wasSigned, LogBase &log);
    bool replaceWithUnwrapped(const DataBuffer &content, UnwrapInfo &info, _clsCades &options,
                              SystemCerts &repository, LogBase &log);
    // This part becomes the inner part (its sub-parts, body and content fields); the outer
    // part's other fields stay unless the inner one has them. The inner part is deleted.
    void replaceWithPart(MimeMessage2 *inner, LogBase &log);

    uint32_t m_validity = kValidity;

public:
    _voCharset m_charset;
    _voContentType m_contentType;
    DataBuffer m_rawText;
    DataBuffer m_body;
    MimeHeader m_header;
    ExtPtrArray m_parts;
    StringBuffer m_disposition;
    StringBuffer m_transferEncoding;
    StringBuffer m_filename;
    StringBuffer m_contentId;

private:
    bool m_truncated = false;
    bool m_refused = false;
    bool m_unwrapped = false;
};

// The media type for a file name's extension; empty when the extension is unknown.
void contentTypeForFileName(const char *fileName, StringBuffer &out);

} // namespace vorlane
