/*
 * Drives VoEmail through its public calls, while the helpers reach the underlying ClsEmail through
 * getEmail() to read headers and MIME text without touching the success flag. The tests check how
 * the flag behaves across forward, set-success and setter calls. They also check the error texts
 * left in lastErrorText, and that invalid names or addresses leave the message unchanged rather
 * than adding anything to it.
 */
#include <gtest/gtest.h>

#include "lib/mime/ClsEmail.h"
#include "lib/mime/VoEmail.h"
#include "testsupport/TempFiles.h"

#include <string>

using namespace vorlane;

namespace {

std::string field(VoEmail &e, const char *name)
{
    StringBuffer v;
    return e.getEmail()->getHeaderField(name, v) ? v.getString() : "<none>";
}

std::string mime(VoEmail &e)
{
    XString x;
    e.getEmail()->getMimeText(x);
    return x.getUtf8();
}

} // namespace

TEST(VoEmailRecipients, NamesAndFailures)
{
    VoEmail e;
    e.put_Utf8(true);
    EXPECT_TRUE(e.AddTo("a@x.org", "a@x.org"));
    EXPECT_EQ(field(e, "To"), "a@x.org");
    LogNull log;
    XString n, a;
    n.setFromUtf8("b@x.org");
    a.setFromUtf8("b@x.org");
    EXPECT_TRUE(e.AddBcc("b@x.org", "b@x.org"));
    StringBuffer rendered;
    e.getEmail()->getEmailImpl()->getRecipientFull(kRecipientBcc, 0, rendered, log);
    EXPECT_STREQ(rendered.getString(), "\"b@x.org\" <b@x.org>");

    // An address of only spaces is refused and the error text names the missing address.
    EXPECT_FALSE(e.AddCC("Nobody", "   "));
    EXPECT_FALSE(e.get_LastMethodSuccess());
    EXPECT_NE(std::string(e.lastErrorText()).find("No Email Address was provided"), std::string::npos);
    e.put_Subject("still false");
    EXPECT_FALSE(e.get_LastMethodSuccess());
    // The empty name does not turn the flag back to false here, because forwardSetSuccess set it
    // true first.
    e.AddHeaderField("", "");
    EXPECT_TRUE(e.get_LastMethodSuccess());

    XString list;
    list.setFromUtf8("one@x.org; two@x.org;three@x.org");
    // Three addresses separated by ";" with and without a space, plus the earlier To, give 4 To
    // recipients.
    EXPECT_TRUE(e.getEmail()->AddMultipleTo(list));
    EXPECT_EQ(e.getEmail()->getEmailImpl()->numRecipients(kRecipientTo), 4);
    list.setFromUtf8("  ");
    EXPECT_FALSE(e.getEmail()->AddMultipleTo(list));
}

TEST(VoEmailBodies, TypeFromTextAndMicalg)
{
    VoEmail e;
    e.put_Utf8(true);
    // HTML text in the body makes the type text/html, and the later plain text does not switch it
    // back.
    e.put_Body("<HTML><BODY>hi</BODY></HTML>");
    StringBuffer ct;
    e.getEmail()->getEmailImpl()->getContentTypeSb(ct);
    EXPECT_STREQ(ct.getString(), "text/html");
    e.put_Body("now plain?");
    e.getEmail()->getEmailImpl()->getContentTypeSb(ct);
    EXPECT_STREQ(ct.getString(), "text/html");

    VoEmail m;
    m.put_Utf8(true);
    LogNull log;
    // A micalg set before put_Body is kept after the body changes.
    m.getEmail()->getEmailImpl()->setMicalg("sha-256", log);
    m.put_Body("text");
    StringBuffer micalg;
    m.getEmail()->getEmailImpl()->getMicalg(micalg);
    EXPECT_STREQ(micalg.getString(), "sha-256");
}

TEST(VoEmailFiles, SaveAndAttach)
{
    testsupport::TempDir dir("vo_email");
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Sender <s@x.org>");
    e.AddHeaderField("X-Unsent", "1");
    // A whitespace-only path counts as a missing filename.
    EXPECT_FALSE(e.SaveEml("  "));
    EXPECT_NE(std::string(e.lastErrorText()).find("The filename parameter is missing"), std::string::npos);
    EXPECT_EQ(e.AddFileAttachmentStr((dir.path() + "/missing.pdf").c_str()), nullptr);
    EXPECT_FALSE(e.get_LastMethodSuccess());
    EXPECT_NE(std::string(e.lastErrorText()).find("file does not exist"), std::string::npos);
    // A failed attachment leaves the message as it was.
    StringBuffer type;
    e.getEmail()->getEmailImpl()->getContentTypeSb(type);
    EXPECT_STREQ(type.getString(), "text/plain");
    EXPECT_FALSE(e.SaveEml((dir.path() + "/no/such/folder/x.eml").c_str()));
    EXPECT_NE(std::string(e.lastErrorText()).find("Failed to create EML file."), std::string::npos);

    const std::string pdf = dir.path() + "/Report.PDF";
    testsupport::writeFile(pdf, std::string("%PDF"));
    const char *ct = e.AddFileAttachmentStr(pdf.c_str());
    ASSERT_NE(ct, nullptr);
    // The type comes from the extension regardless of case; "README" with no extension gets
    // application/octet-stream below.
    EXPECT_STREQ(ct, "application/pdf");
    const std::string noExt = dir.path() + "/README";
    testsupport::writeFile(noExt, std::string("x"));
    EXPECT_STREQ(e.AddFileAttachmentStr(noExt.c_str()), "application/octet-stream");

    const std::string path = dir.path() + "/out.eml";
    ASSERT_TRUE(e.SaveEml(path.c_str()));
    const std::string saved = testsupport::readFile(path);
    EXPECT_NE(saved.find("X-Unsent: 1\r\n"), std::string::npos);
    // The saved file has no "VOX-" headers, yet after the save X-Unsent is gone from the message
    // and VOX-Bounce-Address holds the From address.
    EXPECT_EQ(saved.find("VOX-"), std::string::npos);
    EXPECT_EQ(field(e, "X-Unsent"), "<none>");
    EXPECT_EQ(field(e, "VOX-Bounce-Address"), "s@x.org");
}

