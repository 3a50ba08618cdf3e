// Finite-field Diffie-Hellman and DSA signatures.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Sha1.h"
#include "lib/crypto/Sha2.h"
#include "lib/core/RefCountedObject.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/DsaSignatureDer.h"
#include "lib/pubkey/VorlaneDh.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

// A 2048-bit DSA key with a 256-bit q.
const char kP[] =
    "BF5C30CA80ED4FC080AA94EE86AD336F121291C25862F4C566A769643FAA148BAB2726EBF71B801FBDC3343DF3CFE973"
    "744DD3782CEA94BAEF2D24BF9C6B1741AE53880D8630DE830DAEA6C944E3386F2CF71AE271932058AB2508AEED75F6D2"
    "AE04655B53A6D9DD8E290B1F352044B593252DA2C461A3D87DDA4420C1BF19DB753CE7E68C2C6CBBD4499A469898E511"
    "D27FFE16A095660C2E83B7FE301424784614E2613E5693A00154593F6EEACD9DCD44E7BFD1612F9E743BED6EB6FE4AC4"
    "9A1637331AF24A3AAB50FC541A56E17A98E6848784FAFE7300368892304B770CEC8598B9363931B9AA7528A209121A22"
    "AAD14C592842955304DAC58273F451D1";
const char kQ[] =
    "C58C6B384E19BECF1B0C839272978725138D3FDF7AD33C90F230796599EE21D9";
const char kG[] =
    "A11053B69671E9D52615EC91523347594D9613177ED9AEDF1ED7CB025DAC7C9635F00A33F630DF4E310EEB18456610A7"
    "A89ED24D194B3BF95BF4E34475975F10D93B1206D5CDA6F2F12627CA52EA9AFFAB1C0D800E98DD827EDB3EE0CF4B911B"
    "EF970B358B6716AD2D2D5392F234C370A4BBE2F15A8CA0B4930801584CC44B6B55CF46C548C9F11D554AABD4BE530CF4"
    "ED719A03C8B3F207ABF47F87D9EB27E49EC2ECB9C998376E806BFC08E290CB597315FAC1BA7A006BE45AEF62983526A6"
    "39E3FC6716E61DE00E46B8D7C886B518B592670DCDCC4A310142D2424F5ABB3E855BB5E4177A6581F018724C322688E1"
    "45E1FF6B930F9A025B90E82A4FE336A6";
const char kY[] =
    "64CA06F8B986044BF73826CDC32549512E113F4904F6DC309EA6C8008ED7E33719371ED1EABC5A31AAF95B0C071487F1"
    "F863FA08F87E5C65F948670CFBDC811F8CFF56461879539BC0DA32C75A8CB8FEB00581831F3ED6F12FE0862972E2DAE0"
    "824D699BDBFDC363A05F1CC230C0CE981C23966E486A6F544B1F90FF04EFB1D996E34E969BE310BC0E5021211CFC7C9F"
    "3F7AB2968C4354FA00EE2BA185E8AF4375F165991D3CE9257BB9AB7F8D6809761F101DB38A76F225C0CEB8A1C4F15883"
    "5182A75DBB26CA826DC3A3C0E240478E2A1D201C42FF0AFC85B90B313910650753D7DA3D8F0AA275DEB304DCCE14D215"
    "C3FF1AB9D6BADE12A28A62C2383A6659";
const char kX[] =
    "24F61A44A14278A9FC57247DD3F153A0CE2D7D74EB76D2401453DE35008F32B7";

// Loads the fixed key into every field and marks it private. A failed ASSERT here only returns
// from this helper, so each caller keeps running with whatever fields were set.
void loadKey(dsa_key &key)
{
    ASSERT_EQ(mp_read_radix(key.m_p.raw(), kP, 16), MP_OKAY);
    ASSERT_EQ(mp_read_radix(key.m_q.raw(), kQ, 16), MP_OKAY);
    ASSERT_EQ(mp_read_radix(key.m_g.raw(), kG, 16), MP_OKAY);
    ASSERT_EQ(mp_read_radix(key.m_y.raw(), kY, 16), MP_OKAY);
    ASSERT_EQ(mp_read_radix(key.m_x.raw(), kX, 16), MP_OKAY);
    key.m_isPrivate = 1;
}

// Copies an mp_int into a VorlaneBignum, so the peer-value checks can build p - 1, p and p - 2
// with mp arithmetic.
bool bignumFromMp(VorlaneBignum &out, const mp_int &v) { return out.setFromMpInt(v); }

} // namespace

