// Object identifiers the CMS, PKCS #12 and certificate code name, in dotted text.
#pragma once

namespace vorlane {

// Each value is NUL-terminated dotted text. Because the constants are inline constexpr, every file
// that includes this header shares one definition, so the arrays can be passed directly as C
// strings when comparing OIDs or building OID nodes.
inline constexpr char kOidAes256Gcm[] = "2.16.840.1.101.3.4.1.46";
inline constexpr char kOidCertBag[] = "1.2.840.113549.1.12.10.1.3";
inline constexpr char kOidCspName[] = "1.3.6.1.4.1.311.17.1";
inline constexpr char kOidData[] = "1.2.840.113549.1.7.1";
inline constexpr char kOidDigestedData[] = "1.2.840.113549.1.7.5";
inline constexpr char kOidEncryptedData[] = "1.2.840.113549.1.7.6";
inline constexpr char kOidEnvelopedData[] = "1.2.840.113549.1.7.3";
inline constexpr char kOidFriendlyName[] = "1.2.840.113549.1.9.20";
inline constexpr char kOidGost[] = "1.2.643.2.2.9";
inline constexpr char kOidKeyBag[] = "1.2.840.113549.1.12.10.1.1";
inline constexpr char kOidLocalKeyId[] = "1.2.840.113549.1.9.21";
// MGF1 is the mask generation function named inside the OAEP and PSS parameters, alongside their
// hash.
inline constexpr char kOidMgf1[] = "1.2.840.113549.1.1.8";
inline constexpr char kOidOaep[] = "1.2.840.113549.1.1.7";
inline constexpr char kOidPbes2[] = "1.2.840.113549.1.5.13";
inline constexpr char kOidPbkdf2[] = "1.2.840.113549.1.5.12";
// This is the arc of the PKCS #12 password-based schemes, not one scheme: each scheme's OID adds
// one further number to it.
inline constexpr char kOidPkcs12Pbe[] = "1.2.840.113549.1.12.1";
inline constexpr char kOidPss[] = "1.2.840.113549.1.1.10";
inline constexpr char kOidRc2Cbc[] = "1.2.840.113549.3.2";
inline constexpr char kOidRc4[] = "1.2.840.113549.3.4";
inline constexpr char kOidRsaEncryption[] = "1.2.840.113549.1.1.1";
inline constexpr char kOidSafeContentsBag[] = "1.2.840.113549.1.12.10.1.6";
inline constexpr char kOidSha1[] = "1.3.14.3.2.26";
inline constexpr char kOidSha256[] = "2.16.840.1.101.3.4.2.1";
inline constexpr char kOidSha256WithRsa[] = "1.2.840.113549.1.1.11";
inline constexpr char kOidShroudedKeyBag[] = "1.2.840.113549.1.12.10.1.2";
inline constexpr char kOidSignedData[] = "1.2.840.113549.1.7.2";
inline constexpr char kOidSigningTime[] = "1.2.840.113549.1.9.5";
inline constexpr char kOidTimestampToken[] = "1.2.840.113549.1.9.16.2.14";
inline constexpr char kOidTstInfo[] = "1.2.840.113549.1.9.16.1.4";
// The certificate type inside a PKCS #12 certBag whose value holds an X.509 certificate in DER.
inline constexpr char kOidX509Cert[] = "1.2.840.113549.1.9.22.1";

} // namespace vorlane