// A message rendered into memory (block taken once, bodies encoded in place) is byte for byte
// the file the streaming writer saves: a text body that goes out quoted-printable, an
// attachment past the large-block size whose last line is short, and one that fills its last
// line exactly.
TEST(VoEmailFiles, RenderedInMemoryMatchesSavedFile)
{
    testsupport::TempDir dir("vo_email_large");
    // 4 MiB plus 1000 bytes of generator output, each byte taken from the top 8 bits of the state.
    std::string large(4u * 1024 * 1024 + 1000, '\0');
    uint32_t x = 12345;
    for (char &c : large) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string largePath = dir.path() + "/Archive.pdf";
    const std::string exactPath = dir.path() + "/Exact.bin";
    ASSERT_TRUE(testsupport::writeFile(largePath, large));
    // 57 * 3 = 171 bytes. 57 bytes encode to one 76-character base64 line, so this attachment ends
    // on a full line.
    ASSERT_TRUE(testsupport::writeFile(exactPath, large.substr(0, 57 * 3)));
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Billing Office <billing@example.com>");
    e.AddTo("Customer", "customer@example.com");
    e.put_Subject("Annual archive");
    // The non-ASCII letters and the "=" make the body go out quoted-printable, which the check
    // below expects.
    e.put_Body("The archive is attached. Gr\xC3\xBC\xC3\x9F\xC3\xA9 = all.\r\n");
    ASSERT_NE(e.AddFileAttachmentStr(largePath.c_str()), nullptr);
    ASSERT_NE(e.AddFileAttachmentStr(exactPath.c_str()), nullptr);

    StringBuffer inMemory;
    LogNull log;
    ASSERT_TRUE(e.getEmail()->renderMime(inMemory, nullptr, log));
    const std::string path = dir.path() + "/out.eml";
    ASSERT_TRUE(e.SaveEml(path.c_str()));
    const std::string saved = testsupport::readFile(path);
    // Base64 grows data by 4/3, so a saved file at or below that size could not hold the large
    // attachment.
    ASSERT_GT(saved.size(), large.size() * 4 / 3);
    EXPECT_NE(saved.find("quoted-printable"), std::string::npos);
    EXPECT_TRUE(std::string(inMemory.getString(), inMemory.getSize()) == saved)
        << "in memory " << inMemory.getSize() << " bytes, saved " << saved.size();
}

TEST(VoEmailSmime, DefaultSigningHash)
{
    VoEmail e;
    XString name;
    e.getEmail()->getSigningHashAlg(name);
    EXPECT_STREQ(name.getUtf8(), "sha256");
    // The setting that asks for SHA-1 still works.
    ClsEmail::SmimeSettings settings = e.getEmail()->getSmimeSettings();
    // The value 1 selects SHA-1, reported as "sha1"; the default reported above is "sha256".
    settings.signingHashAlg = 1;
    e.getEmail()->setSmimeSettings(settings);
    e.getEmail()->getSigningHashAlg(name);
    EXPECT_STREQ(name.getUtf8(), "sha1");
}

TEST(VoEmailOptions, NoFormatFlowedIsCaseSensitive)
{
    VoEmail e;
    e.put_Utf8(true);
    e.put_Body("text");
    // The lowercase option has no effect; only "NO_FORMAT_FLOWED" drops format=flowed. Clearing it
    // and setting the body again brings format=flowed back.
    e.put_UncommonOptions("no_format_flowed");
    EXPECT_NE(mime(e).find("format=flowed"), std::string::npos);
    e.put_UncommonOptions("NO_FORMAT_FLOWED");
    EXPECT_EQ(mime(e).find("format=flowed"), std::string::npos);
    e.put_UncommonOptions("");
    e.put_Body("again");
    EXPECT_NE(mime(e).find("format=flowed"), std::string::npos);
}

