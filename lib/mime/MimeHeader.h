// The ordered header fields of one MIME part or HTTP message: adding, replacing and removing
// fields by name, lookups, and rendering as MIME header text or HTTP request lines.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/mime/MimeField.h"

#include <cstddef>
#include <cstdint>

namespace vorlane {

class ClsXml;
class LogBase;

class MimeHeader : public NonRefCountedObj {
public:
    MimeHeader();
    ~MimeHeader() override;

    // Parses header lines (CRLF or LF ends) up to the first empty line and appends them as
    // fields in order; continuation lines are unfolded into their field and a line without a
    // colon is passed over. The fields take the header's control flags.
    void loadMimeHeaderText(const char *text, LogBase &log);
    void addMimeField(const char *name, const char *value, bool atFront, LogBase &log);
    void setMimeField(const char *name, const char *value, bool atFront, bool keepEmpty, LogBase &log);
    void replaceMimeField(const char *name, const char *value, LogBase &log)
    {
        setMimeField(name, value, false, false, log);
    }
    void removeMimeField(const char *name, bool all);
    void mergeFields(const MimeHeader &other, LogBase &log);
    void clear();
    void copyFrom(const MimeHeader &other);
    void copyAllFrom(const MimeHeader &other);
    void collapseMultiple(const char *name, LogBase &log);
    // A null replacement removes the pattern.
    void replaceInValues(const char *pattern, const char *replacement, LogBase &log);

    int32_t numFields() const { return m_fields.getSize(); }
    MimeField *getFieldAt(int32_t index) const;
    bool getFieldNameAt(int32_t index, StringBuffer &out) const;
    bool getFieldValueAt(int32_t index, StringBuffer &out) const;
    bool getFieldValue(const char *name, StringBuffer &out) const;
    bool getFieldValueN(const char *name, uint32_t nameLength, StringBuffer &out) const;
    bool hasField(const char *name) const { return findField(name) != nullptr; }
    bool hasFieldWithValue(const char *name, const char *value) const;
    bool fieldContains(const char *name, const char *pattern, bool ignoreCase) const;
    bool getFieldAttribute(const char *fieldName, const char *attrName, StringBuffer &out) const;
    uint32_t estimateSize() const { return 60u * static_cast<uint32_t>(numFields()); }
    uint32_t totalFieldBytes() const;

    // Fields whose names begin with any of the skip prefixes are left out; the text ends
    // without a line end. skipPrefixes is a null-terminated list (or null).
    void getMimeHeader(StringBuffer &out, const char *const *skipPrefixes, int32_t codePage, bool onlyContentFields,
                       LogBase &log);
    bool emitMimeField(const char *name, StringBuffer &out, int32_t codePage, LogBase &log);
    void getMimeHeaderHttp2(StringBuffer &out, int32_t codePage, bool omitContentType, bool omitContentLength,
                            bool omitExpect, bool omitTransferEncoding, bool omitContentEncoding,
                            bool omitContentTransferEncoding, LogBase &log);
    void getMimeHeaderHttp3(StringBuffer &out, int32_t codePage, const StringBuffer &cookieLines,
                            const StringBuffer &contentTypeLine, const StringBuffer &contentLengthLine, bool addExpect,
                            LogBase &log);
    void logMimeHeader(LogBase &log) const;
    // Adds a "header" element with one child per field (code page 0: the header's own) and,
    // when bcc has entries, a "bcc" element.
    bool mimeHeaderToXml(ClsXml &node, int32_t codePage, const ExtPtrArray *bcc, LogBase &log);

    MimeField *findField(const char *name) const;

    // Replaces every field by those of the header text (which may be followed by its body).
    // endMarker (null: CRLF CRLF) ends the header; knownCodePage is the code page of raw 8-bit
    // header bytes when the caller knows it (else 0); the charset clue is a charset name the
    // caller gathered, used only when nothing else decides. m_codePage receives the decision.
    void loadMimeHeaderText(const char *text, const char *endMarker, int32_t knownCodePage, StringBuffer &charsetClue,
                            LogBase &log);
    void loadMimeHeaderTextN(const char *text, size_t n, const char *endMarker, int32_t knownCodePage,
                             StringBuffer &charsetClue, LogBase &log);
    // Takes one loaded field: Content-Type replaces an earlier one (and fills the linked content
    // type and charset); every other field is appended.
    void addParsedField(MimeField *field, LogBase &log);

    int32_t m_codePage = 0;
    bool m_foldingAllowed = true;
    MimeControl m_control;

private:
    int32_t resolveCodePage(int32_t codePage) const;
    void appendRenderedField(MimeField &f, StringBuffer &out, int32_t codePage, bool logIt, LogBase &log);

    ExtPtrArray m_fields;
};

// Authorization, Proxy-Authorization and Cookie values are credentials: logs get them masked
// (the Authorization scheme word stays, the rest becomes "***").
bool carriesCredentials(const StringBuffer &fieldName);
void maskCredentialValue(const StringBuffer &fieldName, const StringBuffer &value, StringBuffer &out);

} // namespace vorlane
