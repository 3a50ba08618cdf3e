/*
 * Helpers over the framework's CStringA and CStringW strings and collections: invariant case
 * mapping, tokenizing, quote handling, XML, HTML and URL escaping, decoding decimal character
 * references, copying maps, a map from keys to owned lists, and a delimited-line parser. Most
 * functions rewrite a string in place or clear their output first. The comparison, escaping and
 * parsing functions treat a null text as empty, while the tokenizers report false for it.
 * CStringListMap owns each list it stores through raw pointers, so its copy, set, remove and clear
 * paths deep-copy or delete them. CStringParser packs all fields into one malloc block, which
 * lives until the next Parse or until destruction.
 */
#include "plugin/shell/StringUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/CodePage.h"

namespace {

// The C runtime space set for ASCII: space, and tab through carriage return (9 to 13).
bool isCrtSpaceW(char16_t c) { return c == u' ' || (c >= 9 && c <= 13); }

// Tokenize advances pos and makes it negative when no token is left, which ends the loop; the
// output is cleared first, so a null text or delimiter set returns false with an empty array.
template <class S, class C> bool tokenize(const C *text, const C *delims, CArray<S> &tokens) {
    tokens.RemoveAll();
    if (!text || !delims)
        return false;
    S s(text);
    int pos = 0;
    for (S t = s.Tokenize(delims, pos); pos >= 0; t = s.Tokenize(delims, pos))
        tokens.Add(t);
    return !tokens.IsEmpty();
}

// Tab, LF, CR and the listed ranges pass; other controls, surrogate halves and U+FFFE and U+FFFF
// fail.
bool isXmlChar(uint32_t cp) {
    return cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Only ASCII letters, digits and the listed punctuation pass; c != 0 is needed because strchr also
// finds the terminator.
bool htmlKeeps(uint32_t c) {
    return (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ||
           (c < 0x80 && std::strchr("?,!+-[]. \"'():", static_cast<int>(c)) != nullptr && c != 0);
}

} // namespace

void ChangeCaseW(CStringW &text, int kind) {
    switch (kind) {
    case 1:
        MakeLowerInvariantW(text);
        break;
    case 2:
        MakeUpperInvariantW(text);
        break;
    // Lowercases everything, then uppercases the first character and each one after a space:
    // "hELLO wORLD" becomes "Hello World". A space at a word start is uppercased too, which leaves
    // it unchanged.
    case 3: {
        MakeLowerInvariantW(text);
        bool wordStart = true;
        for (char16_t &c : text.Str()) {
            if (wordStart) {
                c = ToUpperInvariantW(c);
                wordStart = false;
            }
            if (isCrtSpaceW(c))
                wordStart = true;
        }
        break;
    }
    default:
        break;
    }
}

void MakeLowerInvariantW(CStringW &text) {
    for (char16_t &c : text.Str())
        c = framework::ToLowerInvariant(c);
}

void MakeUpperInvariantW(CStringW &text) {
    for (char16_t &c : text.Str())
        c = framework::ToUpperInvariant(c);
}

char16_t ToUpperInvariantW(char16_t c) { return framework::ToUpperInvariant(c); }

// Null pointers compare as empty strings. Unequal units compare by their invariant uppercase
// forms, so "abc" against "ABD" gives 'C' minus 'D', -1. When either string ends, the raw units
// decide, so a prefix sorts first.
int CompareNoCaseW(const char16_t *a, const char16_t *b) {
    static const char16_t empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    for (;; ++a, ++b) {
        if (*a == 0 || *b == 0)
            return static_cast<int>(*a) - static_cast<int>(*b);
        if (*a != *b) {
            int x = ToUpperInvariantW(*a), y = ToUpperInvariantW(*b);
            if (x != y)
                return x - y;
        }
    }
}

bool TokenizeA(const char *text, const char *delimiters, CStringArray &tokens) {
    return tokenize<CStringA, char>(text, delimiters, tokens);
}

bool SplitStringW(const char16_t *text, const char16_t *separators, CArray<CStringW> &tokens) {
    return tokenize<CStringW, char16_t>(text, separators, tokens);
}

// Only a CR LF pair cuts the text, not a lone LF; a pair at position 0 is not cut, since pos must
// be above 0. The result is always true.
bool CutAtFirstLineBreakW(CStringW &text) {
    int pos = text.Find(u"\r\n");
    if (pos > 0)
        text.Truncate(pos);
    return true;
}

bool IsQuoteCharW(char16_t c) { return c == u'"' || c == u'\u201C' || c == u'\u201D'; }

// The text needs more than two characters, so a bare pair of quotes is left as it is; the opening
// and closing quote may be different kinds, a straight one and a curly one.
void StripQuotesW(CStringW &text) {
    int n = text.GetLength();
    if (n > 2 && IsQuoteCharW(text[0]) && IsQuoteCharW(text[n - 1]))
        text = text.Mid(1, n - 2);
}

// Keeps the letters, digits and white space that the framework recognizes and drops everything
// else, punctuation included; always true.
bool KeepAlphaNumericW(CStringW &text) {
    std::u16string out;
    for (char16_t c : text.Str())
        if (framework::IsAlnumW(c) || framework::IsSpaceW(c))
            out += c;
    text = CStringW(std::move(out));
    return true;
}

void XmlEscapeW(CStringW &text) {
    // The ampersand goes first, so the '&' of each entity added later is not escaped again. Curly
    // quotes fold into &quot; and &apos;, an em dash becomes '-', and vertical tab gets the CR
    // reference.
    text.Replace(u"&", u"&amp;");
    text.Replace(u"<", u"&lt;");
    text.Replace(u">", u"&gt;");
    text.Replace(u"\"", u"&quot;");
    text.Replace(u"\u201C", u"&quot;");
    text.Replace(u"\u201D", u"&quot;");
    text.Replace(u"\u2019", u"&apos;");
    text.Replace(u"'", u"&apos;");
    text.Replace(u"\u2014", u"-");
    text.Replace(u"\r", u"&#13;");
    text.Replace(u"\n", u"&#10;");
    text.Replace(u"\v", u"&#13;");
    // The second pass keeps surrogate pairs whole, drops a lone half, and drops every other unit
    // that fails the XML character test; "a<b" ends up as "a&lt;b".
    const std::u16string &s = text.Str();
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                out += c;
                out += s[++i];
            }
            continue; // an unpaired high surrogate goes
        }
        if (isXmlChar(c))
            out += c;
    }
    text = CStringW(std::move(out));
}

