// Helpers shared by the certificate, store, CMS and token tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/Certificate.h"
#include "lib/text/ClsJson.h"
#include "lib/text/LogResultJson.h"
#include "testsupport/HeldRef.h"
#include "testsupport/TempFiles.h"

namespace pkitest {

// The SoftHSM2 token module the PKCS #11 tests load.
inline const char *const kModule = "/usr/lib/softhsm/libsofthsm2.so";

// One reference to a certificate for the test's duration.
using CertRef = vorlane::testsupport::HeldRef<vorlane::Certificate>;

// A certificate from PEM or DER text (with any key that follows it).
inline vorlane::Certificate *fromText(const std::string &text, vorlane::SystemCerts *repository, vorlane::LogBase &log)
{
    return vorlane::createFromBinary(reinterpret_cast<const unsigned char *>(text.data()),
                                     static_cast<uint32_t>(text.size()), repository, log);
}

// A file of the certificate repository fixtures (tests/data/repo).
inline std::string repoFixture(const std::string &name)
{
    return vorlane::testsupport::readFile(std::string(VO_TEST_DATA_DIR) + "/repo/" + name);
}

inline bool has(const std::vector<std::string> &lines, const std::string &text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The operation's result as the log's result JSON text.
inline std::string resultText(vorlane::LogBase &log)
{
    vorlane::StringBuffer sb;
    vorlane::LogNull quiet;
    if (vorlane::ClsJsonObject *json = vorlane::getResultJson(log))
        json->emitToSb(sb, quiet);
    return sb.getString();
}

} // namespace pkitest
