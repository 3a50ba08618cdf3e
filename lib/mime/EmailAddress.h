// One e-mail address (display name and address) with the parser for the address lists people
// and mail programs write, and the renderer of lists as header values.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/XString.h"

#include <cstdint>

namespace vorlane {

class ClsXml;
class LogBase;
class StringBuffer;

class _voEmailAddress : public NonRefCountedObj {
public:
    // The two parsers call each other; each call adds at most one level.
    static constexpr int32_t kMaxDepth = 32;

    _voEmailAddress() = default;
    ~_voEmailAddress() override;

    static _voEmailAddress *create();
    void clear();
    void copyFrom(const _voEmailAddress &other);

    // Parses one address into this object (both texts emptied first); true when one was found.
    bool loadSingleEmailAddr(const char *text, int32_t depth, LogBase &log);
    // Appends the parsed addresses (owned _voEmailAddress objects) to the list; false only
    // for a null text, too deep a nesting or when memory runs out.
    static bool parseEmailAddressList(const char *text, ExtPtrArray &list, int32_t depth, LogBase &log);
    // Appends the list as a header value: names with 8-bit characters as one encoded word in
    // the code page (0 = utf-8) when encodeNames, names with specials quoted when
    // quoteSpecials, and a fold before an address that would pass column 68.
    static void emitAsMimeField(const ExtPtrArray &list, int32_t codePage, bool quoteSpecials, bool encodeNames,
                                bool useQ, StringBuffer &out, LogBase &log);
    void emitSelf(int32_t codePage, bool quoteSpecials, bool encodeNames, bool useQ, StringBuffer &out,
                  LogBase &log) const;
    // True, with an error logged, when the text given for an address holds CR or LF: joining
    // its lines would make another address of it, or a header line of its own.
    static bool refuseLineBreak(const char *text, LogBase &log);
    // True (and logged) when the address text holds more than one address ("a@x, b@y").
    static bool refuseSeveral(const char *address, LogBase &log);
    // Appends a copy of each address text.
    static void copyAddressList(const ExtPtrArray &list, ExtPtrArraySb &out);
    // Case-sensitive, every occurrence, in both texts; true when anything changed.
    bool replaceInBoth(const char *pattern, const char *replacement);
    // Adds an "address" child holding "addr" and "name".
    bool toXml(ClsXml &node);

    XString m_name;
    XString m_addr;

private:
    // One address rendered for a header (no separator, no fold).
    void renderOne(int32_t codePage, bool quoteSpecials, bool encodeNames, bool useQ, StringBuffer &out,
                   LogBase &log) const;
};

// Appends the text in double quotes, with backslash escapes for double quotes and backslashes.
void appendQuotedString(const char *text, StringBuffer &out);

} // namespace vorlane
