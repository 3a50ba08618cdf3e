// The header text loader, the MIME parser with the broken shapes it repairs, and the limits
// and truncation reports of a load.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mime/MimeHeader.h"
#include "lib/mime/MimeMessage2.h"
#include "platform/posix/CodePage.h"
#include "testsupport/RecordingLog.h"

#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

std::string value(const MimeHeader &h, const char *name)
{
    StringBuffer v;
    return h.getFieldValue(name, v) ? v.getString() : "<none>";
}

std::vector<std::string> names(const MimeHeader &h)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < h.numFields(); ++i) {
        StringBuffer n;
        h.getFieldNameAt(i, n);
        out.emplace_back(n.getString());
    }
    return out;
}

// Feeds the text and its length to the header loader; known defaults to 0 and the clue buffer is
// discarded.
void loadHeader(MimeHeader &h, const std::string &text, LogBase &log, int32_t known = 0)
{
    StringBuffer clue;
    h.loadMimeHeaderTextN(text.data(), text.size(), nullptr, known, clue, log);
}

// Owns a message from createNew and deletes it when the test scope ends; the RecordingLog lets a
// test check what the load logged.
struct Parsed {
    MimeMessage2 *m = MimeMessage2::createNew();
    RecordingLog log;
    ~Parsed() { delete m; }
};

// Loads text as a StringBuffer would give it (text mode) or as raw bytes.
void parse(Parsed &p, const std::string &text, bool textMode = true)
{
    StringBuffer clue;
    p.m->loadMimeComplete(text.data(), static_cast<uint32_t>(text.size()), textMode, clue, p.log, false);
}

std::string body(const MimeMessage2 &m)
{
    return std::string(reinterpret_cast<const char *>(m.getBodyBytes().getData()), m.getBodyBytes().getSize());
}

std::string mediaType(const MimeMessage2 &m)
{
    StringBuffer t;
    m.getContentType(t);
    return t.getString();
}

} // namespace

// ---- header text loader ----------------------------------------------------------------------------

TEST(HeaderLoader, LineEndVariantsGiveTheSameFields)
{
    // The CRLF text is the reference. Each case keeps the same fields with another line-end style,
    // or with no end at all, and must give the same names and values. Where logged is set, a
    // verbose log must mention it; bare CR needs no note.
    const std::string crlf = "Subject: hi\r\nTo: a@x.org\r\nX-A: 1\r\n\r\nbody";
    struct Case {
        const char *name;
        std::string text;
        const char *logged;
    } cases[] = {
        {"LF", "Subject: hi\nTo: a@x.org\nX-A: 1\n\nbody", "Found LFLF to terminate MIME header, but not CRLFCRLF."},
        {"bare CR", "Subject: hi\rTo: a@x.org\rX-A: 1\r\rbody", nullptr},
        {"LF CR LF", "Subject: hi\nTo: a@x.org\nX-A: 1\n\r\nbody", "Found LFCRLF"},
        {"no end", "Subject: hi\r\nTo: a@x.org\r\nX-A: 1", "No end-of-header"},
    };
    MimeHeader reference;
    LogNull quiet;
    loadHeader(reference, crlf, quiet);
    ASSERT_EQ(names(reference), (std::vector<std::string>{"Subject", "To", "X-A"}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        log.setVerbose(true);
        MimeHeader h;
        loadHeader(h, c.text, log);
        EXPECT_EQ(names(h), names(reference));
        EXPECT_EQ(value(h, "Subject"), "hi");
        EXPECT_EQ(value(h, "X-A"), "1");
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.mentions(c.logged));
        }
    }
}

