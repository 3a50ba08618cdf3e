/*
 * Checks each write against the recorded size before passing it on, so the CRC and count cover
 * only accepted bytes.
 */
#include "lib/archive/ZipCheckedOutput.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/IoParams.h"

namespace vorlane {

bool ZipCheckedOutput::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return true;
    // The second test covers a count already past the limit, where the subtraction would wrap
    // around.
    if (n > m_expected - m_count || m_count > m_expected) {
        if (!m_overran)
            log.logError("The entry decodes to more bytes than its recorded size.");
        m_overran = true;
        return false;
    }
    m_crc.updateCrc(bytes, n);
    m_count += n;
    return m_target.writeBytes(bytes, n, io, log);
}

} // namespace vorlane
