// Renders the messages the plug-in builds and has python3's email package read them back: the
// default policy must find no defect and the same recipients, subject, bodies and attachment
// bytes; a second reader takes the same message through an mbox file with the strict policy.
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/VoEmail.h"
#include "platform/posix/CodePage.h"
#include "testsupport/JsonText.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::TempDir;
using vorlane::testsupport::jsonString;

namespace {

// VO_SOURCE_DIR locates the source tree; the script takes a message path, an expectation JSON path
// and an optional --strict-mbox flag.
const std::string kChecker = std::string(VO_SOURCE_DIR) + "/lib/mime/tests/data/check_message.py";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One expected attachment: the file name the reader must report, the path whose bytes the decoded
// part must equal, and its content type.
struct Attachment {
    std::string fileName;
    std::string source; // path of the original bytes
    std::string contentType;
};

// What a message must carry, and the files it is built from.
struct Expected {
    // Recipients are (display name, address) pairs, with an empty name where only an address was
    // given.
    Pairs to, cc;
    std::pair<std::string, std::string> from;
    std::string subject;
    // These flags decide whether a plain or html key is written at all, so an absent body differs
    // from an empty one.
    bool hasPlain = false, hasHtml = false;
    std::string plain, html;
    std::vector<Attachment> attachments;

    std::string json() const
    {
        auto pairs = [](const Pairs &p) {
            std::string s = "[";
            // The separator is added before every element except the first, so no trailing comma
            // appears.
            for (size_t i = 0; i < p.size(); ++i)
                s += (i ? "," : "") + std::string("[") + jsonString(p[i].first) + "," + jsonString(p[i].second) + "]";
            return s + "]";
        };
        std::string s = "{\"to\":" + pairs(to) + ",\"cc\":" + pairs(cc) + ",\"subject\":" + jsonString(subject);
        // from is written only when an address is set; its name may be empty, as in html_only.
        if (!from.second.empty())
            s += ",\"from\":[" + jsonString(from.first) + "," + jsonString(from.second) + "]";
        if (hasPlain)
            s += ",\"plain\":" + jsonString(plain);
        if (hasHtml)
            s += ",\"html\":" + jsonString(html);
        // attachments is always present, as [] when there are none; each entry is a [name, source
        // path, type] triple.
        s += ",\"attachments\":[";
        for (size_t i = 0; i < attachments.size(); ++i)
            s += (i ? "," : "") + std::string("[") + jsonString(attachments[i].fileName) + "," +
                 jsonString(attachments[i].source) + "," + jsonString(attachments[i].contentType) + "]";
        return s + "]}";
    }
};

// Builds one message on the e-mail object and fills in what it must carry.
struct Case {
    const char *name;
    // The build function sets up the message and records what the reader must find, writing any
    // files it needs into the given directory.
    std::function<void(VoEmail &, Expected &, const std::string &dir)> build;
};

// A fixed seed gives the same pseudo-random bytes on every run; each byte is the low eight bits of
// one draw. The return value of writeFile is not checked.
std::string randomBytesFile(const std::string &dir, const std::string &name, size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    const std::string path = dir + "/" + name;
    testsupport::writeFile(path, bytes);
    return path;
}

// fromText is the raw header text, and name and addr are what the reader must parse from it, so
// cases with quoting or commas can state their expected result separately.
void sender(VoEmail &e, Expected &x, const char *fromText, const char *name, const char *addr)
{
    e.put_From(fromText);
    x.from = {name, addr};
}

void addTo(VoEmail &e, Expected &x, const char *name, const char *addr)
{
    ASSERT_TRUE(e.AddTo(name, addr)) << e.lastErrorText();
    x.to.emplace_back(name, addr);
}

void subject(VoEmail &e, Expected &x, const char *text)
{
    e.put_Subject(text);
    x.subject = text;
}

void plainBody(VoEmail &e, Expected &x, const char *text)
{
    e.put_Body(text);
    x.hasPlain = true;
    x.plain = text;
}

void attachFile(VoEmail &e, Expected &x, const std::string &path, const std::string &fileName,
                const std::string &contentType)
{
    VoString ct;
    ASSERT_TRUE(e.AddFileAttachment(path.c_str(), ct)) << e.lastErrorText();
    // The content type chosen for the file must equal the one the case expects.
    EXPECT_STREQ(ct.getUtf8(), contentType.c_str());
    x.attachments.push_back({fileName, path, contentType});
}

// Small PDF files under the given names, each attached by path.
void attachPdfsNamed(VoEmail &e, Expected &x, const std::string &dir, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const std::string path = dir + "/" + name;
        // Each file's text ends with its own name, so no two attachments have the same bytes.
        testsupport::writeFile(path, std::string("%PDF-1.4 ") + name);
        attachFile(e, x, path, name, "application/pdf");
    }
}

