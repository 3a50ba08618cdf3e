// Line-oriented text files in ANSI (the process code page), UTF-16 BE/LE or UTF-8, with the
// byte-order mark written on new or empty files and detected when reading. Paths are in the
// plug-in's Windows form.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/framework/FrameworkString.h"
#include "plugin/shell/SystemError.h"

// A failed block read or write; carries the Windows error code.
class CTextFileException {
public:
    explicit CTextFileException(DWORD error) : m_error(error) {}
    DWORD m_error;
};

class CTextFileBase {
public:
    enum TEXTENCODING { ENCODING_ANSI = 0, ENCODING_UTF16BE = 1, ENCODING_UTF16LE = 2, ENCODING_UTF8 = 3 };
    static constexpr int kBufferSize = 1024;

    CTextFileBase() = default;
    CTextFileBase(const CTextFileBase &) = delete;
    CTextFileBase &operator=(const CTextFileBase &) = delete;
    virtual ~CTextFileBase();

    bool IsOpen() const { return m_fd >= 0; }
    bool IsEof() const { return m_eof; }
    int GetEncoding() const { return m_encoding; }
    // Set when an ANSI write had to replace characters the code page cannot hold.
    bool IsLossy() const { return m_lossy; }
    virtual bool Close();

protected:
    bool closeHandle();
    // Closes the file and throws the error of the failed call.
    [[noreturn]] void fail(int err);

    int m_encoding = ENCODING_ANSI;
    int m_fd = -1;
    bool m_eof = false;
    unsigned char m_buffer[kBufferSize] = {};
    int m_bufferPos = -1;   // index of the last byte used; -1 when empty
    int m_bufferValid = 0;  // valid bytes (reading)
    char m_replacement = 0; // for characters the code page cannot hold; 0 = '?'
    bool m_lossy = false;
    uint32_t m_codePage = 0; // for ANSI; 0 = the process ANSI code page
};

class CTextFileWrite : public CTextFileBase {
public:
    CTextFileWrite() = default;
    // Creates or truncates the file and writes the byte-order mark.
    CTextFileWrite(const char *path, int encoding);
    CTextFileWrite(const CStringW &path, int encoding, bool append);
    ~CTextFileWrite() override;

    bool Open(const CStringW &path, int encoding, bool append);
    void Write(const CStringW &text);
    void WriteLine(const CStringW &text);
    bool Close() override;

private:
    void putByte(unsigned char b);
    void putUnit(char16_t u);
    void flush();
};

class CTextFileRead : public CTextFileBase {
public:
    CTextFileRead() = default;
    explicit CTextFileRead(const CStringW &path) { Open(path); }

    bool Open(const CStringW &path);
    // The next line without its line end; false at the end of the file.
    bool ReadLine(CStringW &line);
    int GetBomLength() const { return m_bomLength; }

private:
    int readByte();          // -1 at the end of the file (and the end-of-file flag is set)
    char16_t readUnit();     // 0 at the end of the file
    void detectEncoding();

    bool m_firstLine = true;
    std::deque<char16_t> m_pendingUnits; // the character that ended the previous line, low surrogates
    std::deque<int> m_pendingBytes;      // bytes looked at but not taken
    int m_bomLength = 0;
};
