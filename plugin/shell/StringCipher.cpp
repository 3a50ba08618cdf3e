/*
 * Enciphers texts with RC4 keyed by the MD5 digest of a pass phrase and carries the cipher bytes
 * as base64 text; it also holds the plug-in's own base64 codec and MD5 hex helpers. Narrow texts
 * become their bytes and wide texts their little-endian UTF-16 bytes, then encipher copies them
 * and applies RC4, and toBase64 wraps the result. The decrypt paths run backwards through
 * fromBase64 and decipher, whose zero-filled oversize buffer lets callers read the result as a
 * terminated string. RC4 works the same in both directions, so one keyed helper serves both,
 * building a fresh key schedule on each call. CZKQMD5 wraps one heap MD5 context that is driven
 * through Begin, Update and Final.
 */
#include "plugin/shell/StringCipher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/StringCoding.h"
#include "lib/core/UnicodeHelpers.h"
#include "lib/crypto/Arc4.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/Md5.h"
#include "platform/framework/CodePageConvert.h"

namespace {

// Base64 alphabet in value order: Base64Decode builds its reverse table from it, so index i is the
// 6-bit value of character i.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A null pointer becomes an empty string, so every caller treats null and empty texts alike.
std::string narrowBytes(const char *text) { return text ? std::string(text) : std::string(); }

// Serializes code units low byte first, so u"A" gives 0x41 then 0x00; it stops at the first zero
// unit, accepts null as empty, and appends no terminator.
std::string wideBytes(const char16_t *text) {
    std::string bytes;
    for (const char16_t *p = text; p && *p; ++p) {
        bytes += static_cast<char>(*p & 0xFF);
        bytes += static_cast<char>(*p >> 8);
    }
    return bytes;
}

// RC4 in place, keyed with the full 16-byte MD5 of the pass phrase bytes.
void rc4UnderPassPhrase(const std::string &passBytes, unsigned char *data, uint32_t n) {
    unsigned char key[16];
    // The key is always the full 16-byte digest, whatever the length of the phrase.
    vorlane::_voMd5::digestOf(passBytes.data(), static_cast<uint32_t>(passBytes.size()), key);
    vorlane::_voArc4Context state;
    vorlane::_voCryptArc4::keySchedule(state, key, sizeof key);
    vorlane::_voCryptArc4::xorKeyStream(state, data, n);
    // The local key and the RC4 state are zeroed before returning.
    std::memset(key, 0, sizeof key);
    std::memset(state.m_s, 0, sizeof state.m_s);
}

// Always true: cipher is a same-length copy of plain with RC4 applied, and an empty plain gives an
// empty cipher without keying RC4.
bool encipher(const std::string &plain, const std::string &pass, std::vector<unsigned char> &cipher) {
    cipher.assign(plain.begin(), plain.end());
    if (!cipher.empty())
        rc4UnderPassPhrase(pass, cipher.data(), static_cast<uint32_t>(cipher.size()));
    return true;
}

// Deciphers into a zeroed buffer of twice the length plus two bytes, so the plain text ends in zeros.
std::vector<unsigned char> decipher(const unsigned char *cipher, uint32_t count, const std::string &pass) {
    // Example: 5 cipher bytes give a 12-byte buffer; only the first 5 are deciphered, and the 7
    // zeros after them end both a narrow string and a wide one, even for an odd count. A zero
    // count skips memcpy, so a null cipher is never read.
    std::vector<unsigned char> plain(2 * static_cast<size_t>(count) + 2, 0);
    if (count) {
        std::memcpy(plain.data(), cipher, count);
        rc4UnderPassPhrase(pass, plain.data(), count);
    }
    return plain;
}

// Sizes the buffer with Base64EncodedLength for flags 0 (padding and line breaks), then trims it
// to the count actually written.
CStringA toBase64(const std::vector<unsigned char> &bytes) {
    CStringA out;
    uint32_t n = Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0);
    uint32_t written = 0;
    char *buf = out.GetBufferSetLength(static_cast<int>(n));
    Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), buf, &written, 0);
    out.ReleaseBuffer(static_cast<int>(written));
    return out;
}

std::vector<unsigned char> fromBase64(const std::string &text) {
    // Three quarters of the length plus three covers the output: the decoder writes at most 3
    // bytes per 4 kept characters plus 2 for a tail. The vector then shrinks to the decoded count.
    std::vector<unsigned char> bytes(text.size() * 3 / 4 + 3);
    uint32_t count = 0;
    Base64Decode(text.data(), static_cast<uint32_t>(text.size()), bytes.data(), &count);
    bytes.resize(count);
    return bytes;
}

