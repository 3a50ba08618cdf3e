/*
 * Creates the SSH key holder and moves a public key into and out of it under the holder's lock.
 * createNew answers null instead of throwing when allocation fails. copyKeyTo clears out first and
 * fails when the copy fails or leaves no key.
 */
#include "lib/ssh/ClsSshKeyHolder.h"

#include "lib/core/LogBase.h"

#include <new>

namespace vorlane {

ClsSshKeyHolder *ClsSshKeyHolder::createNew() { return new (std::nothrow) ClsSshKeyHolder(); }

bool ClsSshKeyHolder::setKey(const _voPublicKey &key, LogBase &log)
{
    CritSecExitor lock(*this);
    return m_key.copyFrom(key, log);
}

bool ClsSshKeyHolder::copyKeyTo(_voPublicKey &out, LogBase &log)
{
    out.clearKey();
    if (!_voPublicKey::copyFromLocked(*this, m_key, out, log))
        return false;
    return !out.isEmpty();
}

} // namespace vorlane
