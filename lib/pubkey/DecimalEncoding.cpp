/*
 * Gives the named encodings their decimal form through big-number arithmetic: bytes are read as an
 * unsigned big-endian integer and printed in base 10, and trimmed decimal text is parsed back into
 * big-endian bytes.
 */
#include "lib/pubkey/DecimalEncoding.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/MpInt.h"
#include "lib/core/NamedEncoding.h"

namespace vorlane {

namespace {

bool bytesToDecimal(const unsigned char *bytes, uint32_t n, StringBuffer &out)
{
    mp_int value;
    if (!value.setFromBigEndianBytes(bytes, n))
        return false;
    return mp_int::toRadixString(value, out, 10) == mp_int::kOkay;
}

bool decimalToBytes(const char *text, DataBuffer &out)
{
    // A null text is treated as an empty string instead of being dereferenced.
    StringBuffer trimmed(text != nullptr ? text : "");
    trimmed.trimWhitespace();
    mp_int value;
    if (!value.setFromDecimal(trimmed.getString()))
        return false;
    return mp_int::toBigEndianBytes(value, out);
}

const DecimalCodec kDecimalCodec = {bytesToDecimal, decimalToBytes};

} // namespace

void registerDecimalEncoding() { setDecimalCodec(&kDecimalCodec); }

} // namespace vorlane
