/*
 * Keeps one text in up to three forms: UTF-8 and ANSI in StringBuffers, and a wide form in a
 * DataBuffer that holds UTF-16 or UTF-32 in host order and ends in a zero unit. The flags
 * m_utf8Valid, m_ansiValid and m_wideValid record which forms are current. Getters convert from a
 * current form on demand and cache the result. Setters, appenders and edits write one form, then
 * drop the others through the keepOnly helpers. Secure mode makes every drop, scratch buffer and
 * shortened tail wipe its bytes. Input that points into this value's own buffers is copied aside
 * first, because growing or replacing a buffer can move or wipe it.
 */
#include "lib/core/XString.h"

#include "lib/core/LogBase.h"
#include "lib/core/Charset.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/UnicodeHelpers.h"
#include "platform/posix/CodePage.h"
#include "lib/core/MemUtils.h"

#include <cstring>
#include <new>

namespace vorlane {

// Returned by getUtf16 when no wide text exists, so callers still get a terminated string rather
// than a null pointer.
const char16_t XString::kEmptyUtf16[1] = {0};
const char32_t XString::kEmptyUtf32[1] = {0};

namespace {

// Stripped from incoming UTF-8, and written ahead of secure-mode output by
// getConvertedToCodePageWithBom.
constexpr unsigned char kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};

// Queried at each conversion, so every conversion uses whatever the platform reports at that
// moment.
int32_t ansiCodePage() { return static_cast<int32_t>(platform::ansiCodePage()); }

// Needs the length so that a buffer shorter than three bytes never matches and is never read past
// n.
bool startsWithUtf8Bom(const char *bytes, uint32_t n)
{
    return n >= 3 && std::memcmp(bytes, kUtf8Bom, 3) == 0;
}

// Counts units up to the first zero unit. The pointer must be non-null and terminated.
uint32_t utf16Length(const char16_t *units)
{
    uint32_t n = 0;
    while (units[n] != 0)
        ++n;
    return n;
}

// Matches the mark in either byte order as it reads in host order. Appenders skip one leading
// mark.
bool isUtf16Bom(char16_t unit) { return unit == 0xFEFF || unit == 0xFFFE; }

// True for empty input; any single byte with the high bit set makes it false.
bool bytesAre7bit(const char *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// The && chain stops at the first mismatch, so a terminated string shorter than three bytes is
// never read past its zero. A null pointer comes back unchanged.
const char *skipUtf8Bom(const char *text)
{
    if (text != nullptr && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        return text + 3;
    return text;
}

// When not secure, when the input is empty, when both sides are the same, or on a big-endian host,
// the whole job goes to EncodingConvert. Otherwise the conversion is split into steps whose
// intermediate buffers are all marked secure. The final converter call at the end is reached only
// with UTF-16LE on one side.
bool XString::convertForm(int32_t from, int32_t to, const void *data, uint32_t n, DataBuffer &out, bool secure)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Converter diagnostics are discarded; only the boolean result reports failure.
    LogNull log;
    if (!secure || n == 0 || from == to || !kHostLittleEndian) {
        EncodingConvert converter;
        return converter.EncConvert(from, to, bytes, n, out, log);
    }
    if (from == kCodePageUtf16Be || to == kCodePageUtf16Be) {
        // Big-endian UTF-16 is little-endian UTF-16 with each unit swapped, done here in
        // wiped buffers.
        if (from == kCodePageUtf16Be) {
            DataBuffer swapped;
            swapped.setSecure(true);
            if (!swapped.append(bytes, n))
                return false;
            swapped.byteSwap16();
            // A BE-to-BE request becomes LE-to-LE, which the from == to test above hands straight
            // to the converter.
            return convertForm(kCodePageUtf16Le, to == kCodePageUtf16Be ? kCodePageUtf16Le : to, swapped.getData(),
                               swapped.getSize(), out, true);
        }
        DataBuffer utf16;
        utf16.setSecure(true);
        // Whatever was converted is still swapped and appended; ok carries any failure out
        // afterwards.
        bool ok = convertForm(from, kCodePageUtf16Le, bytes, n, utf16, true);
        utf16.byteSwap16();
        return out.appendDb(utf16) && ok;
    }
    // Only whole 4-byte units are read: n = 10 gives 2 code points, and the last 2 bytes are
    // ignored.
    if (from == kCodePageUtf32Le) {
        // UTF-32 goes to UTF-8 directly, then on from there.
        if (to == kCodePageUtf8)
            return utf32ToUtf8(reinterpret_cast<const uint32_t *>(bytes), n / 4, out);
        DataBuffer utf8;
        utf8.setSecure(true);
        utf32ToUtf8(reinterpret_cast<const uint32_t *>(bytes), n / 4, utf8);
        return convertForm(kCodePageUtf8, to, utf8.getData(), utf8.getSize(), out, true);
    }
    if (to == kCodePageUtf32Le) {
        if (from == kCodePageUtf8)
            return utf8ToUtf32(false, bytes, n, out);
        DataBuffer utf8;
        utf8.setSecure(true);
        bool ok = convertForm(from, kCodePageUtf8, bytes, n, utf8, true);
        return utf8ToUtf32(false, utf8.getData(), utf8.getSize(), out) && ok;
    }
    if (from != kCodePageUtf16Le && to != kCodePageUtf16Le) {
        // Every other pair pivots through UTF-16LE; the pivot is ours, so it is wiped.
        DataBuffer utf16;
        utf16.setSecure(true);
        // Reserving 2 * n + 4 bytes up front (104 bytes for 50 input bytes) lets the pivot take a
        // typical result without growing.
        utf16.ensureCapacity(2 * n + 4);
        bool ok = convertForm(from, kCodePageUtf16Le, bytes, n, utf16, true);
        return convertForm(kCodePageUtf16Le, to, utf16.getData(), utf16.getSize(), out, true) && ok;
    }
    EncodingConvert converter;
    return converter.EncConvert(from, to, bytes, n, out, log);
}

// ---- lifetime -----------------------------------------------------------------------------

XString::XString() = default;

// The validity marker is reset so it no longer matches kValidity once the object is gone.
XString::~XString()
{
    if (m_secureMode) {
        m_utf8.secureClear();
        m_ansi.secureClear();
        m_wide.wipeAndFree();
    }
    m_xsValidity = 0;
}

// Returns null instead of throwing when allocation fails.
XString *XString::create() { return new (std::nothrow) XString(); }

// Checks the marker and both StringBuffers; the wide buffer is not consulted.
bool XString::isValid() const { return m_xsValidity == kValidity && m_ansi.isValid() && m_utf8.isValid(); }

// The mode is stored here for the drop and scratch helpers, and is also passed to each of the
// three buffers.
void XString::setSecure(bool on)
{
    m_secureMode = on;
    m_ansi.setSecure(on);
    m_utf8.setSecure(on);
    m_wide.setSecure(on);
}

// The empty state: both 8-bit forms count as current because an empty buffer is a correct empty
// text. The wide form is not current, and the next wide form defaults to UTF-16.
void XString::setResetFlags()
{
    m_wideValid = false;
    m_ansiValid = true;
    m_utf8Valid = true;
    m_wideIsUtf16 = true;
}

// In secure mode the bytes are wiped; otherwise the buffer is emptied and keeps its memory for
// reuse.
void XString::dropSb(StringBuffer &sb)
{
    if (m_secureMode)
        sb.secureClear();
    else
        sb.clearKeepMemory();
}

void XString::dropWide()
{
    if (m_secureMode)
        m_wide.wipeAndFree();
    else
        m_wide.clearAndFree();
}

// After an edit shortens a buffer in place, this zeroes the bytes past the new terminator up to
// oldLength. Callers pass the old size plus one so the old terminator is covered too. For example,
// "abcdef" passes 7; cut to "abc", bytes 4 to 6 are zeroed and byte 3 is the new terminator.
void XString::wipeSbTail(StringBuffer &sb, uint32_t oldLength)
{
    if (!m_secureMode)
        return;
    // Only bytes inside the block the buffer holds now: an edit may have moved the text.
    uint32_t limit = sb.getCapacity() != 0 ? sb.getCapacity() : StringBuffer::kInlineSize;
    // Clamped to the current block, or to the inline size when the buffer has no heap block.
    if (oldLength > limit)
        oldLength = limit;
    uint32_t size = sb.getSize();
    if (oldLength > size + 1) {
        char *text = const_cast<char *>(sb.getString());
        volatile char *p = text + size + 1;
        for (uint32_t i = size + 1; i < oldLength; ++i)
            *p++ = 0;
    }
}

// Works like wipeSbTail, but starts at the size itself because the wide size already counts its
// zero unit. For example, 10 bytes of UTF-16 cut to 6 zero bytes 6 to 9.
void XString::wipeWideTail(uint32_t oldSize)
{
    if (!m_secureMode || m_wide.getData() == nullptr)
        return;
    if (oldSize > m_wide.getCapacity())
        oldSize = m_wide.getCapacity();
    uint32_t size = m_wide.getSize();
    volatile unsigned char *p = m_wide.getData() + size;
    for (uint32_t i = size; i < oldSize; ++i)
        *p++ = 0;
}

// Makes UTF-8 the only current form after a UTF-8 edit. ANSI is dropped if it holds bytes or is
// marked current; the wide buffer is dropped only if it owns a block.
void XString::keepOnlyUtf8()
{
    if (m_ansi.getSize() != 0 || m_ansiValid)
        dropSb(m_ansi);
    if (m_wide.getCapacity() != 0)
        dropWide();
    m_utf8Valid = true;
    m_ansiValid = false;
    m_wideValid = false;
}

void XString::keepOnlyAnsi()
{
    dropSb(m_utf8);
    if (m_wide.getCapacity() != 0)
        dropWide();
    m_ansiValid = true;
    m_utf8Valid = false;
    m_wideValid = false;
}

// m_wideIsUtf16 is left as it is, so the width the caller built is kept.
void XString::keepOnlyWide()
{
    dropSb(m_utf8);
    dropSb(m_ansi);
    m_wideValid = true;
    m_utf8Valid = false;
    m_ansiValid = false;
}

// Scratch buffers follow the mode, so converted copies of the text are wiped when secure.
void XString::prepareTemp(DataBuffer &tmp) const { tmp.setSecure(m_secureMode); }

// Moves the bytes into sb; an empty result empties sb instead. In secure mode the source is also
// wiped and freed, whatever takeDb left in it.
bool XString::adoptBytes(StringBuffer &sb, DataBuffer &bytes)
{
    if (bytes.getSize() == 0) {
        dropSb(sb);
        return true;
    }
    bool ok = sb.takeDb(bytes);
    if (m_secureMode)
        bytes.wipeAndFree();
    return ok;
}

// Unlike clearKeepMemory, this frees the wide block and clears the 8-bit buffers.
void XString::clear()
{
    if (m_secureMode) {
        m_utf8.secureClear();
        m_ansi.secureClear();
        m_wide.wipeAndFree();
    } else {
        m_utf8.clear();
        m_ansi.clear();
        m_wide.clearAndFree();
    }
    setResetFlags();
}

// Leaves the object in the same empty state as clear, but keeps the memory.
void XString::clearKeepMemory()
{
    if (m_secureMode) {
        // Emptying keeps the block; its old bytes must not outlive the text.
        std::memset(const_cast<char *>(m_utf8.getString()), 0, m_utf8.getSize());
        std::memset(const_cast<char *>(m_ansi.getString()), 0, m_ansi.getSize());
        m_wide.secureClear();
    }
    m_utf8.clearKeepMemory();
    m_ansi.clearKeepMemory();
    m_wide.clear();
    setResetFlags();
}

// Wipes whatever the mode, so a caller can erase a value that was never put in secure mode.
void XString::secureClear()
{
    m_utf8.secureClear();
    m_ansi.secureClear();
    m_wide.wipeAndFree();
    setResetFlags();
}

// Keeps only the first current form in the order UTF-8, ANSI, wide, and empties the others with
// plain clears rather than wipes.
void XString::shrinkToFit()
{
    if (m_utf8Valid) {
        m_utf8.shrinkToFit();
        m_ansi.clear();
        m_wide.clearAndFree();
        m_ansiValid = false;
        m_wideValid = false;
    } else if (m_ansiValid) {
        m_ansi.shrinkToFit();
        m_utf8.clear();
        m_wide.clearAndFree();
        m_wideValid = false;
    } else if (m_wideValid) {
        m_wide.trimCapacity();
        m_utf8.clear();
        m_ansi.clear();
    }
}

// ---- forms on demand ---------------------------------------------------------------------

const char *XString::getUtf8()
{
    if (m_utf8Valid)
        return m_utf8.getString();
    if (m_ansiValid) {
        DataBuffer tmp;
        prepareTemp(tmp);
        const uint32_t n = m_ansi.getSize();
        // Reserves n + n / 16 + 4 bytes, e.g. 174 for a 160-byte ANSI text, since non-ASCII
        // characters grow when converted to UTF-8.
        tmp.ensureCapacity(n + n / 16 + 4);
        convertText(ansiCodePage(), kCodePageUtf8, m_ansi.getString(), n, tmp);
        tmp.appendByte(0);
        adoptBytes(m_utf8, tmp);
        // Marked current whatever the converter answered.
        m_utf8Valid = true;
        return m_utf8.getString();
    }
    // The wide size counts the zero unit, so UTF-16 drops 2 bytes and UTF-32 drops 4. For example,
    // "ab" in UTF-16 is 6 bytes, of which 4 are converted. A wide form holding only its terminator
    // converts nothing and leaves UTF-8 empty.
    if (m_wideValid) {
        DataBuffer tmp;
        prepareTemp(tmp);
        const uint32_t size = m_wide.getSize();
        if (m_wideIsUtf16 && size > 3)
            convertText(kHostUtf16, kCodePageUtf8, m_wide.getData(), size - 2, tmp);
        else if (!m_wideIsUtf16 && size > 7)
            convertText(kHostUtf32, kCodePageUtf8, m_wide.getData(), size - 4, tmp);
        adoptBytes(m_utf8, tmp);
        m_utf8.shrinkToFit();
        m_utf8Valid = true;
        return m_utf8.getString();
    }
    // No form is current: reset to the empty state and return the empty UTF-8 form.
    clearKeepMemory();
    return m_utf8.getString();
}

const char *XString::getAnsi()
{
    if (m_ansiValid)
        return m_ansi.getString();
    if (m_utf8Valid) {
        DataBuffer tmp;
        prepareTemp(tmp);
        bool ok = convertText(kCodePageUtf8, ansiCodePage(), m_utf8.getString(), m_utf8.getSize(), tmp);
        tmp.appendByte(0);
        adoptBytes(m_ansi, tmp);
        // ANSI is marked current only if the conversion succeeded. On failure the caller still
        // gets the partial text, and the next call converts again.
        m_ansiValid = ok;
        return m_ansi.getString();
    }
    if (m_wideValid) {
        const uint32_t unit = m_wideIsUtf16 ? 2 : 4;
        const uint32_t size = m_wide.getSize();
        // ANSI is emptied first. A wide form holding only its terminator returns that empty text
        // without setting the flag, so a later call runs this branch again.
        dropSb(m_ansi);
        if (size <= unit)
            return m_ansi.getString();
        DataBuffer tmp;
        prepareTemp(tmp);
        bool ok = convertText(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, ansiCodePage(), m_wide.getData(), size - unit,
                               tmp);
        // m_ansi takes the bytes through appendDb, so in secure mode the scratch buffer is wiped
        // separately below.
        m_ansi.appendDb(tmp);
        m_ansi.shrinkToFit();
        if (m_secureMode)
            tmp.wipeAndFree();
        m_ansiValid = ok;
        return m_ansi.getString();
    }
    clearKeepMemory();
    return m_ansi.getString();
}

// Does nothing unless the wide form is current and in UTF-32. A size above 4 bytes means at least
// one character precedes the terminator. The old block is dropped, and wiped in secure mode,
// before the new one is taken.
void XString::wideToUtf16()
{
    if (!m_wideValid || m_wideIsUtf16)
        return;
    DataBuffer tmp;
    prepareTemp(tmp);
    const uint32_t size = m_wide.getSize();
    if (size > 4)
        convertText(kHostUtf32, kHostUtf16, m_wide.getData(), size - 4, tmp);
    tmp.appendTwoBytes(0, 0);
    dropWide();
    m_wide.takeDb(tmp);
    m_wideIsUtf16 = true;
}

// Mirror of wideToUtf16: a UTF-16 wide form of more than 2 bytes is rewritten as UTF-32 with a
// 4-byte terminator.
void XString::wideToUtf32()
{
    if (!m_wideValid || !m_wideIsUtf16)
        return;
    DataBuffer tmp;
    prepareTemp(tmp);
    const uint32_t size = m_wide.getSize();
    if (size > 2)
        convertText(kHostUtf16, kHostUtf32, m_wide.getData(), size - 2, tmp);
    const unsigned char zeros[4] = {0, 0, 0, 0};
    tmp.append(zeros, 4);
    dropWide();
    m_wide.takeDb(tmp);
    m_wideIsUtf16 = false;
}

// A current wide form in the other width is converted in place. When no wide form exists it is
// built straight from UTF-8, or else from ANSI. When nothing at all is current, the value is reset
// and the static empty string is returned.
const char16_t *XString::getUtf16()
{
    if (m_wideValid && !m_wideIsUtf16) {
        wideToUtf16();
    } else if (!m_wideValid) {
        if (!m_utf8Valid && !m_ansiValid) {
            clearKeepMemory();
            return kEmptyUtf16;
        }
        dropWide();
        if (m_utf8Valid)
            convertText(kCodePageUtf8, kHostUtf16, m_utf8.getString(), m_utf8.getSize(), m_wide);
        else
            convertText(ansiCodePage(), kHostUtf16, m_ansi.getString(), m_ansi.getSize(), m_wide);
        m_wide.appendTwoBytes(0, 0);
        m_wideValid = true;
        m_wideIsUtf16 = true;
    }
    // Guards the case where nothing was built, so callers never get a pointer to a buffer too
    // short to hold a terminator.
    if (m_wide.getSize() < 2)
        return kEmptyUtf16;
    return reinterpret_cast<const char16_t *>(m_wide.getData());
}

// Unlike getUtf16, when no form is current this still builds a wide form that holds only the
// 4-byte terminator and marks it current.
const char32_t *XString::getUtf32()
{
    if (m_wideValid && m_wideIsUtf16) {
        wideToUtf32();
    } else if (!m_wideValid) {
        dropWide();
        if (m_utf8Valid)
            convertText(kCodePageUtf8, kHostUtf32, m_utf8.getString(), m_utf8.getSize(), m_wide);
        else if (m_ansiValid)
            convertText(ansiCodePage(), kHostUtf32, m_ansi.getString(), m_ansi.getSize(), m_wide);
        const unsigned char zeros[4] = {0, 0, 0, 0};
        m_wide.append(zeros, 4);
        m_wideValid = true;
        m_wideIsUtf16 = false;
    }
    if (m_wide.getSize() < 4)
        return kEmptyUtf32;
    return reinterpret_cast<const char32_t *>(m_wide.getData());
}

const StringBuffer &XString::getUtf8Sb()
{
    getUtf8();
    return m_utf8;
}

// The caller edits m_utf8 directly, so the other forms are dropped up front while the UTF-8 flag
// stays set.
StringBuffer &XString::getUtf8SbForUpdate()
{
    getUtf8();
    m_wideValid = false;
    dropWide();
    m_ansiValid = false;
    dropSb(m_ansi);
    return m_utf8;
}

const StringBuffer &XString::getAnsiSb()
{
    getAnsi();
    return m_ansi;
}

// Returns the ANSI bytes whenever ANSI is current, even if UTF-8 is current too. Only otherwise is
// UTF-8 built.
const StringBuffer &XString::getCurrentSb()
{
    if (m_ansiValid)
        return m_ansi;
    getUtf8();
    return m_utf8;
}

const DataBuffer &XString::getUtf16Db()
{
    getUtf16();
    return m_wide;
}

// With includeNul the 2-byte terminator is kept. An empty text then yields exactly two zero bytes,
// and without includeNul nothing at all. For example, "A" gives the bytes 41 00 without the
// terminator. A big-endian host swaps each unit.
void XString::getUtf16Le(bool includeNul, DataBuffer &out)
{
    out.clear();
    getUtf16();
    uint32_t size = m_wide.getSize();
    if (size >= 2 && !includeNul)
        size -= 2;
    if (size != 0)
        out.append(m_wide.getData(), size);
    else if (includeNul)
        out.appendTwoBytes(0, 0);
    if (!kHostLittleEndian)
        out.byteSwap16();
}

// Same as getUtf16Le, but the bytes are swapped on a little-endian host so the output is
// big-endian.
void XString::getUtf16Be(bool includeNul, DataBuffer &out)
{
    out.clear();
    getUtf16();
    uint32_t size = m_wide.getSize();
    if (size >= 2 && !includeNul)
        size -= 2;
    if (size != 0)
        out.append(m_wide.getData(), size);
    else if (includeNul)
        out.appendTwoBytes(0, 0);
    if (kHostLittleEndian)
        out.byteSwap16();
}

uint32_t XString::sizeUtf8()
{
    getUtf8();
    return m_utf8.getSize();
}

uint32_t XString::sizeAnsi()
{
    getAnsi();
    return m_ansi.getSize();
}

// Counts bytes, not units: "ab" gives 4.
uint32_t XString::sizeUtf16()
{
    getUtf16();
    uint32_t size = m_wide.getSize();
    return size >= 2 ? size - 2 : 0;
}

// The unit depends on the current form: ANSI bytes, UTF-32 code points, or else UTF-16 units,
// where a surrogate pair counts as 2.
uint32_t XString::countChars()
{
    if (m_ansiValid)
        return m_ansi.getSize();
    if (m_wideValid && !m_wideIsUtf16) {
        uint32_t size = m_wide.getSize();
        return size >= 4 ? (size - 4) / 4 : 0;
    }
    getUtf16();
    uint32_t size = m_wide.getSize();
    return size >= 2 ? (size - 2) / 2 : 0;
}

// const, so no form is built. The first current form in the order UTF-8, ANSI, wide decides; for
// the wide form, a size no larger than its terminator means empty.
bool XString::isEmpty() const
{
    if (m_utf8Valid)
        return m_utf8.getSize() == 0;
    if (m_ansiValid)
        return m_ansi.getSize() == 0;
    if (m_wideValid)
        return m_wide.getSize() <= (m_wideIsUtf16 ? 2u : 4u);
    return true;
}

// A current ANSI form is checked as it is; otherwise the UTF-8 form is built and checked.
bool XString::is7bit()
{
    if (m_ansiValid)
        return bytesAre7bit(m_ansi.getString(), m_ansi.getSize());
    getUtf8();
    return bytesAre7bit(m_utf8.getString(), m_utf8.getSize());
}

// ---- output in another encoding ------------------------------------------------------------

bool XString::getConvertedToCodePageWithBom(int32_t codePage, DataBuffer &out)
{
    // Code pages 1 through 99 take the plain conversion with no mark.
    if (codePage >= 1 && codePage <= 99)
        return getConvertedToCodePage(codePage, out);
    EncodingConvert converter;
    LogNull log;
    if (m_secureMode) {
        // The mark as the converter writes it, then the conversion without its scratch buffers.
        if (codePage == kCodePageUtf8)
            out.append(kUtf8Bom, 3);
        else if (codePage == kCodePageUtf16Be)
            out.appendTwoBytes(0xFE, 0xFF);
        else if (codePage == kCodePageUtf16Le)
            out.appendTwoBytes(0xFF, 0xFE);
        // Code pages other than UTF-8 and the two UTF-16 orders get no mark on this path.
        return getConvertedToCodePage(codePage, out);
    }
    // A current wide form is handed over directly, without its terminator, so no UTF-8 copy is
    // built.
    if (m_wideValid) {
        const uint32_t unit = m_wideIsUtf16 ? 2 : 4;
        const uint32_t size = m_wide.getSize();
        return converter.convertWithBom(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, codePage, m_wide.getData(),
                                        size > unit ? size - unit : 0, out, log);
    }
    getUtf8();
    return converter.convertWithBom(kCodePageUtf8, codePage, reinterpret_cast<const unsigned char *>(m_utf8.getString()),
                                    m_utf8.getSize(), out, log);
}

bool XString::getConvertedToCharset(const _voCharset &charset, DataBuffer &out)
{
    return getConvertedToCodePage(charset.getCodePage(), out);
}

bool XString::getConvertedToCharsetWithBom(const _voCharset &charset, DataBuffer &out)
{
    return getConvertedToCodePageWithBom(charset.getCodePage(), out);
}

// The name is resolved by _voCharset, and withBom picks the routine that writes a byte order mark.
bool XString::getConvertedToCharsetName(const char *name, bool withBom, DataBuffer &out)
{
    _voCharset charset;
    charset.setByName(name);
    return withBom ? getConvertedToCharsetWithBom(charset, out) : getConvertedToCharset(charset, out);
}

// ---- setters -------------------------------------------------------------------------------

bool XString::setFromUtf8(const char *text)
{
    // Refuses to write into an object whose marker does not match kValidity.
    if (m_xsValidity != kValidity)
        return false;
    if (text == nullptr || *text == '\0') {
        clearKeepMemory();
        return true;
    }
    text = skipUtf8Bom(text);
    // The range test includes the terminator position. An overlap only matters in secure mode,
    // because the else branch wipes m_utf8 before copying.
    if (m_secureMode && text >= m_utf8.getString() && text <= m_utf8.getString() + m_utf8.getSize()) {
        // The text lies inside our own form: setString copies it aside before replacing.
        uint32_t old = m_utf8.getSize();
        bool ok = m_utf8.setString(text);
        // old + 1 also covers the old terminator when the new text is shorter.
        wipeSbTail(m_utf8, old + 1);
        if (!ok)
            return false;
    } else {
        // The old bytes are wiped before they are replaced, because setString may reuse or move
        // the block.
        if (m_secureMode)
            m_utf8.secureClear();
        // A failed copy leaves an empty value rather than a half-written one.
        if (!m_utf8.setString(text)) {
            clearKeepMemory();
            return false;
        }
    }
    m_utf8.shrinkToFit();
    dropSb(m_ansi);
    dropWide();
    m_utf8Valid = true;
    m_ansiValid = false;
    m_wideValid = false;
    m_wideIsUtf16 = true;
    return true;
}

bool XString::setFromUtf8N(const char *bytes, uint32_t n)
{
    // Input whose first byte is zero counts as empty even when n is larger.
    if (bytes == nullptr || n == 0 || bytes[0] == '\0') {
        clearKeepMemory();
        return true;
    }
    // The mark is stripped only when n is at least 3. Exactly 3 bytes of mark leave an empty copy.
    if (startsWithUtf8Bom(bytes, n)) {
        bytes += 3;
        n -= 3;
    }
    StringBuffer copy;
    copy.setSecure(m_secureMode);
    // Copied aside: the bytes may lie inside this value's own forms.
    if (!copy.appendN(bytes, n))
        return false;
    dropSb(m_utf8);
    bool ok = m_utf8.takeSb(copy);
    m_utf8.shrinkToFit();
    dropSb(m_ansi);
    dropWide();
    m_utf8Valid = true;
    m_ansiValid = false;
    m_wideValid = false;
    m_wideIsUtf16 = true;
    return ok;
}

bool XString::setFromSbUtf8(const StringBuffer &sb)
{
    if (sb.getSize() == 0) {
        clearKeepMemory();
        return true;
    }
    return setFromUtf8N(sb.getString(), sb.getSize());
}

// With a leading mark, the bytes after it are copied and db is emptied, wiped first if either side
// is secure. Without a mark, the whole buffer is taken over.
bool XString::takeUtf8Db(DataBuffer &db)
{
    bool ok;
    dropSb(m_utf8);
    if (db.getSize() >= 3 && db.beginsWithBytes(kUtf8Bom, 3)) {
        ok = m_utf8.appendN(db.getData() + 3, db.getSize() - 3);
        if (m_secureMode || db.isSecure())
            db.secureClear();
        db.clear();
    } else {
        ok = m_utf8.takeDb(db);
    }
    dropSb(m_ansi);
    dropWide();
    m_utf8Valid = true;
    m_ansiValid = false;
    m_wideValid = false;
    m_wideIsUtf16 = true;
    return ok;
}

bool XString::takeSbUtf8(StringBuffer &sb)
{
    // Taking our own buffer would drop it before reading it, so this returns at once.
    if (&sb == &m_utf8)
        return true;
    bool ok;
    dropSb(m_utf8);
    if (startsWithUtf8Bom(sb.getString(), sb.getSize())) {
        ok = m_utf8.appendN(sb.getString() + 3, sb.getSize() - 3);
        if (m_secureMode)
            sb.secureClear();
        else
            sb.clear();
    } else {
        ok = m_utf8.takeSb(sb);
    }
    dropSb(m_ansi);
    dropWide();
    m_utf8Valid = true;
    m_ansiValid = false;
    m_wideValid = false;
    m_wideIsUtf16 = true;
    return ok;
}

bool XString::setFromAnsi(const char *text)
{
    if (text == nullptr || *text == '\0') {
        clearKeepMemory();
        return true;
    }
    // Copied aside before m_ansi is dropped, so text may point into this value's own ANSI form. If
    // the copy fails the value is left unchanged.
    StringBuffer copy;
    copy.setSecure(m_secureMode);
    if (!copy.append(text))
        return false;
    dropSb(m_ansi);
    bool ok = m_ansi.takeSb(copy);
    dropSb(m_utf8);
    dropWide();
    m_ansiValid = true;
    m_utf8Valid = false;
    m_wideValid = false;
    m_wideIsUtf16 = true;
    return ok;
}

bool XString::setFromUtf8OrAnsi(const char *text, bool isUtf8)
{
    return isUtf8 ? setFromUtf8(text) : setFromAnsi(text);
}

bool XString::setFromUtf16(const char16_t *units)
{
    if (units == nullptr) {
        clearKeepMemory();
        return true;
    }
    // Only a null pointer clears here; a non-null string is measured and the length routine
    // handles the empty case.
    return setFromUtf16N(units, utf16Length(units));
}

bool XString::setFromUtf16N(const char16_t *units, uint32_t n)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(units);
    if (units != nullptr && n != 0 && m_wide.getData() != nullptr && bytes >= m_wide.getData() &&
        bytes < m_wide.getData() + m_wide.getCapacity()) {
        // Our own wide text: copied aside before the reset empties (or wipes) it.
        DataBuffer copy;
        prepareTemp(copy);
        // n counts units, so n * 2 bytes are copied.
        if (!copy.append(bytes, n * 2))
            return false;
        clearKeepMemory();
        return appendUtf16N(reinterpret_cast<const char16_t *>(copy.getData()), n);
    }
    clearKeepMemory();
    return appendUtf16N(units, n);
}

bool XString::setFromCharsetBytes(DataBuffer &db, const char *charsetName)
{
    // An empty input leaves the value unchanged instead of clearing it.
    if (db.getSize() == 0)
        return true;
    // A null name or one that is blank after trimming falls back to "utf-8". "utf-8" and "ansi"
    // are taken without conversion.
    StringBuffer name(charsetName != nullptr ? charsetName : "utf-8");
    name.trimWhitespace();
    if (name.getSize() == 0)
        name.setString("utf-8");
    if (name.equals("utf-8"))
        return takeUtf8Db(db);
    if (name.equals("ansi")) {
        dropSb(m_ansi);
        bool ok = m_ansi.takeDb(db);
        dropSb(m_utf8);
        dropWide();
        m_ansiValid = true;
        m_utf8Valid = false;
        m_wideValid = false;
        m_wideIsUtf16 = true;
        return ok;
    }
    DataBuffer utf8;
    prepareTemp(utf8);
    EncodingConvert converter;
    LogNull log;
    // The converted UTF-8 is taken even when the conversion reports failure; both results must
    // succeed for true.
    bool ok = converter.convertFromCharsetSb(name, kCodePageUtf8, db.getData(), db.getSize(), utf8, log);
    bool taken = takeUtf8Db(utf8);
    return ok && taken;
}

bool XString::copyFromXs(const XString &other)
{
    if (&other == this)
        return true;
    // The other value's UTF-8 form is preferred and is the only one copied. A failed copy leaves
    // this value empty.
    if (other.m_utf8Valid) {
        if (m_secureMode)
            m_utf8.secureClear();
        bool ok = m_utf8.setFromSb(other.m_utf8);
        dropSb(m_ansi);
        dropWide();
        m_utf8Valid = ok;
        m_ansiValid = false;
        m_wideValid = false;
        m_wideIsUtf16 = true;
        if (!ok)
            clearKeepMemory();
        return ok;
    }
    dropSb(m_utf8);
    dropSb(m_ansi);
    dropWide();
    m_utf8Valid = false;
    m_ansiValid = false;
    m_wideValid = false;
    // Otherwise both the wide form, in its own width, and the ANSI form are copied wherever they
    // are current. The call fails and clears only when neither copy ends up current.
    m_wideIsUtf16 = other.m_wideIsUtf16;
    bool wideOk = true;
    if (other.m_wideValid) {
        wideOk = m_wide.appendDb(other.m_wide);
        m_wideValid = wideOk;
    }
    if (other.m_ansiValid)
        m_ansiValid = m_ansi.setFromSb(other.m_ansi);
    if (!m_wideValid && !m_ansiValid) {
        clearKeepMemory();
        return false;
    }
    return wideOk;
}

// ---- appenders -----------------------------------------------------------------------------

bool XString::appendUtf8(const char *text)
{
    if (m_xsValidity != kValidity)
        return false;
    if (text == nullptr || *text == '\0')
        return true;
    // The length comes from strlen, so the text must be terminated.
    return appendUtf8N(text, static_cast<uint32_t>(std::strlen(text)));
}

bool XString::appendUtf8N(const char *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return true;
    // A text made only of the mark appends nothing.
    if (startsWithUtf8Bom(bytes, n)) {
        bytes += 3;
        n -= 3;
        if (n == 0)
            return true;
    }
    // Builds the UTF-8 form first, so the append always lands on UTF-8 and every other form is
    // dropped after.
    getUtf8();
    bool ok;
    // The range includes the terminator position, so a pointer to the end of our own text also
    // takes the copying path.
    if (bytes >= m_utf8.getString() && bytes <= m_utf8.getString() + m_utf8.getSize()) {
        // Appending (part of) our own text: copy it aside, the buffer may move as it grows.
        StringBuffer copy;
        copy.setSecure(m_secureMode);
        ok = copy.appendN(bytes, n) && m_utf8.appendSb(copy);
    } else {
        ok = m_utf8.appendN(bytes, n);
    }
    keepOnlyUtf8();
    return ok;
}

bool XString::appendSbUtf8(const StringBuffer &sb) { return appendUtf8N(sb.getString(), sb.getSize()); }

bool XString::appendInt(int32_t value)
{
    getUtf8();
    bool ok = m_utf8.appendInt(value);
    keepOnlyUtf8();
    return ok;
}

bool XString::appendUsAscii(const char *text)
{
    if (text == nullptr || *text == '\0')
        return true;
    // Plain ASCII bytes are written unchanged into the ANSI form when only ANSI is current, so no
    // conversion is needed. Otherwise they go to UTF-8.
    if (!m_utf8Valid && m_ansiValid) {
        bool ok = m_ansi.append(text);
        keepOnlyAnsi();
        return ok;
    }
    getUtf8();
    bool ok = m_utf8.append(text);
    keepOnlyUtf8();
    return ok;
}

bool XString::appendAnsi(const char *text)
{
    if (text == nullptr || *text == '\0')
        return true;
    return appendAnsiN(text, static_cast<uint32_t>(std::strlen(text)));
}

bool XString::appendAnsiN(const char *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0 || bytes[0] == '\0')
        return true;
    // When ANSI is current, the bytes are appended to it as they are, copied aside first if they
    // lie inside m_ansi.
    if (m_ansiValid) {
        bool ok;
        if (bytes >= m_ansi.getString() && bytes <= m_ansi.getString() + m_ansi.getSize()) {
            StringBuffer copy;
            copy.setSecure(m_secureMode);
            ok = copy.appendN(bytes, n) && m_ansi.appendSb(copy);
        } else {
            ok = m_ansi.appendN(bytes, n);
        }
        keepOnlyAnsi();
        return ok;
    }
    // Otherwise they are converted to UTF-8 in a scratch buffer and appended there, which also
    // builds the UTF-8 form.
    DataBuffer utf8;
    prepareTemp(utf8);
    utf8.ensureCapacity(n + n / 16 + 4);
    convertText(ansiCodePage(), kCodePageUtf8, bytes, n, utf8);
    bool ok = appendUtf8N(reinterpret_cast<const char *>(utf8.getData()), utf8.getSize());
    if (m_secureMode)
        utf8.wipeAndFree();
    return ok;
}

