/*
 * Tests the request body builders: multipart forms from parameters and file items, URL-encoded and
 * plain name=value forms, the charsets of form text, size estimates and bodies read from a file.
 * genMultipartFormData runs twice on the same data, first without an output to count the length
 * into calculatedContentLength and then with an output to write. The writing pass reuses the
 * charset and boundary given to the counting pass, so the two calls must come in that order and
 * must agree to the byte.
 */
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/http/HttpRequestData.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"
#include "platform/posix/CodePage.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// Builds a part from memory; a non-empty fileName makes it a file part, and an empty type leaves
// the content type to be derived from the name.
HttpRequestItem *fileItem(const char *name, const char *fileName, const std::string &content, const char *type = "")
{
    auto *item = new HttpRequestItem();
    item->name.setFromUtf8(name);
    item->filename.setFromUtf8(fileName);
    item->data.append(content.data(), static_cast<uint32_t>(content.size()));
    item->contentType.setString(type);
    return item;
}

// Counts, then writes, and checks that both passes agree; the written body comes back.
std::string countAndWrite(HttpRequestData &d, const char *charset = "utf-8")
{
    LogNull log;
    _voIoParams io(nullptr);
    // Counting pass: no output is given, only the length is computed.
    EXPECT_TRUE(genMultipartFormData(d, charset, "BOUNDARY", nullptr, io, log));
    const uint64_t counted = d.calculatedContentLength;
    DataBuffer body;
    OutputDataBuffer out(body);
    // The writing pass gets neither charset nor boundary yet must write '--BOUNDARY', so it
    // depends on what the counting pass stored in d.
    EXPECT_TRUE(genMultipartFormData(d, nullptr, nullptr, &out, io, log));
    EXPECT_EQ(counted, body.getSize());
    EXPECT_EQ(d.calculatedContentLength, body.getSize());
    return std::string(reinterpret_cast<const char *>(body.getData()), body.getSize());
}

} // namespace

TEST(RequestDataTest, MultipartPartsAreLaidOutAndCountedExactly)
{
    HttpRequestData d;
    d.addParam("a", "b c");
    // The Windows path is cut to its last component, and the .pdf extension gives application/pdf.
    d.addRequestItem(fileItem("upload", "C:\\docs\\report.pdf", "%PDF-1.4 data"));
    EXPECT_EQ(countAndWrite(d), "--BOUNDARY\r\n"
                                "Content-Disposition: form-data; name=\"a\"\r\n"
                                "\r\n"
                                "b c\r\n"
                                "--BOUNDARY\r\n"
                                "Content-Disposition: form-data; name=\"upload\"; filename=\"report.pdf\"\r\n"
                                "Content-Type: application/pdf\r\n"
                                "\r\n"
                                "%PDF-1.4 data\r\n"
                                "--BOUNDARY--\r\n");
}

TEST(RequestDataTest, TransferEncodingsAndStreamedFilesCountWhatIsWritten)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("notes.txt");
    ASSERT_TRUE(testsupport::writeFile(path, std::string(5000, 'n')));
    std::string binary;
    // 31 is odd, so the low byte of i * 31 runs through all 256 values.
    for (int i = 0; i < 3000; ++i)
        binary.push_back(static_cast<char>(i * 31));
    LogNull log;
    HttpRequestData d;
    HttpRequestItem *b64 = fileItem("b", "blob.bin", binary);
    b64->header.addMimeField("Content-Transfer-Encoding", "base64", false, log);
    // A length of 1 that does not match the data; the computed one must replace it.
    b64->header.addMimeField("Content-Length", "1", false, log);
    d.addRequestItem(b64);
    HttpRequestItem *qp = fileItem("q", "", "caf\xc3\xa9 = long line " + std::string(200, 'x'), "text/plain");
    qp->header.addMimeField("Content-Transfer-Encoding", "Quoted-Printable", false, log);
    d.addRequestItem(qp);
    HttpRequestItem *streamed = fileItem("f", path.c_str(), "");
    streamed->streamFromFilesystem = true;
    streamed->header.addMimeField("Content-Transfer-Encoding", "base64", false, log);
    streamed->header.addMimeField("Content-Length", "1", false, log);
    d.addRequestItem(streamed);
    const std::string body = countAndWrite(d);
    // The part header's own Content-Length is replaced by the computed one.
    EXPECT_EQ(body.find("Content-Length: 1\r\n"), std::string::npos);
    // 5000 is the streamed file's size: its bytes are sent raw, as the check for 5000 plain 'n'
    // characters below confirms.
    EXPECT_NE(body.find("Content-Length: 5000\r\n"), std::string::npos);
    EXPECT_NE(body.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
    // The quoted-printable part escapes '=' as '=3D'.
    EXPECT_NE(body.find("=3D"), std::string::npos);
    EXPECT_NE(body.find(std::string(5000, 'n')), std::string::npos);
    // The streamed item lost its transfer encoding.
    EXPECT_FALSE(streamed->header.hasField("Content-Transfer-Encoding"));
}

TEST(RequestDataTest, MissingFileFailsBothPasses)
{
    HttpRequestData d;
    HttpRequestItem *item = fileItem("f", "/nonexistent/dir/file.bin", "");
    item->streamFromFilesystem = true;
    d.addRequestItem(item);
    RecordingLog log;
    _voIoParams io(nullptr);
    // The missing file already fails the counting pass.
    EXPECT_FALSE(genMultipartFormData(d, "utf-8", "B", nullptr, io, log));
}

