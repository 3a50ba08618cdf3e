// Field lookups over raw MIME-style header text, shared by the PEM reader and the HTTP-proxy
// client: the value of a named field with its folded lines as received, and the body after
// the blank line.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class StringBuffer;

// Appends the value of the first field of that name (case-insensitive, at the text's start or
// after a line feed) with its line break and continuation lines exactly as received.
bool getHeaderFieldValue(const char *text, const char *name, StringBuffer &out);
// Appends the value of the header line the text begins with: one blank after the colon is
// skipped; the value runs to the first line feed not followed by a blank or tab (included).
void getFoldedFieldValue(const char *line, StringBuffer &out);
// Appends what follows the first CR LF CR LF within length bytes; false when nothing does.
bool getBodyAfterHeader(const char *text, uint32_t length, DataBuffer &out);

} // namespace vorlane