bool XString::appendUtf16(const char16_t *units)
{
    if (m_xsValidity != kValidity)
        return false;
    return appendUtf16NoCheck(units);
}

bool XString::appendUtf16NoCheck(const char16_t *units)
{
    if (units == nullptr)
        return true;
    // Only one leading mark is skipped.
    if (isUtf16Bom(units[0]))
        ++units;
    uint32_t n = utf16Length(units);
    if (n == 0)
        return true;
    return appendUtf16Units(units, n);
}

bool XString::appendUtf16N(const char16_t *units, uint32_t n)
{
    if (units == nullptr || n == 0 || units[0] == 0)
        return true;
    if (isUtf16Bom(units[0])) {
        ++units;
        --n;
        if (n == 0)
            return true;
    }
    return appendUtf16Units(units, n);
}

// Makes UTF-16 the current wide form, removes its 2-byte terminator, appends the units and
// terminates again. For example, "ab" (6 bytes) plus "c" goes 6, then 4, then 6, then 8 bytes.
bool XString::appendUtf16Units(const char16_t *units, uint32_t n)
{
    DataBuffer copy;
    prepareTemp(copy);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(units);
    const uint32_t byteCount = n * 2;
    // The test uses the capacity rather than the size, so any pointer into the block, even past
    // the text, takes the copying path.
    if (m_wide.getData() != nullptr && bytes >= m_wide.getData() && bytes <= m_wide.getData() + m_wide.getCapacity()) {
        // Our own units: copied aside, the wide buffer may move as it grows.
        if (!copy.append(bytes, byteCount))
            return false;
        bytes = copy.getData();
    }
    if (!m_wideValid || !m_wideIsUtf16)
        getUtf16();
    m_wide.shorten(2);
    bool ok = m_wide.append(bytes, byteCount);
    m_wide.appendTwoBytes(0, 0);
    keepOnlyWide();
    return ok;
}