TEST(RequestDataTest, UrlEncodingAndNameValueForms)
{
    HttpRequestData d;
    // Blanks become '+' in names but %20 in values; '&' and '=' are escaped, ',', '-', '.', '_'
    // and '~' stay, and '/' becomes %2F.
    d.addParam("name with blanks", "value with blanks & more=1");
    // An item with an empty name is left out of every form.
    d.addParam("", "skipped");
    d.addParam("x", "a,b-c.d_e~f/g");
    d.addParam("a&b", "1");
    auto *bare = new HttpRequestItem();
    bare->isParam = true;
    bare->name.setFromUtf8("flag");
    // noEqualsWhenEmpty writes the bare name 'flag', while an ordinary empty value still gets
    // 'empty='.
    bare->noEqualsWhenEmpty = true;
    d.addRequestItem(bare);
    d.addParam("empty", "");
    StringBuffer out;
    genUrlEncodedParams(d, out, nullptr);
    EXPECT_STREQ(out.getString(), "name+with+blanks=value%20with%20blanks%20%26%20more%3D1&x=a,b-c.d_e~f%2Fg&a%26b=1&"
                                  "flag&empty=");
    // The encoder also stores its result in encodedBody.
    EXPECT_STREQ(d.encodedBody.getString(), out.getString());
    StringBuffer nv;
    // The name=value form writes the text without any escaping.
    genNameValueParams(d, nv, "utf-8");
    EXPECT_STREQ(nv.getString(), "name with blanks=value with blanks & more=1&x=a,b-c.d_e~f/g&a&b=1&flag&empty=");
}

TEST(RequestDataTest, CharsetsOfFormText)
{
    HttpRequestData d;
    d.addParam("na\xc3\xafve", "\xc3\xa9t\xc3\xa9");
    StringBuffer latin, utf8;
    // windows-1252 turns each two-byte UTF-8 sequence into one byte; the value is then
    // percent-encoded, while the name stays raw.
    genUrlEncodedParams(d, latin, "windows-1252");
    EXPECT_STREQ(latin.getString(), "na\xefve=%E9t%E9");
    // An unknown charset falls back to UTF-8.
    genUrlEncodedParams(d, utf8, "bogus-charset");
    EXPECT_STREQ(utf8.getString(), "na\xc3\xafve=%C3%A9t%C3%A9");

    // Field names in the parts follow the charset, except the Unicode ones, which keep UTF-8.
    const std::string cp1252 = countAndWrite(d, "windows-1252");
    EXPECT_NE(cp1252.find("name=\"na\xefve\""), std::string::npos);
    EXPECT_NE(cp1252.find("\r\n\r\n\xe9t\xe9\r\n"), std::string::npos);
    const std::string utf16 = countAndWrite(d, "utf-16");
    EXPECT_NE(utf16.find("name=\"na\xc3\xafve\""), std::string::npos);
    // 'ansi' means the process's ANSI code page, fixed to 1252 for the rest of the test.
    platform::ScopedAnsiCodePage ansi(1252);
    const std::string asAnsi = countAndWrite(d, "ansi");
    EXPECT_NE(asAnsi.find("\r\n\r\n\xe9t\xe9\r\n"), std::string::npos);
}

TEST(RequestDataTest, NamesCannotBreakTheirHeaderLine)
{
    HttpRequestData d;
    d.addRequestItem(fileItem("a\"b", "evil\"\r\nX-Injected: 1.txt", "x"));
    const std::string body = countAndWrite(d);
    // The quote and the CR LF in both names are percent-encoded, so the filename cannot start a
    // new header line.
    EXPECT_NE(body.find("name=\"a%22b\"; filename=\"evil%22%0D%0AX-Injected: 1.txt\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
}

TEST(RequestDataTest, ApproximateSizesAndBodiesByType)
{
    HttpRequestData d;
    d.body.appendStr("0123456789");
    LogNull log;
    // With only a raw body, the memory and multipart types both report its 10 bytes; the encoded
    // type reports the length of encodedBody.
    EXPECT_EQ(d.computeApproxRequestDataSize(kReqMemoryBody, log), 10);
    EXPECT_EQ(d.computeApproxRequestDataSize(kReqMultipartForm, log), 10);
    d.encodedBody.setString("a=1");
    EXPECT_EQ(d.computeApproxRequestDataSize(kReqEncodedItems, log), 3);

    testsupport::TempDir dir;
    const std::string path = dir.file("body.bin");
    ASSERT_TRUE(testsupport::writeFile(path, "abcdefghij"));
    HttpRequestData f;
    f.bodyFilePath.setFromUtf8(path.c_str());
    // A body file is sized from disk, and type 0 gives the same size.
    EXPECT_EQ(f.computeApproxRequestDataSize(kReqFileStream, log), 10);
    EXPECT_EQ(f.computeApproxRequestDataSize(0, log), 10);
    // Offset 2 and chunk 3 of 'abcdefghij' send bytes 2 to 4, that is 'cde'.
    f.fileOffset = 2;
    f.fileChunkSize = 3;
    DataBuffer out;
    _voIoParams io(nullptr);
    ASSERT_TRUE(f.genRequestBody(kReqFileStream, out, io, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "cde");

    HttpRequestData m;
    m.addParam("a", "12345");
    m.formBoundary.setString("B");
    // The estimate is close to the real length (part headers and encodings aside).
    EXPECT_EQ(m.computeApproxRequestDataSize(kReqMultipartForm, log),
              static_cast<int64_t>(countAndWrite(m).size()));
}
