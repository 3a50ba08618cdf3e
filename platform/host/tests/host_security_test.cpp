// The host's permission word as the PDF /P entry, and the writer options a security record
// gives.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/HostSecurity.h"

TEST(HostSecurity, PermissionWordToPdfBits) {
    // Bits of /P numbered from 1: 3 print, 4 modify, 5 copy, 6 annotate, 9 fill forms, 10 extract
    // for accessibility, 11 assemble, 12 print in high quality. 7-8 and 13-32 are always set,
    // 1-2 never.
    struct Case {
        ASUns32 hostWord;
        ASUns32 pdf;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFC},
        {0x00000000, 0xFFFFF0C0},
        {0xFFFDF243, 0xFFFFF0C0}, // nothing granted: the host's always-set bits grant nothing
        {0x004, 0xFFFFF0C4},      // print
        {0x008, 0xFFFFF0C8},      // modify
        {0x010, 0xFFFFF0D0},      // copy
        {0x020, 0xFFFFF0E0},      // annotate
        {0x100, 0xFFFFF1C0},      // fill forms
        {0x080, 0xFFFFF2C0},      // extract pages: extraction for accessibility
        {0x400, 0xFFFFF4C0},      // assemble
        {0x800, 0xFFFFF8C0},      // high-quality print
        {0x20000, 0xFFFFF0C0},    // the host's template bit has no PDF counterpart
        {0xFFFFFFFB, 0xFFFFFFF8}, // everything but printing
    };
    for (const Case &c : cases)
        EXPECT_EQ(ASUns32(PdfPermissionsFromHostWord(c.hostWord)), c.pdf) << std::hex << c.hostWord;
}

TEST(HostSecurity, WriterOptionsFromTheRecord) {
    struct Case {
        ASInt32 cryptMethod, keyLength;
        int expected;
    } cases[] = {{kStdCryptRC4, 16, PDF_ENCRYPT_RC4_128},
                 {kStdCryptRC4, 5, PDF_ENCRYPT_RC4_40},
                 {kStdCryptAESV2, 16, PDF_ENCRYPT_AES_128},
                 {kStdCryptAESV3, 32, PDF_ENCRYPT_AES_256}};
    for (const Case &c : cases) {
        StdSecurityDataRec data;
        data.newUserPW = data.hasUserPW = true;
        std::strcpy(data.userPW, "user");
        data.cryptMethod = c.cryptMethod;
        data.keyLength = c.keyLength;
        pdf_write_options options = pdf_default_write_options;
        ApplySecurityData(data, options);
        EXPECT_EQ(options.do_encrypt, c.expected);
        EXPECT_STREQ(options.upwd_utf8, "user");
        EXPECT_STREQ(options.opwd_utf8, "user"); // no owner password: the user's serves as both
    }
    StdSecurityDataRec none;
    pdf_write_options options = pdf_default_write_options;
    EXPECT_THROW(ApplySecurityData(none, options), HostError);
    StdSecurityDataRec odd;
    odd.newOwnerPW = odd.hasOwnerPW = true;
    std::memset(odd.ownerPW, 'x', sizeof odd.ownerPW - 1);
    odd.cryptMethod = kStdCryptAESV3;
    ApplySecurityData(odd, options);
    EXPECT_EQ(std::strlen(options.opwd_utf8), 127u);
    EXPECT_STREQ(options.upwd_utf8, "");
    odd.cryptMethod = 99;
    EXPECT_THROW(ApplySecurityData(odd, options), HostError);
}