bool XString::appendUtf16Le(const char16_t *units)
{
    // On a little-endian host the units are already in the stored order.
    if (kHostLittleEndian)
        return appendUtf16(units);
    if (units == nullptr)
        return true;
    return appendUtf16LeN(units, utf16Length(units));
}

bool XString::appendUtf16LeN(const char16_t *units, uint32_t n)
{
    if (kHostLittleEndian)
        return appendUtf16N(units, n);
    if (units == nullptr || n == 0)
        return true;
    // On a big-endian host each unit is swapped in a scratch copy, which follows the secure mode.
    DataBuffer swapped;
    prepareTemp(swapped);
    if (!swapped.append(units, n * 2))
        return false;
    swapped.byteSwap16();
    return appendUtf16N(reinterpret_cast<const char16_t *>(swapped.getData()), n);
}

bool XString::appendUtf32N(const char32_t *units, uint32_t n)
{
    if (units == nullptr || n == 0)
        return true;
    // The mark in either byte order, as it reads in host order.
    if (units[0] == 0x0000FEFFu || units[0] == 0xFFFE0000u) {
        ++units;
        --n;
        if (n == 0)
            return true;
    }
    // From here it matches appendUtf16Units: make UTF-32 current, remove the 4-byte terminator,
    // append, terminate, and keep only the wide form.
    DataBuffer copy;
    prepareTemp(copy);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(units);
    const uint32_t byteCount = n * 4;
    if (m_wide.getData() != nullptr && bytes >= m_wide.getData() && bytes <= m_wide.getData() + m_wide.getCapacity()) {
        if (!copy.append(bytes, byteCount))
            return false;
        bytes = copy.getData();
    }
    if (!m_wideValid || m_wideIsUtf16)
        getUtf32();
    m_wide.shorten(4);
    bool ok = m_wide.append(bytes, byteCount);
    const unsigned char zeros[4] = {0, 0, 0, 0};
    m_wide.append(zeros, 4);
    keepOnlyWide();
    return ok;
}

