// What follows the header of one HTTP request: a body in memory, a local file to stream, or
// form items that become an encoded parameter text or a multipart/form-data body.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/mime/MimeHeader.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class _voIoParams;
class _voOutput;

// The kind of body that follows a request header.
enum RequestDataType : int32_t {
    kReqNoBody = 0,
    kReqMultipartForm = 1,
    kReqEncodedItems = 2,
    kReqFileStream = 3,
    kReqMemoryBody = 4,
    kReqOtherMultipart = 5,
};

class HttpRequestItem : public NonRefCountedObj {
public:
    HttpRequestItem();
    ~HttpRequestItem() override;

    DataBuffer data;
    StringBuffer contentType;
    bool streamFromFilesystem = false;
    XString filename;
    XString name;
    MimeHeader header;
    bool isParam = false;
    bool noEqualsWhenEmpty = false;
};

class HttpRequestData {
public:
    HttpRequestData();
    virtual ~HttpRequestData();
    HttpRequestData(const HttpRequestData &) = delete;
    HttpRequestData &operator=(const HttpRequestData &) = delete;

    int32_t numRequestItems() const { return items.getSize(); }
    HttpRequestItem *getRequestItem(int32_t index) const;
    void removeAllRequestItems() { items.removeAllObjects(); }
    // Takes ownership of the item.
    bool addRequestItem(HttpRequestItem *item);
    // A text parameter; a convenience for callers that build forms.
    bool addParam(const char *name, const char *value);

    int64_t computeApproxRequestDataSize(int32_t requestDataType, LogBase &log);
    bool genRequestBody(int32_t requestDataType, DataBuffer &out, _voIoParams &io, LogBase &log);
    void requestItems(LogBase &log);

    DataBuffer body;
    XString bodyFilePath;
    uint64_t fileOffset = 0;
    uint64_t fileChunkSize = 0;
    ExtPtrArray items;
    StringBuffer formCharset;
    StringBuffer formBoundary;
    StringBuffer encodedBody;
    uint64_t calculatedContentLength = 0;
};

// Items as name=value pairs joined by "&": values percent-encoded and blanks in names as "+"
// (url-encoded), or both unchanged (name-value). Both go to encodedBody and to out.
void genUrlEncodedParams(HttpRequestData &data, StringBuffer &out, const char *charset);
void genNameValueParams(HttpRequestData &data, StringBuffer &out, const char *charset);
// The multipart/form-data body; with a null output it only counts. The counting and the
// writing pass run the same code, so calculatedContentLength equals the bytes written.
bool genMultipartFormData(HttpRequestData &data, const char *charset, const char *boundary, _voOutput *out,
                          _voIoParams &io, LogBase &log);
bool sendDataToOutput(HttpRequestItem &item, const char *transferEncoding, _voOutput &out, LogBase &log,
                      _voIoParams &io, int64_t &byteCount);
void requestItem(HttpRequestItem &item, LogBase &log);

} // namespace vorlane