void XmlUnescapeW(CStringW &text) {
    static const struct {
        std::u16string_view entity;
        char16_t ch;
    } entities[] = {{u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&amp;", u'&'}};
    const std::u16string &s = text.Str();
    std::u16string out;
    out.reserve(s.size());
    // A single left-to-right scan replaces each recognized entity once, so "&amp;lt;" becomes
    // "&lt;", not "<"; numeric references and unknown entities pass through.
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == u'&')
            for (const auto &e : entities)
                if (s.compare(i, e.entity.size(), e.entity) == 0) {
                    out += e.ch;
                    i += e.entity.size();
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += s[i++];
    }
    text = CStringW(std::move(out));
}

void HtmlEscapeA(const char *text, CStringA &out) {
    out.Empty();
    if (!text)
        return;
    if (platform::ansiCodePage() == framework::kCodePageUtf8) {
        // A multi-byte character is one reference to its code point, not one per byte.
        std::u16string w = framework::Utf8ToWide(text);
        // A surrogate pair is combined first: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written as &#128512;.
        for (size_t i = 0; i < w.size(); ++i) {
            uint32_t cp = w[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (w[++i] - 0xDC00);
            // A kept code point is below 0x80, so the char cast loses nothing.
            if (htmlKeeps(cp))
                out += static_cast<char>(cp);
            else
                out.AppendFormat("&#%u;", cp);
        }
        return;
    }
    // Outside UTF-8 each byte is judged on its own, so the byte 0xE9 becomes &#233;.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (htmlKeeps(*p))
            out += static_cast<char>(*p);
        else
            out.AppendFormat("&#%u;", static_cast<unsigned>(*p));
    }
}

void HtmlEscapeW(const char16_t *text, CStringW &out) {
    out.Empty();
    if (!text)
        return;
    for (const char16_t *p = text; *p; ++p) {
        // Unlike the narrow form, letters and digits of any script are kept as they are.
        if (framework::IsAlnumW(*p) || htmlKeeps(*p)) {
            // p[1] may be the terminator, which fails the low-surrogate test, so a lone high half
            // gets its own reference.
            out += *p;
        } else if (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // A surrogate pair is one character: one reference to its code point (references to
            // surrogates are not valid HTML).
            const unsigned cp = 0x10000u + ((static_cast<unsigned>(p[0]) - 0xD800u) << 10) + (static_cast<unsigned>(p[1]) - 0xDC00u);
            out.AppendFormat(u"&#%u;", cp);
            ++p;
        } else {
            out.AppendFormat(u"&#%u;", static_cast<unsigned>(*p));
        }
    }
}

void UrlEscapeA(const char *text, CStringA &out) {
    out.Empty();
    if (!text)
        return;
    // The typographic quotes of code page 1252 stay as they are in that kind of code page; in
    // UTF-8 those bytes are parts of other characters and are escaped like the rest.
    const bool singleByte = platform::ansiCodePage() != framework::kCodePageUtf8;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned c = *p;
        // Letters, digits and the listed reserved marks stay as they are; each other byte becomes
        // '%' and two lowercase hex digits, so a space gives %20 and 0xE9 gives %e9.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c < 0x80 && std::strchr(",+;/?:@=#&._$*'()", static_cast<int>(c)) != nullptr) ||
                    (singleByte && (c == 0x93 || c == 0x94));
        if (keep)
            out += static_cast<char>(c);
        else
            out.AppendFormat("%%%02x", c);
    }
}