bool XString::appendXs(const XString &other)
{
    // Self-append goes through a copy, because this value's forms change while the append runs.
    if (&other == this) {
        XString copy;
        copy.setSecure(m_secureMode);
        copy.copyFromXs(*this);
        return appendXs(copy);
    }
    // The other value is const and is never converted. Its current form decides the route: UTF-8
    // first, then ANSI only when its wide form is not current, else the wide form in its own
    // width.
    if (other.m_utf8Valid)
        return appendUtf8N(other.m_utf8.getString(), other.m_utf8.getSize());
    if (other.m_ansiValid && !other.m_wideValid)
        return appendAnsiN(other.m_ansi.getString(), other.m_ansi.getSize());
    if (!other.m_wideValid)
        return true;
    const uint32_t size = other.m_wide.getSize();
    if (other.m_wideIsUtf16)
        return size > 2 ? appendUtf16N(reinterpret_cast<const char16_t *>(other.m_wide.getData()), (size - 2) / 2)
                        : true;
    return size > 4 ? appendUtf32N(reinterpret_cast<const char32_t *>(other.m_wide.getData()), (size - 4) / 4) : true;
}

// ---- comparisons and searches --------------------------------------------------------------

bool XString::equalsUtf8(const char *text)
{
    // A null or empty text equals only an empty value. Otherwise the bytes are compared up to the
    // first zero.
    if (text == nullptr || *text == '\0')
        return isEmpty();
    text = skipUtf8Bom(text);
    getUtf8();
    return std::strcmp(m_utf8.getString(), text) == 0;
}

