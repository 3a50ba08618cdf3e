/*
 * Checks how Email2 writes a MIME entity back out through assembleMimeBody: body bytes by content
 * type and transfer encoding, multipart layout with boundaries and dropped private header fields,
 * text and streamed output, cancellation, and how a charset is chosen and labelled. Each test
 * creates its own _voEmailCommon, builds or parses an Email2 on it, and releases both at the end,
 * deleting the Email2 while the common object still holds its reference. The Part helper wraps
 * that lifecycle for single-part cases, and helloWithAttachment builds the two-part message the
 * structure tests share.
 */
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mime/Email2.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

#include <string>

using namespace vorlane;

namespace {

// One leaf part plus the common object it was created on, with chainable setters so a table row
// can configure it in one expression.
struct Part {
    Part() : common(_voEmailCommon::createNewObject()), node(Email2::createPart(common, log)) {}
    // The part is deleted before the common reference is dropped, the reverse of creation order.
    ~Part()
    {
        delete node;
        common->decRefCount();
    }
    Part &type(const char *t)
    {
        // Only the media type is given; every other argument is null or zero, so no charset, name
        // or other parameter is set on the part.
        node->setContentType(t, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, log);
        return *this;
    }
    Part &encoding(const char *e)
    {
        node->setTransferEncoding(e, log);
        // The raw string overwrites what setTransferEncoding stored, so a value such as "base64 "
        // with its trailing blank reaches the writer unchanged.
        node->m_transferEncoding.setString(e); // as a parsed message may hold it, blanks included
        return *this;
    }
    Part &body(const std::string &b)
    {
        node->m_body.clear();
        // The length is narrowed to uint32_t, which holds for the short bodies used here.
        node->m_body.append(b.data(), static_cast<uint32_t>(b.size()));
        return *this;
    }
    std::string bodyText(bool stream, bool dots)
    {
        const std::string all = render(stream, dots);
        // Everything after the first empty line is the body; this relies on the writer always
        // emitting the empty line that ends the header, even when a part has no fields.
        return all.substr(all.find("\r\n\r\n") + 4);
    }
    std::string render(bool stream, bool dots)
    {
        // A null monitor means no progress reporting and no way to abort.
        _voIoParams io(nullptr);
        // assembleMimeBody takes either a StringBuffer or an output sink and the other as null;
        // both forms are exercised so their bytes can be compared.
        if (stream) {
            DataBuffer written;
            OutputDataBuffer sink(written);
            // The third argument turns on doubling of a leading dot on each line, as in the ".\n."
            // row that comes out as "..".
            node->assembleMimeBody(nullptr, &sink, dots, nullptr, io, log, false);
            return std::string(reinterpret_cast<const char *>(written.getData()), written.getSize());
        }
        StringBuffer sb;
        node->assembleMimeBody(&sb, nullptr, dots, nullptr, io, log, false);
        return std::string(sb.getString(), sb.getSize());
    }
    // Fields are initialized in declaration order, so log and common exist before the constructor
    // passes them to createPart; moving log below node would hand it an unconstructed log.
    LogNull log;
    _voEmailCommon *common;
    Email2 *node;
};

// A text/plain "Hello" with one attachment.
Email2 *helloWithAttachment(_voEmailCommon *common, const char *name, DataBuffer &bytes, LogBase &log)
{
    Email2 *root = Email2::createNew(common, log);
    DataBuffer text;
    text.appendStr("Hello");
    root->setBody(text, true, "text/plain", nullptr, log);
    root->addAttachmentPart(Email2::createEmailAttachmentFromBytes(common, name, bytes, nullptr, log), log);
    return root;
}

} // namespace

TEST(MimeWriterBodies, EncodingsAndLineEnds)
{
    // The rows show: text parts get LF turned into CRLF while octet-stream keeps LF; dot doubling
    // applies in both; "BASE64" in upper case still encodes, but "base64 " with a trailing blank
    // writes the body unencoded; quoted-printable escapes "=" and the high byte; binary keeps NUL
    // bytes; an empty body writes nothing.
    const struct {
        const char *type, *encoding;
        std::string body;
        bool stream, dots;
        std::string expected;
    } cases[] = {
        {"text/plain", "8bit", "one\ntwo", false, false, "one\r\ntwo"},
        {"application/octet-stream", "8bit", "one\ntwo", false, false, "one\ntwo"},
        {"text/plain", "7bit", ".\n.", true, true, "..\r\n.."},
        {"application/octet-stream", "7bit", ".\n.", true, true, "..\n.."},
        {"application/octet-stream", "BASE64", "abc", false, false, "YWJj\r\n"},
        {"application/octet-stream", "base64 ", "abc", false, false, "abc"},
        {"application/octet-stream", "quoted-printable", "a=b\x80", false, false, "a=3Db=80"},
        {"application/octet-stream", "binary", std::string("ab\0\0", 4), false, false, std::string("ab\0\0", 4)},
        {"application/octet-stream", "7bit", "", false, false, ""},
    };
    // A fresh Part per row, so no content type, encoding or body carries over between rows.
    for (const auto &c : cases) {
        Part p;
        p.type(c.type).encoding(c.encoding).body(c.body);
        EXPECT_EQ(p.bodyText(c.stream, c.dots), c.expected) << c.type << " " << c.encoding;
    }
}