// A base64 text deciphered under a narrow pass phrase: its n bytes, then zeros.
std::vector<unsigned char> decipherBase64(const char *base64, const char *passPhrase, size_t &n) {
    const std::vector<unsigned char> cipher = fromBase64(base64);
    // n reports the cipher length, so callers can tell the deciphered bytes from the zero padding
    // after them.
    n = cipher.size();
    return decipher(cipher.data(), static_cast<uint32_t>(n), narrowBytes(passPhrase));
}

} // namespace

// ---- CCryptString -------------------------------------------------------------------------------

// There is no key container to check here: the object is always ready.
CCryptString::CCryptString() = default;

bool CCryptString::EncryptToBase64A(const char *plain, CStringA &base64, const char *passPhrase) {
    // Cleared first, so a false return and an empty text both leave the output empty.
    base64.Empty();
    if (!m_ready)
        return false;
    std::string bytes = narrowBytes(plain);
    // A null or empty text encrypts to an empty base64 text and still succeeds.
    if (bytes.empty())
        return true;
    std::vector<unsigned char> cipher;
    encipher(bytes, narrowBytes(passPhrase), cipher);
    base64 = toBase64(cipher);
    return true;
}

bool CCryptString::EncryptToBase64W(const char16_t *plain, CStringW &base64, const char16_t *passPhrase) {
    base64.Empty();
    if (!m_ready)
        return false;
    // The text and the pass phrase both go in as UTF-16LE bytes, so a wide call and a narrow call
    // with the same letters use different keys.
    std::string bytes = wideBytes(plain);
    if (bytes.empty())
        return true;
    std::vector<unsigned char> cipher;
    encipher(bytes, wideBytes(passPhrase), cipher);
    // Base64 output is ASCII only, so widening it changes no characters.
    base64 = CStringW(toBase64(cipher));
    return true;
}

bool CCryptString::DecryptBase64A(const char *base64, CStringA &plain, const char *passPhrase) {
    plain.Empty();
    if (!m_ready)
        return false;
    // A null or empty input decodes to an empty text and still succeeds.
    if (!base64 || !*base64)
        return true;
    size_t n = 0;
    const std::vector<unsigned char> bytes = decipherBase64(base64, passPhrase, n);
    // Reads up to the first zero byte: decipher's padding always supplies one, and a zero inside
    // the plain text cuts it short there.
    plain = CStringA(reinterpret_cast<const char *>(bytes.data()));
    return true;
}

bool CCryptString::DecryptStoredTextA(const char *base64, CStringA &plain, const char *passPhrase) {
    plain.Empty();
    if (!m_ready)
        return false;
    if (!base64 || !*base64)
        return true;
    size_t n = 0;
    const std::vector<unsigned char> bytes = decipherBase64(base64, passPhrase, n);
    // Example: deciphered bytes 'a', 'b', 0, 0 shrink n to 2 here; a zero left before n then fails
    // the control-character test below.
    while (n > 0 && bytes[n - 1] == 0)
        --n; // zero bytes that end it are a terminator kept with the text
    if (n == 0)
        return false; // an empty text is never stored
    // Any byte below 0x20 (an inner zero included) or DEL rejects the text; bytes from 0x80 up
    // pass this test.
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] < 0x20 || bytes[i] == 0x7F)
            return false;
    // The bytes must also be well-formed UTF-8, but only when the ANSI code page resolves to
    // UTF-8; single-byte code pages accept any high byte.
    if (framework::ResolveCodePage(framework::kCodePageAnsi) == framework::kCodePageUtf8 &&
        !vorlane::isValidUtf8(bytes.data(), static_cast<uint32_t>(n), static_cast<uint32_t>(n)))
        return false;
    // The length-bounded std::string copies exactly n bytes before CStringA receives a terminated
    // C string.
    plain = CStringA(std::string(reinterpret_cast<const char *>(bytes.data()), n).c_str());
    return true;
}

