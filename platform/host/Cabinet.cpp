/*
 * Holds a cabinet, a keyed tree of typed values, and stores it as indented text. serialize writes
 * a header line and then one line per entry, with each nested cabinet as a brace block. parse
 * reads that text back through Parser, which throws HostError and reports the line where it
 * stopped. Keys and texts are written as quoted UTF-8 with escapes, so any UTF-16 text, unpaired
 * surrogates included, survives a round trip. Pointer values are never written, and values of
 * types this code does not know are kept as raw text and written back unchanged.
 */
#include "platform/host/Cabinet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/framework/CodePageConvert.h"

namespace {

// Written first by serialize; the parser skips it as a comment because it starts with '#'.
const char kHeader[] = "# Dispatchery cabinet\n";
const int kMaxCabDepth = 64; // nesting deeper than any settings layout; bounds the parser

// Texts and nested cabinets are copied in depth; pointer, unknown and scalar values are returned
// as they are.
HostCabinet::Value cloneValue(const HostCabinet::Value &v) {
    if (auto *t = std::get_if<std::unique_ptr<HostText>>(&v))
        return std::make_unique<HostText>(**t);
    if (auto *c = std::get_if<std::unique_ptr<HostCabinet>>(&v))
        return (*c)->clone();
    if (auto *p = std::get_if<HostCabinet::Pointer>(&v))
        return *p;
    if (auto *u = std::get_if<HostCabinet::Unknown>(&v))
        return *u;
    if (auto *i = std::get_if<int32_t>(&v))
        return *i;
    if (auto *b = std::get_if<bool>(&v))
        return *b;
    return std::get<double>(v);
}

void appendHex4(std::string &out, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value);
    out += buf;
}

// A quoted UTF-8 text: quote, backslash and control characters escaped; an unpaired surrogate
// as \uXXXX so that every UTF-16 text survives.
std::string quote(const std::u16string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        // A high surrogate followed by a low one is a pair and is converted together into one
        // four-byte UTF-8 sequence; converting either half alone would produce U+FFFD.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += framework::WideToUtf8(text.substr(i, 2));
            ++i;
        } else if (high || low) {
            appendHex4(out, u);
        } else if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\r') {
            out += "\\r";
        } else if (u == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            appendHex4(out, u);
        } else {
            out += framework::WideToUtf8(std::u16string(1, u));
        }
    }
    return out + "\"";
}

// Keys are held as UTF-8; converting them to UTF-16 lets them share quote's escaping.
std::string quoteKey(const std::string &key) { return quote(framework::Utf8ToWide(key)); }

