// The structural cases of S/MIME unwrapping that need no signer: layers that are not ours to
// open stay untouched, malformed ones are counted and reported, and nothing loops forever.
#include "lib/mime/tests/UnwrapTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

using unwraptest::Unwrapped;
using unwraptest::unwrap;

TEST(SmimeUnwrapShapes, PgpSignaturesAreNotTouched)
{
    Unwrapped u;
    // The protocol is PGP, so the multipart/signed is not an S/MIME layer and is left with both
    // parts.
    unwrap("Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n--b\r\n"
           "Content-Type: application/pgp-signature\r\n\r\n-----BEGIN PGP SIGNATURE-----\r\n--b--\r\n",
           u);
    EXPECT_TRUE(u.result);
    EXPECT_FALSE(u.info.m_securityFound);
    EXPECT_EQ(u.part->numParts(), 2);
    EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "multipart/signed");
}

TEST(SmimeUnwrapShapes, ASignedMultipartWithoutTwoPartsOrASignatureIsReportedAndKept)
{
    // Each case names the error the log must carry for one malformed multipart/signed.
    const struct {
        const char *name;
        std::string mime;
        const char *error;
    } cases[] = {
        {"three parts",
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b\r\n"
         "Content-Type: application/pkcs7-signature\r\n\r\nAAAA\r\n--b--\r\n",
         "unwrap multipart/signed: number of parts is not equal to 2"},
        {"no signature part",
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\nContent-Type: text/html\r\n\r\ntwo\r\n--b--\r\n",
         "unwrap multipart/signed: unexpected content type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Unwrapped u;
        unwrap(c.mime, u);
        // A malformed layer still counts as found and signed, but invalid, and the part is kept as
        // it was.
        EXPECT_TRUE(u.info.m_securityFound);
        EXPECT_EQ(u.info.m_numSigned, 1u);
        EXPECT_FALSE(u.info.m_allSignaturesValid);
        ASSERT_EQ(u.info.m_layers.size(), 1u);
        EXPECT_FALSE(u.info.m_layers[0].ok);
        EXPECT_TRUE(u.log.hasError(c.error));
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "multipart/signed");
    }
    Unwrapped three;
    // Unwraps the three-part case again on its own to check the logged part count and that all
    // three parts remain.
    unwrap(cases[0].mime, three);
    EXPECT_TRUE(three.log.hasData("num_parts=3"));
    EXPECT_EQ(three.part->numParts(), 3);
}

TEST(SmimeUnwrapShapes, Pkcs7PartsThatAreNoLayerStayAsTheyAre)
{
    // A ContentInfo of plain data, and bytes that are not CMS at all.
    const struct {
        const char *name;
        const char *body;
        // Expected value of m_allDecrypted for each body.
        bool decryptedFlag;
    } cases[] = {
        {"plain data", "MBEGCSqGSIb3DQEHAaAEBAJoaQ==", true},
        {"not CMS", "bm90IGNtcw==", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Unwrapped u;
        unwrap(std::string("Content-Type: application/pkcs7-mime; name=smime.p7m\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n") +
                   c.body + "\r\n",
               u);
        EXPECT_TRUE(u.result);
        // Neither body is counted as a signed or an encrypted layer.
        EXPECT_EQ(u.info.m_numSigned + u.info.m_numEncrypted, 0u);
        EXPECT_EQ(u.info.m_allDecrypted, c.decryptedFlag);
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "application/pkcs7-mime");
    }
}

} // namespace
