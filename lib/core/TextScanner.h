// Cursor-based scanner for the library's hand-written parsers (XML, HTML charset tools,
// MIME header readers). It owns a copy of the text and an index into it; every operation
// either moves the index or copies the bytes it passes over into a target StringBuffer.
// The text is scanned as a C string: the first zero byte ends every scan, and the cursor
// never passes it.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;

class ParseEngine {
public:
    ParseEngine() = default;
    // A copy of the bytes, trailing zero bytes dropped.
    explicit ParseEngine(const DataBuffer &data);
    virtual ~ParseEngine() = default;
    ParseEngine(const ParseEngine &) = delete;
    ParseEngine &operator=(const ParseEngine &) = delete;

    // Replaces the text (it may point into this engine's own text); cursor 0.
    bool setString(const char *text);
    // Appends n bytes; the cursor stays. False for null, n of 0 or a growth failure.
    bool appendBytes(const void *bytes, uint32_t n);

    const char *getText() const { return m_text.getString(); }
    // What remains from the cursor on.
    const char *remaining() const { return m_text.getString() + m_cursor; }
    int32_t getCursor() const { return m_cursor; }

    bool atEnd() const { return current() == '\0'; }
    // The byte at the cursor; the cursor moves on unless that byte is the end.
    char nextChar();

    // Captures append the bytes passed over to target and leave the cursor on the stop
    // byte (not copied) or at the end. They return the number of bytes captured.
    uint32_t captureToChar(char b, StringBuffer &target);
    uint32_t captureToAnyOf2(const char *stops, StringBuffer &target) { return captureToFirstN(stops, 2, target); }
    uint32_t captureToAnyOf4(const char *stops, StringBuffer &target) { return captureToFirstN(stops, 4, target); }
    uint32_t captureToAnyOf5(const char *stops, StringBuffer &target) { return captureToFirstN(stops, 5, target); }
    uint32_t captureToAnyOf7(const char *stops, StringBuffer &target) { return captureToFirstN(stops, 7, target); }
    // Stops at the first b outside a part quoted with '"' or '\''; with an unclosed quote
    // it falls back to the first b anywhere.
    uint32_t captureToCharOutsideQuotes(char b, StringBuffer &target);
    // Stops at the first byte of the set; a null or empty set captures nothing.
    uint32_t captureToAnyOf(const char *set, StringBuffer &target);
    // Stops at the first byte of the set that does not follow a backslash.
    uint32_t captureToAnyOfUnescaped(const char *set, StringBuffer &target);
    // Finds the text ignoring ASCII case and captures through it; false (nothing moved) when
    // absent.
    bool captureThroughNoCase(const char *text, StringBuffer &target);
    // Copies bytes while tracking a nesting depth; true when the depth reached 0, false
    // when the end came first.
    bool captureBalanced(char open, char close, int32_t depth, StringBuffer &target);

    // Cursor to the next occurrence ignoring ASCII case; false (cursor unchanged) when absent.
    bool seekToNoCase(const char *text);
    // Cursor just past the next occurrence (case-sensitive); false when absent.
    bool seekPast(const char *text);
    // Moves forward: true on b (cursor on it) or at the end, false on stop (cursor on it).
    bool seekCharBefore(char b, char stop);
    void skipChars(const char *set);
    void skipAnyOf4(char a, char b, char c, char d);
    // Removes every byte b at and after the cursor.
    void removeCharAfterCursor(char b);

private:
    char current() const { return m_text.getString()[m_cursor]; }
    uint32_t captureToFirstN(const char *stops, int n, StringBuffer &target);
    // Appends the bytes from start up to the cursor.
    uint32_t appendFrom(int32_t start, StringBuffer &target);
    // Offset of the next occurrence from the cursor, or -1.
    int32_t findNoCase(const char *text) const;

    StringBuffer m_text;
    int32_t m_cursor = 0;
};

} // namespace vorlane
