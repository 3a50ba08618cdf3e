// Integers written as decimal, hexadecimal or octal text into caller buffers, and read back.
//
// Writers never allocate: the caller supplies room for the longest result plus the
// terminating zero (12 bytes for a signed 32-bit decimal, 21 for a 64-bit one, 9 for eight
// hex digits, 12 for octal). A null output makes a writer do nothing and return 0.
// Parsers never fail loudly: they return 0 and report how many characters they consumed,
// so that a caller can tell a missing number from a zero.
#pragma once

#include <cstdint>

namespace vorlane {

// ---- Writers (each writes a terminating zero; lengths exclude it) -----------------------
int intToDecimal(int32_t value, char *out);
int uint32ToDecimal(uint32_t value, char *out);
// Written as a signed 64-bit number: a value of 2^63 or more comes out as the negative
// number with the same bits.
int uint64ToDecimal(uint64_t value, char *out);
// Signed 64-bit value in base 2..36 (lower-case digits), "-" before negative values.
int int64ToRadix(int64_t value, int base, char *out);

// Exactly two, four or eight digits.
void byteToHexUpper(uint8_t b, char *out);
void byteToHexLower(uint8_t b, char *out);
void uint16ToHexUpper(uint16_t v, char *out);
void uint16ToHexLower(uint16_t v, char *out);
void uint32ToHexUpper(uint32_t v, char *out);
void uint32ToHexLower(uint32_t v, char *out);
// Without leading zeros; "0" for zero.
int uint32ToHexUpperShort(uint32_t v, char *out);
int uint32ToHexLowerShort(uint32_t v, char *out);
// Without leading zeros (at least one digit), padded on the left with "0" to minDigits
// digits; a minimum above 11 counts as 11.
int uint32ToOctal(uint32_t v, int minDigits, char *out);

// ---- Parsers ----------------------------------------------------------------------------
// consumed counts characters from the start of the text; it is 0 for a null text.

// Blanks and tabs, one optional "+" or "-", leading zeros, decimal digits; wraps modulo
// 2^32 on overflow. 0 for null.
int32_t safeAtoi(const char *text);
int32_t parseDecimalInt(const char *text, uint32_t &consumed);
// As parseDecimalInt, but at most n zeros and digits (blanks, tabs and the sign are not
// counted); the rest of a longer number is left for the next read. 0 for null or n of 0.
int32_t parseDecimalIntN(const char *text, uint32_t n, uint32_t &consumed);
// Blanks and tabs, one optional "+", leading zeros, digits.
uint32_t parseDecimalUint(const char *text, uint32_t &consumed);
// Blanks and tabs (not counted), then at most n zeros and digits; no sign.
uint32_t parseDecimalUintN(const char *text, uint32_t n, uint32_t &consumed);

// Skips characters below "!", reads an optional sign, then digits of the base (0 picks
// 16 for "0x", 8 for a leading "0", else 10; base 16 skips a "0x" prefix). Saturates at
// 0xFFFFFFFF; "-" negates unless it saturated. end (may be null) receives the position
// after the last digit, or the start of the text when no digit was read.
uint32_t parseUintBase(const char *text, const char **end, int base);
// Base 16; consumed = characters up to the end of the digits, 0 when no digit was read.
uint32_t parseHexUintLen(const char *text, uint32_t &consumed);
uint32_t parseHexUint(const char *text);
// Leading blanks and tabs, then the next min(n, 8) characters parsed as hexadecimal;
// consumed = the blanks plus the characters taken (even past the hexadecimal digits).
uint32_t parseHexNLen(const char *text, uint32_t n, uint32_t &consumed);
uint32_t parseHexN(const char *text, uint32_t n);
// Base 8; consumed as for parseHexUintLen.
uint32_t parseOctalLen(const char *text, uint32_t &consumed);
// The C run-time conversion of a decimal text; 0 for null.
int atoiThunk(const char *text);

} // namespace vorlane
