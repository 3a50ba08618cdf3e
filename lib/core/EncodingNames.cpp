/*
 * Maps binary-to-text encoding numbers to names and back. encodingIdToName scans the fixed table.
 * parseEncodingName first resets both out-parameters, then normalises the name by dropping hyphens
 * and spaces, trimming and lowercasing. It then runs an ordered chain of exact, prefix and
 * substring tests where the first match wins, so the order of the tests decides which number a
 * name gets. Only the unicodeescape branch sets the out-parameters.
 */
#include "lib/core/EncodingNames.h"

#include <cstring>
#include <string>

namespace vorlane {

namespace {

struct EncodingName {
    uint32_t id;
    const char *name;
};
// Only encodingIdToName reads this table, by linear search; the parser returns its numbers from
// its own tests, not from here.
const EncodingName kEncodingNames[] = {
    {1, "base64"},      {2, "qp"},          {3, "hex"},         {4, "url"},         {6, "ansi"},
    {7, "base32"},      {8, "uu"},          {10, "modBase64"},  {11, "url_rfc1738"}, {12, "url_rfc2396"},
    {13, "url_rfc3986"}, {14, "url_oauth"}, {15, "q"},          {16, "b"},          {17, "base58"},
    {18, "fingerprint"}, {19, "decimal"},   {20, "base64url"},  {21, "eda"},        {22, "json"},
    {23, "declist"},    {24, "base64_mime"}, {25, "hexlower"},  {26, "ascii85"},    {29, "itida"}};

bool begins(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

} // namespace

const char *encodingIdToName(uint32_t id)
{
    for (const EncodingName &e : kEncodingNames)
        if (e.id == id)
            return e.name;
    return "base64";
}

uint32_t encodingNameToId(const char *name) { return parseEncodingName(name, nullptr, nullptr); }

uint32_t parseEncodingName(const char *name, int32_t *escapeStyle, bool *upperCase)
{
    if (escapeStyle != nullptr)
        *escapeStyle = 0;
    if (upperCase != nullptr)
        *upperCase = false;
    if (name == nullptr)
        return 1;
    // Hyphens and spaces are dropped anywhere in the name, not only at the ends, so "Base 64-URL"
    // becomes "Base64URL".
    std::string s;
    for (const char *p = name; *p != 0; ++p) {
        if (*p == '-' || *p == ' ')
            continue;
        s.push_back(*p);
    }
    // With every space already gone, this trim only strips tabs, CR and LF at the ends.
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    for (char &c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes 0xC0 to 0xDF are shifted by 0x20 as well as the ASCII capitals.
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF))
            c = static_cast<char>(u + 0x20);
    }

    // Every name starting with "base" is settled here by substring: "base64url" has no 32 or 58
    // but has url, so it gives 20, while a plain "base64" falls through to 1.
    if (begins(s, "base")) {
        if (contains(s, "32"))
            return 7;
        if (contains(s, "58"))
            return 17;
        if (contains(s, "url"))
            return 20;
        if (contains(s, "mime"))
            return 24;
        return 1;
    }
    if (s == "q")
        return 15;
    if (s == "b")
        return 16;
    if (s == "qp" || begins(s, "quoted"))
        return 2;
    // Tested before the hex prefix below, which would otherwise give "hexlower" 3.
    if (s == "hexlower" || s == "hex_lower")
        return 25;
    if (begins(s, "hex"))
        return 3;
    if (begins(s, "url")) {
        if (s == "url_rfc1738")
            return 11;
        if (s == "url_rfc2396")
            return 12;
        if (s == "url_rfc3986")
            return 13;
        if (s == "url_oauth")
            return 14;
        return 4;
    }
    if (begins(s, "ansi"))
        return 6;
    // "ascii85" is the only asc name given 26; "ascii" or "asc" give 6, the ansi number.
    if (begins(s, "asc"))
        return s == "ascii85" ? 26 : 6;
    if (begins(s, "usasc"))
        return 6;
    if (begins(s, "modbase"))
        return 10;
    if (begins(s, "finger") || begins(s, "thumb"))
        return 18;
    if (contains(s, "json"))
        return 22;
    // Tested before the dec prefix below, which would otherwise give "declist" 19.
    if (contains(s, "declist"))
        return 23;
    if (contains(s, "uu"))
        return 8;
    if (begins(s, "dec"))
        return 19;
    if (begins(s, "eda"))
        return 21;
    // Example: "Unicode-Escape-Upper-HtmlHex" normalises to "unicodeescapeupperhtmlhex", which
    // sets upperCase true and escapeStyle 3 and returns 28; when several style words are present,
    // the first in list order wins.
    if (begins(s, "unicodeescape")) {
        if (upperCase != nullptr)
            *upperCase = contains(s, "upper");
        if (escapeStyle != nullptr) {
            static const char *const kStyles[] = {"curly", "plus", "htmlhex", "htmldec", "angle"};
            for (int i = 0; i < 5; ++i) {
                if (contains(s, kStyles[i])) {
                    *escapeStyle = i + 1;
                    break;
                }
            }
        }
        return begins(s, "unicodeescapeall") ? 27 : 28;
    }
    if (begins(s, "itida"))
        return 29;
    return 0;
}

} // namespace vorlane
