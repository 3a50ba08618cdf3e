// The JSON parser on any bytes, then the emitter on whatever it accepted and the parser again on
// that text. The parser is lenient by design (garbage between values is skipped), so the texts
// need not agree; nothing may read or write out of bounds, leak or overflow.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/ClsJson.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LogNull log;
    ClsJsonObject *doc = ClsJsonObject::createNewCls();
    if (doc == nullptr)
        return 0;
    DataBuffer text;
    text.append(data, static_cast<uint32_t>(size));
    if (doc->loadJson(text, log)) {
        StringBuffer first;
        if (doc->emitToSb(first, log)) {
            ClsJsonObject *again = ClsJsonObject::createNewCls();
            DataBuffer copy;
            copy.append(first.getString(), first.getSize());
            StringBuffer second;
            if (again != nullptr) {
                if (again->loadJson(copy, log))
                    again->emitToSb(second, log);
                again->decRefCount();
            }
        }
    }
    doc->decRefCount();
    return 0;
}
