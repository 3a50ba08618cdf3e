// Any bytes as BER/DER: both trees, shallow and deep, re-encoding, the XML form and back.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/text/ClsXml.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs above 1 MiB are skipped so each run stays bounded.
    if (size > (1u << 20))
        return 0;
    LogNull log;
    uint32_t n = static_cast<uint32_t>(size);
    uint32_t consumed = 0;
    // Full decode. consumed reports how many bytes the decoder used, and a value beyond the input
    // length aborts the run through the trap.
    if (Asn1 *node = DecodeToAsn(data, n, consumed, log)) {
        if (consumed > n)
            __builtin_trap();
        DataBuffer out;
        node->encodeToDer(out, true, log);
        node->decRefCount();
    }
    // The shallow decode leaves content pending. The root and then each direct part are decoded,
    // with different flags, before re-encoding.
    if (Asn1 *shallow = DecodeToAsnShallow(data, n, log)) {
        shallow->decodePendingContent(false, log);
        for (int32_t i = 0; i < shallow->numParts(); ++i)
            shallow->getPart(i)->decodePendingContent(true, log);
        DataBuffer out;
        shallow->encodeToDer(out, false, log);
        shallow->decRefCount();
    }
    // A third decoder with its own item type, which is freed with delete rather than by reference
    // count.
    if (AsnItem *item = decodeAsn(data, n, consumed, log)) {
        DataBuffer out;
        item->encodeToDer(out);
        delete item;
    }
    DataBuffer der;
    der.append(data, n);
    // der_to_xml runs twice, with firstOnly false and then true. Each XML text that loads is
    // converted back to DER.
    for (bool firstOnly : {false, true}) {
        StringBuffer xmlText;
        ExtPtrArray external;
        external.setOwnsObjects(true);
        if (!der_to_xml(der, false, firstOnly, xmlText, &external, log))
            continue;
        ClsXml *xml = ClsXml::createNewCls();
        if (xml == nullptr)
            continue;
        if (xml->loadXml(xmlText, true, log)) {
            DataBuffer back;
            xml_to_der(*xml, back, log);
        }
        xml->decRefCount();
    }
    return 0;
}
