/*
 * Checks one header field from input to output. render loads a name and value into a MimeField
 * under an email-mode or HTTP-mode MimeControl, then emits it for a code page, and the tests
 * compare the result with exact text. The cases cover encoded words picked by code page, quoting
 * of parameter values, the percent form for non-ASCII filenames, where long lines may fold, and
 * how split RFC 2231 parameters are joined on load.
 */
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mime/MimeField.h"
#include "lib/mime/MimeHeader.h"

#include <string>

using namespace vorlane;

namespace {

// Each call builds a fresh field, log and control, so no case affects the next. The control sets
// exactly one of the email and HTTP flags, and the same control goes to both the load and the
// emit.
std::string render(const char *name, const char *value, int32_t codePage, bool http = false)
{
    LogNull log;
    MimeControl control;
    control.m_emailHeader = !http;
    control.m_httpHeader = http;
    MimeField f;
    f.mfSetContents(name, value, control, log);
    StringBuffer out;
    f.emitMfEncoded(out, codePage, control, log);
    return out.getString();
}

} // namespace

TEST(MimeFieldRender, EncodesByCodePage)
{
    // Each row gives name, value, code page and the exact text expected. An encoded word in the
    // input is decoded and written again as base64, not passed through. A boundary starting with
    // dashes gains quotes, while a plain charset value loses them. A non-ASCII filename turns into
    // filename* with percent escapes. In the last row the blank, the < and the > of the name each
    // become a hyphen.
    const struct {
        const char *name;
        const char *value;
        int32_t codePage;
        const char *expected;
    } cases[] = {
        {"Subject", "Caf\xC3\xA9", 65001, "Subject: =?utf-8?B?Q2Fmw6k=?="},
        {"Subject", "Caf\xC3\xA9", 28591, "Subject: =?iso-8859-1?Q?Caf=E9?="},
        {"Subject", "plain text", 65001, "Subject: plain text"},
        {"Subject", "=?utf-8?Q?Caf=C3=A9?=", 65001, "Subject: =?utf-8?B?Q2Fmw6k=?="},
        {"Content-Disposition", "attachment; filename=\"my file.pdf\"", 65001,
         "Content-Disposition: attachment; filename=\"my file.pdf\""},
        {"Content-Type", "multipart/mixed; boundary=------------0102", 65001,
         "Content-Type: multipart/mixed; boundary=\"------------0102\""},
        {"Content-Type", "text/plain; charset=\"utf-8\"", 65001, "Content-Type: text/plain; charset=utf-8"},
        {"Content-Disposition", "attachment; filename=\"a\\\"b.pdf\"", 65001,
         "Content-Disposition: attachment; filename=\"a\\\"b.pdf\""},
        {"Content-Disposition", "attachment; filename=\"\xC3\xA4.pdf\"", 65001,
         "Content-Disposition: attachment; filename*=utf-8''%C3%A4.pdf"},
        // Blanks around the "=" as a caller may type them: the parameter name is written bare.
        {"Content-Disposition", "attachment; filename = \"invoice.pdf\" ", 65001,
         "Content-Disposition: attachment; filename=\"invoice.pdf\""},
        {"Content-Disposition", "attachment; filename\t= \"\xC3\xA4.pdf\" ", 65001,
         "Content-Disposition: attachment; filename*=utf-8''%C3%A4.pdf"},
        {"To", "undisclosed-recipients:;", 65001, "To: undisclosed-recipients:;"},
        {"To", "nobody", 65001, "To: nobody"},
        {"Bad Name<x>", "v", 65001, "Bad-Name-x-: v"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(render(c.name, c.value, c.codePage), c.expected) << c.name << ": " << c.value;
}

TEST(MimeFieldRender, FoldsOnlyWhereAllowed)
{
    // Thirty words and "end" make a Subject far longer than one line, so there must be more than
    // one line, and each CRLF-separated line must stay within 78 characters.
    std::string words;
    for (int i = 0; i < 30; ++i)
        words += "word" + std::to_string(i) + " ";
    words += "end";
    const std::string subject = render("Subject", words.c_str(), 65001);
    size_t start = 0;
    int lines = 0;
    while (start < subject.size()) {
        size_t end = subject.find("\r\n", start);
        if (end == std::string::npos)
            end = subject.size();
        EXPECT_LE(end - start, 78u);
        start = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 1);
    // For User-Agent and Received the same long text, with a tab added, is expected on a single
    // line; for Received the tab is also expected to be gone.
    for (const char *name : {"User-Agent", "Received"}) {
        const std::string r = render(name, (words + "\tx").c_str(), 65001);
        EXPECT_EQ(r.find("\r\n"), std::string::npos) << name;
        if (std::string(name) == "Received") {
            EXPECT_EQ(r.find('\t'), std::string::npos);
        }
    }
    // HTTP headers are never folded and never encoded.
    const std::string http = render("X-Long", words.c_str(), 65001, true);
    EXPECT_EQ(http.find("\r\n"), std::string::npos);
    // No fold inside a quoted run.
    const std::string quoted = render("X-Quoted", ("start \"" + words + "\" tail").c_str(), 65001);
    EXPECT_NE(quoted.find("\"" + words + "\""), std::string::npos);
}

TEST(MimeFieldParts, MarkersAndRfc2231Joins)
{
    const struct {
        const char *bytes;
        bool expected;
    } markers[] = {{"=?utf-8?Q?x?=", true}, {"?Q?", false}, {"a?x?c", false}, {"ab?B?x", true}, {"", false}};
    // The rows show that a bare ?Q?, or another letter between the question marks, is not taken as
    // a marker, and an empty input gives false.
    for (const auto &m : markers)
        EXPECT_EQ(hasEncodedWordMarker(m.bytes, static_cast<uint32_t>(strlen(m.bytes))), m.expected) << m.bytes;

    LogNull log;
    MimeControl control;
    control.m_emailHeader = true;
    MimeField f;
    f.mfSetContents("Content-Disposition",
                    "attachment; filename*0=\"=?utf-8?Q?Gr=C3=BC?=\"; filename*1=\"=?utf-8?Q?=C3=9Fe.pdf?=\"", control,
                    log);
    EXPECT_STREQ(f.m_value.getString(), "attachment; filename=\"Grüße.pdf\";");
    EXPECT_EQ(f.m_valueKind, MimeField::kAttributes);

    MimeField stop;
    // Joining stops at a piece that is unquoted: name*0 becomes a plain name parameter while
    // name*1=plain stays as written.
    stop.mfSetContents("Content-Type", "a/b; name*0=\"=?utf-8?Q?x?=\"; name*1=plain", control, log);
    EXPECT_STREQ(stop.m_value.getString(), "a/b; name=\"x\"; name*1=plain");
}
