/*
 * Holds a text as a voSecureData, storing its bytes without the terminator and handing them back
 * appended to a cleared, secure XString.
 */
#include "lib/crypto/SecureString.h"

#include <cstring>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

namespace vorlane {

voSecureString::voSecureString() = default;
voSecureString::~voSecureString() = default;

bool voSecureString::setSecString(DataBuffer &key, const char *text, LogBase &log)
{
    key.setSecure(true);
    // A null text gives length zero, which wipes the stored value and still returns true.
    const uint32_t n = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return m_data.setSecData(key, reinterpret_cast<const unsigned char *>(text), n, log);
}

bool voSecureString::getSecString(DataBuffer &key, XString &out, LogBase &log)
{
    out.setSecure(true);
    out.secureClear();
    key.setSecure(true);
    if (m_data.isEmpty())
        return true;
    // The plaintext passes through a local secure buffer before it reaches out.
    DataBuffer plain;
    plain.setSecure(true);
    if (!m_data.getSecData(key, plain, log))
        return false;
    if (plain.getSize() != 0)
        out.getUtf8SbForUpdate().appendN(plain.getData(), plain.getSize());
    return true;
}

} // namespace vorlane
