/*
 * Builds HTTP request bodies from a list of request items and other stored body sources. Form
 * parameters become an `a=1&b=2` string, either percent-encoded or left raw. Items can also become
 * a multipart body, where each part has its own header lines. Body content can also come from a
 * memory buffer or from a slice of a file. `genMultipartFormData` serves two passes. With a null
 * output it only computes `calculatedContentLength`. With an output it writes the body and
 * computes the same count. `genRequestBody` chooses the source by request type, and
 * `computeApproxRequestDataSize` estimates the size by type without writing anything.
 */
#include "lib/http/HttpRequestData.h"

#include "lib/core/Charset.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"
#include "platform/posix/CodePage.h"

#include <cstring>

namespace vorlane {

namespace {


// Returns UTF-8 for a null, empty or "utf-8" name. It also returns UTF-8 when the name is unknown
// or maps to a code page that is not positive, so a bad charset never stops a body from being
// built.
int32_t formCodePage(const char *charset)
{
    if (charset == nullptr || *charset == '\0' || strcasecmp(charset, "utf-8") == 0)
        return kCodePageUtf8;
    _voCharset cs;
    if (!cs.setByName(charset) || cs.getCodePage() <= 0)
        return kCodePageUtf8;
    return cs.getCodePage();
}

// Converts a copy of the text and swaps it in only on success. If the conversion fails, the text
// stays in UTF-8 and the error is logged to a null log.
void toCodePage(StringBuffer &text, int32_t codePage)
{
    if (codePage == kCodePageUtf8)
        return;
    LogNull quiet;
    StringBuffer copy;
    copy.setFromSb(text);
    if (copy.convertEncoding(kCodePageUtf8, codePage, quiet))
        text.takeSb(copy);
}

// A form field name keeps its characters, except those that would split or end the pair.
void appendFormName(const StringBuffer &name, StringBuffer &out)
{
    // Escapes only the five listed characters and turns a space into `+`, so `a b&c` becomes
    // `a+b%26c`. All other bytes, including non-ASCII ones, pass through unchanged.
    for (const char *p = name.getString(); *p != '\0'; ++p) {
        switch (*p) {
        case '&': out.append("%26"); break;
        case '=': out.append("%3D"); break;
        case '+': out.append("%2B"); break;
        case '%': out.append("%25"); break;
        case '#': out.append("%23"); break;
        case ' ': out.append("+"); break;
        default: out.appendN(p, 1);
        }
    }
}

void genParams(HttpRequestData &data, StringBuffer &out, const char *charset, bool encode)
{
    // `encodedBody` is rebuilt from scratch and kept, because `genRequestBody` later sends it for
    // `kReqEncodedItems`. `out` is appended to, not replaced.
    data.encodedBody.clear();
    const int32_t cp = formCodePage(charset);
    for (int32_t i = 0; i < data.numRequestItems(); ++i) {
        HttpRequestItem *item = data.getRequestItem(i);
        // Items with an empty name are dropped. This includes params added with a null name.
        if (item == nullptr || item->name.isEmpty())
            continue;
        StringBuffer name, value;
        name.appendSb(item->name.getUtf8Sb());
        value.appendN(item->data.getData(), item->data.getSize());
        toCodePage(name, cp);
        toCodePage(value, cp);
        // The separator goes before every pair except the first, so skipped items never leave a
        // stray `&`.
        if (!data.encodedBody.isEmpty())
            data.encodedBody.append("&");
        if (encode)
            appendFormName(name, data.encodedBody);
        else
            data.encodedBody.appendSb(name);
        // Such an item is sent as its bare name. For example, a=`1` plus an empty b with this flag
        // gives `a=1&b`.
        if (item->noEqualsWhenEmpty && value.isEmpty())
            continue;
        data.encodedBody.append("=");
        if (encode)
            ContentCoding::percentEncode(value.getString(), value.getSize(), data.encodedBody);
        else
            data.encodedBody.appendSb(value);
    }
    out.appendSb(data.encodedBody);
}

// The last element of a path with either separator.
void lastPathElement(const StringBuffer &path, StringBuffer &out)
{
    // Whichever separator comes later wins, so `C:\dir/sub\file.txt` gives `file.txt`. A path with
    // no separator is used whole.
    const char *p = path.getString();
    const char *s1 = std::strrchr(p, '/');
    const char *s2 = std::strrchr(p, '\\');
    const char *s = s1 > s2 ? s1 : s2;
    out.setString(s != nullptr ? s + 1 : p);
}

// A quoted parameter of Content-Disposition: the quote and line breaks are percent-encoded
// (as browsers send them), so a name cannot end the header line or the quoted text.
void appendDispositionParam(StringBuffer &out, const char *param, const StringBuffer &value)
{
    // For example, the value `a"b` becomes `; name="a%22b"`.
    out.append3("; ", param, "=\"");
    for (const char *p = value.getString(); *p != '\0'; ++p) {
        if (*p == '"')
            out.append("%22");
        else if (*p == '\r')
            out.append("%0D");
        else if (*p == '\n')
            out.append("%0A");
        else
            out.appendN(p, 1);
    }
    out.append("\"");
}

bool isBase64(const StringBuffer &te) { return te.equalsIgnoreCase("base64"); }
bool isQp(const StringBuffer &te) { return te.equalsIgnoreCase("quoted-printable"); }

// The in-memory content as it goes on the wire for a transfer encoding.
bool encodeItemData(const DataBuffer &data, const StringBuffer &te, StringBuffer &out)
{
    // Returns false for any other transfer encoding. Callers take false to mean "send the raw
    // bytes", so sizing and writing both stay consistent through this one function.
    ContentCoding cc;
    if (isBase64(te))
        return cc.encodeBase64(data.getData(), data.getSize(), out);
    if (isQp(te))
        return cc.encodeQuotedPrintable(data.getData(), data.getSize(), out);
    return false;
}

// The flag alone is not enough; without a filename the item's in-memory data is used instead.
bool streamsFromFile(const HttpRequestItem &item) { return item.streamFromFilesystem && !item.filename.isEmpty(); }

} // namespace

// The flag is also set again just before the header is written, in `genMultipartFormData`.
HttpRequestItem::HttpRequestItem() { header.m_control.m_httpHeader = true; }
HttpRequestItem::~HttpRequestItem() = default;

// Items are owned by the list, which is why `addRequestItem` deletes an item it fails to append. A
// caller never frees an item it has handed over, whether or not the add succeeded.
HttpRequestData::HttpRequestData() { items.setOwnsObjects(true); }
HttpRequestData::~HttpRequestData() = default;

HttpRequestItem *HttpRequestData::getRequestItem(int32_t index) const
{
    return static_cast<HttpRequestItem *>(items.elementAt(index));
}

bool HttpRequestData::addRequestItem(HttpRequestItem *item)
{
    if (item == nullptr)
        return false;
    if (!items.appendObject(item)) {
        delete item;
        return false;
    }
    return true;
}

bool HttpRequestData::addParam(const char *name, const char *value)
{
    HttpRequestItem *item = new (std::nothrow) HttpRequestItem();
    if (item == nullptr)
        return false;
    item->isParam = true;
    // A null name is stored as empty, so `genParams` will later skip the param.
    item->name.setFromUtf8(name != nullptr ? name : "");
    // The value is stored as raw bytes without a terminator. A null value gives an empty value.
    if (value != nullptr)
        item->data.append(value, static_cast<uint32_t>(std::strlen(value)));
    return addRequestItem(item);
}

void genUrlEncodedParams(HttpRequestData &data, StringBuffer &out, const char *charset)
{
    genParams(data, out, charset, true);
}

void genNameValueParams(HttpRequestData &data, StringBuffer &out, const char *charset)
{
    genParams(data, out, charset, false);
}

bool sendDataToOutput(HttpRequestItem &item, const char *transferEncoding, _voOutput &out, LogBase &log,
                      _voIoParams &io, int64_t &byteCount)
{
    // A file-backed item is copied whole and never transfer-encoded; `byteCount` grows by the
    // bytes actually copied.
    if (streamsFromFile(item)) {
        _voFileDataSource src;
        if (!src.openDataSourceFile(item.filename, log)) {
            log.logError("Failed to open source file");
            log.logDataXs("localFilePath", item.filename);
            return false;
        }
        int64_t copied = 0;
        if (!src.copyToOutput(out, copied, io, 0, log)) {
            log.logError("Failed to copy file data to output.");
            return false;
        }
        byteCount += copied;
        return true;
    }
    // Empty in-memory data writes nothing and still succeeds.
    if (item.data.getSize() == 0)
        return true;
    StringBuffer te(transferEncoding != nullptr ? transferEncoding : "");
    StringBuffer encoded;
    bool ok;
    // Base64 and quoted-printable are encoded before writing. Any other encoding sends the stored
    // bytes unchanged.
    if (encodeItemData(item.data, te, encoded))
        ok = out.writeSb(encoded, io, log);
    else
        ok = out.writeDbWithParams(item.data, io, log);
    if (!ok) {
        log.logError("Failed to write in-memory data to output.");
        return false;
    }
    byteCount += item.data.getSize();
    return true;
}

bool genMultipartFormData(HttpRequestData &data, const char *charset, const char *boundary, _voOutput *out,
                          _voIoParams &io, LogBase &log)
{
    // Each call recomputes the length from zero. A form with no items counts just the stored plain
    // body and writes nothing.
    data.calculatedContentLength = 0;
    if (data.numRequestItems() == 0) {
        data.calculatedContentLength = data.body.getSize();
        return true;
    }
    // A null charset or boundary keeps the stored one, which is how `genRequestBody` reuses the
    // values from an earlier call.
    if (charset != nullptr)
        data.formCharset.setString(charset);
    if (boundary != nullptr)
        data.formBoundary.setString(boundary);
    StringBuffer cs(data.formCharset.getString());
    cs.trimWhitespace();
    cs.toLowerCase();
    const int32_t cp = cs.isEmpty() ? kCodePageUtf8 : formCodePage(cs.getString());
    // For UTF-8 and the five other listed code pages, names stay in UTF-8. For any other code
    // page, names and filenames are converted before being quoted.
    const bool namesInUtf8 = cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == 20127 || cp == kCodePageUtf8;

    // If any item has this content type, every part's header gets its first `Content-Length` and
    // `Content-Type` renamed further down, not just that item's.
    bool upsNames = false;
    for (int32_t i = 0; i < data.numRequestItems(); ++i) {
        HttpRequestItem *item = data.getRequestItem(i);
        if (item != nullptr && item->contentType.equals("application/x-ups-binary"))
            upsNames = true;
    }
    ProgressMonitor *monitor = io.monitor;
    uint64_t count = 0;
    for (int32_t i = 0; i < data.numRequestItems(); ++i) {
        HttpRequestItem *item = data.getRequestItem(i);
        if (item == nullptr)
            continue;
        LogContextExitor ctx(log, "httpRequestItem");
        StringBuffer hdr;
        hdr.append("--");
        hdr.appendSb(data.formBoundary);
        hdr.append("\r\n");

        StringBuffer te;
        // Params and file-streamed items never get a transfer encoding. An existing header field
        // is deleted so the written header matches the untouched content.
        if (item->header.getFieldValue("Content-Transfer-Encoding", te)) {
            if (item->isParam) {
                log.logInfo("Removing Content-Transfer-Encoding for param.");
                item->header.removeMimeField("Content-Transfer-Encoding", true);
            } else if (streamsFromFile(*item)) {
                log.logInfo("Removing Content-Transfer-Encoding for HTTP request item streamed directly from a file.");
                item->header.removeMimeField("Content-Transfer-Encoding", true);
            }
        }
        if (item->isParam || streamsFromFile(*item))
            te.clear();

        StringBuffer fileName;
        if (!item->filename.isEmpty())
            lastPathElement(item->filename.getUtf8Sb(), fileName);
        // A disposition line is generated only when the item's own header lacks one. An item that
        // supplies its own keeps it verbatim.
        if (!item->header.hasField("Content-Disposition")) {
            StringBuffer name;
            name.appendSb(item->name.getUtf8Sb());
            StringBuffer fname(fileName.getString());
            if (!namesInUtf8) {
                toCodePage(name, cp);
                toCodePage(fname, cp);
            }
            hdr.append("Content-Disposition: form-data");
            if (!name.isEmpty())
                appendDispositionParam(hdr, "name", name);
            if (!fname.isEmpty()) {
                appendDispositionParam(hdr, "filename", fname);
                if (out != nullptr && monitor != nullptr)
                    monitor->progressInfo("UploadFilename", fileName.getString());
            }
            hdr.append("\r\n");
        }
        // An explicit content type wins. Otherwise it is taken from the filename's extension, so
        // `photo.jpg` looks up `jpg`, and a name without a dot gets octet-stream. An item with
        // neither gets no Content-Type line.
        if (!item->contentType.isEmpty()) {
            hdr.append("Content-Type: ");
            hdr.appendSb(item->contentType);
            hdr.append("\r\n");
        } else if (!fileName.isEmpty()) {
            const char *dot = fileName.findLastChar('.');
            hdr.append3("Content-Type: ", dot != nullptr ? contentTypeFromExtension(dot + 1) : "application/octet-stream",
                        "\r\n");
        }
        if (item->header.numFields() != 0) {
            item->header.m_control.m_httpHeader = true;
            item->header.getMimeHeaderHttp2(hdr, 0, true, true, true, true, true, false, log);
        }

        // The content exactly as it goes out; its size serves both passes.
        StringBuffer prepared;
        StringBuffer encoded;
        uint64_t contentSize = 0;
        if (item->isParam) {
            // The file is read into memory, and the streaming flag is cleared. A later pass, or a
            // later call, therefore reuses the loaded text instead of reading the file again.
            if (streamsFromFile(*item)) {
                item->data.clear();
                StringBuffer fileText;
                if (!fileText.loadFromFile(item->filename.getUtf8(), &log)) {
                    log.logError("Failed to load HTTP item data from file.");
                    return false;
                }
                item->data.appendSb(fileText);
                item->streamFromFilesystem = false;
            }
            prepared.appendN(item->data.getData(), item->data.getSize());
            // An empty or "ansi" charset converts the value to the ANSI code page, even though an
            // empty charset names UTF-8 above. Any other charset converts through the form code
            // page.
            if (cs.isEmpty() || cs.equals("ansi")) {
                log.logInfo("Converting utf-8 text to ANSI.");
                prepared.convertUtf8ToAnsi();
            } else {
                toCodePage(prepared, cp);
            }
            contentSize = prepared.getSize();
        } else if (streamsFromFile(*item)) {
            bool sized = false;
            const int64_t n = FileSys::getFileSizeXs(item->filename, log, sized);
            if (!sized || n < 0) {
                log.logError("Failed to get the size of the HTTP request item file.");
                log.logDataXs("localFilePath", item->filename);
                return false;
            }
            contentSize = static_cast<uint64_t>(n);
        } else if (encodeItemData(item->data, te, encoded)) {
            contentSize = encoded.getSize();
        } else {
            contentSize = item->data.getSize();
        }
        // The computed length is added only when the item's header already holds a
        // `Content-Length` field.
        if (item->header.hasField("Content-Length")) {
            hdr.append("Content-Length: ");
            hdr.appendUint64(contentSize);
            hdr.append("\r\n");
        }
        hdr.append("\r\n");
        if (upsNames) {
            hdr.replaceFirst("Content-Length", "Content-length", false);
            hdr.replaceFirst("Content-Type", "Content-type", false);
        }
        // The count is the same whether or not `out` is set, so the length pass and the write pass
        // agree. Each part adds its header, its content and the 2 bytes of the trailing CRLF.
        count += hdr.getSize();
        if (out != nullptr) {
            if (monitor != nullptr)
                monitor->progressInfo("SubPartHeader", hdr.getString());
            if (!out->writeSb(hdr, io, log)) {
                log.logError("Failed to send HTTP sub-header to output.");
                return false;
            }
            int64_t written = 0;
            if (item->isParam) {
                if (!out->writeSb(prepared, io, log)) {
                    log.logError("Failed to send HTTP item text body to output.");
                    return false;
                }
            } else if (!sendDataToOutput(*item, te.getString(), *out, log, io, written)) {
                return false;
            }
            if (!out->writeStr("\r\n", io, log))
                return false;
        }
        count += contentSize + 2;
    }
    // For the boundary `XYZ`, the closing line `--XYZ--\r\n` adds 9 bytes.
    StringBuffer closing;
    closing.append("--");
    closing.appendSb(data.formBoundary);
    closing.append("--\r\n");
    count += closing.getSize();
    data.calculatedContentLength = count;
    log.logDataInt64("calculatedContentLength", static_cast<int64_t>(count));
    if (out != nullptr && !out->writeSb(closing, io, log)) {
        log.logError("Failed to send final boundary string to output.");
        return false;
    }
    return true;
}

int64_t HttpRequestData::computeApproxRequestDataSize(int32_t type, LogBase &log)
{
    // Returns the chunk size when one is set, otherwise the whole file size. An unreadable or
    // empty file counts as 0.
    auto fileSize = [&]() -> int64_t {
        if (fileChunkSize != 0)
            return static_cast<int64_t>(fileChunkSize);
        bool ok = false;
        const int64_t n = FileSys::getFileSizeXs(bodyFilePath, log, ok);
        return ok && n > 0 ? n : 0;
    };
    // Only approximates the body: names are not converted, and item header fields and
    // Content-Length lines are not counted.
    auto multipartEstimate = [&]() -> int64_t {
        if (numRequestItems() == 0)
            return body.getSize();
        int64_t total = 0;
        for (int32_t i = 0; i < numRequestItems(); ++i) {
            HttpRequestItem *item = getRequestItem(i);
            if (item == nullptr)
                continue;
            StringBuffer h, fileName;
            h.append("--");
            h.appendSb(formBoundary);
            h.append("\r\nContent-Disposition: form-data");
            if (!item->name.isEmpty())
                appendDispositionParam(h, "name", item->name.getUtf8Sb());
            if (!item->filename.isEmpty()) {
                lastPathElement(item->filename.getUtf8Sb(), fileName);
                appendDispositionParam(h, "filename", fileName);
            }
            h.append("\r\n");
            if (!item->contentType.isEmpty() || !fileName.isEmpty()) {
                const char *dot = fileName.findLastChar('.');
                h.append3("Content-Type: ",
                          !item->contentType.isEmpty() ? item->contentType.getString()
                          : dot != nullptr              ? contentTypeFromExtension(dot + 1)
                                                        : "application/octet-stream",
                          "\r\n");
            }
            h.append("\r\n");
            total += h.getSize() + 2;
            if (streamsFromFile(*item)) {
                bool ok = false;
                const int64_t n = FileSys::getFileSizeXs(item->filename, log, ok);
                total += ok && n > 0 ? n : 0;
            } else {
                total += item->data.getSize();
            }
        }
        // The 6 bytes are the `--` before the boundary plus the `--\r\n` after it.
        return total + 6 + formBoundary.getSize();
    };
    switch (type) {
    case kReqMultipartForm:
    case kReqOtherMultipart: return multipartEstimate();
    case kReqEncodedItems: return encodedBody.getSize();
    case kReqFileStream: return fileSize();
    case kReqMemoryBody: return body.getSize();
    default: break;
    }
    // An unrecognised type falls back on the first source that holds data, in this order: items,
    // encoded form, memory body, file path.
    if (numRequestItems() != 0)
        return multipartEstimate();
    if (!encodedBody.isEmpty())
        return encodedBody.getSize();
    if (body.getSize() != 0)
        return body.getSize();
    if (!bodyFilePath.isEmpty())
        return fileSize();
    // Type 0 with no data quietly gives 0. Any other unknown type also logs an error.
    if (type != 0) {
        log.logError("Undefined request type.");
        log.logDataInt("requestType", type);
    }
    return 0;
}

bool HttpRequestData::genRequestBody(int32_t type, DataBuffer &out, _voIoParams &io, LogBase &log)
{
    switch (type) {
    case kReqMultipartForm:
    case kReqOtherMultipart: {
        OutputDataBuffer sink(out);
        // Null charset and boundary keep the values stored on the object, so the parts match any
        // earlier length pass.
        return genMultipartFormData(*this, nullptr, nullptr, &sink, io, log);
    }
    // `encodedBody` must already have been built by `genUrlEncodedParams` or `genNameValueParams`.
    // Otherwise this appends nothing.
    case kReqEncodedItems: return out.appendSb(encodedBody);
    case kReqFileStream: {
        _voFileDataSource src;
        if (!src.openDataSourceFile(bodyFilePath, log))
            return false;
        OutputDataBuffer sink(out);
        // With no offset and no chunk size, the whole file is copied without seeking.
        if (fileOffset == 0 && fileChunkSize == 0) {
            int64_t copied = 0;
            return src.copyToOutput(sink, copied, io, 0, log);
        }
        if (fileOffset != 0 && !src.seekAbsolute(static_cast<int64_t>(fileOffset), log))
            return false;
        uint64_t n = fileChunkSize;
        if (n == 0) {
            const int64_t size = src.getFileSize64(log);
            // A zero chunk size means "to the end". For a 1000-byte file at offset 600 that is 400
            // bytes. An offset at or past the end gives 0.
            n = size > int64_t(fileOffset) ? uint64_t(size) - fileOffset : 0;
        }
        // One request copies at most 0xFFFFFFFF bytes.
        if (n > 0xFFFFFFFFu)
            n = 0xFFFFFFFFu;
        return src.copyNToOutput(sink, static_cast<int64_t>(n), io, 0, log);
    }
    case kReqMemoryBody: return out.appendDb(body);
    // An unknown type appends nothing and still reports success.
    default: return true;
    }
}

void requestItem(HttpRequestItem &item, LogBase &log)
{
    if (item.isParam) {
        log.logDataXs("paramName", item.name);
        // Values of 512 bytes or more are logged by length only. A 600-byte value logs just 600.
        if (item.data.getSize() >= 512) {
            log.logDataUInt32("paramValueLen", item.data.getSize());
        } else {
            StringBuffer v;
            v.appendN(item.data.getData(), item.data.getSize());
            log.logDataSb("paramValue", v);
        }
        return;
    }
    // Non-param items log their metadata and header, never their data bytes.
    log.logDataXs("name", item.name);
    log.logDataXs("filename", item.filename);
    log.logDataBool("streamFromFilesystem", item.streamFromFilesystem);
    log.logDataUInt32("dataLen", item.data.getSize());
    log.logDataSb("contentType", item.contentType);
    item.header.logMimeHeader(log);
}

void HttpRequestData::requestItems(LogBase &log)
{
    LogContextExitor ctx(log, "requestItems");
    for (int32_t i = 0; i < numRequestItems(); ++i) {
        HttpRequestItem *item = getRequestItem(i);
        // Null entries are skipped, as in every other loop over the items.
        if (item != nullptr)
            requestItem(*item, log);
    }
}

} // namespace vorlane
