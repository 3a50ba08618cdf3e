/*
 * Tests the shell's Base64 codec, MD5 helpers, passphrase string cipher and file digests against
 * fixed answers and round trips. The two helpers below wrap Base64EncodedLength, Base64Encode and
 * Base64Decode, so each encode also checks that the predicted length matches what was written.
 * Stored-text tests build ciphertext from arbitrary bytes with storedFormOf. They then check which
 * decrypted bytes DecryptStoredTextA accepts under a scoped ANSI code page. The digest test works
 * in a TempFolder and checks both the returned digest and the side file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/CodePage.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringCipher.h"
#include "plugin/shell/tests/TempFolder.h"

namespace {

// The buffer is sized by Base64EncodedLength with the same flags, and the EXPECT proves the
// prediction equals the count Base64Encode reports, so the string carries no unused trailing
// zeros.
std::string encode(const std::string &bytes, int flags) {
    std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), flags), '\0');
    uint32_t n = 0;
    Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<uint32_t>(bytes.size()), out.data(), &n, flags);
    EXPECT_EQ(n, out.size());
    return out;
}

// Four times the input plus four is far above the three bytes that four characters yield, so any
// input fits; only the n reported bytes are kept, and the decoder must return 1.
std::string decode(const std::string &text) {
    std::vector<unsigned char> out(text.size() * 4 + 4);
    uint32_t n = 0;
    EXPECT_EQ(Base64Decode(text.data(), static_cast<uint32_t>(text.size()), out.data(), &n), 1);
    return std::string(out.begin(), out.begin() + n);
}

} // namespace

// Each pair is checked both ways; padding follows the input length modulo 3: one leftover byte
// gives two '=' ("f" to "Zg=="), two give one, none gives none.
TEST(Base64Test, Rfc4648Vectors) {
    const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        EXPECT_EQ(encode(v[0], 0), v[1]);
        EXPECT_EQ(decode(v[1]), v[0]);
    }
    // kBase64NoPadding drops the trailing '=' signs, leaving only the two data characters.
    EXPECT_EQ(encode("f", kBase64NoPadding), "Zg");
}

TEST(Base64Test, LineBreaks) {
    // 56 bytes also fill 76 characters (18 full groups and one padded) yet get no break, while 57
    // bytes are 19 full groups and a CR LF follows them, giving 78.
    std::string b56(56, 'a'), b57(57, 'b'), b58(58, 'c');
    EXPECT_EQ(encode(b56, 0).find('\r'), std::string::npos);
    std::string e57 = encode(b57, 0);
    EXPECT_EQ(e57.size(), 78u);
    EXPECT_EQ(e57.substr(76), "\r\n");
    std::string e58 = encode(b58, 0);
    EXPECT_EQ(e58.substr(76, 2), "\r\n");
    // The 58th byte starts a second line as one padded group of four characters.
    EXPECT_EQ(e58.substr(78), "Yw==");
    std::string flat = encode(b58, kBase64NoPadding | kBase64NoLineBreaks);
    EXPECT_EQ(flat.find_first_of("\r\n="), std::string::npos);
    EXPECT_EQ(decode(flat), b58);
    EXPECT_EQ(decode(e58), b58);
    EXPECT_EQ(decode("Zm9v\r\nYg"), "foob"); // breaks and missing padding are skipped
    EXPECT_EQ(decode("Z"), "");              // a lone character gives no byte
    uint32_t n;
    // With no input, both primitives return 0, so empty input counts as failure at this level.
    EXPECT_EQ(Base64Encode(nullptr, 0, nullptr, &n, 0), 0);
    EXPECT_EQ(Base64Decode(nullptr, 0, nullptr, &n), 0);
}

TEST(Md5Test, TextsAndHex) {
    CStringA hex;
    EXPECT_TRUE(MD5HexOfString("", hex));
    EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(MD5HexOfString("The quick brown fox jumps over the lazy dog", hex));
    EXPECT_STREQ(hex, "9e107d9d372bb6826bd81d3542a419d6");
    unsigned char d[16] = {0xAB, 0x01};
    // The third argument true gives uppercase digits; the 14 unset bytes show as "00" pairs, two
    // digits per byte, 32 in all.
    MD5ToHex(d, hex, true);
    EXPECT_STREQ(hex, "AB010000000000000000000000000000");
}

TEST(StringCipherTest, KnownAnswersAndRoundTrips) {
    CCryptString c;
    ASSERT_TRUE(c.IsReady());
    CStringA a;
    // RC4 keyed with MD5("secret").
    EXPECT_TRUE(c.EncryptToBase64A("Hello", a, "secret"));
    EXPECT_STREQ(a, "3nmUs9Q=");
    CStringW w;
    EXPECT_TRUE(c.EncryptToBase64W(u"Hello", w, u"secret"));
    EXPECT_EQ(w, u"QT5xexw7s9Fvaw=="); // two bytes per character, and a different key
    CStringA plain;
    EXPECT_TRUE(c.DecryptBase64A("3nmUs9Q=", plain, "secret"));
    EXPECT_STREQ(plain, "Hello");
    CStringW wplain;
    EXPECT_TRUE(c.DecryptBase64W(u"QT5xexw7s9Fvaw==", wplain, u"secret"));
    EXPECT_EQ(wplain, u"Hello");

    // Covers an accented letter, a CJK character and a character needing a surrogate pair, under a
    // pass phrase with a non-ASCII letter.
    CStringW text(u"p\u00e4ss \u4e2d \U0001F600");
    EXPECT_TRUE(c.EncryptToBase64W(text, w, u"k\u00e9y"));
    EXPECT_TRUE(c.DecryptBase64W(w, wplain, u"k\u00e9y"));
    EXPECT_EQ(wplain, text);
    // 200 cipher bytes need far more than 76 Base64 characters, so the stored text has a line
    // break that decryption must skip.
    std::string longText(200, 'z');
    EXPECT_TRUE(c.EncryptToBase64A(longText.c_str(), a, "pp"));
    EXPECT_NE(a.Find("\r\n"), -1); // stored in lines of 76 characters
    EXPECT_TRUE(c.DecryptBase64A(a, plain, "pp"));
    EXPECT_EQ(plain.Str(), longText);
}

TEST(StringCipherTest, EmptyTextsAndWrongPassPhrases) {
    CCryptString c;
    CStringA a("junk");
    // An empty text returns true and clears the output rather than leaving "junk".
    EXPECT_TRUE(c.EncryptToBase64A("", a, "x"));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(c.DecryptBase64A("", a, "x"));
    EXPECT_TRUE(a.IsEmpty());
    CStringA enc, dec;
    c.EncryptToBase64A("Hello", enc, "right");
    // This entry point cannot tell a wrong phrase from a right one; only DecryptStoredTextA
    // refuses output.
    EXPECT_TRUE(c.DecryptBase64A(enc, dec, "wrong")); // no failure, other bytes
    EXPECT_STRNE(dec, "Hello");
}

namespace {

// The stored form of bytes that the cipher's own entry points cannot take (a zero byte inside):
// RC4 adds the same key stream to every text of a length, so the stream of a stand-in gives it.
CStringA storedFormOf(const std::string &bytes, const char *passPhrase) {
    const std::string standIn(bytes.size(), 'a');
    CCryptString c;
    std::vector<unsigned char> cipher(bytes.size());
    uint32_t n = static_cast<uint32_t>(cipher.size());
    // n is the capacity going in and the byte count coming out.
    EXPECT_TRUE(c.EncryptBytesA(standIn.c_str(), cipher.data(), n, passPhrase));
    for (size_t i = 0; i < bytes.size(); ++i)
        cipher[i] ^= static_cast<unsigned char>(standIn[i] ^ bytes[i]);
    // Default flags, with padding and line breaks, the same form EncryptToBase64A stores.
    std::string text(Base64EncodedLength(n, 0), '\0');
    uint32_t written = 0;
    Base64Encode(cipher.data(), n, text.data(), &written, 0);
    return CStringA(text.c_str());
}

} // namespace

TEST(StringCipherTest, AStoredTextThatCannotBeTheTextIsRefused) {
    const struct {
        std::string bytes;
        uint32_t codePage;
        bool taken;
    } cases[] = {
        {"s3cret pw", 65001, true},
        {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac", 65001, true}, // UTF-8 letters and the euro sign
        {"x", 65001, true},
        {std::string("pw\0\0", 4), 65001, true}, // a terminator kept with it
        {std::string("pw\0rest", 7), 65001, false},
        {"tab\there", 65001, false},
        {"del\x7f", 65001, false},
        {"\xe4pfel", 65001, false},               // a Western byte is not UTF-8...
        {"\xe4pfel", 1252, true},                 // ...but is a letter where narrow text is Western
        {std::string("\0", 1), 65001, false},      // an empty text is never stored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes + " in code page " + std::to_string(c.codePage));
        // The code page is set per case because whether byte 0xE4 is a letter depends on it.
        platform::ScopedAnsiCodePage codePage(c.codePage);
        CCryptString cipher;
        CStringA plain("junk");
        // Trailing zeros are accepted and cut off ("pw\0\0" gives "pw"); a zero followed by more
        // bytes, a tab or DEL is refused and empties the output.
        EXPECT_EQ(cipher.DecryptStoredTextA(storedFormOf(c.bytes, "right"), plain, "right"), c.taken);
        EXPECT_EQ(plain.Str(), c.taken ? std::string(c.bytes.c_str()) : std::string());
    }
    // Stored under another phrase, what comes out is not taken for the text.
    CCryptString cipher;
    CStringA stored, plain;
    ASSERT_TRUE(cipher.EncryptToBase64A("s3cret pw", stored, "the phrase it was stored under"));
    // Bytes decrypted under the wrong phrase fail the text check, so the call returns false and
    // leaves the output empty.
    EXPECT_FALSE(cipher.DecryptStoredTextA(stored, plain, "pqowmz41rtbnvx06hyeuclad"));
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_TRUE(cipher.DecryptStoredTextA(stored, plain, "the phrase it was stored under"));
    EXPECT_EQ(plain, CStringA("s3cret pw"));
    EXPECT_TRUE(cipher.DecryptStoredTextA("", plain, "x")); // nothing stored: an empty text
    EXPECT_TRUE(plain.IsEmpty());
}

TEST(StringCipherTest, BytePrimitivesAndTheOlderForm) {
    CCryptString c;
    unsigned char buf[16];
    uint32_t cap = 4;
    // A capacity of 4 is below the 5 bytes of "Hello", so the call fails.
    EXPECT_FALSE(c.EncryptBytesA("Hello", buf, cap, "secret"));
    cap = sizeof buf;
    ASSERT_TRUE(c.EncryptBytesA("Hello", buf, cap, "secret"));
    // On success cap is rewritten to the byte count; the cipher keeps length, so 5.
    EXPECT_EQ(cap, 5u);
    char out[2 * 5 + 2];
    EXPECT_TRUE(c.DecryptBytesA(buf, cap, out, "secret"));
    EXPECT_STREQ(out, "Hello");
    std::string raw(reinterpret_cast<char *>(buf), cap);
    char old[2 * 5 + 2];
    // DecryptA takes the cipher bytes as a zero-terminated string, so it sees them only up to the
    // first zero byte.
    EXPECT_TRUE(c.DecryptA(raw.c_str(), old, "secret"));
    EXPECT_STREQ(old, "Hello");
    cap = sizeof buf;
    ASSERT_TRUE(c.EncryptBytesW(u"Hi", buf, cap, u"k"));
    // Two wide characters of two bytes each make 4.
    EXPECT_EQ(cap, 4u);
    char16_t wout[2 * 4 + 2];
    EXPECT_TRUE(c.DecryptBytesW(buf, cap, wout, u"k"));
    EXPECT_EQ(std::u16string(wout), u"Hi");
}

TEST(FileDigestTest, DigestsAndDigestFiles) {
    TempFolder t;
    t.write("doc.pdf", "The quick brown fox jumps over the lazy dog");
    CStringA digest;
    uint64_t size = 0;
    // With true, the digest is also written beside the file as doc.md5, and the size goes to the
    // last argument.
    ASSERT_TRUE(FileMD5W(t.win() + u"doc.pdf", digest, true, &size));
    EXPECT_STREQ(digest, "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(size, 43u);
    EXPECT_EQ(t.read("doc.md5"), "9e107d9d372bb6826bd81d3542a419d6");
    t.write("empty.pdf", "");
    CStringA kept("previous");
    // An empty file returns true but leaves the digest argument as it was and writes no .md5 file.
    EXPECT_TRUE(FileMD5A(t.winA() + "empty.pdf", kept, true, &size));
    EXPECT_STREQ(kept, "previous");
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(PathExistsW(t.win() + u"empty.md5"));
    EXPECT_FALSE(FileMD5W(t.win() + u"missing.pdf", digest, false));
}
