// The two ways CMS creation writes a certificate into a message.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"

namespace vorlane {

// The serial number comes as hex text and is decoded into the raw bytes of the INTEGER. For
// example, "01A2" gives the bytes 01 A2, written unchanged as the INTEGER content.
Asn1 *Certificate::getIssuerAndSerialAsn(LogBase &log)
{
    XString serial;
    getSerialNumber(serial);
    log.logDataXs("issuerSerialNum", serial);
    if (serial.isEmpty()) {
        log.logError("Failed to get certificate's serial number");
        return nullptr;
    }
    DataBuffer serialBytes;
    if (!serialBytes.appendEncoded(serial.getUtf8(), "hex") || serialBytes.getSize() == 0)
        return nullptr;
    Asn1 *issuer = getIssuerNameAsn(log);
    if (issuer == nullptr)
        return nullptr;
    // The issuer Name goes first and the serial second, as in CMS IssuerAndSerialNumber.
    Asn1 *seq = Asn1::newSequence();
    if (!asnAdd(seq, issuer)) {
        if (seq != nullptr)
            seq->decRefCount();
        return nullptr;
    }
    if (!asnAdd(seq, Asn1::newIntegerRaw(serialBytes.getData(), serialBytes.getSize()))) {
        seq->decRefCount();
        return nullptr;
    }
    return seq;
}

bool Certificate::appendToCertSet(Asn1 *set, LogBase &log)
{
    DataBuffer der;
    if (set == nullptr || !getDer(der) || der.getSize() == 0)
        return false;
    uint32_t consumed = 0;
    // The DER is decoded again into a tree, so the set receives the whole certificate structure.
    Asn1 *tree = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    return tree != nullptr && asnAdd(set, tree);
}

} // namespace vorlane
