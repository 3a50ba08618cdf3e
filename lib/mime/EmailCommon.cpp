/*
 * Builds the settings block shared by a message: its three certificate lists own their entries,
 * and the signing certificate reference is released on destruction.
 */
#include "lib/mime/EmailCommon.h"

#include <new>

namespace vorlane {

_voEmailCommon::_voEmailCommon()
{
    m_signerCerts.setOwnsObjects(true);
    m_decryptCerts.setOwnsObjects(true);
    m_encryptCerts.setOwnsObjects(true);
}

_voEmailCommon::~_voEmailCommon()
{
    if (m_signingCert != nullptr)
        m_signingCert->decRefCount();
    m_signingCert = nullptr;
}

_voEmailCommon *_voEmailCommon::createNewObject()
{
    _voEmailCommon *c = new (std::nothrow) _voEmailCommon();
    if (c != nullptr)
        c->incRefCount();
    return c;
}

} // namespace vorlane
