/*
 * Reads and writes line-oriented text files over POSIX descriptors, converting between the
 * plug-in's UTF-16 strings and bytes in ANSI, UTF-16 BE/LE or UTF-8. Both directions share the
 * base class's 1,024-byte buffer, where m_bufferPos marks the last used byte: the writer fills it
 * through putByte and empties it with flush, and the reader refills it in readByte. A failed read
 * or write goes through fail, which closes the descriptor and throws CTextFileException with the
 * mapped Windows code. Open must run before ReadLine; it detects the byte-order mark and leaves
 * unused bytes in m_pendingBytes, while readUnit and ReadLine keep lookahead units in
 * m_pendingUnits.
 */
#include "plugin/shell/TextFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin/shell/PathUtils.h"

// ---- CTextFileBase ------------------------------------------------------------------------------

CTextFileBase::~CTextFileBase() { closeHandle(); }

// The writer overrides this to flush first; the base only releases the descriptor.
bool CTextFileBase::Close() { return closeHandle(); }

// False when nothing was open, so a second close reports false; m_fd becomes -1 even when close
// fails.
bool CTextFileBase::closeHandle() {
    if (m_fd < 0)
        return false;
    int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
}

// The buffer is marked empty before throwing so no later flush or read reuses stale bytes.
void CTextFileBase::fail(int err) {
    closeHandle();
    m_bufferPos = -1;
    throw CTextFileException(WindowsErrorFromErrno(err));
}

// ---- CTextFileWrite -----------------------------------------------------------------------------

CTextFileWrite::CTextFileWrite(const char *path, int encoding) { Open(CStringW(path ? path : ""), encoding, false); }

CTextFileWrite::CTextFileWrite(const CStringW &path, int encoding, bool append) { Open(path, encoding, append); }

// Close can throw from flush when the final write fails, and an exception leaving a destructor
// would end the program.
CTextFileWrite::~CTextFileWrite() {
    try {
        Close();
    } catch (const CTextFileException &) {
        // A destructor cannot report the failed last write.
    }
}

bool CTextFileWrite::Open(const CStringW &path, int encoding, bool append) {
    // Closing first flushes the text of a file already open, so one writer can be reused for
    // another path.
    Close();
    m_encoding = encoding;
    m_lossy = false;
    m_bufferPos = -1;
    CStringW longPath;
    MakeLongPathW(path, longPath);
    const std::string posix = WindowsPathToPosix(longPath);
    // Without append the file is truncated; mode 0644 applies only when the file is created.
    int fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    (void)::flock(fd, LOCK_EX | LOCK_NB); // no sharing (advisory here)
    bool empty = true;
    // Only in append mode can the file already hold data; a non-empty file gets no second mark,
    // and appended text is written without checking the mark already there.
    if (append) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        empty = end == 0;
    }
    m_fd = fd;
    // ANSI gets no mark; UTF-8, for one, starts with EF BB BF before any text.
    if (empty) {
        switch (m_encoding) {
        case ENCODING_UTF16BE:
            putByte(0xFE), putByte(0xFF);
            break;
        case ENCODING_UTF16LE:
            putByte(0xFF), putByte(0xFE);
            break;
        case ENCODING_UTF8:
            putByte(0xEF), putByte(0xBB), putByte(0xBF);
            break;
        default:
            break;
        }
    }
    return true;
}

// The 1,025th byte finds m_bufferPos at 1023, so the first 1,024 bytes are written out and the new
// byte goes to index 0.
void CTextFileWrite::putByte(unsigned char b) {
    if (m_bufferPos + 1 >= kBufferSize)
        flush();
    m_buffer[++m_bufferPos] = b;
}

