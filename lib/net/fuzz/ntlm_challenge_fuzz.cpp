// NTLM Type 2 challenges come from servers and proxies: any bytes must be refused or answered
// without reading outside the message.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/net/ClsNtlm.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vorlane::ClsNtlm *ntlm = vorlane::ClsNtlm::createNew();
    if (ntlm == nullptr)
        return 0;
    vorlane::XString text;
    text.setFromUtf8("Password");
    ntlm->put_Password(text);
    text.setFromUtf8("User");
    ntlm->put_UserName(text);
    ntlm->put_NtlmVersion(size % 2 == 0 ? 2 : 1);
    vorlane::StringBuffer b64;
    b64.appendBase64(data, static_cast<uint32_t>(size));
    vorlane::XString challenge, out;
    challenge.setFromSbUtf8(b64);
    vorlane::LogNull log;
    ntlm->genType3(challenge, out, log);
    ntlm->decRefCount();
    return 0;
}
