// Any text as PEM: block scanning, labels, legacy encrypted bodies, bundles, and writing back.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/ClsPem.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    LogNull log;
    ClsPem *pem = ClsPem::createNewCls();
    if (pem == nullptr)
        return 0;
    pem->clsLoadPem(text.c_str(), "pass", log);
    StringBuffer out;
    pem->toPem(true, false, false, false, "", "", out, log);
    pem->decRefCount();
    return 0;
}