TEST(VorlaneDh, GroupsAndExponents)
{
    struct Case {
        int group;
        uint32_t pBytes;
    };
    // Each case pairs a group number with the octet length its prime must have. Groups 1, 2, 5 and
    // 15 are all expected to give 128 octets here, 14 gives 256, 16 gives 512 and 18 gives 1024.
    for (const Case &c : {Case{1, 128}, Case{5, 128}, Case{15, 128}, Case{2, 128}, Case{14, 256}, Case{16, 512},
                          Case{18, 1024}}) {
        VorlaneDh dh;
        ASSERT_TRUE(dh.useOakleyGroup(c.group));
        DataBuffer p, g, e;
        ASSERT_TRUE(dh.getServerParams(p, g, e));
        EXPECT_EQ(p.getSize(), c.pBytes) << c.group;
        // Every group listed is expected to use the one-octet generator 2.
        EXPECT_EQ(g.getSize(), 1u);
        EXPECT_EQ(g.byteAt(0), 2);
        // The prime's first and last octets are both expected to be 0xFF.
        EXPECT_EQ(p.byteAt(0), 0xFF);
        EXPECT_EQ(p.byteAt(p.getSize() - 1), 0xFF);
    }
    RecordingLog log;
    VorlaneDh dh;
    ASSERT_TRUE(dh.useOakleyGroup(14));
    // A 2048-bit request must give an exponent below q that fits in 2047 bits.
    ASSERT_TRUE(dh.create_E(2048, log));
    EXPECT_LT(dh.m_x.compare(dh.m_q), 0);
    EXPECT_LE(dh.m_x.bitLength(), 2047u);
    ASSERT_TRUE(dh.create_E(256, log));
    // The test expects exactly one bit more than the 256 requested.
    EXPECT_EQ(dh.m_x.bitLength(), 257u);
    // A size of 0 and a size of 60001 are both refused. No error is logged for either, as the
    // final check shows.
    EXPECT_FALSE(dh.create_E(0, log));
    EXPECT_FALSE(dh.create_E(60001, log));
    EXPECT_TRUE(log.errors.empty());
}

TEST(VorlaneDh, AgreementAndPeerValueChecks)
{
    RecordingLog log;
    VorlaneDh a, b;
    ASSERT_TRUE(a.useOakleyGroup(2));
    ASSERT_TRUE(b.useOakleyGroup(2));
    ASSERT_TRUE(a.create_E(256, log));
    ASSERT_TRUE(b.create_E(256, log));
    // Each side raises the other's public value to its own exponent, so both must reach the same
    // K.
    ASSERT_TRUE(a.computeSharedK(b.m_e));
    ASSERT_TRUE(b.computeSharedK(a.m_e));
    EXPECT_EQ(a.m_K.compare(b.m_K), 0);

    // 0, 1, p - 1 and p are refused; p - 2 is the largest value taken.
    mp_int p, v;
    // Starts from a's prime, so the refused values are built for the same group that does the
    // check.
    ASSERT_TRUE(a.m_p.toMpInt(p));
    const unsigned char zero = 0, one = 1;
    VorlaneBignum f0, f1, fpm1, fp;
    f0.setFromBytes(&zero, 1);
    f1.setFromBytes(&one, 1);
    // Computes p - 1. It is refused together with 0, 1 and p, while p - 2 just below it is
    // accepted.
    ASSERT_EQ(mp_sub_d(p.raw(), 1, v.raw()), MP_OKAY);
    ASSERT_TRUE(bignumFromMp(fpm1, v));
    ASSERT_TRUE(bignumFromMp(fp, p));
    for (const VorlaneBignum *f : {&f0, &f1, &fpm1, &fp})
        EXPECT_FALSE(a.computeSharedK(*f));
    ASSERT_EQ(mp_sub_d(p.raw(), 2, v.raw()), MP_OKAY);
    VorlaneBignum fpm2;
    ASSERT_TRUE(bignumFromMp(fpm2, v));
    EXPECT_TRUE(a.computeSharedK(fpm2));
}

