// The library's ordered list of strings, as an implementation object: strings are
// normalised lazily (trimming, line endings), duplicates can be refused through a set of
// fingerprints, text files are read into lines, and the list renders as one text.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"
#include "lib/runtime/StringSeen.h"

#include <cstdint>

namespace vorlane {

class ClsStringArray : public StringConsumer, public ClsBase {
public:
    static constexpr uint32_t kDefaultSeenBuckets = 521;

    ~ClsStringArray() override;

    // A new empty array (crlf on, the rest off); null when memory is short.
    static ClsStringArray *createNew();

    // ---- public methods ----
    bool Clear();
    bool GetString(int32_t index, XString &out);

    // ---- internal operations ----
    bool getStringXs(int32_t index, XString &out);
    // The text as stored, or null out of range.
    const char *getStringAt(int32_t index);
    int32_t get_Count();
    // Takes the buffer itself; switches raw on and unique off for good.
    bool appendSbRaw(StringBuffer *sb);
    bool appendFromArray(const ExtPtrArraySb &array);
    bool loadFromFileUtf8(const char *path, LogBase &log);
    bool appendAnsiText(const StringBuffer &text, LogBase &log);
    bool appendLines(const StringBuffer &text, LogBase &log);
    void put_Unique(bool on);
    bool get_Unique();
    void put_Trim(bool on);
    bool get_Trim();
    void put_Crlf(bool on);
    bool get_Crlf();
    void removeAll();
    bool getAsText(XString &out) override;
    bool joinLines(XString &out);

private:
    ClsStringArray() { m_strings.setOwnsObjects(true); }

    void prepareString(StringBuffer &sb) const;
    // Adds a normalised heap string under the uniqueness rule; false only when the seen set
    // cannot be made or the string cannot be appended (the string is deleted then).
    bool addUnique(StringBuffer *sb);
    bool ensureSeen(uint32_t buckets);

    bool m_raw = false;
    bool m_unique = false;
    bool m_trim = false;
    bool m_crlf = true;
    ExtPtrArraySb m_strings;
    StringSeen *m_seen = nullptr;
};

} // namespace vorlane