TEST(MimeWriterStructure, TextAndAttachment)
{
    LogNull log;
    _voIoParams io(nullptr);
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    DataBuffer pdf;
    pdf.appendStr("%PDF-1.4");
    Email2 *root = helloWithAttachment(common, "a.pdf", pdf, log);
    // Two private fields in different letter cases; the output checks below require both gone, so
    // prefix matching ignores case.
    root->setHeaderField("VOX-ReturnReceipt", "YES", false, log);
    root->setHeaderField("vox-bcc", "x@y.z", false, log);
    StringBuffer out;
    // The prefix list is null-terminated.
    const char *const vox[] = {"VOX-", nullptr};
    ASSERT_TRUE(root->assembleMimeBody(&out, nullptr, false, vox, io, log, false));
    const std::string s = out.getString();
    // The boundary is read after assembly because the expected text is built from it.
    const std::string b = root->m_contentType.m_boundary.getString();
    EXPECT_EQ(s.find("VOX-"), std::string::npos);
    EXPECT_EQ(s.find("vox-"), std::string::npos);
    // Only the tail from the empty line that ends the top-level header is compared, so top-level
    // fields need not be predicted; part order, per-part fields, the base64 attachment body and
    // the closing delimiter are all exact.
    const std::string expectedTail = "\r\n\r\n--" + b + "\r\nContent-Type: text/plain; charset=us-ascii; format=flowed\r\n"
                                     "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n--" + b +
                                     "\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
                                     "Content-Transfer-Encoding: base64\r\n"
                                     "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
                                     "JVBERi0xLjQ=\r\n\r\n--" + b + "--\r\n";
    // Keeps the subtraction below from wrapping when the output is shorter than expected.
    ASSERT_GE(s.size(), expectedTail.size());
    EXPECT_EQ(s.substr(s.size() - expectedTail.size()), expectedTail);
    delete root;
    common->decRefCount();
}

TEST(MimeWriterStructure, PartWithoutHeaderFieldsIsItsEmptyLineAndBody)
{
    LogNull log;
    _voIoParams io(nullptr);
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    StringBuffer text("Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                      "--b\r\n\r\nno header here\r\n--b--\r\n");
    // A parsed message whose only part has no header fields, just an empty line and its body.
    Email2 *root = common->createFromMimeText(text, false, false, nullptr, log, false);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumParts(), 1);
    StringBuffer fields;
    // Confirms the parser kept no fields for that part before checking how it is written.
    root->getPart(0)->m_header.getMimeHeader(fields, nullptr, 0, false, log);
    ASSERT_TRUE(fields.isEmpty()) << fields.getString();
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "text");
        std::string s;
        if (stream) {
            DataBuffer written;
            OutputDataBuffer sink(written);
            ASSERT_TRUE(root->assembleMimeBody(nullptr, &sink, false, nullptr, io, log, false));
            s.assign(reinterpret_cast<const char *>(written.getData()), written.getSize());
        } else {
            StringBuffer out;
            ASSERT_TRUE(root->assembleMimeBody(&out, nullptr, false, nullptr, io, log, false));
            s.assign(out.getString(), out.getSize());
        }
        // Both output forms must keep the empty line between the delimiter and the body.
        EXPECT_NE(s.find("\r\n\r\n--b\r\n\r\nno header here\r\n--b--\r\n"), std::string::npos) << s;
    }
    delete root;
    common->decRefCount();
}