TEST(Dsa, SignAndVerifyIn2048_256Group)
{
    dsa_key key;
    loadKey(key);
    RecordingLog log;
    std::vector<unsigned char> h(32);
    _voSha2::digestSha256Bytes("abc", 3, h.data());
    DataBuffer der;
    // The signature is built as DER. The return value only says whether signing ran, and the
    // verdict comes back separately in valid.
    ASSERT_TRUE(dsaSignHashAsn(h.data(), 32, key, der, log));
    bool valid = false;
    ASSERT_TRUE(dsaVerifyAsnSig(der.getData(), der.getSize(), h.data(), 32, key, valid, log));
    EXPECT_TRUE(valid);
    // Flipping one bit of the hash keeps the call successful but makes valid false. A bad
    // signature is a result, not an error.
    h[0] ^= 1;
    ASSERT_TRUE(dsaVerifyAsnSig(der.getData(), der.getSize(), h.data(), 32, key, valid, log));
    EXPECT_FALSE(valid);

    // A SHA-512 hash is cut to q's 256 bits: signing and verifying agree on that.
    std::vector<unsigned char> h64(64, 0x33);
    mp_int r, s;
    // Signs the full 64-octet hash.
    ASSERT_TRUE(dsaSignHashRaw(h64.data(), 64, r, s, key, log));
    // Verifies with only its first 32 octets. It can only pass if signing cut the hash to q's 256
    // bits.
    ASSERT_TRUE(dsaVerifyRaw(r, s, h64.data(), 32, key, valid, log));
    EXPECT_TRUE(valid);

    // r = q is out of range: an error, not an invalid signature.
    RecordingLog l;
    // r equal to q fails the call itself and logs an error, in contrast to the flipped hash above.
    EXPECT_FALSE(dsaVerifyRaw(key.m_q, s, h64.data(), 64, key, valid, l));
    EXPECT_TRUE(l.hasError("Invalid r/s in DSA signature validation"));

    DataBuffer ssh;
    ASSERT_TRUE(dsaSignHashSsh(h.data(), 32, key, ssh, log));
    // The SSH form is expected to be 64 octets, which is 32 for r and 32 for s with this key's
    // 256-bit q.
    EXPECT_EQ(ssh.getSize(), 64u);

    dsa_key pub;
    // A copy of the key with the private flag cleared still holds x, so the refusal below depends
    // on the flag alone.
    pub.copyFrom(key);
    pub.m_isPrivate = 0;
    RecordingLog pl;
    EXPECT_FALSE(dsaSignHashAsn(h.data(), 32, pub, der, pl));
    EXPECT_TRUE(pl.hasError("Must use a private key to create DSA signature."));
    // Setting the group order size to 600 must stop raw signing before any arithmetic, with the
    // range error below.
    key.m_groupOrderSize = 600;
    RecordingLog sl;
    EXPECT_FALSE(dsaSignHashRaw(h.data(), 32, r, s, key, sl));
    EXPECT_TRUE(sl.hasError("DSA group order size out of range"));
}

TEST(Dsa, SshSignatureForms)
{
    // The blob names its algorithm; r and s are 20 octets each.
    dsa_key key;
    loadKey(key);
    RecordingLog log;
    bool valid = true;
    // The blob is an SSH string holding the 7-octet name "ssh-rsa", then an SSH string holding 40
    // octets. Those 40 octets are all set to 1 by the resize that follows.
    std::vector<unsigned char> blob = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 40};
    blob.resize(blob.size() + 40, 1);
    EXPECT_FALSE(dssVerifySig(key, blob.data(), static_cast<uint32_t>(blob.size()), false,
                              reinterpret_cast<const unsigned char *>("data"), 4, valid, log));
    EXPECT_TRUE(log.hasError("Expected ssh-dss"));
    // Both forms reach the check: r and s of 1 are simply a wrong signature.
    blob[8] = 'd';
    blob[9] = 's';
    blob[10] = 's';
    RecordingLog l2;
    EXPECT_TRUE(dssVerifySig(key, blob.data(), static_cast<uint32_t>(blob.size()), false,
                             reinterpret_cast<const unsigned char *>("data"), 4, valid, l2));
    EXPECT_FALSE(valid);
    // Skipping 15 octets (4 + 7 + 4) leaves the bare 40-octet r||s. That form must also reach the
    // check.
    EXPECT_TRUE(dssVerifySig(key, blob.data() + 15, 40, false, reinterpret_cast<const unsigned char *>("data"), 4,
                             valid, l2));
    EXPECT_FALSE(valid);

    StringBuffer fp;
    ASSERT_TRUE(key.toSshFingerprint(fp));
    // The fingerprint line starts with the key type and the bit length of p.
    EXPECT_EQ(std::string(fp.getString()).substr(0, 13), "ssh-dss 2048 ");
    // The test pins the total length at the 13-character prefix plus 47 characters.
    EXPECT_EQ(fp.getSize(), 13u + 47u);
}