int DecodeNumericCharRefsW(CStringW &text) {
    int steps = 0;
    int s = 0;
    for (;;) {
        if (s > text.GetLength())
            break;
        // Finds "&#", reads decimal digits and needs a ';' after at least one digit; the whole
        // reference goes to Replace, and steps counts successful matches.
        int at = text.Find(u"&#", s);
        if (at < 0)
            break;
        int i = at + 2;
        uint32_t value = 0;
        while (i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9') {
            // Masking keeps the value within one 16-bit unit: &#65601; gives unit 65 (65601 -
            // 65536).
            value = (value * 10 + static_cast<uint32_t>(text[i] - u'0')) & 0xFFFF;
            ++i;
        }
        if (i > at + 2 && i < text.GetLength() && text[i] == u';') {
            CStringW ref = text.Mid(at, i - at + 1);
            text.Replace(ref, CStringW(static_cast<char16_t>(value)));
            ++steps;
            // s grows by 1 after a replacement and by 2 after a failed match, counted from the
            // previous search start rather than from the match.
            s += 1;
        } else {
            s += 2;
        }
    }
    return steps;
}

void CopyStringMapW(const CMap<CStringW, CStringW> &source, CMap<CStringW, CStringW> &destination) {
    // Copies into the destination without clearing it: keys that exist are overwritten and all
    // others kept.
    CStringW k, v;
    for (POSITION pos = source.GetStartPosition(); pos;) {
        source.GetNextAssoc(pos, k, v);
        destination.SetAt(k, v);
    }
}

void CopyStringMapA(const CMapStringToString &source, CMapStringToString &destination) {
    CStringA k, v;
    for (POSITION pos = source.GetStartPosition(); pos;) {
        source.GetNextAssoc(pos, k, v);
        destination.SetAt(k, v);
    }
}

