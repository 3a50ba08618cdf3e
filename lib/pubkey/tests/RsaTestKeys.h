// RSA keys for the tests, read from the text dump of `openssl rsa -text -noout` (the numbers
// as colon-separated hex under their names).
#pragma once

#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/RsaKey.h"
#include "testsupport/Hex.h"

#include <cctype>
#include <map>
#include <sstream>
#include <string>

namespace vorlane::testkeys {

// Name ("modulus", "prime1", ...) to hex digits; "publicExponent" as its decimal text.
inline std::map<std::string, std::string> opensslTextFields(const std::string &text)
{
    // Maps each unindented "name:" line to the hex digits gathered from the indented lines under
    // it. publicExponent is the one value read from its own line, and current is cleared after it
    // so no indented line can add to it.
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line, current;
    // Lines are classed by their first character only: a leading space continues the current
    // number, anything else starts a new field.
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            const size_t colon = line.find(':');
            // A header line without a colon keeps its whole text as the name, since find returns
            // npos and substr takes the rest of the line. The "Private-Key" header gathers no
            // digits because "modulus:" follows at once.
            current = line.substr(0, colon);
            if (current == "publicExponent") {
                // For "publicExponent: 65537 (0x10001)" the colon is at index 14, the value starts
                // at 16 and runs to the next space, giving "65537". With no space after the value,
                // find returns npos and substr keeps the rest of the line.
                fields[current] = line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2);
                current.clear();
            }
            continue;
        }
        // Indented lines before the first header, or after publicExponent, are dropped.
        if (current.empty())
            continue;
        // Colons and spaces fall away because only hex digit characters are kept, so "00:e2:35"
        // adds "00e235" and the leading 00 octet stays in the digits.
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                fields[current] += c;
    }
    return fields;
}

// Turns a digit string into bytes and loads them as an unsigned big-endian value; the result is
// whether the load succeeded.
inline bool setHex(mp_int &v, const std::string &hex)
{
    const std::vector<unsigned char> b = testsupport::hexBytes(hex);
    return v.setFromBigEndianBytes(b.data(), static_cast<uint32_t>(b.size()));
}

// Loads a private key (or a public one when the dump has only modulus and exponent).
inline bool loadOpensslText(const std::string &text, rsa_key &key)
{
    // The operator[] lookups below insert empty strings for absent names. The private check uses
    // count, so those insertions cannot make a public dump look private.
    auto f = opensslTextFields(text);
    mp_int n, e, d, p, q, dP, dQ, qInv;
    if (!setHex(n, f["modulus"]) || !e.setFromDecimal(f["publicExponent"].c_str()))
        return false;
    // A dump with no privateExponent line is taken as a public key built from n and e alone.
    if (f.count("privateExponent") == 0)
        return key.setPublic(n, e);
    // The && chain stops at the first number that fails to load, so setPrivateNumbers is reached
    // only with all eight values set. exponent1, exponent2 and coefficient are passed as dP, dQ
    // and qInv.
    return setHex(d, f["privateExponent"]) && setHex(p, f["prime1"]) && setHex(q, f["prime2"]) &&
           setHex(dP, f["exponent1"]) && setHex(dQ, f["exponent2"]) && setHex(qInv, f["coefficient"]) &&
           key.setPrivateNumbers(n, e, d, p, q, dP, dQ, qInv);
}

// A 1024-bit two-prime private key in the dump format loadOpensslText reads; every field name it
// uses appears here.
inline const char *kKey1024 = R"(Private-Key: (1024 bit, 2 primes)
modulus:
    00:e2:35:96:46:8e:c4:3d:4b:ee:8a:92:cd:3a:61:
    3e:f4:0f:3a:21:1a:63:ab:c8:8c:24:47:32:91:46:
    4f:7d:0c:27:4d:0b:6c:e5:57:fa:22:89:2c:1d:fb:
    35:78:31:c1:b5:cf:1f:b0:d4:66:a2:74:0a:92:fe:
    b7:85:61:5c:94:a1:1c:04:cc:0e:db:8c:96:4b:5c:
    5f:ec:e1:15:60:cd:b4:9f:7c:5b:bd:8d:56:54:40:
    d9:e0:ed:30:be:45:e8:f1:e3:39:78:8a:c7:6c:76:
    f0:76:1d:0c:7b:1d:e5:97:0f:01:a8:a3:14:5b:e9:
    ce:fb:d4:da:22:4b:5f:ef:13