bool XString::equalsAnsi(const char *text)
{
    getAnsi();
    // If the text cannot be converted to ANSI, the result is false.
    if (!m_ansiValid)
        return false;
    return std::strcmp(m_ansi.getString(), text != nullptr ? text : "") == 0;
}

bool XString::equalsXs(const XString &other)
{
    if (&other == this)
        return true;
    // Compares in the other value's current form, so the const value needs no conversion. Wide
    // forms are compared with their terminators, in the same width.
    if (other.m_utf8Valid) {
        getUtf8();
        return m_utf8.equalsSb(other.m_utf8);
    }
    if (other.m_wideValid) {
        if (other.m_wideIsUtf16)
            getUtf16();
        else
            getUtf32();
        return m_wide.equalsDb(other.m_wide);
    }
    // The other value holds only ANSI, so a copy is made and converted to UTF-8 for the
    // comparison.
    XString copy;
    copy.copyFromXs(other);
    getUtf8();
    return std::strcmp(m_utf8.getString(), copy.getUtf8()) == 0;
}

// Any non-ASCII byte in this value makes the result false, even at a position the other text
// matches. For example, "ABC" equals "abc", but "é" never matches. The loop ends true only when
// both strings reach their terminators together.
bool XString::equalsIgnoreCaseUsAscii(const char *text)
{
    getUtf8();
    const char *mine = m_utf8.getString();
    if (text == nullptr)
        text = "";
    for (;; ++mine, ++text) {
        if (static_cast<unsigned char>(*mine) >= 0x80)
            return false;
        if (asciiLower(*mine) != asciiLower(*text))
            return false;
        if (*mine == '\0')
            return true;
    }
}