// Appends to keys without clearing them, then sorts the whole array by sortKind.
void GetSortedMapKeysW(const CMap<CStringW, CStringW> &map, CArray<CStringW> &keys, int sortKind) {
    CStringW k, v;
    for (POSITION pos = map.GetStartPosition(); pos;) {
        map.GetNextAssoc(pos, k, v);
        keys.Add(k);
    }
    keys.Sort(sortKind);
}

// ---- CStringListMap -----------------------------------------------------------------------------

CStringListMap &CStringListMap::operator=(const CStringListMap &other) {
    // Self-assignment must return early, since clearing first would delete the very lists that are
    // about to be copied.
    if (this == &other)
        return *this;
    ClearStringListMap(*this);
    CStringW key;
    CArray<CStringW> *list = nullptr;
    for (POSITION pos = other.m_lists.GetStartPosition(); pos;) {
        other.m_lists.GetNextAssoc(pos, key, list);
        // Each list is copied into a new heap array, so the two maps never share a list.
        m_lists.SetAt(key, new CArray<CStringW>(*list));
    }
    return *this;
}

CStringListMap::~CStringListMap() { ClearStringListMap(*this); }

bool CStringListMap::AddValue(const CStringW &key, const CStringW &text) {
    // PLookup gives the slot of the stored pointer, so an existing list grows in place; otherwise
    // a new list starts with text. Always true.
    CArray<CStringW> **slot = m_lists.PLookup(key);
    if (slot) {
        (*slot)->Add(text);
    } else {
        auto *list = new CArray<CStringW>();
        list->Add(text);
        m_lists.SetAt(key, list);
    }
    return true;
}

bool CStringListMap::SetList(const CStringW &key, const CArray<CStringW> &list) {
    // The old list is deleted through RemoveList before SetAt, so the array it replaces is not
    // lost.
    RemoveList(key);
    m_lists.SetAt(key, new CArray<CStringW>(list));
    return true;
}

void CStringListMap::RemoveList(const CStringW &key) {
    CArray<CStringW> **slot = m_lists.PLookup(key);
    if (!slot)
        return;
    // The list is deleted before its key is removed, because the map holds only the pointer.
    delete *slot;
    m_lists.RemoveKey(key);
}

bool CStringListMap::LookupList(const CStringW &key, CArray<CStringW> *&list) const {
    list = FindList(key);
    return list != nullptr;
}

CArray<CStringW> *CStringListMap::FindList(const CStringW &key) const {
    CArray<CStringW> *const *slot = m_lists.PLookup(key);
    return slot ? *slot : nullptr;
}

bool CStringListMap::GetList(const CStringW &key, CArray<CStringW> &list) const {
    // The caller's array is cleared first, so false means either the key is absent or its list is
    // empty.
    list.RemoveAll();
    if (CArray<CStringW> *own = FindList(key))
        list.Copy(*own);
    return !list.IsEmpty();
}

void CStringListMap::GetNextList(POSITION &pos, CStringW &key, CArray<CStringW> &list) const {
    CArray<CStringW> *own = nullptr;
    // Advances pos as the map's own iteration does, and copies the list out rather than sharing
    // it.
    m_lists.GetNextAssoc(pos, key, own);
    list.RemoveAll();
    if (own)
        list.Copy(*own);
}

void ClearStringListMap(CStringListMap &map) {
    CStringW key;
    CArray<CStringW> *list = nullptr;
    // Deletes each stored list before RemoveAll drops the pointers; the destructor and the
    // assignment both use this.
    for (POSITION pos = map.m_lists.GetStartPosition(); pos;) {
        map.m_lists.GetNextAssoc(pos, key, list);
        delete list;
    }
    map.m_lists.RemoveAll();
}

// ---- CStringParser ------------------------------------------------------------------------------

CStringParser::~CStringParser() { release(); }

void CStringParser::release() {
    // The table and the texts go together in one free; resetting the pointer and the count keeps
    // GetField from returning fields that are gone.
    std::free(m_fields);
    m_fields = nullptr;
    m_count = 0;
}

