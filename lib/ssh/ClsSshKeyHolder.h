// The SSH key object that a task hands to public-key authentication: one key, shared by
// reference count, copied out under the object's lock.
#pragma once

#include "lib/pubkey/PublicKey.h"
#include "lib/runtime/ClsBase.h"

namespace vorlane {

class LogBase;

class ClsSshKeyHolder : public ClsBase {
public:
    // Reference count 1; null when memory runs out.
    static ClsSshKeyHolder *createNew();
    ~ClsSshKeyHolder() override = default;

    // Replaces the held key with a copy of key.
    bool setKey(const _voPublicKey &key, LogBase &log);
    // Copies the held key into out under this object's lock; false when it holds no key.
    bool copyKeyTo(_voPublicKey &out, LogBase &log);

private:
    ClsSshKeyHolder() = default;

    _voPublicKey m_key;
};

} // namespace vorlane
