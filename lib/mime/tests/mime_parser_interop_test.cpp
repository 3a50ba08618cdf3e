// Two-way agreement with python3's email package over a corpus it builds (EmailMessage,
// policy.SMTP): each message loads into the part tree, bodies and decoded header values python
// sees; what we render from it python reads back without defects into the same view; and a
// second load and render of our own output gives the same bytes.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/crypto/Sha2.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "testsupport/JsonText.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::TempDir;
using vorlane::testsupport::jsonString;

namespace {

// The python script takes a mode (make, check or judge) and a directory; the tests leave files
// named after each case there, such as name.ours.json and name.out.eml.
const std::string kCorpus = std::string(VO_SOURCE_DIR) + "/lib/mime/tests/data/mime_corpus.py";
const char *const kNames[] = {"alternative", "encodings", "iso2022jp", "latin1", "mixed",
                              "nested", "plain", "related", "shiftjis", "utf16"};

// Writes the To or Cc list as a JSON array of [name, address] pairs, taking names and addresses
// from getUtf8. Any kind other than kRecipientTo reads m_cc.
std::string addressList(const Email2 &node, int32_t kind, LogBase &log)
{
    const ExtPtrArray &list = kind == kRecipientTo ? node.m_to : node.m_cc;
    (void)log;
    std::string s = "[";
    for (int32_t i = 0; i < list.getSize(); ++i) {
        auto *a = static_cast<_voEmailAddress *>(list.elementAt(i));
        s += (i ? "," : "") + std::string("[") + jsonString(a->m_name.getUtf8()) + "," + jsonString(a->m_addr.getUtf8()) + "]";
    }
    return s + "]";
}

std::string bodyOf(const Email2 &e)
{
    return std::string(reinterpret_cast<const char *>(e.getBody().getData()), e.getBody().getSize());
}

// Erases the CR of each CR LF pair so bodies compare with LF line ends; a lone CR stays. After an
// erase, at already points at the LF, so the next search starts past the pair.
std::string withLf(std::string s)
{
    for (size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos;)
        s.erase(at, 1);
    return s;
}

// Declared first because view and embeddedView call each other for message/rfc822 parts.
std::string view(Email2 &node, LogBase &log);

// A message/rfc822 body is loaded as a message of its own, as python's parser does.
std::string embeddedView(const Email2 &node, LogBase &log)
{
    // The inner email is released with decRefCount once its view is built; a failed load writes
    // null in place of the view.
    ClsEmail *inner = ClsEmail::createNew();
    StringBuffer text;
    text.appendN(node.getBody().getData(), node.getBody().getSize());
    std::string v = inner->setFromMimeText(text, false, nullptr, false, log) ? view(*inner->getEmailImpl(), log) : "null";
    inner->decRefCount();
    return v;
}

// Builds one JSON object per part, with keys in a fixed order: type, then filename if any, then
// subject, from, to, cc and note for a part that has Subject or From, then exactly one of parts,
// text or sha256.
std::string view(Email2 &node, LogBase &log)
{
    StringBuffer type;
    node.getContentTypeSb(type);
    if (type.isEmpty())
        type.append("text/plain"); // what a part without a Content-Type is
    std::string s = "{\"type\":" + jsonString(type.getString());
    // A filename from the disposition wins over the Content-Type name parameter.
    const StringBuffer &name = !node.m_filename.isEmpty() ? node.m_filename : node.m_contentType.m_name;
    if (!name.isEmpty())
        s += ",\"filename\":" + jsonString(name.getString());
    StringBuffer subject, note;
    // When only From is present, subject stays empty and "" is written, so message-level nodes get
    // these keys and plain parts get none.
    if (node.getHeaderField("Subject", subject) || node.hasHeaderField("From")) {
        s += ",\"subject\":" + jsonString(subject.getString());
        s += ",\"from\":[";
        if (!node.m_from.m_addr.isEmpty())
            s += "[" + jsonString(node.m_from.m_name.getUtf8()) + "," + jsonString(node.m_from.m_addr.getUtf8()) + "]";
        s += "],\"to\":" + addressList(node, kRecipientTo, log) + ",\"cc\":" + addressList(node, kRecipientCc, log);
        if (node.getHeaderField("X-Note", note))
            s += ",\"note\":" + jsonString(note.getString());
    }
    // The body is shown in one of four ways: children in order; a message/rfc822 leaf loaded as a
    // message of its own; a text part that is not an attachment as LF text; anything else as the
    // SHA-256 of its bytes. Text attachments are set to LF line ends first, so CR LF versus LF
    // does not change the hash.
    if (node.getNumParts() > 0) {
        s += ",\"parts\":[";
        for (int32_t i = 0; i < node.getNumParts(); ++i)
            s += (i ? "," : "") + view(*node.getPart(i), log);
        s += "]";
    } else if (type.equals("message/rfc822")) {
        s += ",\"parts\":[" + embeddedView(node, log) + "]";
    } else if (type.beginsWith("text/") && !node.m_disposition.equalsIgnoreCase("attachment")) {
        s += ",\"text\":" + jsonString(withLf(bodyOf(node)));
    } else {
        std::string bytes = bodyOf(node);
        if (type.beginsWith("text/"))
            bytes = withLf(bytes);
        unsigned char digest[32];
        _voSha2::digestSha256Bytes(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
        char hex[65];
        // Each byte becomes two lowercase hex digits. Size 3 leaves room for the zero each
        // snprintf writes, which the next call overwrites, leaving 64 digits and one zero.
        for (int i = 0; i < 32; ++i)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        s += ",\"sha256\":" + jsonString(hex);
    }
    return s + "}";
}

// Loads mime, builds its view and renders it back. Returns false if either the load or the render
// fails, with viewOut and rendered untouched when the load fails. The email is released on every
// path.
bool loadAndRender(const std::string &mime, std::string &viewOut, std::string &rendered, LogBase &log)
{
    ClsEmail *email = ClsEmail::createNew();
    StringBuffer text;
    text.appendN(mime.data(), static_cast<uint32_t>(mime.size()));
    bool ok = email->setFromMimeText(text, true, nullptr, false, log);
    if (ok) {
        viewOut = view(*email->getEmailImpl(), log);
        StringBuffer out;
        ok = email->renderMime(out, nullptr, log);
        rendered.assign(out.getString(), out.getSize());
    }
    email->decRefCount();
    return ok;
}

} // namespace

TEST(MimeParserInterop, PythonCorpusLoadsAndRendersBothWays)
{
    if (!testsupport::haveCommand("python3"))
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir("mime_corpus");
    // The corpus must be made before any file is read; ASSERT_EQ ends the test if python fails.
    ASSERT_EQ(testsupport::runCommand("python3 '" + kCorpus + "' make '" + dir.path() + "'").exit, 0);
    for (const char *name : kNames) {
        SCOPED_TRACE(name);
        const std::string base = dir.path() + "/" + name;
        const std::string mime = testsupport::readFile(base + ".eml");
        ASSERT_FALSE(mime.empty());
        LogNull log;
        std::string ours, rendered;
        ASSERT_TRUE(loadAndRender(mime, ours, rendered, log));
        testsupport::writeFile(base + ".ours.json", ours);
        testsupport::writeFile(base + ".out.eml", rendered);

        // Our own output loads into the same view and renders to the same bytes.
        std::string again, renderedAgain;
        // The rendered text is loaded again. Its view must equal the first one and its render must
        // match the first render byte for byte, so load and render reach a fixed point.
        ASSERT_TRUE(loadAndRender(rendered, again, renderedAgain, log));
        EXPECT_EQ(again, ours);
        EXPECT_EQ(renderedAgain, rendered);
    }
    // check runs once, after all files are written; 2>&1 puts python's errors into out, which is
    // printed on failure.
    const auto check = testsupport::runCommand("python3 '" + kCorpus + "' check '" + dir.path() + "' 2>&1");
    EXPECT_EQ(check.exit, 0) << check.out;
}

// Hand-made messages in shapes real mail has: python's email package reads each of them into
// the view our loader gives. The writer's form of a part without header fields is judged the
// same way: python reads what we render into the view we loaded.
TEST(MimeParserInterop, PythonJudgesHandMadeShapes)
{
    if (!testsupport::haveCommand("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const std::string head = "From: a@example.org\r\nSubject: s\r\n";
    const std::string mixed = head + "Content-Type: multipart/mixed; boundary=xyz\r\n\r\n";
    const std::string attachment = "Content-Type: application/octet-stream\r\n"
                                   "Content-Disposition: attachment; filename=a.bin\r\n";
    // Each case is a shape python must read into our view: delimiter lines with blanks and tabs
    // after them, uuencoded parts ending at end without a grave line, blank lines before begin,
    // empty groups in To and Cc, an RFC 2231 value with a language, and raw 8-bit bytes inside
    // encoded words.
    const struct {
        const char *name;
        std::string mime;
    } cases[] = {
        {"delimiter_blanks_tabs",
         mixed + "--xyz\t\r\nContent-Type: text/plain\r\n\r\none\r\n--xyz  \r\n" + attachment +
             "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--xyz \t\r\n" + attachment +
             "\r\nthree\r\n--xyz--\r\n"},
        {"uu_end_without_grave",
         mixed + "--xyz\r\n" + attachment + "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
                 "begin 644 a.bin\r\n#86)C\r\nend\r\n--xyz\r\n" + attachment +
             "Content-Transfer-Encoding: uuencode\r\n\r\nbegin 644 a.bin\r\n$9&]G<P``\r\nend\r\n--xyz--\r\n"},
        {"uu_after_blank_lines",
         mixed + "--xyz\r\n" + attachment + "Content-Transfer-Encoding: x-uuencode\r\n\r\n\r\n\r\n"
                 "begin 644 a.bin\r\n#86)C\r\n`\r\nend\r\n--xyz--\r\n"},
        {"empty_group", "From: a@example.org\r\nTo: undisclosed-recipients:;\r\nCc: Friends: ;, b@example.org\r\n"
                        "Subject: s\r\n\r\nbody\r\n"},
        {"rfc2231_language",
         mixed + "--xyz\r\nContent-Type: application/pdf\r\n"
                 "Content-Disposition: attachment; filename*=iso-8859-1'de'caf%E9.pdf\r\n\r\nPDF\r\n--xyz--\r\n"},
        {"raw_bytes_in_word", "From: a@example.org\r\nSubject: =?iso-8859-1?Q?Gr\xfc\xdf" "e?= aus =?iso-8859-1?Q?K=F6ln?=\r\n"
                              "\r\nbody\r\n"},
    };
    TempDir dir("mime_judge");
    for (const auto &c : cases) {
        ClsEmail *email = ClsEmail::createNew();
        LogNull log;
        StringBuffer text;
        text.appendN(c.mime.data(), static_cast<uint32_t>(c.mime.size()));
        // Only our side is written here; python's judgement of all cases comes from the one judge
        // run below.
        ASSERT_TRUE(email->setFromMimeText(text, false, nullptr, false, log)) << c.name;
        testsupport::writeFile(dir.path() + "/" + c.name + ".eml", c.mime);
        testsupport::writeFile(dir.path() + "/" + c.name + ".ours.json", view(*email->getEmailImpl(), log));
        email->decRefCount();
    }
    {
        // The blank line right after the delimiter gives a part with no header fields; its render
        // and view are handed to python as well.
        const std::string headerless = mixed + "--xyz\r\n\r\nno header here\r\n--xyz--\r\n";
        LogNull log;
        std::string ours, rendered;
        ASSERT_TRUE(loadAndRender(headerless, ours, rendered, log));
        testsupport::writeFile(dir.path() + "/rendered_headerless_part.eml", rendered);
        testsupport::writeFile(dir.path() + "/rendered_headerless_part.ours.json", ours);
    }
    const auto judged = testsupport::runCommand("python3 '" + kCorpus + "' judge '" + dir.path() + "' 2>&1");
    EXPECT_EQ(judged.exit, 0) << judged.out;
}

// A uuencoded file made by python's binascii (as its uu module writes it), in the shapes mail
// carries it: a part labelled x-uuencode or uuencode, or a block inside a plain-text body. Blank
// lines (CR LF, LF or only blanks) before the begin line leave the loaded file byte for byte.
TEST(MimeParserInterop, UuencodedFileAfterBlankLinesLoadsExactly)
{
    if (!testsupport::haveCommand("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The file is 716 bytes: a 9-byte first line, 700 bytes of (i * 37 + 11) & 0xFF, and a 7-byte
    // trailer. Since 37 is odd, any 256 consecutive i give each byte value once, so the data holds
    // zero, CR and LF bytes.
    std::string file = "%PDF-1.4\n";
    for (int i = 0; i < 700; ++i)
        file += static_cast<char>((i * 37 + 11) & 0xFF);
    file += "\n%%EOF\n";
    // Python encodes the file as a begin line, then one b2a_uu line per 45-byte slice (16 lines
    // for 716 bytes, the last with 41), then the line from b2a_uu(b''), then end.
    const auto encoded = testsupport::pythonOracle(
        "", "b'begin 644 report.pdf\\n' + b''.join(binascii.b2a_uu(x[k:k + 45]) for k in range(0, len(x), 45)) + "
            "binascii.b2a_uu(b'') + b'end\\n'",
        {file});
    ASSERT_EQ(encoded.size(), 1u);
    std::string uuCrLf;
    // LF line ends become CR LF, as mail carries them.
    for (char c : encoded[0])
        uuCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const std::string head = "From: a@example.org\r\nTo: b@example.org\r\nSubject: report\r\nMIME-Version: 1.0\r\n";
    const std::string intro = "--xyz\r\nContent-Type: text/plain\r\n\r\nThe report is attached.\r\n";
    // Four leads, from none up to blanks and a tab before a blank line, times three placements
    // (two part labels and a block inside the text body), make twelve loads.
    for (const char *lead : {"", "\r\n", "\r\n\r\n\r\n", " \t\r\n\r\n"}) {
        for (const char *encoding : {"x-uuencode", "uuencode", "text"}) {
            const bool inText = std::string(encoding) == "text";
            const std::string mime =
                inText ? head + "Content-Type: text/plain\r\n\r\nThe report is attached.\r\n" + lead + uuCrLf
                       : head + "Content-Type: multipart/mixed; boundary=xyz\r\n\r\n" + intro +
                             "--xyz\r\nContent-Type: application/pdf; name=report.pdf\r\n"
                             "Content-Disposition: attachment; filename=report.pdf\r\n"
                             "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + lead + uuCrLf + "--xyz--\r\n";
            // The lead is shown in hex because it is made of invisible characters.
            SCOPED_TRACE(std::string(encoding) + " after " + testsupport::toHex(std::string(lead)));
            ClsEmail *email = ClsEmail::createNew();
            LogNull log;
            StringBuffer text;
            text.appendN(mime.data(), static_cast<uint32_t>(mime.size()));
            EXPECT_TRUE(email->setFromMimeText(text, false, nullptr, false, log));
            Email2 &root = *email->getEmailImpl();
            // In every placement exactly one attachment named report.pdf must come out, holding
            // the original 716 bytes.
            EXPECT_EQ(root.getNumAttachments(log), 1);
            if (const Email2 *attachment = root.getAttachment(0)) {
                EXPECT_STREQ(attachment->m_filename.getString(), "report.pdf");
                const std::string loaded = bodyOf(*attachment);
                EXPECT_EQ(loaded.size(), file.size());
                // The bytes are compared with ==, so a mismatch prints only the first 16 bytes in
                // hex rather than two binary strings.
                EXPECT_TRUE(loaded == file) << "starts " << testsupport::toHex(loaded.substr(0, 16));
            }
            email->decRefCount();
        }
    }
}
