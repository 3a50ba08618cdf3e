// Punycode of a text value (international domain name labels). The byte buffer's
// encode-by-name and decode-by-name services are DataBuffer members declared in
// lib/core/DataBuffer.h and defined in DataBufferEncoding.cpp beside this header.
#pragma once

namespace vorlane {

class XString;

// Appends the Punycode form of source (RFC 3492, lower-case digits) to destination's UTF-8
// text; false on the RFC's overflow conditions.
bool punycodeEncodeXs(XString &source, XString &destination);

} // namespace vorlane