bool CCryptString::DecryptBase64W(const char16_t *base64, CStringW &plain, const char16_t *passPhrase) {
    plain.Empty();
    if (!m_ready)
        return false;
    if (!base64 || !*base64)
        return true;
    // Base64 characters are ASCII, so narrowing the wide input keeps them intact for fromBase64.
    CStringA narrow{CStringW(base64)};
    std::vector<unsigned char> cipher = fromBase64(narrow.Str());
    std::vector<unsigned char> bytes = decipher(cipher.data(), static_cast<uint32_t>(cipher.size()), wideBytes(passPhrase));
    std::u16string text;
    // Rebuilds code units low byte first, the reverse of wideBytes, and stops at the first zero
    // unit, which decipher's padding always supplies.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        text += c;
    }
    plain = CStringW(std::move(text));
    return true;
}

bool CCryptString::DecryptA(const char *cipherText, char *plainBuffer, const char *passPhrase) {
    if (!m_ready || !cipherText || !plainBuffer)
        return false;
    // The length comes from strlen, so the cipher bytes are read only up to their first zero byte.
    const uint32_t n = static_cast<uint32_t>(std::strlen(cipherText));
    return DecryptBytesA(reinterpret_cast<const unsigned char *>(cipherText), n, plainBuffer, passPhrase);
}

// Capacity is checked after enciphering; when there is too little room it keeps its value and out
// is untouched. Example: a 10-byte text fails with capacity 8, and with capacity 16 it writes 10
// bytes and sets capacity to 10. A null plain writes nothing and sets capacity to 0.
bool CCryptString::EncryptBytesA(const char *plain, unsigned char *out, uint32_t &capacity, const char *passPhrase) {
    if (!m_ready || !out)
        return false;
    std::vector<unsigned char> cipher;
    encipher(narrowBytes(plain), narrowBytes(passPhrase), cipher);
    if (capacity < cipher.size())
        return false;
    std::memcpy(out, cipher.data(), cipher.size());
    capacity = static_cast<uint32_t>(cipher.size());
    return true;
}

// The cipher is twice as long as the text in code units, so a 3-unit text needs capacity 6.
bool CCryptString::EncryptBytesW(const char16_t *plain, unsigned char *out, uint32_t &capacity, const char16_t *passPhrase) {
    if (!m_ready || !out)
        return false;
    std::vector<unsigned char> cipher;
    encipher(wideBytes(plain), wideBytes(passPhrase), cipher);
    if (capacity < cipher.size())
        return false;
    std::memcpy(out, cipher.data(), cipher.size());
    capacity = static_cast<uint32_t>(cipher.size());
    return true;
}

bool CCryptString::DecryptBytesA(const unsigned char *cipher, uint32_t count, char *out, const char *passPhrase) {
    // A null cipher is accepted only with count 0, which gives an empty string.
    if (!m_ready || !out || (!cipher && count))
        return false;
    std::vector<unsigned char> bytes = decipher(cipher, count, narrowBytes(passPhrase));
    // strcpy stops at the first zero byte, which the padding after the count always supplies.
    std::strcpy(out, reinterpret_cast<const char *>(bytes.data()));
    return true;
}

bool CCryptString::DecryptBytesW(const unsigned char *cipher, uint32_t count, char16_t *out, const char16_t *passPhrase) {
    if (!m_ready || !out || (!cipher && count))
        return false;
    std::vector<unsigned char> bytes = decipher(cipher, count, wideBytes(passPhrase));
    // Each unit goes to index i/2, the zero unit included, and returning at that unit leaves the
    // rest of out unwritten.
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        out[i / 2] = c;
        if (c == 0)
            return true;
    }
    out[i / 2] = 0;
    return true;
}

// ---- CZKQMD5 ------------------------------------------------------------------------------------

CZKQMD5::CZKQMD5() : m_md5(new vorlane::_voMd5()) {}

CZKQMD5::~CZKQMD5() { delete m_md5; }

// The calls go Begin, any number of Updates, then Final; Begin resets the one context so the
// object can digest again.
void CZKQMD5::Begin() { m_md5->reset(); }

void CZKQMD5::Update(const void *data, uint32_t length) { m_md5->update(data, length); }

void CZKQMD5::Final(unsigned char digest[16]) { m_md5->finalDigest(digest); }

// ---- Base64 -------------------------------------------------------------------------------------