// A null text never matches; an empty one, or one that is only a mark, always does.
bool XString::beginsWithUtf8(const char *text, bool ignoreCase)
{
    if (text == nullptr)
        return false;
    text = skipUtf8Bom(text);
    if (*text == '\0')
        return true;
    getUtf8();
    if (!ignoreCase)
        return m_utf8.beginsWith(text);
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (n > m_utf8.getSize())
        return false;
    // An ASCII prefix takes the byte-wise comparison. Otherwise the first n bytes are copied into
    // a temporary value and compared as a whole.
    if (bytesAre7bit(m_utf8.getString(), n))
        return m_utf8.beginsWithIgnoreCase(text);
    XString stretch;
    stretch.setFromUtf8N(m_utf8.getString(), n);
    return stretch.equalsIgnoreCaseUtf8(text);
}

bool XString::endsWithUtf8(const char *text, bool ignoreCase)
{
    if (text == nullptr)
        return false;
    text = skipUtf8Bom(text);
    if (*text == '\0')
        return true;
    getUtf8();
    if (!ignoreCase)
        return m_utf8.endsWith(text);
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    const uint32_t size = m_utf8.getSize();
    if (n > size)
        return false;
    // tail covers the last n bytes of the UTF-8 form.
    const char *tail = m_utf8.getString() + (size - n);
    if (bytesAre7bit(tail, n)) {
        StringBuffer stretch(tail);
        // The size check rejects a tail that an embedded zero byte cut short.
        return stretch.beginsWithIgnoreCase(text) && stretch.getSize() == n;
    }
    XString stretch;
    stretch.setFromUtf8N(tail, n);
    return stretch.equalsIgnoreCaseUtf8(text);
}

