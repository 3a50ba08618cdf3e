// The account settings' cabinet form with its password forms, the HTML form of plain bodies,
// and the settings check before anything is sent.
#include <gtest/gtest.h>

#include "platform/posix/CodePage.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/StringCipher.h"

using MailSenderSettings = MailjobFixture;

namespace {

// Writes the sender's settings into a new cabinet and expects the write to succeed. The caller
// owns the returned cabinet and destroys it with ASCabDestroy.
ASCab written(const CMailSender &s) {
    ASCab cab = gASExtraHFT->ASCabNew();
    EXPECT_TRUE(s.WriteToCabinet(cab));
    return cab;
}

} // namespace

// A full round trip: the password's characters never appear in the serialized cabinet, both older
// password keys read empty, and each field written comes back unchanged.
TEST_F(MailSenderSettings, PasswordIsStoredEncipheredAndReadsBack) {
    CMailSender source;
    source.Host = "smtp.example";
    source.Port = 587;
    source.EmailAddress = u"billing@acme.example";
    source.Password = "s3cret pw";
    source.ConnectionType = 2;
    ASCab cab = written(source);
    const std::string text = cab->serialize();
    // Searching for part of the password shows that it is kept in some form other than its own
    // characters.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    CStringA plain, encoded;
    // Password and PasswordEncoded are the older keys. The next test shows that a reader takes
    // them when present, so a current write must leave them empty.
    CabGetStringA(plain, "Password", cab, "x");
    CabGetStringA(encoded, "PasswordEncoded", cab, "x");
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_TRUE(encoded.IsEmpty());
    CMailSender target;
    ASSERT_TRUE(target.ReadFromCabinet(cab));
    EXPECT_EQ(target.Password, CStringA("s3cret pw"));
    EXPECT_EQ(target.Port, 587);
    EXPECT_EQ(target.ConnectionType, 2);
    EXPECT_EQ(target.EmailAddress, CStringW(u"billing@acme.example"));

    // A password that deciphered under the phrase in force is not flagged.
    EXPECT_FALSE(target.PasswordUndeciphered());

    // The pass phrase is a setting: another one cannot read the stored password.
    const CStringA standard = CMailSender::GetPasswordPassPhrase();
    EXPECT_EQ(standard, CStringA("pqowmz41rtbnvx06hyeuclad"));
    CMailSender::SetPasswordPassPhrase("another phrase of this site");
    CMailSender other;
    other.ReadFromCabinet(cab);
    // This only shows that the stored form depends on the phrase. The test below shows the
    // password is then left empty and flagged.
    EXPECT_NE(other.Password, CStringA("s3cret pw"));
    CMailSender::SetPasswordPassPhrase(standard);
    gASExtraHFT->ASCabDestroy(cab);

    CMailSender empty;
    cab = written(empty);
    // An empty password writes no PasswordSafe key at all.
    EXPECT_FALSE(gASExtraHFT->ASCabKnown(cab, "PasswordSafe"));
    gASExtraHFT->ASCabDestroy(cab);
}

// Cabinets without PasswordSafe: a plain Password is taken when PasswordEncoded is absent. A
// PasswordEncoded key that is present overrides it even when its value is empty, so the second
// case reads "".
TEST_F(MailSenderSettings, OlderPasswordFormsAndTheirPrecedence) {
    struct Case {
        const char *name;
        const char *plain;
        const char *encoded;
        const char *expected;
    } cases[] = {
        {"plain only", "legacy pw", nullptr, "legacy pw"},
        {"empty encoded still wins", "legacy pw", "", ""},
    };
    for (const Case &c : cases) {
        ASCab cab = gASExtraHFT->ASCabNew();
        CabPutStringA("Password", cab, c.plain);
        // nullptr leaves the key out entirely, which differs from an empty value.
        if (c.encoded)
            CabPutStringA("PasswordEncoded", cab, c.encoded);
        CMailSender s;
        s.ReadFromCabinet(cab);
        EXPECT_EQ(s.Password, CStringA(c.expected)) << c.name;
        gASExtraHFT->ASCabDestroy(cab);
    }
}

