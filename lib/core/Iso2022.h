// The stateful 7-bit encodings that are not table-driven: ISO-2022-JP to and from Shift-JIS,
// ISO-2022-KR to and from EUC-KR, and UTF-7 to and from UTF-16LE. All state lives in one call.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;

class Japanese {
public:
    Japanese() = default;
    virtual ~Japanese() = default;

    void iso2022ToShiftJis(const unsigned char *data, uint32_t length, DataBuffer &out);
    void shiftJisToIso2022(const unsigned char *data, uint32_t length, DataBuffer &out);
    // First byte equal to delim1 or delim2 that stands in ASCII mode, outside a quoted
    // stretch; null when none.
    const unsigned char *findDelimiter(char delim1, char delim2, const unsigned char *data, uint32_t length);
};

class Korean {
public:
    Korean() = default;
    virtual ~Korean() = default;

    void iso2022ToEucKr(const unsigned char *data, uint32_t length, DataBuffer &out);
    void eucKrToIso2022(const unsigned char *data, uint32_t length, DataBuffer &out);
};

// HZ (RFC 1843, code page 52936) to and from GBK bytes: "~{" ... "~}" carry GB 2312 pairs with
// the high bits cleared, "~~" is a tilde and "~" before a line end joins the lines.
class HzGb {
public:
    HzGb() = default;
    virtual ~HzGb() = default;

    void hzToGbk(const unsigned char *data, uint32_t length, DataBuffer &out);
    // False when a GBK character outside GB 2312 (which HZ cannot carry) was dropped.
    bool gbkToHz(const unsigned char *data, uint32_t length, DataBuffer &out);
};

// UTF-16LE to UTF-7; always true.
bool utf16ToUtf7(const DataBuffer &utf16le, DataBuffer &out);
// UTF-7 to UTF-16LE; false when the input was malformed (what could be decoded is appended).
bool utf7ToUtf16(const DataBuffer &utf7, DataBuffer &out);

} // namespace vorlane