bool XString::endsWithUtf8Exact(const char *text)
{
    // Unlike endsWithUtf8, a null text counts as a match, and no mark is stripped.
    if (text == nullptr)
        return true;
    getUtf8();
    return m_utf8.endsWith(text);
}

bool XString::containsSubstringUtf8(const char *text)
{
    if (text == nullptr)
        return false;
    text = skipUtf8Bom(text);
    getUtf8();
    return m_utf8.containsSubstring(text);
}

bool XString::containsSubstringIgnoreCaseUtf8(const char *text)
{
    if (text == nullptr)
        return false;
    // Both the needle and this value are converted to the ANSI code page and compared there.
    XString needle;
    needle.setFromUtf8(text);
    getAnsi();
    return m_ansi.containsSubstringIgnoreCase(needle.getAnsi());
}

// Returns a UTF-16 unit index, not a byte offset: "héllo" searched for "l" gives 2. An empty
// needle gives 0, and a needle longer than the text gives -1. Every start position is tried in
// turn.
int32_t XString::indexOfUtf8(const char *text)
{
    if (text == nullptr)
        return -1;
    XString needleXs;
    needleXs.setFromUtf8(text);
    const char16_t *needle = needleXs.getUtf16();
    const uint32_t needleLength = utf16Length(needle);
    const char16_t *hay = getUtf16();
    const uint32_t hayLength = utf16Length(hay);
    if (needleLength > hayLength)
        return -1;
    for (uint32_t i = 0; i + needleLength <= hayLength; ++i) {
        if (std::memcmp(hay + i, needle, needleLength * sizeof(char16_t)) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

const char *XString::findLastCharUtf8(char b)
{
    getUtf8();
    // The pointer points into m_utf8 and is only good until the value next changes.
    return m_utf8.findLastChar(b);
}

bool XString::matchesUtf8(const char *pattern, bool caseSensitive)
{
    if (pattern == nullptr)
        return false;
    pattern = skipUtf8Bom(pattern);
    getUtf8();
    return m_utf8.matches(pattern, caseSensitive);
}

// ---- edits ---------------------------------------------------------------------------------

bool XString::truncateAtSubstrUtf8(const char *text, bool afterMatch)
{
    // The tail is wiped and the other forms dropped only when a cut was made.
    getUtf8();
    const uint32_t old = m_utf8.getSize();
    bool ok = m_utf8.truncateAtSubstr(text, afterMatch);
    if (ok) {
        wipeSbTail(m_utf8, old + 1);
        keepOnlyUtf8();
    }
    return ok;
}

namespace {

// The UTF-16 unit of one ANSI character; 0 when it has none.
char16_t ansiCharToUnit(char ch)
{
    char text[2] = {ch, '\0'};
    // A one-character temporary value does the conversion, so the current ANSI code page decides
    // the unit.
    XString one;
    one.setFromAnsi(text);
    return one.getUtf16()[0];
}

} // namespace

bool XString::removeChar(char ch)
{
    // When ANSI is current the bytes are removed there, and the call reports true. Otherwise the
    // matching UTF-16 unit is removed and the wide form becomes the only form.
    if (m_ansiValid) {
        const uint32_t old = m_ansi.getSize();
        m_ansi.removeChar(ch);
        wipeSbTail(m_ansi, old + 1);
        keepOnlyAnsi();
        return true;
    }
    char16_t unit = ansiCharToUnit(ch);
    getUtf16();
    const uint32_t old = m_wide.getSize();
    bool ok = m_wide.removeUtf16Unit(unit);
    wipeWideTail(old);
    keepOnlyWide();
    return ok;
}

bool XString::truncateAtFirstChar(char ch)
{
    // Returns whether a cut happened. In the ANSI branch the other forms are dropped only after a
    // cut; in the wide branch the wide form always becomes the only form.
    if (m_ansiValid) {
        const uint32_t old = m_ansi.getSize();
        bool cut = m_ansi.truncateAtFirstChar(ch);
        if (cut) {
            wipeSbTail(m_ansi, old + 1);
            keepOnlyAnsi();
        }
        return cut;
    }
    char16_t unit = ansiCharToUnit(ch);
    getUtf16();
    const uint32_t old = m_wide.getSize();
    bool cut = m_wide.truncateAtUtf16Char(unit);
    wipeWideTail(old);
    keepOnlyWide();
    return cut;
}

void XString::shortenChars(uint32_t n)
{
    getUtf16();
    const uint32_t size = m_wide.getSize();
    const uint32_t units = size >= 2 ? (size - 2) / 2 : 0;
    // Removing as many units as the text has, or more, empties the value.
    if (n >= units) {
        clearKeepMemory();
        return;
    }
    if (n == 0)
        return;
    // Removes n units plus the terminator, then terminates again. For example, "hello" (12 bytes)
    // with n = 2 is cut to 6 bytes and becomes "hel" in 8 bytes.
    m_wide.shorten(n * 2 + 2);
    m_wide.appendTwoBytes(0, 0);
    wipeWideTail(size);
    // An 8-bit form stays current only when it has one byte per unit.
    if (m_utf8Valid) {
        if (m_utf8.getSize() == units) {
            const uint32_t old = m_utf8.getSize();
            m_utf8.shorten(n);
            wipeSbTail(m_utf8, old + 1);
        } else {
            m_utf8Valid = false;
            dropSb(m_utf8);
        }
    }
    if (m_ansiValid) {
        if (m_ansi.getSize() == units) {
            const uint32_t old = m_ansi.getSize();
            m_ansi.shorten(n);
            wipeSbTail(m_ansi, old + 1);
        } else {
            m_ansiValid = false;
            dropSb(m_ansi);
        }
    }
}

uint32_t XString::trimWhitespace()
{
    StringBuffer *form;
    bool ansi = false;
    // Trims the current 8-bit form, preferring UTF-8, and builds UTF-8 when neither 8-bit form is
    // current.
    if (m_utf8Valid) {
        form = &m_utf8;
    } else if (m_ansiValid) {
        form = &m_ansi;
        ansi = true;
    } else {
        getUtf8();
        form = &m_utf8;
    }
    const uint32_t old = form->getSize();
    uint32_t removed = form->trimWhitespace();
    // Only a trim that removed something wipes the old tail and drops the other forms.
    if (removed != 0) {
        wipeSbTail(*form, old + 1);
        if (ansi)
            keepOnlyAnsi();
        else
            keepOnlyUtf8();
    }
    return removed;
}

bool XString::prependZeroIfOdd()
{
    // The length is taken in bytes of the ANSI form when it is current, else of UTF-8. The "0"
    // always goes into UTF-8, so "abc" becomes "0abc" and a 4-byte text is left alone.
    uint32_t length = m_ansiValid ? m_ansi.getSize() : sizeUtf8();
    if ((length & 1u) == 0)
        return true;
    getUtf8();
    bool ok = m_utf8.prepend("0");
    keepOnlyUtf8();
    return ok;
}

} // namespace vorlane
