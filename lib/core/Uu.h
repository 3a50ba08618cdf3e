// uuencode: "begin MODE NAME", data lines of a length character and groups of four
// characters (each standing for (code - 32) mod 64), a line holding only "`", and "end".
// Written lines end with CR LF; read lines may end with LF or CR LF.
//
// File names read from a "begin" line are returned exactly as the text gives them, path
// separators and all: callers that save a file under such a name sanitise it themselves.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ExtPtrArray;
class ExtPtrArraySb;
class LogBase;

class Uu {
public:
    Uu() = default;
    virtual ~Uu() = default;
    Uu(const Uu &) = delete;
    Uu &operator=(const Uu &) = delete;

    // Appends the whole uuencoded text; nothing for empty data. An empty mode is written as
    // "644" and an empty name as "file.dat" (both are trimmed first).
    bool encode(const DataBuffer &data, const char *mode, const char *fileName, StringBuffer &out) const;
    // Appends the bytes of one file. With header set (or when the text begins with "begin ",
    // blank lines before it allowed), the first "begin MODE NAME" line is looked for and its
    // name kept in m_fileName; false when there is none or it lacks the mode or the name.
    // Decoding ends at a data line of length 0 or at the end of the text.
    bool decode(const char *text, bool header, DataBuffer &out);
    bool decodeSb(const StringBuffer &text, DataBuffer &out) { return decode(text.getString(), true, out); }
    // Decodes the first file of the text with its mode (octal digits, no leading zeros) and
    // name; also stops at a line beginning with "end". False when there is no valid begin line.
    bool decodeFile(const char *text, DataBuffer &out, StringBuffer &mode, StringBuffer &fileName) const;
    // Decodes every file whose "begin " line is valid; the new DataBuffers and name
    // StringBuffers are appended to the arrays (the caller owns them). Returns how many.
    int32_t decodeAll(const char *text, ExtPtrArray &data, ExtPtrArraySb &names, LogBase &log) const;
    // The same over a buffer's bytes.
    int32_t decodeAllDb(DataBuffer &text, ExtPtrArray &data, ExtPtrArraySb &names, LogBase &log) const;

    const StringBuffer &getFileName() const { return m_fileName; }

    // The name of the file found by the last decode.
    StringBuffer m_fileName;
};

} // namespace vorlane