uint32_t Base64EncodedLength(uint32_t count, int flags) {
    // Example: 60 bytes with flags 0 make 20 groups, 80 characters plus one CRLF for the single
    // full 19-group line, 82 in all; 61 bytes add 4 padded characters, or 2 with kBase64NoPadding.
    const uint32_t groups = count / 3, rest = count % 3;
    uint32_t n = groups * 4;
    if (!(flags & kBase64NoLineBreaks))
        n += (groups / 19) * 2; // a break after every full line (the last one too, when full)
    if (rest)
        n += (flags & kBase64NoPadding) ? rest + 1 : 4;
    return n;
}

int Base64Encode(const unsigned char *data, uint32_t count, char *out, uint32_t *outLength, int flags) {
    // For null pointers it returns 0 with outLength untouched.
    if (!data || !out || !outLength)
        return 0;
    // The library writes the groups; the plug-in's own rules add a CRLF after every full line of
    // 19 groups (57 bytes) and may leave the padding off.
    constexpr uint32_t kLineBytes = 57;
    const bool lineBreaks = !(flags & kBase64NoLineBreaks);
    // Only whole 3-byte groups go through the line loop; the 1 or 2 leftover bytes are encoded
    // afterwards, after any CRLF.
    const uint32_t whole = count - count % 3, rest = count % 3;
    uint32_t o = 0;
    for (uint32_t i = 0; i < whole;) {
        // Each pass encodes at most one 57-byte line of 76 characters; a shorter last run gets no
        // line break.
        const uint32_t take = std::min(whole - i, kLineBytes);
        o += vorlane::base64EncodeGroups(data + i, take, vorlane::kBase64Alphabet, out + o);
        i += take;
        if (lineBreaks && take == kLineBytes) {
            out[o++] = '\r';
            out[o++] = '\n';
        }
    }
    if (rest) {
        // Through a local group: without padding the output has no room for the '=' signs.
        char tail[4];
        vorlane::base64EncodeGroups(data + whole, rest, vorlane::kBase64Alphabet, tail);
        // Without padding, 1 leftover byte keeps 2 characters and 2 bytes keep 3; with padding all
        // 4 are copied.
        const uint32_t n = (flags & kBase64NoPadding) ? rest + 1 : 4;
        std::memcpy(out + o, tail, n);
        o += n;
    }
    *outLength = o;
    return 1;
}

int Base64Decode(const char *text, uint32_t length, unsigned char *out, uint32_t *count) {
    if (!text || !out || !count)
        return 0;
    // The reverse table is built once, on the first call; every byte outside the alphabet maps to
    // -1 and is skipped, so '=', CR and LF all drop out.
    static signed char value[256];
    static bool ready = [] {
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        return true;
    }();
    (void)ready;
    uint32_t o = 0, bits = 0;
    int have = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int v = value[static_cast<unsigned char>(text[i])];
        if (v < 0)
            continue;
        // Four 6-bit values fill 24 bits, which go out as three bytes, high byte first.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out[o++] = static_cast<unsigned char>(bits >> 16);
            out[o++] = static_cast<unsigned char>(bits >> 8);
            out[o++] = static_cast<unsigned char>(bits);
            bits = 0;
            have = 0;
        }
    }
    // A tail of 3 values carries 18 bits, enough for two bytes, and 2 values give one byte: values
    // 16, 16 make 0x410, which shifted left by 12 is 0x410000, giving the byte 0x41. A lone
    // leftover value is dropped.
    if (have == 3) {
        bits <<= 6;
        out[o++] = static_cast<unsigned char>(bits >> 16);
        out[o++] = static_cast<unsigned char>(bits >> 8);
    } else if (have == 2) {
        bits <<= 12;
        out[o++] = static_cast<unsigned char>(bits >> 16);
    }
    *count = o;
    return 1;
}

// ---- MD5 ----------------------------------------------------------------------------------------

void MD5ToHex(const unsigned char digest[16], CStringA &hex, bool upperCase) {
    // Each byte becomes two digits, high nibble first, so the result is always 32 characters.
    const char *digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    hex.Empty();
    for (int i = 0; i < 16; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
}

// A null text digests as zero bytes, the same as an empty one; false comes only from a context
// that is not valid.
bool MD5HexOfString(const char *text, CStringA &hex) {
    hex.Empty();
    CZKQMD5 md5;
    if (!md5.IsValid())
        return false;
    unsigned char digest[16];
    md5.Begin();
    if (text)
        md5.Update(text, static_cast<uint32_t>(std::strlen(text)));
    md5.Final(digest);
    MD5ToHex(digest, hex, false);
    return !hex.IsEmpty();
}
