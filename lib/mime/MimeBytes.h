// Byte-range searches shared by the header loader and the MIME parser: MIME text may hold zero
// bytes, so nothing here relies on NUL termination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlane::mimebytes {

constexpr size_t kNone = static_cast<size_t>(-1);

// The first occurrence of the needle at or after from, or kNone.
size_t find(const char *text, size_t n, const char *needle, size_t m, size_t from = 0);
size_t find(const char *text, size_t n, const char *needle, size_t from = 0);
// The same, ASCII letters compared without case.
size_t findIgnoreCase(const char *text, size_t n, const char *needle, size_t from = 0);
bool containsIgnoreCase(const char *text, size_t n, const char *needle);

// Every CRLF, lone CR and lone LF becomes CRLF.
std::string normaliseLineEnds(const char *text, size_t n);
// Every lone CR becomes CRLF (CRLF pairs and lone LFs stay).
std::string loneCrToCrlf(const char *text, size_t n);

bool has8bit(const char *text, size_t n);
bool hasByte(const char *text, size_t n, unsigned char b);
// The first n bytes (at most limit of them) are below 0x80.
bool is7bitPrefix(const char *text, size_t n, size_t limit);
// A byte 0xC2 or 0xC3 followed by a byte of 0x80 or more: text that is very likely UTF-8.
bool looksUtf8(const char *text, size_t n);

} // namespace vorlane::mimebytes
