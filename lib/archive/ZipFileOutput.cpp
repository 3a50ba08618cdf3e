/*
 * Gathers archive output in a 1 MiB block in front of an OutputFile and tracks the file position
 * of the block's first byte. Because of this, getPosition and seekTo work on logical positions
 * that may still exist only in memory. writeRaw fills the block, seekTo moves inside it when it
 * can, and flush writes the block out and puts the file at the logical position.
 */
#include "lib/archive/ZipFileOutput.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/OutputFile.h"

#include <algorithm>
#include <cstring>

namespace vorlane {

ZipFileOutput::ZipFileOutput(OutputFile &file) : m_file(file)
{
    m_bufferStart = m_file.getPosition();
    outputKind = 2;
}

bool ZipFileOutput::flush(LogBase &log)
{
    if (m_used > 0) {
        _voIoParams io(nullptr);
        if (!m_file.writeRaw(m_buffer.data(), uint32_t(m_used), io, log))
            return false;
        // After a seek back into the block, the file stands at the block's end, and this seek
        // moves it to the logical position. Example: with start 1000, 300 bytes used and index 30,
        // flush writes 300 bytes and then seeks to 1030.
        if (m_index != m_used && !m_file.seekTo(m_bufferStart + int64_t(m_index), log))
            return false;
    }
    m_bufferStart += int64_t(m_index);
    m_index = m_used = 0;
    return true;
}

bool ZipFileOutput::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return true;
    if (m_index + n > kCapacity && !flush(log))
        return false;
    // A write of a whole block or more goes straight to the file, after the flush above has
    // emptied the block.
    if (n >= kCapacity)
        return m_file.writeRaw(bytes, n, io, log) && ((m_bufferStart += n), true);
    if (m_buffer.size() < kCapacity)
        m_buffer.resize(kCapacity);
    std::memcpy(m_buffer.data() + m_index, bytes, n);
    m_index += n;
    m_used = std::max(m_used, m_index);
    return true;
}

bool ZipFileOutput::seekTo(int64_t position, LogBase &log)
{
    // A target from the block's start through the end of its used bytes only moves the index, so
    // rewriting a header that is still gathered costs no system call.
    if (position >= m_bufferStart && position <= m_bufferStart + int64_t(m_used)) {
        m_index = size_t(position - m_bufferStart);
        return true;
    }
    if (!flush(log) || !m_file.seekTo(position, log))
        return false;
    m_bufferStart = position;
    return true;
}

} // namespace vorlane