// The older raw-cipher form: the cipher bytes kept as ANSI text. Under a Western code page the
// text holds them byte for byte; a UTF-8 process reads the characters such a file holds.
TEST_F(MailSenderSettings, OlderEncipheredPasswordReadsBack) {
    const CStringA phrase = CMailSender::GetPasswordPassPhrase();
    for (const char *password : {"legacy pw", "P@ss w0rd 2019!", "x"}) {
        CCryptString cipher;
        unsigned char bytes[64];
        // n goes in as the buffer's capacity of 64 bytes and comes back as the cipher's length.
        uint32_t n = sizeof bytes;
        ASSERT_TRUE(cipher.EncryptBytesA(password, bytes, n, phrase));
        const std::string raw(reinterpret_cast<const char *>(bytes), n);
        // A cipher holding a zero byte cannot pass through C-string text, so those passwords are
        // skipped instead of tested.
        if (raw.find('\0') != std::string::npos)
            continue; // such a value was cut short when it was stored
        for (uint32_t codePage : {1252u, 65001u}) {
            ASCab cab = gASExtraHFT->ASCabNew();
            {
                // Limits code page 1252 to this write, so the bytes are stored the way a
                // Western-code-page process would have stored them.
                platform::ScopedAnsiCodePage western(1252);
                CabPutStringA("PasswordEncoded", cab, raw.c_str());
            }
            // A plain Password beside the enciphered one shows that the enciphered key takes
            // precedence.
            CabPutStringA("Password", cab, "plain is not used");
            // The read then runs under the case's code page, 1252 or 65001.
            platform::ScopedAnsiCodePage current(codePage);
            CMailSender s;
            s.ReadFromCabinet(cab);
            EXPECT_EQ(s.Password, CStringA(password)) << "code page " << codePage;
            gASExtraHFT->ASCabDestroy(cab);
        }
    }
}

// The pass phrase is a setting: a password stored under another one is not taken for the
// password, and it is written back as it was stored, so the phrase it was stored under still
// reads it. A password entered again replaces it.
TEST_F(MailSenderSettings, APasswordStoredUnderAnotherPhraseIsKeptButNeverUsed) {
    const CStringA standard = CMailSender::GetPasswordPassPhrase();
    EXPECT_EQ(standard, CStringA("pqowmz41rtbnvx06hyeuclad"));
    CMailSender source;
    source.Username = "alice";
    source.Password = "s3cret pw";
    ASCab cab = written(source);
    CStringA stored;
    // stored keeps the PasswordSafe text as written under the standard phrase, to be fed to a
    // reader under another phrase.
    CabGetStringA(stored, "PasswordSafe", cab, "");
    gASExtraHFT->ASCabDestroy(cab);

    CMailSender::SetPasswordPassPhrase("another phrase of this site");
    CMailSender other;
    cab = gASExtraHFT->ASCabNew();
    CabPutStringA("Username", cab, "alice");
    CabPutStringA("PasswordSafe", cab, stored);
    EXPECT_TRUE(other.ReadFromCabinet(cab)); // no ASSERT: the phrase is set back below
    gASExtraHFT->ASCabDestroy(cab);
    // Under the wrong phrase the password is left empty rather than set to undeciphered bytes, and
    // the sender is flagged.
    EXPECT_TRUE(other.Password.IsEmpty());
    EXPECT_TRUE(other.PasswordUndeciphered());
    const CMailSender copy(other);
    EXPECT_TRUE(copy.PasswordUndeciphered());
    cab = written(other);
    CStringA rewritten;
    CabGetStringA(rewritten, "PasswordSafe", cab, "");
    gASExtraHFT->ASCabDestroy(cab);
    // An undeciphered password is written back as the original PasswordSafe text, not as an
    // encipherment of the empty Password.
    EXPECT_EQ(rewritten, stored);
    // Assigning a password clears the flag, so the next write enciphers it under the phrase in
    // force and it reads back under that phrase.
    other.Password = "n3w pw";
    EXPECT_FALSE(other.PasswordUndeciphered());
    cab = written(other);
    CMailSender entered;
    entered.ReadFromCabinet(cab);
    gASExtraHFT->ASCabDestroy(cab);
    EXPECT_EQ(entered.Password, CStringA("n3w pw"));
    // Restoring the phrase before the copy is written lets its unchanged stored text decipher
    // again.
    CMailSender::SetPasswordPassPhrase(standard);

    // Under the phrase it was stored under, the password written back reads as before.
    CMailSender back;
    cab = written(copy);
    back.ReadFromCabinet(cab);
    gASExtraHFT->ASCabDestroy(cab);
    EXPECT_EQ(back.Password, CStringA("s3cret pw"));
    EXPECT_FALSE(back.PasswordUndeciphered());
    // The text names the configuration and the phrase setting, so a user can either enter the
    // password again or restore the phrase.
    EXPECT_EQ(CMailSender::UndecipheredPasswordText("Invoices"),
              CStringA("The stored password of the account of configuration \"Invoices\" cannot be deciphered with "
                       "the pass phrase in force (\"PasswordPassPhrase\" at the top of the settings file): it was "
                       "stored under another one. Nothing was sent to the server; enter the password again in the "
                       "account settings, or set \"PasswordPassPhrase\" back to the phrase it was stored under."));
}