TEST(HeaderLoader, UnfoldingSeparatorLinesAndContentType)
{
    LogNull log;
    MimeHeader h;
    // The mbox From separator at the top and the later From x line both leave no field. The folded
    // Subject joins with one blank. The second Content-Type replaces the first, so each name
    // appears once, in order of first appearance.
    loadHeader(h,
               "From someone@x.org Mon Jan  1 00:00:00 2024\r\nSubject: one\r\n two\r\nFrom: a@x.org\r\n"
               "Content-Type: text/plain\r\nFrom x\r\nContent-Type: text/html\r\n\r\n",
               log);
    EXPECT_EQ(value(h, "Subject"), "one two");
    EXPECT_EQ(value(h, "From"), "a@x.org");
    EXPECT_EQ(value(h, "Content-Type"), "text/html");
    EXPECT_EQ(names(h), (std::vector<std::string>{"Subject", "From", "Content-Type"}));

    MimeHeader emptied;
    // An empty Content-Type after a filled one removes the field rather than keeping the old
    // value.
    loadHeader(emptied, "Content-Type: text/plain\r\nContent-Type:\r\nX: y\r\n\r\n", log);
    EXPECT_EQ(value(emptied, "Content-Type"), "<none>");

    // With the linked references the content type and charset are filled as the field loads.
    MimeHeader linked;
    _voContentType ct;
    _voCharset cs;
    // With these two pointers set, loading the Content-Type also fills the outside objects: media
    // type text/plain and, from charset iso-8859-2, code page 28592.
    linked.m_control.m_linkedContentType = &ct;
    linked.m_control.m_linkedCharset = &cs;
    loadHeader(linked, "Content-Type: text/plain; charset=iso-8859-2\r\n\r\n", log);
    EXPECT_STREQ(ct.m_mediaType.getString(), "text/plain");
    EXPECT_EQ(cs.getCodePage(), 28592);
}

