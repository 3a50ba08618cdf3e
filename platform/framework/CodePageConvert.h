// Conversions between UTF-16 text and the 8-bit code pages the framework strings use: UTF-8
// (65001), Windows-1252, Windows-1251, OEM 437, ISO 8859-1 (28591) and US-ASCII (20127).
// Code page 0 means the process "ANSI code page" (platform::ansiCodePage()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace framework {

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

// The code page that 0 stands for at the moment of the call.
uint32_t ResolveCodePage(uint32_t codePage);

bool IsCodePageSupported(uint32_t codePage);

// Bytes of the code page to UTF-16. Invalid UTF-8 gives U+FFFD per bad byte; a byte that a
// single-byte code page does not define maps to the code unit of the same value. An unknown
// code page is read as ISO 8859-1.
std::u16string BytesToWide(std::string_view bytes, uint32_t codePage = kCodePageAnsi);

// UTF-16 to bytes of the code page. Characters the code page cannot hold become the replacement
// byte ('?' when 0) and set *lossy. In UTF-8 a surrogate pair becomes one four-byte sequence and an
// unpaired surrogate becomes U+FFFD (and sets *lossy).
std::string WideToBytes(std::u16string_view text, uint32_t codePage = kCodePageAnsi, char replacement = 0,
                        bool *lossy = nullptr);

inline std::u16string Utf8ToWide(std::string_view bytes) { return BytesToWide(bytes, kCodePageUtf8); }
inline std::string WideToUtf8(std::u16string_view text) { return WideToBytes(text, kCodePageUtf8); }

} // namespace framework