// The Email2 under the wrapper, used by cases that change the part structure directly.
Email2 &root(VoEmail &e) { return *e.getEmail()->getEmailImpl(); }

const Case kCases[] = {
    {"plain_ascii",
     [](VoEmail &e, Expected &x, const std::string &) {
         sender(e, x, "Billing Office <billing@example.com>", "Billing Office", "billing@example.com");
         addTo(e, x, "Anna Smith", "anna@example.com");
         subject(e, x, "Invoice 42");
         plainBody(e, x, "Hello Anna,\r\nplease find the invoice attached.\r\n\r\nRegards\r\n");
     }},
    {"html_only",
     [](VoEmail &e, Expected &x, const std::string &) {
         // A bare address with no display name, so the expected name is empty.
         sender(e, x, "billing@example.com", "", "billing@example.com");
         addTo(e, x, "", "anna@example.com");
         subject(e, x, "Your statement");
         e.SetHtmlBody("<html><body><p>Hello <b>Anna</b>, see below.</p></body></html>");
         x.hasHtml = true;
         // The expectation holds only the fragment inside body, not the whole document passed to
         // SetHtmlBody.
         x.html = "<p>Hello <b>Anna</b>, see below.</p>";
     }},
    {"alternatives_with_pdf_by_path",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         sender(e, x, "\"Smith, John\" <john@example.com>", "Smith, John", "john@example.com");
         addTo(e, x, "Anna Smith", "anna@example.com");
         ASSERT_TRUE(e.AddCC("Bob (Accounts)", "bob@example.net"));
         x.cc.emplace_back("Bob (Accounts)", "bob@example.net");
         // Bcc, Reply-To and X-Unsent are set but have no field in Expected, so the checker is not
         // given them.
         ASSERT_TRUE(e.AddBcc("Hidden Person", "hidden@example.net"));
         e.put_ReplyTo("replies@example.com");
         subject(e, x, "Documents: contract; signed copy");
         plainBody(e, x, "Plain version.\r\nSecond line.");
         ASSERT_TRUE(e.AddHtmlAlternativeBody("<html><body><h1>HTML version</h1></body></html>"));
         x.hasHtml = true;
         x.html = "<h1>HTML version</h1>";
         // 30000 pseudo-random bytes from seed 1, named and typed as a PDF.
         attachFile(e, x, randomBytesFile(dir, "contract.pdf", 30000, 1), "contract.pdf", "application/pdf");
         e.AddHeaderField("X-Unsent", "1");
     }},
    {"related_images_and_attachment",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         sender(e, x, "News <news@example.com>", "News", "news@example.com");
         addTo(e, x, "Reader", "reader@example.org");
         subject(e, x, "Newsletter");
         e.SetHtmlBody("<html><body><img src=\"cid:logo@example.com\"><p>News</p></body></html>");
         x.hasHtml = true;
         x.html = "<img src=\"cid:logo@example.com\"><p>News</p>";
         LogNull log;
         Email2 &r = root(e);
         // The root becomes multipart/related before the inline images are inserted beside the
         // HTML that refers to them by cid.
         r.convertToMultipartX("multipart/related", log);
         for (const char *name : {"logo.png", "banner.gif"}) {
             // The seed is the first character of the name, so logo.png and banner.gif get
             // different contents.
             const std::string path = randomBytesFile(dir, name, 5000, name[0]);
             DataBuffer bytes;
             ASSERT_TRUE(bytes.loadFileUtf8(path.c_str(), nullptr));
             Email2 *img = Email2::createEmailAttachmentFromBytes(r.getCommon(), name, bytes, nullptr, log);
             ASSERT_NE(img, nullptr);
             img->setDisposition("inline", name, log);
             // Only the logo's Content-ID matches the cid: reference in the HTML; the banner's is
             // not referenced.
             img->setContentId(name[0] == 'l' ? "<logo@example.com>" : "<banner@example.com>", log);
             ASSERT_TRUE(r.insertPart(-1, img));
             // Inline images are recorded as attachments, so the reader must return their bytes
             // too.
             x.attachments.push_back({name, path, name[0] == 'l' ? "image/png" : "image/gif"});
         }
         attachFile(e, x, randomBytesFile(dir, "terms.pdf", 2000, 7), "terms.pdf", "application/pdf");
     }},
    {"attachments_by_bytes",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         sender(e, x, "robot@example.com", "", "robot@example.com");
         addTo(e, x, "", "ops@example.com");
         subject(e, x, "Nightly export");
         plainBody(e, x, "Export attached.");
         LogNull log;
         Email2 &r = root(e);
         const struct {
             const char *name;
             const char *type;
             size_t size;
         } parts[] = {{"export.bin", "application/octet-stream", 70000},
                      {"readme.txt", "text/plain", 0},
                      {"empty.dat", "application/octet-stream", 0}};
         // Parts cover a 70000-byte binary, a text file with mixed line endings and an empty file;
         // the size of readme.txt is not used because it is written separately.
         for (const auto &p : parts) {
             std::string path;
             if (std::string(p.name) == "readme.txt") {
                 path = dir + "/readme.txt";
                 // CRLF, a bare LF and no final line end, all in one text attachment.
                 testsupport::writeFile(path, std::string("line one\r\nline two\nline three, no end"));
             } else {
                 path = randomBytesFile(dir, p.name, p.size, 3);
             }
             DataBuffer bytes;
             bytes.loadFileUtf8(path.c_str(), nullptr);
             // The part returned by createEmailAttachmentFromBytes goes straight to
             // addAttachmentPart, and only the result of addAttachmentPart is asserted.
             ASSERT_TRUE(r.addAttachmentPart(Email2::createEmailAttachmentFromBytes(r.getCommon(), p.name, bytes,
                                                                                    nullptr, log), log));
             x.attachments.push_back({p.name, path, p.type});
         }
     }},
    {"german_names_subject_file",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         // The display name holds a comma without quotes in the header text, yet the whole name
         // including the comma is expected back.
         sender(e, x, "Jürgen Müller, Vertrieb <juergen@example.de>", "Jürgen Müller, Vertrieb",
                "juergen@example.de");
         // A display name with embedded double quotes and non-ASCII letters.
         addTo(e, x, "Zoë \"Z\" Ünal", "zoe@example.org");
         addTo(e, x, "Ärzte-Team", "team@example.de");
         subject(e, x, "Grüße aus Köln: Ihre Rechnung über 42 Euro");
         plainBody(e, x, "Sehr geehrte Frau Ünal,\r\nanbei Ihre Rechnung (Größe: 2 Seiten).\r\n");
         attachFile(e, x, randomBytesFile(dir, "Größe Übersicht.pdf", 4000, 4), "Größe Übersicht.pdf",
                    "application/pdf");
     }},
    {"long_file_names_split_on_characters",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         // Long enough that the name parameter is continued; every cut falls where a character
         // of two, three or four bytes could be split.
         sender(e, x, "archive@example.com", "", "archive@example.com");
         addTo(e, x, "", "office@example.com");
         subject(e, x, "Archive");
         plainBody(e, x, "Attached.");
         // The leading single-byte letter shifts every later cut by one byte against the same run
         // of two-byte or three-byte characters; the emoji are four bytes each.
         attachPdfsNamed(e, x, dir,
                         {"éééééééééééééééééééééééééééééééééééééééééééé.pdf",
                          "aéééééééééééééééééééééééééééééééééééééééé.pdf",
                          "請求書請求書請求書請求書請求書請求書請求書請求書請求書.pdf",
                          "x請求書請求書請求書請求書請求書請求書請求書請求書請求書.pdf",
                          "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀.pdf"});
     }},
    {"long_file_name_in_shift_jis",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         // The charset is set before any text, so every header and body in this case is given in
         // that charset.
         e.put_Charset("shift_jis");
         sender(e, x, "archive@example.jp", "", "archive@example.jp");
         addTo(e, x, "", "office@example.jp");
         subject(e, x, "書類");
         plainBody(e, x, "添付します。");
         attachPdfsNamed(e, x, dir,
                         {"報告書報告書報告書報告書報告書報告書報告書報告書報告書報告書.pdf",
                          "a報告書報告書報告書報告書報告書報告書報告書報告書報告書報告書.pdf"});
     }},
    {"cyrillic_koi8r",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         // A charset that covers Cyrillic only, used for the names, subject, body and the attached
         // file's name.
         e.put_Charset("koi8-r");
         sender(e, x, "Иван Петров <ivan@example.ru>", "Иван Петров", "ivan@example.ru");
         addTo(e, x, "Ольга Смирнова", "olga@example.ru");
         subject(e, x, "Счёт №42 от бухгалтерии");
         plainBody(e, x, "Здравствуйте, Ольга!\r\nСчёт во вложении.\r\n");
         const std::string path = dir + "/Отчёт.txt";
         testsupport::writeFile(path, std::string("Итог: 42\r\n"));
         attachFile(e, x, path, "Отчёт.txt", "text/plain");
     }},
    {"japanese_shift_jis",
     [](VoEmail &e, Expected &x, const std::string &dir) {
         e.put_Charset("shift_jis");
         sender(e, x, "山田太郎 <taro@example.jp>", "山田太郎", "taro@example.jp");
         addTo(e, x, "佐藤花子", "hanako@example.jp");
         subject(e, x, "請求書のお知らせ");
         plainBody(e, x, "佐藤様\r\n請求書を添付します。\r\n");
         attachFile(e, x, randomBytesFile(dir, "報告書.pdf", 3000, 5), "報告書.pdf", "application/pdf");
     }},
    {"japanese_iso2022jp",
     [](VoEmail &e, Expected &x, const std::string &) {
         // A stateful encoding with no attachment, so the directory argument goes unused.
         e.put_Charset("iso-2022-jp");
         sender(e, x, "鈴木一郎 <ichiro@example.jp>", "鈴木一郎", "ichiro@example.jp");
         addTo(e, x, "田中", "tanaka@example.jp");
         subject(e, x, "会議の件について");
         plainBody(e, x, "田中様\r\n会議は明日です。\r\n");
     }},
    {"greek_utf8_html",
     [](VoEmail &e, Expected &x, const std::string &) {
         e.put_Charset("utf-8");
         sender(e, x, "Γιώργος <giorgos@example.gr>", "Γιώργος", "giorgos@example.gr");
         addTo(e, x, "Ελένη Παπαδοπούλου", "eleni@example.gr");
         subject(e, x, "Τιμολόγιο και “εισαγωγικά”");
         plainBody(e, x, "Γεια σας,\r\nτο τιμολόγιο.");
         // The meta tag names a charset other than the message's utf-8; the Greek fragment must
         // still come back as written.
         ASSERT_TRUE(e.AddHtmlAlternativeBody("<html><head><meta charset=\"iso-8859-1\"></head>"
                                              "<body><p>Γεια σας</p></body></html>"));
         x.hasHtml = true;
         x.html = "<p>Γεια σας</p>";
     }},
    {"long_headers_many_recipients",
     [](VoEmail &e, Expected &x, const std::string &) {
         sender(e, x, "Mass Mailer <mass@example.com>", "Mass Mailer", "mass@example.com");
         // Sixty recipients where i % 3 picks the name: for example, i=3 gives no name, i=4 gives
         // "Member 4" and i=5 gives "Müller-Lüdenscheidt 5".
         for (int i = 0; i < 60; ++i) {
             const std::string name = i % 3 == 0 ? "" : (i % 3 == 1 ? "Member " : "Müller-Lüdenscheidt ") +
                                                            std::to_string(i);
             addTo(e, x, name.c_str(), ("member" + std::to_string(i) + "@lists.example.com").c_str());
         }
         std::string list;
         for (int i = 0; i < 15; ++i) {
             list += (i ? "; " : "") + std::string("cc") + std::to_string(i) + "@example.net";
             x.cc.emplace_back("", "cc" + std::to_string(i) + "@example.net");
         }
         VoEmail *raw = &e;
         XString xs;
         xs.setFromUtf8(list.c_str());
         // AddMultipleTo on the underlying email takes the whole semicolon-separated list in one
         // call.
         ASSERT_TRUE(raw->getEmail()->AddMultipleTo(xs));
         // Those went to To, not Cc: move the expectation.
         for (auto &p : x.cc)
             x.to.push_back(p);
         x.cc.clear();
         // Forty words plus "end" make a subject long enough that it cannot fit on one header
         // line.
         std::string longSubject;
         for (int i = 0; i < 40; ++i)
             longSubject += "word" + std::to_string(i) + " ";
         longSubject += "end";
         subject(e, x, longSubject.c_str());
         plainBody(e, x, "Body.");
     }},
    {"us_ascii_label_with_8bit_body",
     [](VoEmail &e, Expected &x, const std::string &) {
         sender(e, x, "a@example.com", "", "a@example.com");
         addTo(e, x, "", "b@example.com");
         subject(e, x, "Labelled us-ascii");
         plainBody(e, x, "Straße und Café – 8-bit text.\r\n");
         // us-ascii is set after a body that already holds non-ASCII characters; the reader must
         // still recover the same text.
         e.put_Charset("us-ascii");
     }},
};

