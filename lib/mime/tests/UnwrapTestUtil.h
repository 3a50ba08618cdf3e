// Loads MIME text and unwraps its S/MIME layers with default options and a fresh repository,
// keeping the part, the record and the log for the checks.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/mime/MimeMessage2.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/SystemCerts.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorlane::unwraptest {

struct Unwrapped {
    std::unique_ptr<MimeMessage2> part{MimeMessage2::createNew()};
    UnwrapInfo info;
    testsupport::RecordingLog log;
    bool result = false;
};

inline void unwrap(const std::string &mime, Unwrapped &u)
{
    DataBuffer bytes;
    bytes.append(mime.data(), static_cast<uint32_t>(mime.size()));
    ASSERT_TRUE(u.part->loadMimeDb(bytes, u.log));
    SystemCertsHolder certs;
    _clsCades options;
    u.result = u.part->unwrapSecurityLayers(u.info, options, *certs.getSystemCerts(), u.log);
}

} // namespace vorlane::unwraptest
