// One PEM block: "-----BEGIN label-----", the DER as base64 in lines of 64 characters, and
// "-----END label-----", every line ending in CRLF.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class StringBuffer;

// Appends the block to out (CRLF first when out does not end with one); always true.
bool writePemBlock(const char *label, const DataBuffer &der, StringBuffer &out);
// The same with header lines (each ending in CRLF) and an empty line before the base64.
bool writePemBlockWithHeaders(const char *label, const char *headers, const DataBuffer &der, StringBuffer &out);

} // namespace vorlane
