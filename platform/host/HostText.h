// The host's text object: UTF-16 text, exchanged with byte texts of a code page.
#pragma once

#include <string>

#include "platform/host/HostTypes.h"

class HostText {
public:
    std::u16string units;
};

// PDF text strings: UTF-16 big-endian after FE FF, otherwise PDFDocEncoding.
std::u16string DecodePdfText(const char *bytes, size_t length);
// PDFDocEncoding where every character has a code, else UTF-16 big-endian with FE FF (always
// the latter when forceUnicode is set).
std::string EncodePdfText(const std::u16string &text, bool forceUnicode);
