/*
 * Copies the signer certificates recorded by verification into new holders, each paired with its
 * signing time.
 */
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/Pkcs7.h"

#include "lib/core/StringBuffer.h"

namespace vorlane {

void Pkcs7::collectSignerCerts(ExtPtrArray &certHolders, ExtPtrArraySb &signingTimes) const
{
    const int32_t n = numSignerCerts();
    for (int32_t i = 0; i < n; ++i) {
        CertificateHolder *holder = CertificateHolder::createFromX509(getSignerCert(i));
        if (holder == nullptr)
            continue;
        // A refused holder is freed and its time skipped, so the two outputs stay index-aligned.
        if (!certHolders.appendObject(holder)) {
            delete holder;
            continue;
        }
        StringBuffer time;
        getSigningTime(i, time);
        signingTimes.appendString(time.getString());
    }
}

} // namespace vorlane