TEST(VoEmailFrom, CommaNamesAreQuoted)
{
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Smith, John <john@x.org>");
    // A comma in the display name gets quoted. An encoded-word name is kept as given, and
    // getFromName decodes it to "Müller, Hans".
    EXPECT_EQ(field(e, "From"), "\"Smith, John\" <john@x.org>");
    e.put_From("=?utf-8?Q?M=C3=BCller=2C_Hans?= <h@x.de>");
    EXPECT_EQ(field(e, "From"), "=?utf-8?Q?M=C3=BCller=2C_Hans?= <h@x.de>");
    StringBuffer name;
    e.getEmail()->getFromName(name);
    EXPECT_STREQ(name.getString(), "Müller, Hans");
}

TEST(VoEmailHeaderFields, NamesMustBeFieldNames)
{
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("s@x.org");
    e.AddHeaderField("X-Ok", "1");
    EXPECT_EQ(field(e, "X-Ok"), "1");
    // Refused names hold CR LF, a bare LF, a space, a trailing space, a colon, a control byte or a
    // non-ASCII letter, or start with a tab.
    const char *refused[] = {"X-Bad\r\nBcc: evil@x.org", "X-Bad\nBcc", "X Bad", "X-Bad ", "Bcc:", "X-\x01", "X-\xC3\xA4",
                             "\tX-Tab"};
    for (const char *name : refused) {
        XString n, v;
        n.setFromUtf8(name);
        v.setFromUtf8("evil@x.org");
        EXPECT_FALSE(e.getEmail()->AddHeaderField(n, v)) << name;
        EXPECT_NE(std::string(e.lastErrorText()).find("Not a valid header field name."), std::string::npos);
        // Its result is not checked; the test relies on "evil" never reaching the rendered MIME.
        e.AddAttachmentHeader(0, name, "evil@x.org");
    }
    const std::string text = mime(e);
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    EXPECT_NE(text.find("X-Ok: 1\r\n"), std::string::npos);
}

TEST(VoEmailRecipients, LineBreaksInAddressesAreRefused)
{
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Sender <s@x.org>");
    e.put_ReplyTo("r@x.org");
    ASSERT_TRUE(e.AddTo("Anna", "anna@x.org"));
    // A line break in the address or the name is refused. The setters below with line breaks are
    // dropped, so From, Reply-To and To keep their earlier values.
    EXPECT_FALSE(e.AddTo("", "b@x.org\r\nBcc: evil@x.org"));
    EXPECT_NE(std::string(e.lastErrorText()).find("An address cannot hold a line break."), std::string::npos);
    EXPECT_FALSE(e.AddTo("Name\nBcc: evil@x.org", "b@x.org"));
    EXPECT_FALSE(e.AddCC("", "c@x.org\revil@x.org"));
    EXPECT_FALSE(e.AddBcc("", "d@x.org\nevil@x.org"));
    e.put_From("other@x.org\r\nBcc: evil@x.org");
    e.put_FromAddress("other@x.org\nevil@x.org");
    e.put_ReplyTo("other@x.org\r\nevil@x.org");
    XString list, name, value;
    list.setFromUtf8("e@x.org,\r\nevil@x.org");
    EXPECT_FALSE(e.getEmail()->AddMultipleTo(list));
    name.setFromUtf8("Cc");
    value.setFromUtf8("f@x.org\r\nevil@x.org");
    EXPECT_FALSE(e.getEmail()->AddHeaderField(name, value));

    EXPECT_EQ(field(e, "From"), "Sender <s@x.org>");
    EXPECT_EQ(field(e, "Reply-To"), "r@x.org");
    EXPECT_EQ(field(e, "To"), "Anna <anna@x.org>");
    EXPECT_EQ(field(e, "Cc"), "<none>");
    EXPECT_EQ(e.getEmail()->getEmailImpl()->numRecipients(kRecipientBcc), 0);
    EXPECT_EQ(mime(e).find("evil"), std::string::npos);
}

TEST(VoEmailRecipients, OneAddressCallAddsOneRecipient)
{
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Sender <s@x.org>");
    // A comma, a semicolon, a space or two bracketed addresses each count as more than one
    // address.
    for (const char *several : {"a@x.org, evil@y.org", "a@x.org; evil@y.org", "a@x.org evil@y.org", "<a@x.org>,<evil@y.org>"}) {
        SCOPED_TRACE(several);
        EXPECT_FALSE(e.AddTo("", several));
        EXPECT_NE(std::string(e.lastErrorText()).find("An address cannot hold more than one address."), std::string::npos);
        EXPECT_FALSE(e.AddCC("Ann", several));
        EXPECT_FALSE(e.AddBcc("", several));
    }
    EXPECT_TRUE(e.AddTo("Smith, Ann", "ann@x.org"));
    EXPECT_TRUE(e.AddCC("", "Bob <bob@x.org>"));
    EXPECT_EQ(e.getEmail()->getEmailImpl()->numRecipients(kRecipientTo), 1);
    EXPECT_EQ(e.getEmail()->getEmailImpl()->numRecipients(kRecipientCc), 1);
    EXPECT_EQ(e.getEmail()->getEmailImpl()->numRecipients(kRecipientBcc), 0);
    EXPECT_EQ(mime(e).find("evil"), std::string::npos);
}
