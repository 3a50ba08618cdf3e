/*
 * Holds the engine's fixed cipher-suite rows and answers lookups over them by index, by id or by
 * name. The rows sit in one static const array that ends in an all-zero TLS_NULL_WITH_NULL_NULL
 * row. count() leaves that row out, so loops over table() up to count() never see it, and findById
 * refuses id 0 for the same reason. The separate kNull row is what nullSuite() hands out before a
 * suite is chosen. All of these are const statics, so the pointers returned stay valid for the
 * life of the program.
 */
#include "lib/tls/TlsCipherSuites.h"

#include "lib/crypto/HashIds.h"

#include <cstring>

namespace vorlane {

namespace {

// Each row holds, in field order: id, name, key exchange, cipher, mode, MAC hash, PRF hash, MAC
// length, key length, fixed IV length, record IV length, tag length and verify_data length. For
// example, 0xC013 is ECDHE_RSA (8) with AES (2) in CBC (0) and a SHA-1 MAC (1), so 20 MAC bytes;
// it uses the SHA-256 PRF (7), a 16-byte key, 16-byte IVs and no tag. 0x1301 has no MAC, but it
// has a 4-byte fixed IV, an 8-byte record IV and a 16-byte tag.
const TlsCipherSuiteInfo kSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", 20, 2, 6, 0, 7, 0, 16, 4, 8, 16, 12},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", 20, 12, 7, 0, 7, 0, 32, 12, 0, 16, 12},
    {0x1302, "TLS_AES_256_GCM_SHA384", 20, 2, 6, 0, 2, 0, 32, 4, 8, 16, 12},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 10, 2, 6, 0, 7, 0, 16, 4, 8, 16, 12},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 8, 12, 7, 0, 7, 0, 32, 12, 0, 16, 12},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", 10, 12, 7, 0, 7, 0, 32, 12, 0, 16, 12},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 3, 12, 7, 0, 7, 0, 32, 12, 0, 16, 12},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 8, 2, 0, 1, 7, 20, 16, 16, 16, 0, 12},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", 3, 2, 0, 1, 7, 20, 16, 16, 16, 0, 12},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", 1, 2, 0, 1, 7, 20, 16, 16, 16, 0, 12},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 8, 2, 0, 1, 7, 20, 32, 16, 16, 0, 12},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", 3, 2, 0, 1, 7, 20, 32, 16, 16, 0, 12},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", 1, 2, 0, 1, 7, 20, 32, 16, 16, 0, 12},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 8, 2, 0, 7, 7, 32, 16, 16, 16, 0, 12},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", 3, 2, 0, 7, 7, 32, 16, 16, 16, 0, 12},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", 1, 2, 0, 7, 7, 32, 16, 16, 16, 0, 12},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", 3, 2, 0, 7, 7, 32, 32, 16, 16, 0, 12},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", 1, 2, 0, 7, 7, 32, 32, 16, 16, 0, 12},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", 8, 2, 0, 2, 2, 48, 32, 16, 16, 0, 12},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 8, 2, 6, 0, 7, 0, 16, 4, 8, 16, 12},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 3, 2, 6, 0, 7, 0, 16, 4, 8, 16, 12},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", 1, 2, 6, 0, 7, 0, 16, 4, 8, 16, 12},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 8, 2, 6, 0, 2, 0, 32, 4, 8, 16, 12},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", 3, 2, 6, 0, 2, 0, 32, 4, 8, 16, 12},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", 1, 2, 6, 0, 2, 0, 32, 4, 8, 16, 12},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 10, 2, 6, 0, 7, 0, 16, 4, 8, 16, 12},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 10, 2, 0, 1, 0, 20, 16, 16, 16, 0, 12},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 10, 2, 0, 7, 7, 32, 16, 16, 16, 0, 12},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 10, 2, 0, 1, 0, 20, 32, 16, 16, 0, 12},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", 10, 2, 0, 2, 2, 48, 32, 16, 16, 0, 12},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 10, 2, 6, 0, 2, 0, 32, 4, 8, 16, 12},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 8, 777, 0, 1, 7, 20, 24, 8, 8, 0, 12},
    {0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", 3, 777, 0, 1, 7, 20, 24, 8, 8, 0, 12},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", 1, 777, 0, 1, 7, 20, 24, 8, 8, 0, 12},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", 8, 9, 99, 1, 7, 20, 16, 0, 0, 0, 12},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", 1, 9, 99, 1, 7, 20, 16, 0, 0, 0, 12},
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", 1, 9, 99, 5, 7, 16, 16, 0, 0, 0, 12},
    {0x0015, "TLS_DHE_RSA_WITH_DES_CBC_SHA", 3, 7, 0, 1, 7, 20, 8, 8, 8, 0, 12},
    {0x0009, "TLS_RSA_WITH_DES_CBC_SHA", 1, 7, 0, 1, 7, 20, 8, 8, 8, 0, 12},
    {0x0000, "TLS_NULL_WITH_NULL_NULL", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// kCount leaves out the trailing terminator row, so every scan below covers only indexes 0 to
// kCount-1.
constexpr uint32_t kCount = sizeof(kSuites) / sizeof(kSuites[0]) - 1;

const TlsCipherSuiteInfo kNull = {0, "NULL", 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};

} // namespace

const TlsCipherSuiteInfo *TlsSuites::table() { return kSuites; }

uint32_t TlsSuites::count() { return kCount; }

const TlsCipherSuiteInfo &TlsSuites::nullSuite() { return kNull; }

const TlsCipherSuiteInfo *TlsSuites::findById(uint16_t id)
{
    // Id 0 belongs to the terminator row, so refusing it here means the null row is never found by
    // id.
    if (id == 0)
        return nullptr;
    // The scan runs in preference order, so the first row with a matching id wins.
    for (uint32_t i = 0; i < kCount; ++i)
        if (kSuites[i].id == id)
            return &kSuites[i];
    return nullptr;
}

const TlsCipherSuiteInfo *TlsSuites::findByName(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // The comparison is exact and case-sensitive, so a lower-case or padded name returns null.
    for (uint32_t i = 0; i < kCount; ++i)
        if (std::strcmp(kSuites[i].name, name) == 0)
            return &kSuites[i];
    return nullptr;
}

int32_t TlsSuites::prfHashId(const TlsCipherSuiteInfo &s)
{
    // Only a row whose PRF code equals _voHash::kSha384 gets SHA-384; every other code, 0
    // included, gives SHA-256.
    return s.prfHash == _voHash::kSha384 ? _voHash::kSha384 : _voHash::kSha256;
}

} // namespace vorlane
