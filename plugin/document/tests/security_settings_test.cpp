// Security settings: the permission word as PDF /P bits, when security is needed, per-file
// passwords, and the cabinet form with its reader's defaults.
#include <gtest/gtest.h>

#include "plugin/document/SecuritySettings.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/tests/HostFixture.h"

TEST(SecuritySettings, PermissionWordAsPdfBits) {
    // The host's permission word: every bit outside the granted ones stays set, so a word with
    // everything granted is all ones. (The host turns it into the PDF /P entry when it saves.)
    struct Case {
        bool CanPrint, CanEdit, CanCopy, CanEditNotes, CanExtractPages, CanFillForms, CanAssemble, HiResPrinting,
            CanCreateTemplates;
        uint32_t expected;
    } cases[] = {
        {true, true, true, true, true, true, true, true, true, 0xFFFFFFFF},
        {false, true, true, true, true, true, true, true, true, 0xFFFFFFFB},   
        {true, false, true, true, true, true, true, true, true, 0xFFFFFFF7},
        {true, true, false, true, true, true, true, true, true, 0xFFFFFFEF},
        {true, true, true, false, true, true, true, true, true, 0xFFFFFFDF},
        {true, true, true, true, false, true, true, true, true, 0xFFFFFF7F},
        {true, true, true, true, true, false, true, true, true, 0xFFFFFEFF},
        {true, true, true, true, true, true, false, true, true, 0xFFFFFBFF},
        {true, true, true, true, true, true, true, false, true, 0xFFFFF7FF},
        {true, true, true, true, true, true, true, true, false, 0xFFFDFFFF},
        {false, false, false, false, false, false, false, false, false, 0xFFFDF243},
    };
    for (const Case &c : cases) {
        CSecuritySettings s;
        s.CanPrint = c.CanPrint;
        s.CanEdit = c.CanEdit;
        s.CanCopy = c.CanCopy;
        s.CanEditNotes = c.CanEditNotes;
        s.CanExtractPages = c.CanExtractPages;
        s.CanFillForms = c.CanFillForms;
        s.CanAssemble = c.CanAssemble;
        s.HiResPrinting = c.HiResPrinting;
        s.CanCreateTemplates = c.CanCreateTemplates;
        EXPECT_EQ(s.GetPermissions(), c.expected) << std::hex << c.expected;
        s.AllowAll = true;
        EXPECT_EQ(s.GetPermissions(), 0xFFFFFFFFu);
    }
}

TEST(SecuritySettings, WhenSecurityIsNeeded) {
    CSecuritySettings s;
    EXPECT_FALSE(s.IsSecurityNeeded());
    s.PasswordProtect = true;
    EXPECT_FALSE(s.IsSecurityNeeded()); // protection on, but nothing to protect with
    s.UseDataSourceForPermissionsPassword = true;
    EXPECT_TRUE(s.IsSecurityNeeded());
    CSecuritySettings printOnly;
    printOnly.CanPrint = false;
    EXPECT_TRUE(printOnly.IsSecurityNeeded());

    CSecuritySettings map;
    map.FileMapping.SetAt("report.pdf", "pw1");
    map.FileMapping.SetAt("Upper.pdf", "pw2");
    CStringA password("unchanged");
    EXPECT_TRUE(map.LookupFileMapping("REPORT.PDF", password));
    EXPECT_EQ(password, CStringA("pw1"));
    password = "unchanged";
    EXPECT_FALSE(map.LookupFileMapping("Upper.pdf", password)); // stored with capitals: never found
    EXPECT_EQ(password, CStringA("unchanged"));
}

class SecurityCabinet : public HostFixture {};

TEST_F(SecurityCabinet, ReadsWritesAndDefaults) {
    ASCab empty = gASExtraHFT->ASCabNew();
    CSecuritySettings fromEmpty;
    ASSERT_TRUE(fromEmpty.ReadFromCabinet(empty));
    EXPECT_FALSE(fromEmpty.CanExtractPages); // the reader's default differs from the constructor's
    EXPECT_TRUE(fromEmpty.IsSecurityNeeded());
    EXPECT_EQ(fromEmpty.LastPageToSearch, -1);

    CSecuritySettings s;
    s.EncryptionMethod = kEncryptAES_256;
    s.PasswordProtect = true;
    s.Password = "  open ";
    s.PermPassword = "owner";
    s.CanPrint = false;
    s.FileMapping.SetAt("a.pdf", "x");
    s.UseFileMapping = true;
    s.ExtractionArea = ASFixedRect{1 << 16, 2 << 16, 3 << 16, 4 << 16};
    gASExtraHFT->ASCabPutInt(empty, "Stale", 1);
    ASSERT_TRUE(s.WriteToCabinet(empty));
    EXPECT_FALSE(gASExtraHFT->ASCabKnown(empty, "Stale"));
    CSecuritySettings back;
    ASSERT_TRUE(back.ReadFromCabinet(empty));
    EXPECT_EQ(back.EncryptionMethod, kEncryptAES_256);
    EXPECT_EQ(back.Password, CStringA("open ")); // leading blanks go on reading, trailing ones stay
    EXPECT_EQ(back.PermPassword, CStringA("owner"));
    EXPECT_FALSE(back.CanPrint);
    EXPECT_TRUE(back.CanExtractPages);
    EXPECT_EQ(back.GetPermissions(), s.GetPermissions());
    EXPECT_EQ(back.ExtractionArea.bottom, 4 << 16);
    CStringA mapped;
    EXPECT_TRUE(back.LookupFileMapping("A.pdf", mapped));
    gASExtraHFT->ASCabDestroy(empty);
}
