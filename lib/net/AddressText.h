// Text forms of IPv4 and IPv6 addresses, both ways.
#pragma once

#include <cstdint>

namespace vorlane {

class StringBuffer;

// Appends the four bytes in decimal joined by ".".
void ipv4ToText(const unsigned char *bytes, StringBuffer &out);
// Appends the sixteen bytes as IPv6 text: IPv4-mapped and IPv4-compatible forms with a
// dotted tail, else lower-case groups with the longest zero run written "::".
void ipv6ToText(const unsigned char *bytes, StringBuffer &out);
// Four dotted decimal parts of at most 255 (leading zeros accepted); out written only on
// success.
bool parseIpv4(const char *text, unsigned char *out);
// IPv6 text with at most one "::" and an optional dotted IPv4 tail; out written only on
// success.
bool parseIpv6(const char *text, unsigned char *out);
// True when the system's address parser takes the text (255.255.255.255 does not count).
bool isIpv4Address(const StringBuffer &text);

} // namespace vorlane
