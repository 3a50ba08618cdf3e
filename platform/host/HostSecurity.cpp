#include "platform/host/HostSecurity.h"

#include <algorithm>
#include <cstring>

namespace {

// Host permission bits and the PDF /P bits they grant.
const struct {
    ASUns32 host;
    ASUns32 pdf;
} kPermissionBits[] = {
    {0x004, 1u << 2},  // print
    {0x008, 1u << 3},  // modify
    {0x010, 1u << 4},  // copy text and graphics
    {0x020, 1u << 5},  // annotate
    {0x100, 1u << 8},  // fill forms
    {0x080, 1u << 9},  // extract (for accessibility)
    {0x400, 1u << 10}, // assemble
    {0x800, 1u << 11}, // print in high quality
};

// Bits 7-8 and 13-32 of /P are set, bits 1-2 clear, whatever is granted.
constexpr ASUns32 kPdfFixedBits = 0xFFFFF0C0u;

// The writer takes passwords of at most 127 bytes (the limit of the AES-256 handler; the RC4 and
// AES-128 handlers read only the first 32).
void copyPassword(char (&to)[128], const char *from) {
    size_t n = strnlen(from, kStdPasswordSize - 1);
    n = std::min(n, sizeof to - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

ASInt32 PdfPermissionsFromHostWord(ASUns32 word) {
    ASUns32 p = kPdfFixedBits;
    for (const auto &b : kPermissionBits)
        if (word & b.host)
            p |= b.pdf;
    return ASInt32(p);
}

void ApplySecurityData(const StdSecurityDataRec &data, pdf_write_options &options) {
    bool user = data.newUserPW && data.hasUserPW && data.userPW[0];
    bool owner = data.newOwnerPW && data.hasOwnerPW && data.ownerPW[0];
    if (!user && !owner)
        throw HostError(hostErrBadParameter, "the security data holds no password");
    switch (data.cryptMethod) {
    case kStdCryptRC4:
        options.do_encrypt = data.keyLength <= 5 ? PDF_ENCRYPT_RC4_40 : PDF_ENCRYPT_RC4_128;
        break;
    case kStdCryptAESV2: options.do_encrypt = PDF_ENCRYPT_AES_128; break;
    // AES-256 is always written as revision 6: revision 5 is deprecated and its password check
    // is weak.
    case kStdCryptAESV3: options.do_encrypt = PDF_ENCRYPT_AES_256; break;
    default: throw HostError(hostErrBadParameter, "unknown crypt method");
    }
    options.permissions = PdfPermissionsFromHostWord(data.perms);
    options.upwd_utf8[0] = options.opwd_utf8[0] = 0;
    if (user)
        copyPassword(options.upwd_utf8, data.userPW);
    // Without an owner password the user password serves as both, as the standard handler
    // defines it.
    copyPassword(options.opwd_utf8, owner ? data.ownerPW : data.userPW);
}