// Each case lacks the host, the address, or both (with DNSLookup on). SendSmtp must return false
// with exactly this one error.
TEST_F(MailSenderSettings, IncompleteSettingsSendNothing) {
    struct Case {
        const char *host;
        const char16_t *address;
        bool dnsLookup;
    } cases[] = {{"", u"a@acme.example", false}, {"smtp.example", u"", false}, {"", u"", true}};
    for (const Case &c : cases) {
        CMailSender s;
        s.Host = c.host;
        s.EmailAddress = c.address;
        s.DNSLookup = c.dnsLookup;
        CStringArray errors;
        CArray<CFileAttachment> none;
        EXPECT_FALSE(s.SendSmtp("x@acme.example", "", "", CStringW(u"S"), CStringW(u"B"), none, errors));
        ASSERT_EQ(errors.GetSize(), 1);
        EXPECT_EQ(errors[0], CStringA("Email settings are not properly configured."));
    }
}

// Plain text is escaped and each space becomes &nbsp; (a tab becomes three), and \n becomes <br />
// with a preceding \r kept. A leading tolvane- keyword changes this and stays in the output:
// nobreaks keeps newlines, nowhitespace keeps spaces and tabs, and html drops the html/body
// wrapper.
TEST(TextToHtml, DocumentTextNeverBecomesMarkup) {
    struct Case {
        const char16_t *body;
        const char16_t *html;
    } cases[] = {
        {u"Total: 5 < 7 & 9 > 2", u"<html><body>Total:&nbsp;5&nbsp;&lt;&nbsp;7&nbsp;&amp;&nbsp;9&nbsp;&gt;&nbsp;2</body></html>"},
        {u"<script>x</script>", u"<html><body>&lt;script&gt;x&lt;/script&gt;</body></html>"},
        {u"a\tb\nc\r\n", u"<html><body>a&nbsp;&nbsp;&nbsp;b<br />c\r<br /></body></html>"},
        {u"tolvane-nobreaks a\nb", u"<html><body>tolvane-nobreaks&nbsp;a\nb</body></html>"},
        {u"tolvane-nowhitespace a\tb", u"<html><body>tolvane-nowhitespace a\tb</body></html>"},
        {u"tolvane-html x", u"tolvane-html&nbsp;x"},
        {u"", u"<html><body></body></html>"},
    };
    for (const Case &c : cases) {
        // The result starts non-empty, showing that the call replaces its content: empty input
        // yields only the wrapper.
        CStringW result(u"old");
        ConvertTextToHtml(CStringW(c.body), result);
        EXPECT_EQ(result, CStringW(c.html)) << CStringA(CStringW(c.body)).GetString();
    }
}