// Loops because write may take fewer bytes than asked; EINTR retries, and a return of 0 counts as
// a full disk (ENOSPC) since no progress was made.
void CTextFileWrite::flush() {
    if (m_fd < 0) {
        m_bufferPos = -1;
        return;
    }
    size_t used = static_cast<size_t>(m_bufferPos + 1), done = 0;
    while (done < used) {
        ssize_t n = ::write(m_fd, m_buffer + done, used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    m_bufferPos = -1;
}

// Only the UTF-16 encodings produce bytes here; an encoding value outside the four known ones
// writes nothing.
void CTextFileWrite::putUnit(char16_t u) {
    switch (m_encoding) {
    case ENCODING_UTF16BE:
        // High byte first: U+00E9 becomes 00 E9, while the little-endian case below writes E9 00.
        putByte(static_cast<unsigned char>(u >> 8));
        putByte(static_cast<unsigned char>(u & 0xFF));
        break;
    case ENCODING_UTF16LE:
        putByte(static_cast<unsigned char>(u & 0xFF));
        putByte(static_cast<unsigned char>(u >> 8));
        break;
    default:
        break;
    }
}

void CTextFileWrite::Write(const CStringW &text) {
    if (m_fd < 0)
        return; // a writer that failed to open drops what it is given
    if (m_encoding == ENCODING_ANSI || m_encoding == ENCODING_UTF8) {
        // UTF-8 goes through the converter so that a character outside the basic plane becomes
        // one four-byte sequence.
        uint32_t cp = m_encoding == ENCODING_UTF8 ? framework::kCodePageUtf8 : m_codePage;
        bool lossy = false;
        std::string bytes = framework::WideToBytes(text.Str(), cp, m_replacement, &lossy);
        // The flag only ever turns on; Open is what clears it, so IsLossy covers every write since
        // the file was opened.
        if (lossy)
            m_lossy = true;
        for (char b : bytes)
            putByte(static_cast<unsigned char>(b));
        return;
    }
    for (char16_t u : text.Str())
        putUnit(u);
}

// Lines end with CR LF in every encoding, and the end goes through Write so UTF-16 files get its
// two-byte form.
void CTextFileWrite::WriteLine(const CStringW &text) {
    Write(text);
    Write(CStringW(u"\r\n"));
}

bool CTextFileWrite::Close() {
    if (m_fd < 0)
        return false;
    // If the flush fails, fail has already closed the descriptor and thrown, so closeHandle is not
    // reached.
    flush();
    return closeHandle();
}

// ---- CTextFileRead ------------------------------------------------------------------------------

bool CTextFileRead::Open(const CStringW &path) {
    // All read state is reset so lookahead left from an earlier file cannot leak into this one.
    Close();
    m_pendingUnits.clear();
    m_pendingBytes.clear();
    m_firstLine = true;
    m_bufferPos = -1;
    m_bufferValid = 0;
    m_bomLength = 0;
    m_encoding = ENCODING_ANSI;
    CStringW longPath;
    MakeLongPathW(path, longPath);
    m_fd = ::open(WindowsPathToPosix(longPath).c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open sets the end flag, so ReadLine returns false at once.
    m_eof = m_fd < 0;
    if (m_fd < 0)
        return false;
    // A folder opens but its first read fails; fail closes it and the exception is turned into a
    // false result here.
    try {
        detectEncoding();
    } catch (const CTextFileException &) {
        // Not readable as a file (a folder, for one): a failed open, not an exception.
        m_eof = true;
        return false;
    }
    return true;
}

// Bytes put back by detectEncoding or readUnit come out first, before anything new is read.
int CTextFileRead::readByte() {
    if (!m_pendingBytes.empty()) {
        int b = m_pendingBytes.front();
        m_pendingBytes.pop_front();
        return b;
    }
    if (m_fd < 0) {
        m_eof = true;
        return -1;
    }
    // Refills once the last valid byte has been handed out: with 1,024 valid bytes, after index
    // 1023.
    if (m_bufferPos + 1 >= m_bufferValid) {
        ssize_t n;
        do
            n = ::read(m_fd, m_buffer, kBufferSize);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            fail(errno);
        if (n == 0) {
            m_eof = true;
            return -1;
        }
        m_bufferValid = static_cast<int>(n);
        m_bufferPos = -1;
    }
    // The byte is unsigned, so its value 0..255 never collides with the -1 end marker.
    return m_buffer[++m_bufferPos];
}

// Reads up to three bytes looking for FF FE, FE FF or EF BB BF; bytes that form no mark are put
// back in order so ANSI text starts at the first byte.
void CTextFileRead::detectEncoding() {
    int b0 = readByte(), b1 = b0 < 0 ? -1 : readByte();
    if (b0 == 0xFF && b1 == 0xFE) {
        m_encoding = ENCODING_UTF16LE, m_bomLength = 2;
        return;
    }
    if (b0 == 0xFE && b1 == 0xFF) {
        m_encoding = ENCODING_UTF16BE, m_bomLength = 2;
        return;
    }
    if (b0 == 0xEF && b1 == 0xBB) {
        int b2 = readByte();
        if (b2 == 0xBF) {
            m_encoding = ENCODING_UTF8, m_bomLength = 3;
            return;
        }
        if (b2 >= 0)
            m_pendingBytes.push_back(b2);
    }
    // No mark: ANSI from the first byte.
    m_encoding = ENCODING_ANSI;
    // The queue is rebuilt as b0, b1, then the saved b2: for EF BB 41, b2 = 41 was queued first
    // and must come out third.
    std::deque<int> again;
    if (b0 >= 0)
        again.push_back(b0);
    if (b1 >= 0)
        again.push_back(b1);
    for (int b : m_pendingBytes)
        again.push_back(b);
    m_pendingBytes.swap(again);
    // Cleared even when the file is empty, so the first ReadLine still runs and returns an empty
    // line when it meets the end.
    m_eof = false;
}

// Pending units come first: the line end kept by ReadLine and the low surrogate of a four-byte
// sequence.
char16_t CTextFileRead::readUnit() {
    if (!m_pendingUnits.empty()) {
        char16_t u = m_pendingUnits.front();
        m_pendingUnits.pop_front();
        return u;
    }
    switch (m_encoding) {
    case ENCODING_UTF16BE:
    case ENCODING_UTF16LE: {
        int a = readByte();
        int b = a < 0 ? -1 : readByte();
        // A lone final byte has no partner and is dropped as the end of the file.
        if (b < 0) {
            m_eof = true;
            return 0;
        }
        return m_encoding == ENCODING_UTF16BE ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    }
    case ENCODING_UTF8: {
        int lead = readByte();
        if (lead < 0)
            return 0;
        if (lead < 0x80)
            return static_cast<char16_t>(lead);
        if ((lead & 0xE0) == 0xC0) {
            int next = readByte();
            if (next < 0)
                return 0;
            // Two-byte form: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            return static_cast<char16_t>(((lead & 0x1F) << 6) | (next & 0x3F));
        }
        if ((lead & 0xF0) == 0xE0) {
            int next = readByte();
            int third = next < 0 ? -1 : readByte();
            if (third < 0)
                return 0;
            // The lead is shifted unmasked and the cast keeps 16 bits: E2 82 AC gives 0xE20AC, cut
            // to 0x20AC.
            return static_cast<char16_t>((lead << 12) | ((next & 0x3F) << 6) | (third & 0x3F));
        }
        if ((lead & 0xF8) == 0xF0) {
            // A four-byte sequence is one character outside the basic plane: a surrogate pair.
            int c[3];
            int got = 0;
            for (; got < 3; ++got) {
                c[got] = readByte();
                if (c[got] < 0 || (c[got] & 0xC0) != 0x80)
                    break;
            }
            if (got == 3) {
                // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, split into high 0xD83D
                // and low 0xDE00 below.
                uint32_t cp = ((lead & 0x07u) << 18) | ((c[0] & 0x3Fu) << 12) | ((c[1] & 0x3Fu) << 6) | (c[2] & 0x3Fu);
                if (cp >= 0x10000 && cp <= 0x10FFFF) {
                    cp -= 0x10000;
                    // The low half waits in the queue and is returned by the next call, right
                    // after the high half returned now.
                    m_pendingUnits.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
                    return static_cast<char16_t>(0xD800 | (cp >> 10));
                }
            }
            // Not a valid sequence: only the lead byte is taken.
            std::deque<int> back;
            // Puts back the continuation bytes read, including the one that stopped the loop,
            // front-first in reverse so they come out in file order: after F0 41, 'A' is read
            // next.
            for (int k = 0; k <= got && k < 3; ++k)
                if (c[k] >= 0)
                    back.push_back(c[k]);
            for (auto it = back.rbegin(); it != back.rend(); ++it)
                m_pendingBytes.push_front(*it);
            // readByte may have set the end flag, but bytes put back are still to be read.
            if (!back.empty())
                m_eof = false;
            return u'\xFFFD';
        }
        // Lead bytes 80..BF and F8..FF start none of the forms handled here.
        return u'\xFFFD';
    }
    default: {
        int b = readByte();
        // The raw byte as a unit; ReadLine converts ANSI bytes through the code page later.
        return b < 0 ? 0 : static_cast<char16_t>(b);
    }
    }
}

// The previous line's end was kept as a pending unit and is skipped here, so CR LF, a lone CR and
// a lone LF each end one line; a file ending in a line end gives a last empty line.
bool CTextFileRead::ReadLine(CStringW &line) {
    line.Empty();
    if (m_eof)
        return false;
    char16_t c = readUnit();
    if (!m_firstLine) {
        if (c == u'\r')
            c = readUnit();
        if (c == u'\n' && !m_eof)
            c = readUnit();
    }
    m_firstLine = false;
    std::u16string units;
    std::string bytes;
    // The unit that stops the loop is put back below, to be skipped by the next call.
    while (!m_eof && c != u'\r' && c != u'\n') {
        if (m_encoding == ENCODING_ANSI)
            bytes += static_cast<char>(c);
        else
            units += c;
        c = readUnit();
    }
    // At the end the last unit was the 0 marker, not text, so nothing is kept.
    if (!m_eof)
        m_pendingUnits.push_front(c);
    if (m_encoding == ENCODING_ANSI) {
        // ANSI text is cut at its first zero byte before conversion through m_codePage.
        size_t zero = bytes.find('\0');
        if (zero != std::string::npos)
            bytes.resize(zero);
        line = CStringW(framework::BytesToWide(bytes, m_codePage));
    } else {
        line = CStringW(std::move(units));
    }
    return true;
}