TEST(HeaderLoader, CodePageDecisions)
{
    LogNull log;
    {
        MimeHeader h;
        // With no charset, these 8-bit bytes are kept as they are and the header gets code page
        // 65001.
        loadHeader(h, "Subject: caf\xC3\xA9\r\n\r\n", log);
        EXPECT_EQ(h.m_codePage, 65001);
        EXPECT_EQ(value(h, "Subject"), "caf\xC3\xA9");
    }
    {
        MimeHeader h;
        // The Content-Type charset comes after the Subject yet still decides: the header records
        // 1251, and the stored Subject holds converted bytes, not the input ones.
        loadHeader(h, "Subject: \xCF\xF0\xE8\xE2\xE5\xF2\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n", log);
        EXPECT_EQ(h.m_codePage, 1251);
        EXPECT_EQ(value(h, "Subject"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    }
    {
        // For this scope the process ANSI code page is 1252, and an unlabelled 8-bit Subject is
        // converted from it. With the extra byte A4, the header gets 65001 instead.
        platform::ScopedAnsiCodePage ansi(1252);
        MimeHeader two;
        loadHeader(two, "Subject: \xE9t\xE9\r\n\r\n", log);
        EXPECT_EQ(two.m_codePage, 1252);
        EXPECT_EQ(value(two, "Subject"), "\xC3\xA9t\xC3\xA9");
        MimeHeader three;
        loadHeader(three, "Subject: \xE9t\xE9\xA4\r\n\r\n", log);
        EXPECT_EQ(three.m_codePage, 65001);
    }
    {
        MimeHeader h;
        // Text between the ESC $ B and ESC ( B escapes is converted, and the header gets 65001.
        loadHeader(h, "Subject: \x1b$B$3$s$K$A$O\x1b(B\r\n\r\n", log);
        EXPECT_EQ(h.m_codePage, 65001);
        EXPECT_EQ(value(h, "Subject"), "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF");
    }
    {
        MimeHeader h;
        // The charset of an encoded word sets the code page: iso-8859-1 gives 28591, and the value
        // is converted from it.
        loadHeader(h, "Subject: =?iso-8859-1?q?caf=E9?=\r\n\r\n", log);
        EXPECT_EQ(h.m_codePage, 28591);
        EXPECT_EQ(value(h, "Subject"), "caf\xC3\xA9");
    }
}

// ---- the parser: repaired shapes ----------------------------------------------------------------------

namespace {
// Two text parts with a preamble and an epilogue; the tests below edit its line ends and
// delimiters with replaceAll.
const char kMultipart[] = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                          "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\none\r\n"
                          "--b1\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b1--\r\nepilogue\r\n";

// The search resumes after the inserted text, so text inside to is never matched again.
std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}
} // namespace

TEST(MimeParser, LineEndShapesLoadTheSameTree)
{
    const std::string crlf = kMultipart;
    struct Case {
        const char *name;
        std::string text;
        bool textMode;
    } cases[] = {
        {"CRLF", crlf, false},
        {"bare LF as text", replaceAll(crlf, "\r\n", "\n"), true},
        {"bare LF as bytes", replaceAll(crlf, "\r\n", "\n"), false},
        {"lone CR as text", replaceAll(crlf, "\r\n", "\r"), true},
        {"mixed as text", replaceAll(crlf, "one\r\n", "one\n"), true},
        {"mbox From line", "From a@x.org Mon Jan  1 00:00:00 2024\r\n" + crlf, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(p, c.text, c.textMode);
        EXPECT_EQ(mediaType(*p.m), "multipart/mixed");
        ASSERT_EQ(p.m->numParts(), 2) ;
        EXPECT_EQ(body(*p.m->getPart(0)), "one");
        EXPECT_EQ(body(*p.m->getPart(1)), "two");
        EXPECT_FALSE(p.m->wasTruncated());
        StringBuffer from;
        EXPECT_TRUE(p.m->getHeaderField("From", from, p.log));
        EXPECT_STREQ(from.getString(), "a@x.org");
    }
}

TEST(MimeParser, BoundaryVariants)
{
    struct Case {
        const char *name;
        std::string text;
        const char *logged;
    } cases[] = {
        {"delimiters end in LF", replaceAll(kMultipart, "--b1\r\n", "--b1\n"), "re-checking for bare-LF"},
        {"delimiters end in CR", replaceAll(kMultipart, "--b1\r\n", "--b1\r"), "re-checking for bare-CR"},
        {"trailing blank", replaceAll(kMultipart, "--b1\r\n", "--b1 \r\n"), nullptr},
        {"trailing TAB", replaceAll(kMultipart, "--b1\r\n", "--b1\t\r\n"), nullptr},
        {"two trailing blanks, bare LF", replaceAll(kMultipart, "--b1\r\n", "--b1  \n"), "re-checking for bare-LF"},
        {"blanks and TABs on the second delimiter only",
         replaceAll(kMultipart, "\r\n--b1\r\nContent-Type: text/plain\r\n\r\ntwo",
                    "\r\n--b1 \t \r\nContent-Type: text/plain\r\n\r\ntwo"),
         nullptr},
        {"=_alternative blank", replaceAll(replaceAll(kMultipart, "\"b1\"", "\"=_alternative 1\""), "--b1", "--=_alternative  1"),
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(p, c.text, false);
        ASSERT_EQ(p.m->numParts(), 2) ;
        EXPECT_EQ(body(*p.m->getPart(0)), "one");
        EXPECT_EQ(body(*p.m->getPart(1)), "two");
        if (c.logged != nullptr) {
            EXPECT_TRUE(p.log.mentions(c.logged));
        }
    }
}

TEST(MimeParser, AlternativeBoundaryWithAddedBlankIsAdopted)
{
    // The declared boundary has one blank and the delimiters have two. The part still loads, and
    // m_boundary takes the delimiter's spelling with two blanks.
    const std::string text = "Content-Type: multipart/alternative; boundary=\"=_alternative 0001\"\r\n\r\n"
                             "--=_alternative 0001\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                             "--=_alternative 0001--\r\n";
    Parsed p;
    parse(p, replaceAll(text, "--=_alternative 0001", "--=_alternative  0001"), false);
    ASSERT_EQ(p.m->numParts(), 1) ;
    EXPECT_EQ(body(*p.m->getPart(0)), "plain");
    EXPECT_STREQ(p.m->contentType().m_boundary.getString(), "=_alternative  0001");
}

TEST(MimeParser, TruncatedInputLoadsWhatThereIsAndSaysSo)
{
    struct Case {
        const char *name;
        std::string text;
        int parts;
        const char *lastBody;
    } cases[] = {
        {"no final boundary", std::string(kMultipart).substr(0, std::string(kMultipart).find("--b1--")), 2, "two\r\n"},
        {"cut inside a part", std::string(kMultipart).substr(0, std::string(kMultipart).find("two") + 2), 2, "tw"},
        {"header without blank line", "Subject: x\r\nTo: a@x.org\r\n", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(p, c.text, false);
        EXPECT_TRUE(p.m->wasTruncated());
        EXPECT_TRUE(p.log.mentions("Warning: the MIME text is truncated"));
        ASSERT_EQ(p.m->numParts(), c.parts);
        if (c.lastBody != nullptr) {
            EXPECT_EQ(body(*p.m->getPart(c.parts - 1)), c.lastBody);
        }
    }
    Parsed whole;
    parse(whole, kMultipart, false);
    EXPECT_FALSE(whole.m->wasTruncated());
}

TEST(MimeParser, SmallPartsMissingBoundaryAndEmptyHeader)
{
    {
        Parsed p;
        // The first part holds only ab with no blank line and gives no part; the second part, with
        // an empty header and a body, is the only one kept.
        parse(p, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nab\r\n--b\r\n\r\nbody\r\n--b--\r\n", false);
        ASSERT_EQ(p.m->numParts(), 1);
        EXPECT_EQ(body(*p.m->getPart(0)), "body");
    }
    {
        Parsed p;
        // A boundary that never appears leaves a leaf: no parts, the whole body with its CRLF, and
        // a log note.
        parse(p, "Content-Type: multipart/mixed; boundary=nothere\r\n\r\nall of it\r\n", false);
        EXPECT_EQ(p.m->numParts(), 0);
        EXPECT_EQ(body(*p.m), "all of it\r\n");
        EXPECT_TRUE(p.log.mentions("No boundary found"));
    }
    {
        Parsed p;
        // A leading blank line means an empty header, so all the rest is body.
        parse(p, "\r\njust text", false);
        EXPECT_EQ(p.m->header().numFields(), 0);
        EXPECT_EQ(body(*p.m), "just text");
    }
}

TEST(MimeParser, TransferEncodingsAndCharsets)
{
    // Each row gives the loaded body and, where set, the charset the part reports afterwards,
    // which can differ from the declared one. The =93 and =94 quotes move an iso-8859-1 part to
    // windows-1252. A META naming utf-16 is not followed when the body has no zero bytes. The
    // uuencoded row decodes to abc.
    struct Case {
        const char *name;
        std::string text;
        std::string body;
        const char *charsetAfter;
    } cases[] = {
        {"base64", "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n",
         std::string("\x00\x01\x02\xff", 4), nullptr},
        {"quoted-printable utf-8", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9=\r\n!",
         "caf\xC3\xA9!", "utf-8"},
        {"latin-1 with windows-1252 quotes",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=93q=94",
         "\xE2\x80\x9Cq\xE2\x80\x9D", "windows-1252"},
        {"latin-1 mislabelled utf-8",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nutf-8 caf=C3=A9",
         "utf-8 caf\xC3\xA9", "iso-8859-1"},
        {"8bit latin-1", "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9", "caf\xC3\xA9", "iso-8859-1"},
        {"8bit without charset, utf-8 bytes", "Content-Type: text/plain\r\n\r\ncaf\xC3\xA9", "caf\xC3\xA9", nullptr},
        {"uuencode", "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: uuencode\r\n\r\n"
                     "begin 644 a.bin\r\n#86)C\r\n`\r\nend\r\n",
         "abc", nullptr},
        {"html META utf-16 without zero bytes",
         "Content-Type: text/html\r\n\r\n<html><head><meta charset=\"utf-16\"></head><body>\x93</body></html>",
         "<html><head><meta charset=\"utf-16\"></head><body>\xE2\x80\x9C</body></html>", "windows-1252"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(p, c.text, false);
        EXPECT_EQ(body(*p.m), c.body) ;
        if (c.charsetAfter != nullptr) {
            EXPECT_STREQ(p.m->charset().getName(), c.charsetAfter);
        }
    }
    Parsed uu;
    // cases[6] is the uuencode row; after the load, the part reports base64 as its transfer
    // encoding.
    parse(uu, cases[6].text, false);
    StringBuffer te;
    uu.m->getTransferEncoding(te);
    EXPECT_STREQ(te.getString(), "base64");
}

TEST(MimeParser, HeaderOnlyTextsAndTheSizeBound)
{
    // Large texts, so the test shows the bound itself.
    std::string big(20000001, 'a');
    // 20000001 bytes with no header end are refused with the 20MB message, leaving no fields.
    Parsed refused;
    parse(refused, big, false);
    EXPECT_TRUE(refused.log.mentions("Header larger than 20MB?  This cannot be MIME..."));
    EXPECT_EQ(refused.m->header().numFields(), 0);

    // CR LF CR LF at offsets 100 to 103 ends a 100-byte header, so the body is the remaining
    // 20000001 - 104 = 19999897 bytes. The bound applies to the header, not to the whole text.
    big[100] = '\r';
    big[101] = '\n';
    big[102] = '\r';
    big[103] = '\n';
    Parsed loaded;
    parse(loaded, big, false);
    EXPECT_EQ(loaded.m->getBodyBytes().getSize(), 20000001u - 104u);
}

TEST(MimeParser, TypeTests)
{
    // multipart/signed counts as signed and not PGP with no protocol or with a pkcs7-signature
    // protocol, but not with pgp-signature. Only the enveloped-data smime-type counts as
    // enveloped, so x-pkcs7-mime signed-data gives false for both.
    struct Case {
        const char *contentType;
        bool signedNotPgp;
        bool enveloped;
    } cases[] = {
        {"multipart/signed; boundary=x", true, false},
        {"multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=x", true, false},
        {"multipart/signed; protocol=\"application/pgp-signature\"; boundary=x", false, false},
        {"application/pkcs7-mime; smime-type=enveloped-data", false, true},
        {"application/x-pkcs7-mime; smime-type=signed-data", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType);
        Parsed p;
        parse(p, std::string("Content-Type: ") + c.contentType + "\r\n\r\nAAAA\r\n", false);
        EXPECT_EQ(p.m->isMultipartSignedNotPgp(), c.signedNotPgp);
        EXPECT_EQ(p.m->isPkcs7Enveloped(), c.enveloped);
    }
}

TEST(MimeParser, BothPartsOfSignedMultipartKeepTheirExactBytes)
{
    // Either part may be the signed one (some senders put the signature first).
    const std::string signedPart = "Content-Type: text/plain\r\n\r\nsigned  text \r\n";
    const std::string signature = "Content-Type: application/pkcs7-signature\r\n\r\nAAAA";
    // The getRawBodyBytes of each part must equal the text between its delimiters, header
    // included, with the CRLF before the next delimiter taken off and the trailing blanks kept,
    // since a signature is checked over exact bytes.
    const std::string text = "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n"
                             "--s\r\n" + signedPart + "\r\n--s\r\n" + signature + "\r\n--s--\r\n";
    Parsed p;
    parse(p, text, false);
    ASSERT_EQ(p.m->numParts(), 2);
    const DataBuffer &raw = p.m->getPart(0)->getRawBodyBytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw.getData()), raw.getSize()), signedPart);
    const DataBuffer &raw2 = p.m->getPart(1)->getRawBodyBytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw2.getData()), raw2.getSize()), signature);
    // Other multiparts keep no raw bytes.
    Parsed mixed;
    parse(mixed, "Content-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\n" + signedPart + "\r\n--s--\r\n", false);
    ASSERT_EQ(mixed.m->numParts(), 1);
    EXPECT_EQ(mixed.m->getPart(0)->getRawBodyBytes().getSize(), 0u);
}