// %.17g gives enough digits for strtod to read back the same double; NaN and infinities are
// spelled in forms strtod also accepts.
std::string formatDouble(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

void write(const HostCabinet &cab, std::string &out, int depth) {
    // Four spaces per level. The parser compares indentation only to locate a misplaced brace.
    std::string indent(size_t(depth) * 4, ' ');
    for (const auto &[key, value] : cab.entries()) {
        std::string line = indent + quoteKey(key) + " ";
        if (auto *i = std::get_if<int32_t>(&value))
            line += "int " + std::to_string(*i);
        else if (auto *b = std::get_if<bool>(&value))
            line += std::string("bool ") + (*b ? "true" : "false");
        else if (auto *d = std::get_if<double>(&value))
            line += "double " + formatDouble(*d);
        else if (auto *t = std::get_if<std::unique_ptr<HostText>>(&value))
            line += "text " + quote((*t)->units);
        else if (auto *c = std::get_if<std::unique_ptr<HostCabinet>>(&value)) {
            // The closing brace is written at the indent of the line that opened the block, which
            // is the indent Parser expects for it.
            out += line + "cabinet {\n";
            write(**c, out, depth + 1);
            out += indent + "}\n";
            continue;
        } else if (auto *u = std::get_if<HostCabinet::Unknown>(&value))
            line += u->type + (u->text.empty() ? "" : " " + u->text);
        else
            continue; // pointers live in memory only
        out += line + "\n";
    }
}

// The only error this parser throws; parse catches it to record the line.
[[noreturn]] void formatError() { throw HostError(hostErrCabinetFormat, "the cabinet file cannot be read"); }

// Splits the whole text into lines up front and reads them with one cursor, m_next, shared by
// cabinet and value as they recurse into nested blocks.
class Parser {
public:
    explicit Parser(const std::string &text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            // Trailing carriage returns are removed so that CRLF files read like LF files; text
            // that ends in a newline adds no empty last line.
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_lines.push_back(line);
            start = end + 1;
        }
    }

    // The number (from 1) of the line read last: where a format error was found. A brace that
    // closes too early is found only where the file ends or closes once too often; the first
    // "}" that the indentation shows out of place (indented unlike its block's opening line, or
    // followed by keys indented unlike their block's first) is then the likelier place.
    size_t line() const { return m_braceError && m_misplacedBrace ? m_misplacedBrace : m_next; }

    // Reads entries until the "}" that closes this block or the end of the text. At depth 0, "}"
    // is an error and the end is normal; at any other depth the end before "}" is an error.
    // openIndent is the indent of the line that opened this block.
    std::unique_ptr<HostCabinet> cabinet(int depth, size_t openIndent = 0) {
        if (depth > kMaxCabDepth)
            formatError();
        auto cab = std::make_unique<HostCabinet>();
        size_t keyIndent = std::string::npos; // of the block's first key
        while (m_next < m_lines.size()) {
            // m_next is advanced before parsing, so it equals the 1-based number of the line being
            // parsed: reading index 0 leaves it at 1, which line() reports.
            const std::string &raw = m_lines[m_next++];
            std::string line = trim(raw);
            // Blank lines and '#' lines, the header included, are skipped.
            if (line.empty() || line[0] == '#')
                continue;
            const size_t indent = raw.find_first_not_of(" \t");
            if (line == "}") {
                if (depth == 0) {
                    m_braceError = true;
                    formatError();
                }
                // Only the first misplaced brace is recorded; later ones are likely consequences
                // of it.
                if (indent != openIndent && m_misplacedBrace == 0)
                    m_misplacedBrace = m_next;
                m_lastBrace = m_next;
                return cab;
            }
            // A key indented unlike the block's others follows a block closed too early.
            if (keyIndent == std::string::npos)
                keyIndent = indent;
            else if (indent != keyIndent && m_misplacedBrace == 0)
                m_misplacedBrace = m_lastBrace ? m_lastBrace : m_next;
            // Saved for value(), so a nested cabinet knows the indent of the line that opened it.
            m_indent = indent;
            size_t pos = 0;
            std::u16string key = quoted(line, pos);
            std::string type = word(line, pos);
            std::string rest = trim(line.substr(pos));
            cab->put(framework::WideToUtf8(key), value(type, rest, depth));
        }
        if (depth != 0) {
            m_braceError = true;
            formatError(); // a block that the file leaves open
        }
        return cab;
    }

private:
    // Strips only spaces and tabs; an all-blank line becomes empty.
    static std::string trim(const std::string &s) {
        size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }

    // A type word: letters, digits, "_" and "-".
    static std::string word(const std::string &line, size_t &pos) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        size_t start = pos;
        // The word ends at the first space and must not be empty.
        while (pos < line.size() && line[pos] != ' ') {
            char c = line[pos++];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                formatError();
        }
        if (start == pos)
            formatError();
        return line.substr(start, pos - start);
    }

    // Accepts either case; any other character ends parsing through formatError, which does not
    // return.
    static unsigned hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return unsigned(c - '0');
        if (c >= 'a' && c <= 'f')
            return unsigned(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return unsigned(c - 'A' + 10);
        formatError();
    }

    // Skips leading spaces, requires an opening quote, and leaves pos just past the closing quote.
    static std::u16string quoted(const std::string &line, size_t &pos) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size() || line[pos] != '"')
            formatError();
        ++pos;
        std::u16string out;
        std::string plain; // UTF-8 bytes waiting to be converted
        // Buffered bytes are converted together so that a multi-byte sequence stays whole, and
        // they are flushed before each escape so the output keeps the input's order.
        auto flush = [&] {
            out += framework::Utf8ToWide(plain);
            plain.clear();
        };
        while (pos < line.size()) {
            char c = line[pos++];
            if (c == '"') {
                flush();
                return out;
            }
            if (c != '\\') {
                plain += c;
                continue;
            }
            if (pos >= line.size())
                formatError();
            char e = line[pos++];
            flush();
            switch (e) {
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case 'u': {
                // Exactly four hex digits give one UTF-16 unit, so a surrogate written by
                // appendHex4 comes back as that same unit.
                if (pos + 4 > line.size())
                    formatError();
                unsigned v = 0;
                for (int i = 0; i < 4; ++i)
                    v = v * 16 + hexDigit(line[pos++]);
                out += char16_t(v);
                break;
            }
            default: formatError();
            }
        }
        formatError(); // the closing quote is missing
    }

    HostCabinet::Value value(const std::string &type, const std::string &rest, int depth) {
        if (type == "int") {
            char *end = nullptr;
            // The empty check is needed because strtoll on "" returns 0 with end pointing at the
            // terminator. The range check rejects values such as 2147483648 before narrowing to
            // int32.
            long long v = std::strtoll(rest.c_str(), &end, 10);
            if (rest.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
                formatError();
            return int32_t(v);
        }
        if (type == "bool") {
            if (rest != "true" && rest != "false")
                formatError();
            return rest == "true";
        }
        if (type == "double") {
            char *end = nullptr;
            // strtod also reads the nan, inf and -inf spellings that formatDouble writes.
            double v = std::strtod(rest.c_str(), &end);
            if (rest.empty() || *end != '\0')
                formatError();
            return v;
        }
        if (type == "text") {
            size_t pos = 0;
            auto text = std::make_unique<HostText>();
            // A text value must be exactly one quoted string, with nothing after it except blanks.
            text->units = quoted(rest, pos);
            if (!trim(rest.substr(pos)).empty())
                formatError();
            return text;
        }
        if (type == "cabinet") {
            if (rest != "{")
                formatError();
            // Passes the indent of this entry's line, which the nested block's closing brace is
            // compared against.
            return cabinet(depth + 1, m_indent);
        }
        // A type of a later version: keep its text, with its block when it opens one.
        HostCabinet::Unknown unknown{type, rest};
        // A trailing "{" starts a block that is read by counting lines that end in "{" against
        // lone "}" lines. Each raw line is appended with its indentation, and reaching the end
        // before the count returns to zero is an error.
        if (!rest.empty() && rest.back() == '{') {
            int open = 1;
            while (open > 0) {
                if (m_next >= m_lines.size())
                    formatError();
                std::string line = m_lines[m_next++];
                std::string t = trim(line);
                if (t == "}")
                    --open;
                else if (!t.empty() && t.back() == '{')
                    ++open;
                unknown.text += "\n" + line;
            }
        }
        return unknown;
    }

    std::vector<std::string> m_lines;
    // Index of the next line to read, and also the 1-based number of the line read last.
    size_t m_next = 0;
    size_t m_indent = 0;         // of the line read last that holds a key
    size_t m_misplacedBrace = 0; // the first "}" that the indentation shows to be out of place
    size_t m_lastBrace = 0;      // the line of the last "}" read
    bool m_braceError = false;   // the error found is one of unmatched braces
};

} // namespace

