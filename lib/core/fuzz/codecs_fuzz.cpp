// The decoders of outside text: base64, quoted-printable, Q and B encoded words, RFC 2231 star
// values and every named encoding number. The first byte picks the decoder, the rest is the
// text. Whatever a decoder accepts must not read or write out of bounds; base64 and
// quoted-printable that we wrote ourselves must decode back to the bytes.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/NamedEncoding.h"
#include "lib/core/StringBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vorlane;

namespace {

bool same(const DataBuffer &db, const uint8_t *bytes, size_t n)
{
    return db.getSize() == n && (n == 0 || std::memcmp(db.getData(), bytes, n) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const uint32_t n = static_cast<uint32_t>(text.size());
    LogNull log;
    ContentCoding cc;
    switch (selector % 6) {
    case 0: {
        DataBuffer out;
        ContentCoding::decodeBase64ToDb(text.c_str(), n, out);
        StringBuffer encoded;
        if (!cc.encodeBase64(data + 1, n, encoded))
            return 0;
        DataBuffer back;
        if (!ContentCoding::decodeBase64ToDb(encoded.getString(), encoded.getSize(), back) || !same(back, data + 1, n))
            std::abort();
        break;
    }
    case 1: {
        DataBuffer out;
        cc.decodeQuotedPrintable(text.c_str(), n, out);
        StringBuffer encoded;
        if (!cc.encodeQuotedPrintable(data + 1, n, encoded))
            return 0;
        if (n == 0)
            return 0;
        DataBuffer back;
        if (!cc.decodeQuotedPrintable(encoded.getString(), encoded.getSize(), back) || !same(back, data + 1, n))
            std::abort();
        break;
    }
    case 2: {
        StringBuffer sb;
        sb.appendN(text.c_str(), n);
        cc.qbDecodeToUtf8(sb, log);
        break;
    }
    case 3: {
        uint32_t length = 0;
        unsigned char *q = ContentCoding::qDecode(text.c_str(), n, &length);
        std::free(q);
        break;
    }
    case 4: {
        StringBuffer value;
        value.appendN(text.c_str(), n);
        StringBuffer out;
        StringBuffer charset;
        cc.decodeStarEncoded(value, "utf-8", out, charset, log);
        break;
    }
    default: {
        StringBuffer sb;
        sb.appendN(text.c_str(), n);
        DataBuffer out;
        decodeByEncodingId(selector / 6u % 32u, sb, out, false, log);
        break;
    }
    }
    return 0;
}
