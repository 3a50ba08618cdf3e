// The library's printf- and scanf-like functions, without variadic arguments.
//
// Every argument is passed by pointer so one calling convention serves every width; the
// number in the name is the number of arguments.
//
// fmtPrint directives: "%" [width] letter, where letter is
//   d int32_t   u uint32_t   w uint16_t   b uint8_t   x / X uint32_t in lower / upper hex
//   s a NUL-terminated text (the argument is the text itself).
// A width starting with "0" pads numbers on the left with zeros (in front of a minus sign);
// any width also cuts a longer conversion to its first width characters. Another letter,
// or a null argument, writes nothing and consumes the argument (the letter is then copied
// as ordinary text). A "%" at the end of the format is dropped.
//
// fmtScan directives: "%" [width] letter, where letter is
//   s StringBuffer (emptied first): a word, or the next width characters
//   u uint32_t, d int32_t, b uint8_t: decimal; x / X uint32_t hex; o uint32_t octal (no width).
// A blank, TAB, CR or LF in the format skips any run of them in the text; other characters
// must match exactly.
#pragma once

#include <cstdint>

namespace vorlane {

// Writes at most size bytes (terminator included) into out; nothing when out or format is
// null or size is 0. Returns the number of characters written before the terminator.
int fmtPrint1(char *out, uint32_t size, const char *format, const void *a1);
int fmtPrint2(char *out, uint32_t size, const char *format, const void *a1, const void *a2);
int fmtPrint3(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3);
int fmtPrint4(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3,
              const void *a4);
int fmtPrint5(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3,
              const void *a4, const void *a5);
int fmtPrint6(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3,
              const void *a4, const void *a5, const void *a6);

// Returns the number of directives converted; 0 for a null text or format.
int fmtScan1(const char *text, const char *format, void *o1);
int fmtScan2(const char *text, const char *format, void *o1, void *o2);
int fmtScan3(const char *text, const char *format, void *o1, void *o2, void *o3);
int fmtScan4(const char *text, const char *format, void *o1, void *o2, void *o3, void *o4);

} // namespace vorlane