TEST(Dsa, KeyFormsRoundTrip)
{
    dsa_key key;
    loadKey(key);
    RecordingLog log;
    // The holder owns the decoded tree, so the returned pointer is only usable while that holder
    // is in scope.
    auto decode = [&log](const DataBuffer &der, RefCountedObjectOwner &holder) {
        uint32_t consumed = 0;
        Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
        holder.set(root);
        return root;
    };
    DataBuffer pkcs8, spki, own;
    // Three exports are made: the private PKCS#8 form, the public key info and the form with all
    // parameters in one sequence. Each is decoded back in its own block below.
    ASSERT_TRUE(key.toDsaPkcs8PrivateKeyDer(pkcs8, log));
    ASSERT_TRUE(key.toDsaPkcs8PublicKeyDer(spki, log));
    ASSERT_TRUE(key.toDsaPkcs1PrivateKeyDer(own, log));
    {
        RefCountedObjectOwner h;
        dsa_key loaded;
        ASSERT_TRUE(loadDsaPkcs8Asn(loaded, decode(pkcs8, h), log));
        EXPECT_EQ(loaded.m_isPrivate, 1);
        EXPECT_EQ(mp_cmp(loaded.m_x.raw(), key.m_x.raw()), MP_EQ);
        EXPECT_EQ(mp_cmp(loaded.m_y.raw(), key.m_y.raw()), MP_EQ); // recomputed
    }
    {
        RefCountedObjectOwner h;
        dsa_key loaded;
        // The same loader takes the public key info and leaves the key marked public.
        ASSERT_TRUE(loadDsaPkcs8Asn(loaded, decode(spki, h), log));
        EXPECT_EQ(loaded.m_isPrivate, 0);
        EXPECT_EQ(mp_cmp(loaded.m_y.raw(), key.m_y.raw()), MP_EQ);
        // x stays zero, which is why the private-only export below must refuse this key.
        EXPECT_TRUE(loaded.m_x.isZero());
        RecordingLog pl;
        DataBuffer out;
        EXPECT_FALSE(loaded.toDsaPkcs1PrivateKeyDer(out, pl));
        EXPECT_TRUE(pl.hasError("Not a private key."));
    }
    {
        RefCountedObjectOwner h;
        dsa_key loaded;
        ASSERT_TRUE(loadDsaPkcs1Asn(loaded, decode(own, h), log));
        EXPECT_EQ(mp_cmp(loaded.m_g.raw(), key.m_g.raw()), MP_EQ);
    }
    // Five or seven elements are refused.
    for (int count : {5, 7}) {
        Asn1 *seq = Asn1::newSequence();
        RefCountedObjectOwner h;
        h.set(seq);
        for (int i = 0; i < count; ++i)
            seq->appendPart(Asn1::newInteger(i + 1));
        dsa_key loaded;
        RecordingLog bad;
        EXPECT_FALSE(loadDsaPkcs1Asn(loaded, seq, bad));
        EXPECT_TRUE(bad.hasError("Invalid ASN.1 for DSA key"));
    }
    // x as bare octets in the OCTET STRING (older files) still loads.
    {
        DataBuffer x;
        // Writes x as big-endian octets, for use as the bare contents of the replacement OCTET
        // STRING.
        ASSERT_TRUE(mp_int::toBigEndianBytes(key.m_x, x));
        RefCountedObjectOwner h;
        Asn1 *root = decode(pkcs8, h);
        // Part 2 is the third element of the PKCS#8 sequence. It is removed and a new OCTET STRING
        // holding bare x is appended in its place at the end.
        ASSERT_TRUE(root->removePart(2));
        root->appendPart(Asn1::newOctets(x.getData(), x.getSize()));
        dsa_key loaded;
        ASSERT_TRUE(loadDsaPkcs8Asn(loaded, root, log));
        EXPECT_EQ(mp_cmp(loaded.m_x.raw(), key.m_x.raw()), MP_EQ);
    }
}

// A group parameter of zero has no DER INTEGER here: the PKCS#8 forms fail, and the parts
// already built are released (the sanitizer run checks that nothing is left).
TEST(Dsa, ZeroGroupParameterFailsExportWithoutLeak)
{
    // Zeroes p, q and g in turn, one per pass, on a freshly loaded key, so only one parameter is
    // zero at a time.
    for (int which = 0; which < 3; ++which) {
        dsa_key key;
        loadKey(key);
        mp_int *params[] = {&key.m_p, &key.m_q, &key.m_g};
        mp_zero(params[which]->raw());
        RecordingLog log;
        DataBuffer out;
        EXPECT_FALSE(key.toDsaPkcs8PrivateKeyDer(out, log)) << which;
        // The public export is also expected to fail, because it writes the same three group
        // parameters.
        EXPECT_FALSE(key.toDsaPkcs8PublicKeyDer(out, log)) << which;
    }
}

} // namespace vorlane