publicExponent: 65537 (0x10001)
privateExponent:
    00:9d:74:d3:7f:95:8c:bf:66:05:4a:eb:d8:72:d4:
    91:ef:6c:51:f8:0c:d8:68:10:96:8c:02:0b:0e:d8:
    34:28:44:b7:6e:87:8f:6b:2c:8b:ee:52:31:25:45:
    60:f8:a3:19:c5:25:c1:57:62:e1:76:1e:f3:e5:51:
    ec:08:a9:b6:b8:67:33:f1:39:d3:69:61:44:81:de:
    60:c2:74:48:d0:2d:5f:38:f9:d8:22:06:3f:f9:ab:
    22:b1:ab:63:09:1e:c0:d3:54:7c:60:5a:0e:fa:ae:
    d8:c0:8c:72:9c:d3:30:f3:cf:77:4e:53:bf:fe:e2:
    83:92:b5:6a:a7:83:09:ea:01
prime1:
    00:f7:04:5d:7a:c1:8f:7b:62:c1:89:29:8b:db:62:
    12:cd:b2:c8:86:a6:cf:5f:f2:93:c3:ec:fa:a2:7b:
    fa:2c:71:80:23:33:bd:4f:fb:dd:e2:3c:58:4d:7b:
    04:25:f9:2a:18:28:86:ff:da:ba:f5:8e:b2:c0:2d:
    2e:ae:ee:87:93
prime2:
    00:ea:6f:82:84:3e:12:34:9c:cf:4b:5e:82:93:39:
    30:5b:7b:b4:3a:55:45:a4:17:43:64:f0:3d:5d:46:
    fc:18:6c:4f:5d:5e:45:1c:11:8d:fc:ab:db:f7:59:
    79:5c:35:40:0e:5d:dd:02:a5:8d:3b:37:32:dd:16:
    a6:90:02:aa:81
exponent1:
    3f:fa:23:73:fd:d9:f9:ad:14:4f:40:31:76:fa:a9:
    c0:19:04:12:cb:f5:7d:f6:48:0b:40:bf:91:81:e6:
    c3:c8:09:d6:14:3a:7e:12:cf:df:1e:9e:08:43:4a:
    49:c3:85:01:88:cd:9e:4a:ba:8d:8b:0e:04:f4:2e:
    d9:23:f2:7d
exponent2:
    16:c7:7f:07:1a:80:ea:5b:d2:48:a0:86:4f:87:df:
    0b:04:9a:1e:90:ea:93:67:2f:45:3f:92:b6:dd:8e:
    e1:50:a4:e5:8d:a3:69:76:cb:35:21:fd:dd:aa:f3:
    ff:e1:ac:b7:b8:a7:20:fa:b5:1e:6b:de:a5:5c:ee:
    12:50:30:01
coefficient:
    38:e4:71:04:1f:d1:db:0c:fd:c3:b3:10:88:86:4d:
    83:1a:54:81:4e:60:f6:b1:88:bb:40:ea:d3:4b:53:
    f8:49:71:b1:c3:07:c5:a2:65:6b:21:9b:6d:c1:6f:
    8f:f3:c9:31:a2:d3:87:b8:53:c3:e5:5d:09:84:cd:
    12:dd:2e:b3
)";