int CStringParser::Parse(const char16_t *text, const StringParserOptions &options) {
    // Earlier fields are released first, so their pointers become invalid even if this parse
    // fails.
    release();
    if (!text)
        return m_count;
    // The 8-bit option characters compare with code units after sign extension.
    auto widen = [](char c) { return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c))); };
    const char16_t sep = widen(options.separator);
    const char16_t quote = options.quote ? widen(options.quote) : 0;
    const char16_t esc = options.escape ? widen(options.escape) : 0;
    const size_t len = std::char_traits<char16_t>::length(text);

    std::vector<std::u16string> fields;
    // An empty text gives no fields but still allocates a table holding only the null pointer, so
    // Fields() is non-null while the count is 0.
    if (len > 0) {
        std::u16string cur;
        // m_inQuotes is reset only for a non-empty text, and it keeps its last value after Parse
        // returns.
        m_inQuotes = false;
        size_t i = 0;
        for (;;) {
            if (i >= len) {
                fields.push_back(cur);
                break;
            }
            // n counts the run of escape characters just before the current position.
            size_t n = 0;
            if (esc) {
                while (i < len && text[i] == esc) {
                    ++n;
                    ++i;
                }
            }
            if (quote && i < len && text[i] == quote) {
                // Escapes pair up: each two write one literal escape, and an odd one left over
                // makes the quote literal. Three escapes then a quote give one escape and a quote
                // character, while two escapes let the quote open or close quoting.
                const bool literal = (n % 2) == 1;
                cur.append(n / 2, esc);
                if (literal) {
                    cur += quote;
                    ++i;
                } else if (m_inQuotes) {
                    // Inside quotes a doubled quote stands for one quote character: "a""b" gives
                    // a"b.
                    if (i + 1 < len && text[i + 1] == quote) {
                        cur += quote;
                        i += 2;
                    } else {
                        m_inQuotes = false;
                        if (options.keepQuotes)
                            cur += quote;
                        ++i;
                    }
                } else {
                    m_inQuotes = true;
                    if (options.keepQuotes)
                        cur += quote;
                    ++i;
                }
                continue;
            }
            // Escapes that do not come before a quote are kept, all n of them.
            cur.append(n, esc);
            if (i >= len) {
                fields.push_back(cur);
                break;
            }
            // A separator inside quotes is ordinary text.
            if (!m_inQuotes && text[i] == sep) {
                fields.push_back(cur);
                cur.clear();
                ++i;
                if (options.collapseSeparators)
                    while (i < len && text[i] == sep)
                        ++i;
                // By default a separator at the very end adds no empty last field: "a,b," gives 2
                // fields, or 3 with noTrailingEmptyField false.
                if (i >= len) {
                    if (!options.noTrailingEmptyField)
                        fields.push_back(cur);
                    break;
                }
                continue;
            }
            cur += text[i++];
        }
    }

    // Each field needs its units plus a terminator, and the table needs one pointer per field plus
    // the closing null.
    size_t chars = 0;
    for (const auto &f : fields)
        chars += f.size() + 1;
    const size_t tableBytes = (fields.size() + 1) * sizeof(char16_t *);
    void *block = std::malloc(tableBytes + chars * sizeof(char16_t));
    // On failure errno is ENOMEM and 0 is returned, while release has already left m_fields null
    // and the count at 0.
    if (!block) {
        errno = ENOMEM;
        return 0;
    }
    m_fields = static_cast<char16_t **>(block);
    // The texts start right after the table; its size is a multiple of the pointer size, which
    // keeps the char16_t texts aligned.
    char16_t *dst = reinterpret_cast<char16_t *>(static_cast<char *>(block) + tableBytes);
    for (size_t k = 0; k < fields.size(); ++k) {
        m_fields[k] = dst;
        std::memcpy(dst, fields[k].data(), fields[k].size() * sizeof(char16_t));
        dst += fields[k].size();
        *dst++ = 0;
    }
    m_fields[fields.size()] = nullptr;
    m_count = static_cast<int>(fields.size());
    return m_count;
}
