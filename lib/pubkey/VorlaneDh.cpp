/*
 * Runs one finite-field Diffie-Hellman exchange over VorlaneBignum values, converting to mp_int
 * only for the exponentiations. A group is installed first by useOakleyGroup, setGroup or
 * setGroupBytes, each of which also derives q and the exponent mask from p. create_E then draws x
 * from those values and stores e = g^x mod p, and computeSharedK reads x and p to set K. The calls
 * therefore need that order: group, then create_E, then computeSharedK. Both exponentiations pass
 * x as the secret exponent to secretPower.
 */
#include "lib/pubkey/VorlaneDh.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/MpInt.h"

#include <initializer_list>

namespace vorlane {

namespace {

// base^x mod p for the secret exponent: constant-time Montgomery exponentiation up to the width
// it serves; the largest groups (8192 bits) take the general routine.
bool secretPower(const mp_int &base, const mp_int &x, const mp_int &p, mp_int &out)
{
    // This is tried first. When it returns false, the same power is computed by the library's
    // general mp_exptmod, and only that routine's failure makes the result false.
    if (montExptmodSecret(base, x, p, out))
        return true;
    return mp_exptmod(base.raw(), x.raw(), p.raw(), out.raw()) == MP_OKAY;
}

// MODP group 2 (1024 bits)
const char kModp2[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

// MODP group 14 (2048 bits)
const char kModp14[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

// MODP group 16 (4096 bits)
const char kModp16[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
    "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8DBBBC2DB04DE8EF92E8EFC141FBECAA6"
    "287C59474E6BC05D99B2964FA090C3A2233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
    "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C934063199FFFFFFFFFFFFFFFF";

// MODP group 18 (8192 bits)
const char kModp18[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
    "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8DBBBC2DB04DE8EF92E8EFC141FBECAA6"
    "287C59474E6BC05D99B2964FA090C3A2233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
    "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C93402849236C3FAB4D27C7026C1D4DCB2602646DEC9751E763DBA37BD"
    "F8FF9406AD9E530EE5DB382F413001AEB06A53ED9027D831179727B0865A8918DA3EDBEBCF9B14ED44CE6CBACED4BB1B"
    "DB7F1447E6CC254B332051512BD7AF426FB8F401378CD2BF5983CA01C64B92ECF032EA15D1721D03F482D7CE6E74FEF6"
    "D55E702F46980C82B5A84031900B1C9E59E7C97FBEC7E8F323A97A7E36CC88BE0F1D45B7FF585AC54BD407B22B4154AA"
    "CC8F6D7EBF48E1D814CC5ED20F8037E0A79715EEF29BE32806A1D58BB7C5DA76F550AA3D8A1FBFF0EB19CCB1A313D55C"
    "DA56C9EC2EF29632387FE8D76E3C0468043E8F663F4860EE12BF2D5B0B7474D6E694F91E6DBE115974A3926F12FEE5E4"
    "38777CB6A932DF8CD8BEC4D073B931BA3BC832B68D9DD300741FA7BF8AFC47ED2576F6936BA424663AAB639C5AE4F568"
    "3423B4742BF1C978238F16CBE39D652DE3FDB8BEFC848AD922222E04A4037C0713EB57A81A23F0C73473FC646CEA306B"
    "4BCBC8862F8385DDFA9D4B7FA2C087E879683303ED5BDD3A062B3CF5B3A278A66D2A13F83F44F82DDF310EE074AB6A36"
    "4597E899A0255DC164F31CC50846851DF9AB48195DED7EA1B1D510BD7EE74D73FAF36BC31ECFA268359046F4EB879F92"
    "4009438B481C6CD7889A002ED5EE382BC9190DA6FC026E479558E4475677E9AA9E3050E2765694DFC81F56E880B96E71"
    "60C980DD98EDD3DFFFFFFFFFFFFFFFFF";

// Parses a hex string into an mp_int and copies it into out; false when either the parse or the
// copy fails.
bool setFromHex(VorlaneBignum &out, const char *hex)
{
    mp_int v;
    return mp_read_radix(v.raw(), hex, 16) == MP_OKAY && out.setFromMpInt(v);
}

} // namespace

VorlaneDh::VorlaneDh() = default;
VorlaneDh::~VorlaneDh() = default;

// q is p shifted right one bit, which is (p - 1) / 2 for an odd p, and the mask is built from q,
// so q must be set first. Example: p = 23 gives q = 11 (binary 1011) and a mask of 15. Every group
// setter ends here, so q and the mask always follow the latest p.
bool VorlaneDh::deriveQAndMask()
{
    return m_p.shiftRightInto(m_q, 1) && m_exponentMask.setMaskOf(m_q);
}

bool VorlaneDh::useOakleyGroup(int group)
{
    // All seven values are emptied so that an x, e or K from an earlier group cannot outlive the
    // switch. setGroup and setGroupBytes do not do this and leave x, e and K as they were.
    for (VorlaneBignum *v : {&m_g, &m_p, &m_q, &m_exponentMask, &m_x, &m_e, &m_K})
        v->clear();
    // The selection is on the exact number: 2, 0 and every other value fall through to the
    // 1024-bit group.
    const char *prime = group == 14 ? kModp14 : group == 16 ? kModp16 : group == 18 ? kModp18 : kModp2;
    // The generator is 2 for every built-in group, stored from a single byte.
    const unsigned char two = 2;
    return m_g.setFromBytes(&two, 1) && setFromHex(m_p, prime) && deriveQAndMask();
}

bool VorlaneDh::setGroup(const VorlaneBignum &p, const VorlaneBignum &g)
{
    return m_p.copyFrom(p) && m_g.copyFrom(g) && deriveQAndMask();
}

bool VorlaneDh::setGroupBytes(const unsigned char *p, uint32_t pLength, const unsigned char *g, uint32_t gLength)
{
    if (p == nullptr || g == nullptr || pLength == 0 || gLength == 0)
        return false;
    return m_p.setFromBytes(p, pLength) && m_g.setFromBytes(g, gLength) && deriveQAndMask();
}

bool VorlaneDh::create_E(int32_t bits, LogBase &log)
{
    LogContextExitor ctx(log, "create_E", log.isVerbose());
    // e is emptied first, so any false return below leaves no public value from an earlier call.
    m_e.clear();
    if (bits < 1 || bits > 60000)
        return false;
    const uint32_t n = static_cast<uint32_t>(bits);
    // b is the bit length of q. When the requested n exceeds it, x is drawn below 2^b; otherwise x
    // is 2^n with n random low bits. Example: group 2 has a 1023-bit q, so n = 160 takes the
    // second branch and yields a 161-bit x.
    const uint32_t b = m_exponentMask.bitLength();
    for (int draw = 1;; ++draw) {
        m_x.clear();
        DataBuffer random;
        random.setSecure(true);
        if (n > b) {
            // Below 2^b: the mask's bytes ANDed with random bytes.
            DataBuffer mpi;
            mpi.setSecure(true);
            // The mask in MPI form is a two-byte header followed by the magnitude bytes, so a
            // 1023-bit mask takes mpiSize(1023) = 128 + 2 = 130 bytes. The same number of random
            // bytes is drawn.
            if (!m_exponentMask.appendMpi(mpi))
                return false;
            if (!GlobalRandom::genRandomBytesLogged(mpi.getSize(), random, log)) {
                log.logError("Failed to get random bytes.");
                log.logDataUInt32("numRandom", mpi.getSize());
                return false;
            }
            // Starting at index 2 leaves the header untouched, and random bytes 0 and 1 go unused.
            // Each value byte keeps only the bits the mask allows, so x never exceeds the mask.
            for (uint32_t i = 2; i < mpi.getSize(); ++i)
                mpi.getData()[i] &= random.getData()[i];
            if (!m_x.setFromMpi(mpi.getData(), mpi.getSize())) {
                log.logError("Invalid bignum for x.");
                return false;
            }
        } else {
            // 2^n plus n random bits.
            if (!GlobalRandom::genRandomBytesLogged(n, random, log)) {
                log.logError("Failed to get random bytes.");
                log.logDataUInt32("numRandom", n);
                return false;
            }
            // Bit n is set here and the bits below it are then set or cleared one by one, so x
            // ends with exactly n + 1 bits.
            if (!m_x.setPowerOfTwo(n))
                return false;
            for (uint32_t i = 0; i < n; ++i)
                m_x.setBit(i, ((random.getData()[8 * (i / 8)] >> (i % 8)) & 1) != 0);
        }
        if (draw >= 1000)
            break;
        VorlaneBignum one;
        const unsigned char oneByte = 1;
        one.setFromBytes(&oneByte, 1);
        // An x outside 1 < x < q sends the loop round for a fresh draw.
        if (m_x.compare(one) > 0 && m_x.compare(m_q) < 0)
            break;
    }
    mp_int x, g, p, e;
    if (!m_x.toMpInt(x) || !m_g.toMpInt(g) || !m_p.toMpInt(p))
        return false;
    // e = g^x mod p. m_e stays empty on any failure here because it was cleared at entry.
    if (!secretPower(g, x, p, e))
        return false;
    return m_e.setFromMpInt(e);
}

// m_x must already hold the exponent from create_E. The peer value is checked against limit = p -
// 2: with p = 23, only 2 to 21 pass.
bool VorlaneDh::computeSharedK(const VorlaneBignum &f)
{
    mp_int fm, x, p, k, limit;
    if (!f.toMpInt(fm) || !m_x.toMpInt(x) || !m_p.toMpInt(p))
        return false;
    if (mp_sub_d(p.raw(), 2, limit.raw()) != MP_OKAY || mp_cmp_d(fm.raw(), 2) == MP_LT ||
        mp_cmp(fm.raw(), limit.raw()) == MP_GT)
        return false;
    if (!secretPower(fm, x, p, k))
        return false;
    // K is stored only after the check and the exponentiation succeed. On any earlier false
    // return, the previous K remains.
    return m_K.setFromMpInt(k);
}

bool VorlaneDh::getServerParams(DataBuffer &p, DataBuffer &g, DataBuffer &e) const
{
    // All three outputs are cleared first. The && chain stops at the first failed append, so the
    // later outputs then stay empty.
    p.clear();
    g.clear();
    e.clear();
    return m_p.appendBytes(p) && m_g.appendBytes(g) && m_e.appendBytes(e);
}

} // namespace vorlane