class MessageInterop : public ::testing::TestWithParam<Case> {};

TEST_P(MessageInterop, PythonReadsBackWhatWasBuilt)
{
    // The check cannot run without python3, so the test is skipped rather than failed.
    if (!testsupport::haveCommand("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const Case &c = GetParam();
    TempDir dir("mime_interop");
    // An empty path means the temporary directory could not be created.
    ASSERT_FALSE(dir.path().empty());
    VoEmail e;
    e.put_Utf8(true);
    Expected x;
    c.build(e, x, dir.path());
    // Catches ASSERT failures inside the build helpers, which only ended the helper, before any
    // file is written.
    if (HasFatalFailure())
        return;
    const std::string expectedPath = dir.path() + "/expected.json";
    testsupport::writeFile(expectedPath, x.json());

    // The render the mail manager sends.
    StringBuffer sent;
    LogNull log;
    ASSERT_TRUE(e.getEmail()->renderMime(sent, "VOX-", log));
    const std::string sentPath = dir.path() + "/sent.eml";
    // The size is passed so the file holds exactly the rendered bytes.
    testsupport::writeFile(sentPath, sent.getString(), sent.getSize());
    // Each path is wrapped in single quotes so that spaces, such as the one in "Größe
    // Übersicht.pdf", reach the script as part of one argument.
    const auto byDefault = testsupport::runCommand("python3 '" + kChecker + "' '" + sentPath + "' '" + expectedPath + "'");
    if (getenv("VO_SHOW_MIME") != nullptr)
        printf("%s\n", sent.getString());
    // On failure, the checker's output and the first 4000 characters of the message are shown.
    EXPECT_EQ(byDefault.exit, 0) << byDefault.out << "\n" << std::string(sent.getString()).substr(0, 4000);

    // The file the confirmation dialog exports, through the strict reader.
    const std::string savedPath = dir.path() + "/saved.eml";
    // SaveEml produces a separate rendering, which is then checked under the strict mbox reader.
    ASSERT_TRUE(e.SaveEml(savedPath.c_str())) << e.lastErrorText();
    const auto strict = testsupport::runCommand("python3 '" + kChecker + "' '" + savedPath + "' '" + expectedPath +
                                                "' --strict-mbox");
    EXPECT_EQ(strict.exit, 0) << strict.out << "\n" << testsupport::readFile(savedPath).substr(0, 4000);

    // The XML form that bundles store must be well-formed XML.
    if (!testsupport::haveCommand("xmllint"))
        return;
    StringBuffer xml;
    ASSERT_TRUE(e.getEmail()->getEmailAsXml(true, xml, log));
    const std::string xmlPath = dir.path() + "/message.xml";
    testsupport::writeFile(xmlPath, xml.getString(), xml.getSize());
    // 2>&1 sends xmllint's error messages into out so they appear in the failure text.
    const auto lint = testsupport::runCommand("xmllint --noout '" + xmlPath + "' 2>&1");
    EXPECT_EQ(lint.exit, 0) << lint.out << "\n" << std::string(xml.getString()).substr(0, 4000);
}

// Each instance is named after its case, for example
// Messages/MessageInterop.PythonReadsBackWhatWasBuilt/plain_ascii.
INSTANTIATE_TEST_SUITE_P(Messages, MessageInterop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
