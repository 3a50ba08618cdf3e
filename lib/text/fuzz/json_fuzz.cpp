// The JSON parser on any bytes, then the emitter on whatever it accepted and the parser again on
// that text. The parser is lenient by design (garbage between values is skipped), so the texts
// need not agree; nothing may read or write out of bounds, leak or overflow. A parsed tree must
// also be written the same before and after all its nodes are made, and when copied.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/ClsJson.h"
#include "lib/text/Json.h"
#include "lib/text/tests/JsonNodeWalk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vorlane;

namespace {

std::vector<char> emitted(const _voJsonObject *obj)
{
    StringBuffer sb;
    if (!obj->emitJson(sb))
        abort();
    return std::vector<char>(sb.getString(), sb.getString() + sb.getSize());
}

void sameWhicheverForm(const uint8_t *data, size_t size)
{
    LogNull log;
    _voJsonDoc *doc = _voJsonDoc::create();
    DataBuffer text;
    text.append(data, static_cast<uint32_t>(size));
    if (doc != nullptr && parseJsonDoc(doc, text, nullptr, log, size != 0 && data[0] == 'P')) {
        const std::vector<char> asParsed = emitted(doc->m_root);
        _voJsonObject *copy = _voJsonObject::create(doc);
        DataBuffer again;
        again.append(data, static_cast<uint32_t>(size));
        if (copy == nullptr || !parseJsonDoc(doc, again, copy, log, size != 0 && data[0] == 'P'))
            abort();
        // Copied texts end at a NUL byte (they are kept NUL-terminated), references do not.
        if (std::memchr(data, 0, size) == nullptr && emitted(copy) != asParsed)
            abort();
        delete copy;
        visitAllJsonNodes(doc->m_root);
        if (emitted(doc->m_root) != asParsed)
            abort();
    }
    delete doc;
}

} // namespace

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
    sameWhicheverForm(data, size);
    return 0;
}