// 8n+1 bits: the PSS encoded message is one octet shorter than the modulus.
inline const char *kKey1025 = R"(Private-Key: (1025 bit, 2 primes)
modulus:
    01:84:5b:af:5c:ff:c4:d3:84:0e:8a:4f:7f:45:8d:
    b9:89:32:77:a1:ce:34:3f:6d:09:f7:75:5b:db:dc:
    30:42:61:66:fd:73:21:86:34:47:de:81:d9:31:86:
    a2:1f:4a:96:31:32:47:3b:c8:0f:d2:cd:57:e6:57:
    a1:aa:69:23:2f:32:ee:f5:6e:a9:97:0c:8f:5d:ef:
    03:43:28:b8:ad:9c:e8:11:f9:c1:24:08:a7:08:3a:
    3d:2c:36:51:de:39:b7:61:b1:1c:25:dc:77:b1:55:
    5f:28:d9:41:0f:69:3c:e6:53:94:66:db:7a:7c:17:
    de:4d:24:a2:c5:e2:78:89:a5
publicExponent: 65537 (0x10001)
privateExponent:
    00:ee:5e:e0:5a:72:db:3b:00:d9:73:e7:ab:b4:e3:
    72:b8:55:73:bc:ab:36:c2:9f:88:f8:8c:de:5f:2a:
    dd:ac:40:e0:d8:3c:6c:9d:55:45:af:bb:7f:b6:b8:
    6e:96:4a:4f:b9:ce:a4:8e:7b:13:cb:4e:22:df:cd:
    75:fb:85:21:03:d3:02:64:71:fd:e5:9a:4d:ad:27:
    13:34:e7:15:68:07:95:49:d6:9f:f9:09:b5:5e:24:
    17:10:36:80:4b:9e:13:d0:74:de:7d:67:53:f6:67:
    34:d9:bc:80:3d:c0:08:be:90:03:9c:bb:4e:79:4d:
    ed:b6:15:ea:9a:91:d1:b8:c1
prime1:
    01:ed:44:59:8e:36:73:8e:eb:e6:dd:24:9b:ee:c1:
    a1:0c:0c:18:9e:9d:4b:d4:07:3e:5c:d8:12:af:0b:
    f8:fd:f9:5e:d2:6b:fa:18:e5:a9:64:fc:05:f9:02:
    74:79:2d:7f:e7:2c:2b:dd:37:75:d4:e9:d0:b5:a9:
    58:e0:6b:c4:a9
prime2:
    00:c9:8d:b1:b3:f6:81:fe:db:d0:d9:54:4c:8f:fa:
    be:f1:95:97:66:b6:07:5d:7a:8f:51:af:0c:47:ff:
    9c:35:c0:3c:37:e1:6d:4a:0f:36:a4:c6:41:ae:9a:
    eb:a1:ce:03:19:f4:18:3a:1a:02:bb:b9:b1:e8:13:
    e2:68:c0:3e:9d
exponent1:
    00:8b:1c:f2:b0:e3:f4:75:43:5c:a9:d3:b0:52:86:
    b3:57:c5:75:90:0e:46:9b:76:ab:84:dd:bf:6f:34:
    ce:35:3a:86:1e:8c:2b:4d:a8:3f:bc:e6:42:fc:f6:
    4f:48:f9:a7:0f:d8:6a:4a:8a:60:a5:fa:87:4d:24:
    84:97:4e:6d:79
exponent2:
    78:c0:cb:96:66:39:bb:d7:36:68:fe:78:60:4a:79:
    db:83:24:12:05:3c:a4:64:a9:38:e7:07:14:9b:af:
    9b:04:71:0f:89:9f:50:9f:8c:bd:6b:8a:2e:71:e2:
    7a:2e:52:ed:59:b0:aa:1e:ab:44:8d:1c:69:4e:80:
    77:01:b6:81
coefficient:
    01:8c:ec:81:40:ac:4f:41:a7:91:96:ae:70:ba:55:
    b2:3e:82:82:9e:e3:12:b4:6b:64:d6:fb:f1:eb:27:
    9c:4d:08:bf:28:65:49:49:0f:3a:37:9f:d2:b6:db:
    c1:4a:06:5b:01:19:13:6f:68:d7:55:fb:bc:d6:17:
    92:8b:55:bb:b2
)";

} // namespace vorlane::testkeys
