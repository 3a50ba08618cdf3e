// Values from outside: signatures in every form, X9.63 points, Ed25519 signatures and keys,
// X25519 public keys, Diffie-Hellman values and DER elliptic-curve keys.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/pubkey/X25519.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace vorlane;

namespace {

// Two long-lived keys, one per curve; any name other than secp256k1 selects the P-256 slot.
// m_isPrivate is zero only until the first call sets up the curve, the fixed scalar and the public
// key, so later calls reuse them.
_voEccKey &fixedKey(const char *curve)
{
    static _voEccKey p256, k1;
    _voEccKey &key = strcmp(curve, "secp256k1") == 0 ? k1 : p256;
    if (key.m_isPrivate == 0) {
        LogNull log;
        key.m_curve.loadCurveByName(curve, log);
        const unsigned char d[] = {0x42, 0x17, 0x99, 0x01};
        key.m_k.setFromBigEndianBytes(d, sizeof d);
        key.m_isPrivate = 1;
        key.genPubKey(log);
    }
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the case and its flags, and the remaining n bytes are the input.
    // Empty inputs and inputs above 4096 bytes are skipped.
    if (size < 1 || size > 4096)
        return 0;
    LogNull log;
    const unsigned char *body = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    unsigned char hash[32] = {1, 2, 3};
    bool valid = false;
    // Remainders 0 to 3 and 5 have their own cases; remainder 4 reaches default, the
    // Diffie-Hellman case.
    switch (data[0] % 6) {
    case 0:
    case 1: {
        _voEccKey &key = fixedKey(data[0] % 6 == 0 ? "secp256r1" : "secp256k1");
        // Bit 3 of the first byte and its high four bits are passed straight through as options,
        // and the hash is a fixed 32 bytes.
        key.eccVerifyHash(body, n, (data[0] & 8) != 0, hash, 32, valid, log, data[0] >> 4);
        break;
    }
    case 2: {
        _voEccKey peer;
        peer.m_curve.loadCurveByName("secp256r1", log);
        if (peer.m_pub.loadEccPoint(body, n, log)) {
            DataBuffer out;
            fixedKey("secp256r1").sharedSecret(peer, out, log);
        }
        break;
    }
    case 3:
        // With at least 96 bytes, the input is split at offsets 64 and 96, and everything past 96
        // is passed with its length n - 96. Inputs of 32 to 95 bytes go to X25519 as a peer public
        // key, of which the first 32 bytes are read.
        if (n >= 96) {
            DataBuffer prefix;
            ed25519Verify(body, body + 96, n - 96, body + 64, prefix, (data[0] & 8) != 0, log);
        } else if (n >= 32) {
            static const unsigned char priv[32] = {5};
            unsigned char out[32];
            x25519SharedSecret(priv, body, out);
        }
        break;
    case 5: {
        uint32_t consumed = 0;
        Asn1 *root = DecodeToAsn(body, n, consumed, log);
        if (root != nullptr) {
            // holder takes over root, so it is released when the case ends.
            RefCountedObjectOwner holder;
            holder.set(root);
            _voEccKey key;
            if (key.loadAnyEccAsn(root, log)) {
                DataBuffer out;
                key.toPublicKeyDer(out, log);
                key.toEccPkcs8PrivateKeyDer(out, log);
            }
        }
        break;
    }
    default: {
        // Set up once per process: group 2 with a 160-bit exponent. If that fails, ready stays
        // false and every later input in this case is ignored.
        static VorlaneDh dh;
        static bool ready = dh.useOakleyGroup(2) && dh.create_E(160, log);
        VorlaneBignum f;
        // computeSharedK itself rejects any f outside [2, p - 2].
        if (ready && f.setFromBytes(body, n))
            dh.computeSharedK(f);
        break;
    }
    }
    return 0;
}