TEST(MimeWriterStructure, StreamedFormMatchesTextAndStopsOnAbort)
{
    LogNull log;
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    DataBuffer bin;
    // i * 31 truncated to a byte gives 3000 varied values, so the attachment is base64 over many
    // output lines.
    for (int i = 0; i < 3000; ++i)
        bin.appendByte(static_cast<unsigned char>(i * 31));
    Email2 *root = helloWithAttachment(common, "b.bin", bin, log);
    _voIoParams io(nullptr);
    StringBuffer asText;
    ASSERT_TRUE(root->assembleMimeBody(&asText, nullptr, false, nullptr, io, log, false));
    DataBuffer streamed;
    OutputDataBuffer sink(streamed);
    ASSERT_TRUE(root->assembleMimeBody(nullptr, &sink, false, nullptr, io, log, false));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(streamed.getData()), streamed.getSize()),
              std::string(asText.getString(), asText.getSize()));
    // The sink counts what it was given itself, and that count must match the bytes it stored.
    EXPECT_EQ(sink.byteCount, static_cast<int64_t>(streamed.getSize()));

    // The caller's abort reaches the writer through the stream's I/O parameters.
    struct Cancelling : ProgressEvent {
        // The cancel flag is set before any writing starts, so the first check the writer makes
        // sees it.
        Cancelling() { setCancel(true); }
    } cancel;
    ProgressMonitor monitor(&cancel, 0, 100, 0);
    _voIoParams aborting(&monitor);
    DataBuffer partial;
    OutputDataBuffer stopped(partial);
    // The writer reports failure and stops early; only that less than the full message was written
    // is checked, not where it stopped.
    EXPECT_FALSE(root->assembleMimeBody(nullptr, &stopped, false, nullptr, aborting, log, false));
    EXPECT_LT(partial.getSize(), streamed.getSize());
    delete root;
    common->decRefCount();
}

TEST(MimeWriterCharsets, ConversionsAndLabels)
{
    LogNull log;
    _voIoParams io(nullptr);
    struct Case {
        const char *charset;
        const char *body;
        const char *expectedType;
        const char *expectedEncoding;
    };
    const Case cases[] = {
        // Text held as UTF-8, written in the message charset.
        {"iso-8859-1", "Gr\xC3\xBC\xC3\x9F" "e", "text/plain; charset=iso-8859-1; format=flowed", "quoted-printable"},
        // Characters the charset cannot hold: the part goes out in UTF-8 and says so.
        {"iso-8859-1", "\xD0\x96", "text/plain; charset=utf-8; format=flowed", "quoted-printable"},
        // 8-bit text never goes out under a us-ascii label.
        {"us-ascii", "Caf\xC3\xA9", "text/plain; charset=utf-8; format=flowed", "quoted-printable"},
        {"us-ascii", "plain", "text/plain; charset=us-ascii; format=flowed", "7bit"},
    };
    for (const Case &c : cases) {
        _voEmailCommon *common = _voEmailCommon::createNewObject();
        Email2 *root = Email2::createNew(common, log);
        DataBuffer text;
        text.appendStr(c.body);
        root->setBody(text, true, "text/plain", nullptr, log);
        // The charset is set after setBody, so the label and conversion seen in the output are
        // decided when the message is assembled.
        common->m_charset.setByName(c.charset);
        StringBuffer out;
        ASSERT_TRUE(root->assembleMimeBody(&out, nullptr, false, nullptr, io, log, false));
        const std::string s = out.getString();
        // Matching the whole field line up to CRLF also rules out extra parameters after the
        // expected ones.
        EXPECT_NE(s.find(std::string("Content-Type: ") + c.expectedType + "\r\n"), std::string::npos) << c.body << "\n" << s;
        EXPECT_NE(s.find(std::string("Content-Transfer-Encoding: ") + c.expectedEncoding + "\r\n"), std::string::npos)
            << c.body << "\n" << s;
        delete root;
        common->decRefCount();
    }
}

TEST(MimeWriterCharsets, ChoosesTheNarrowestCharset)
{
    LogNull log;
    const struct {
        const char *text;
        int32_t codePage;
    } cases[] = {{"plain ascii", 20127}, {"Gr\xC3\xBC\xC3\x9F" "e", 28591}, {"\xE4\xB8\xAD \xD0\x96 \xC3\xA9", 65001}};
    for (const auto &c : cases) {
        _voEmailCommon *common = _voEmailCommon::createNewObject();
        Email2 *root = Email2::createNew(common, log);
        DataBuffer text;
        text.appendStr(c.text);
        // Each row's text needs a wider charset than the last; the expected values are code page
        // numbers as getCodePage reports them.
        root->chooseCharsetIfNecessary(text, log);
        EXPECT_EQ(common->m_charset.getCodePage(), c.codePage) << c.text;
        delete root;
        common->decRefCount();
    }
}

TEST(MimeWriterHtml, MetaCharsetFollowsTheMessage)
{
    LogNull log;
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    common->m_charset.setByName("utf-8");
    Email2 *root = Email2::createNew(common, log);
    DataBuffer html;
    html.appendStr("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head>"
                   "<body>x</body></html>");
    // setBody itself rewrites the meta charset declared inside the HTML so it matches the message
    // charset, visible in getBody before any assembly.
    root->setBody(html, true, "text/html", nullptr, log);
    const std::string body(reinterpret_cast<const char *>(root->getBody().getData()), root->getBody().getSize());
    EXPECT_EQ(body.find("iso-8859-1"), std::string::npos) << body;
    EXPECT_NE(body.find("charset=utf-8"), std::string::npos) << body;
    delete root;
    common->decRefCount();
}