// The table is indexed by the variant's alternative index, so its order must match the order of
// Value's alternatives; a missing key also gives kASValueUnknown.
ASCabValueType HostCabinet::typeOf(const std::string &key) const {
    const Value *v = find(key);
    if (!v)
        return kASValueUnknown;
    static const ASCabValueType kTypes[] = {kASValueInteger, kASValueBool,    kASValueDouble, kASValueText,
                                            kASValueCabinet, kASValuePointer, kASValueUnknown};
    return kTypes[v->index()];
}

const HostCabinet::Value *HostCabinet::find(const std::string &key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

HostCabinet::Value *HostCabinet::find(const std::string &key) {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::unique_ptr<HostCabinet> HostCabinet::clone() const {
    auto copy = std::make_unique<HostCabinet>();
    for (const auto &[key, value] : m_entries)
        copy->m_entries.emplace(key, cloneValue(value));
    return copy;
}

// With kASCabRecurse, a cabinet in src merges into a cabinet already under the same key. With
// kASCabAddOnly, existing keys are kept. Otherwise src's value is cloned over this one. For this
// {a:1, s:{x}} and src {a:2, s:{y}} with both flags, a stays 1 and s becomes {x, y}.
void HostCabinet::merge(const HostCabinet &src, int32_t action) {
    for (const auto &[key, value] : src.m_entries) {
        Value *mine = find(key);
        auto *srcCab = std::get_if<std::unique_ptr<HostCabinet>>(&value);
        // When only one side is a cabinet, the recursive merge is skipped and the flags below
        // decide.
        if (mine && (action & kASCabRecurse) && srcCab) {
            if (auto *myCab = std::get_if<std::unique_ptr<HostCabinet>>(mine)) {
                (*myCab)->merge(**srcCab, action);
                continue;
            }
        }
        if (mine && (action & kASCabAddOnly))
            continue;
        m_entries[key] = cloneValue(value);
    }
}

std::string HostCabinet::serialize() const {
    std::string out = kHeader;
    write(*this, out, 0);
    return out;
}

// errorLine is written only on failure, after which the HostError propagates unchanged; the parser
// is still in scope, so line() reflects where it stopped.
std::unique_ptr<HostCabinet> HostCabinet::parse(const std::string &text, size_t *errorLine) {
    Parser parser(text);
    try {
        return parser.cabinet(0);
    } catch (const HostError &) {
        if (errorLine)
            *errorLine = parser.line();
        throw;
    }
}
