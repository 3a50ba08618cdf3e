// The session's checks that need no module: return-value names and the refusals made before any
// token is touched.
#include "lib/core/DataBuffer.h"
#include "lib/pki/Pkcs11Session.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using pkitest::has;

// Each row pairs a raw return value with the text ckrName must give. The last two rows have no
// name, and for those the result must be the empty string: EXPECT_STREQ compares text, so a null
// result would fail the row.
TEST(Pkcs11Session, ReturnValueNames)
{
    const struct {
        unsigned long rv;
        const char *name;
    } cases[] = {
        {0x0, "CKR_OK"},
        {0xA0, "CKR_PIN_INCORRECT"},
        {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
        {0x101, "CKR_USER_NOT_LOGGED_IN"},
        {0x42, "CKR_AEAD_DECRYPT_FAILED"},
        {0x201, "CKR_TOKEN_RESOURCE_EXCEEDED"},
        {0x202, "CKR_OPERATION_CANCEL_FAILED"},
        {0x80000001, ""},
        {0x43, ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(Pkcs11Session::ckrName(c.rv), c.name) << std::hex << c.rv;
}

TEST(Pkcs11Session, UnknownValueLoggedInHexAndTokenAbsenceExplained)
{
    Pkcs11Session s;
    RecordingLog log;
    // This value is unknown, so logCkrName writes it as hex digits after "0x" instead of a name.
    s.logCkrName(0x80000123, log);
    // This value is written by name, and it is the case that also adds an info line explaining why
    // it occurred.
    s.logCkrName(0xE0, log);
    EXPECT_TRUE(has(log.data, "pkcs11_error_code=0x80000123"));
    EXPECT_TRUE(has(log.data, "pkcs11_error_code=CKR_TOKEN_NOT_PRESENT"));
    EXPECT_TRUE(has(log.infos, "(There is no smart card in the reader)"));
}

TEST(Pkcs11Session, RefusesWithoutSessionOrModule)
{
    Pkcs11Session s;
    RecordingLog log;
    // With no session open, the login is refused before any module call, whatever handle and PIN
    // are passed, and the refusal is logged as an error. Closing then fails as well, because there
    // is nothing to close.
    EXPECT_FALSE(s.pkcs11Login(-1, "1234", false, log));
    EXPECT_TRUE(has(log.errors, "No PKCS11 session is open."));
    EXPECT_FALSE(s.closePkcs11Session(log));

    RecordingLog loadLog;
    // The load is refused first for an unset SharedLibPath, before anything is loaded.
    EXPECT_FALSE(s.loadPkcs11Dll_windows(false, loadLog));
    EXPECT_TRUE(has(loadLog.errors, "The SharedLibPath property is not yet set."));

    // This path cannot exist, so openSession fails at the library load. The log records only the
    // file part of the path, and the error text reads LoadLibraryW on every platform.
    s.SharedLibPath.setFromUtf8("/nonexistent/dir/libnothing.so");
    RecordingLog missing;
    EXPECT_FALSE(s.openSession("", missing));
    EXPECT_TRUE(has(missing.errors, "LoadLibraryW failed."));
    EXPECT_TRUE(has(missing.data, "filename=libnothing.so"));

    DataBuffer data, sig;
    data.appendStr("x");
    RecordingLog signLog;
    // With no module loaded, signing returns false whatever key type and size are passed.
    EXPECT_FALSE(s.pkcs11_sign(5, Pkcs11Session::kKeyRsa, 256, false, 0, false, 7, data, sig, signLog));
}

} // namespace