TEST(MimeParser, RfcFilenamesAndDerivedValues)
{
    Parsed p;
    // The parameters after ; in Content-Transfer-Encoding and Content-ID are dropped and case is
    // kept, as Base64 and Attachment show. filename*0* and filename*1*, folded over two lines, are
    // percent-decoded as utf-8 and joined, and this filename wins over the name a.pdf.
    parse(p,
          "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: Base64 ; x\r\n"
          "Content-ID: <id@x> ; y\r\nContent-Disposition: Attachment;\r\n filename*0*=utf-8''%C3%A9t;\r\n"
          " filename*1*=%C3%A9.pdf\r\n\r\nAAAA\r\n",
          false);
    StringBuffer disposition, filename, cid, te;
    p.m->appendDisposition(disposition);
    p.m->appendFilename(filename);
    p.m->appendContentId(cid);
    p.m->getTransferEncoding(te);
    EXPECT_STREQ(disposition.getString(), "Attachment");
    EXPECT_STREQ(filename.getString(), "\xC3\xA9t\xC3\xA9.pdf");
    EXPECT_STREQ(cid.getString(), "<id@x>");
    EXPECT_STREQ(te.getString(), "Base64");
    EXPECT_TRUE(p.m->isAttachment());
}

// Extended values without a charset, or without any apostrophe, still give their text.
TEST(MimeParser, ExtendedNamesWithoutCharset)
{
    // The rows are: no apostrophe, a percent escape with no apostrophe, empty charset and
    // language, and one apostrophe only. %41 becomes A, and the lone apostrophe stays in the text.
    // The filename and the Content-Type name give the same result.
    const struct {
        const char *value, *name;
    } cases[] = {{"x", "x"}, {"%41.pdf", "A.pdf"}, {"''x", "x"}, {"a'", "a'"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        Parsed p;
        parse(p, std::string("Content-Type: a/b; name*=") + c.value + "\r\nContent-Disposition: attachment; filename*=" +
                     c.value + "\r\n\r\nA",
              false);
        StringBuffer filename;
        p.m->appendFilename(filename);
        EXPECT_STREQ(filename.getString(), c.name);
        EXPECT_STREQ(p.m->contentType().m_name.getString(), c.name);
        EXPECT_EQ(body(*p.m), "A");
    }
}

// ---- limits ---------------------------------------------------------------------------------------------

namespace {
// Saves the process-wide limits when made and restores them when destroyed, so a changed limit
// does not carry into later tests, even when an ASSERT returns early.
struct LimitsGuard {
    MimeLoadLimits saved = mimeLoadLimits();
    ~LimitsGuard() { setMimeLoadLimits(saved); }
};

// Wraps a text/plain leaf in depth multipart/mixed layers, innermost first, each with its own
// boundary; for depth 2 the outer layer uses b1 and the inner one b2.
std::string nested(int depth)
{
    std::string text = "Content-Type: text/plain\r\n\r\ninner\r\n";
    for (int i = depth; i > 0; --i) {
        const std::string b = "b" + std::to_string(i);
        text = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + text + "--" + b + "--\r\n";
    }
    return text;
}
} // namespace

TEST(MimeParser, NestingDepthIsBounded)
{
    LimitsGuard guard;
    MimeLoadLimits limits;
    // With the depth limit at 5, an 8-level message is cut: walking the first parts finds exactly
    // 5 levels that still have children, and the log gives the reason.
    limits.maxNestingDepth = 5;
    setMimeLoadLimits(limits);
    Parsed p;
    parse(p, nested(8), false);
    EXPECT_TRUE(p.log.mentions("nested deeper than 5 levels"));
    int depth = 0;
    for (MimeMessage2 *m = p.m; m != nullptr && m->numParts() > 0; m = m->getPart(0))
        ++depth;
    EXPECT_EQ(depth, 5);

    // A default load of a deep message works without exhausting anything.
    setMimeLoadLimits(MimeLoadLimits());
    // The walk down the first parts reaches the text/plain leaf, whose body is inner without its
    // CRLF.
    Parsed deep;
    parse(deep, nested(90), false);
    MimeMessage2 *m = deep.m;
    while (m->numParts() > 0)
        m = m->getPart(0);
    EXPECT_EQ(body(*m), "inner");
}

TEST(MimeParser, DecodedOutputIsBounded)
{
    LimitsGuard guard;
    MimeLoadLimits limits;
    limits.maxDecodedBytes = 1000;
    setMimeLoadLimits(limits);
    std::string text = "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // 2000 base64 characters decode to 2000 / 4 * 3 = 1500 bytes, which is over the 1000-byte
    // limit, so the part is refused and its body left empty.
    text += std::string(2000, 'A');
    Parsed p;
    parse(p, text, false);
    EXPECT_TRUE(p.m->wasRefused());
    EXPECT_TRUE(p.log.mentions("exceeds the limit of 1000 bytes"));
    EXPECT_EQ(p.m->getBodyBytes().getSize(), 0u);
}
