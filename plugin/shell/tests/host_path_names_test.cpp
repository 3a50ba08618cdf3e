// Host path names from the plug-in's paths and back, the host's file properties, and PDF
// string and name objects as text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "plugin/shell/tests/TempFolder.h"

using HostPathNames = HostFixture;

TEST_F(HostPathNames, RoundTripAndFileProperties) {
    TempFolder folder;
    // The file name is written as UTF-8 bytes on disk, so the host path must map ü and ß to the
    // same bytes for the file to be found.
    folder.write("Gr\xC3\xBC\xC3\x9F" "e.pdf", "12345");
    CStringW file = folder.win() + CStringW(u"Gr\u00fc\u00dfe.pdf");
    ASPathName name = MakeHostPathName(file);
    ASSERT_NE(name, nullptr);
    CStringW back;
    ASSERT_TRUE(HostPathToStringW(name, back));
    EXPECT_EQ(back, file);
    gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), name);

    ASFileSysItemProps props;
    ASSERT_TRUE(GetHostFileProps(file, &props));
    EXPECT_TRUE(props.isThere);
    EXPECT_EQ(props.type, kASFileSysFile);
    // fileSize is the 5 bytes of "12345".
    EXPECT_EQ(props.fileSize, 5);
    EXPECT_EQ(props.size, 80u);
    ASSERT_TRUE(GetHostFileProps(folder.win(), &props));
    EXPECT_EQ(props.type, kASFileSysFolder);
    // A path that does not exist gives false, and so does a null output.
    EXPECT_FALSE(GetHostFileProps(folder.win() + CStringW(u"missing"), &props));
    EXPECT_FALSE(GetHostFileProps(file, nullptr));
}

TEST(HostPathNamesByVersion, OldHostsUseNarrowPaths) {
    // Hosts before version 8 get a narrow file system, and 8 and later get the Unicode one. Both
    // show the same POSIX display string.
    for (int major : {7, 8}) {
        HostApplication host;
        host.setVersion(major, 0);
        std::string reason;
        ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason));
        ASFileSys fs = nullptr;
        ASPathName name = MakeHostPathNameByVersion(u"\\tmp\\x.pdf", fs);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(fs, GetHostFileSysForPaths());
        EXPECT_EQ(fs == gCoreHFT->ASGetUnicodeFileSys(), major >= 8);
        char *display = gCoreHFT->ASFileSysDisplayStringFromPath(fs, name);
        EXPECT_STREQ(display, "/tmp/x.pdf");
        gCoreHFT->ASfree(display);
        gCoreHFT->ASFileSysReleasePath(fs, name);
    }
}

TEST_F(HostPathNames, PdfStringsAndNamesAsText) {
    PDDoc doc = gPDModelHFT->PDDocCreate();
    CosDoc cos = gPDModelHFT->PDDocGetCosDoc(doc);
    CStringA narrow;
    CStringW wide;
    // A zero byte ends the text; controls become blanks on request.
    CosObj withZero = gCosHFT->CosNewString(cos, false, "ab\tc\0de", 7);
    // The zero byte at index 4 cuts the text to "ab\tc". Passing true as the last argument turns
    // the tab into a blank.
    EXPECT_TRUE(CosStringToStringA(withZero, narrow, false, false));
    EXPECT_EQ(narrow, CStringA("ab\tc"));
    EXPECT_TRUE(CosStringToStringA(withZero, narrow, false, true));
    EXPECT_EQ(narrow, CStringA("ab c"));
    // PDFDocEncoding 0x80 is the bullet; translated to the host's encoding (UTF-8 here).
    CosObj bullet = gCosHFT->CosNewString(cos, false, "\x80x", 2);
    EXPECT_TRUE(CosStringToStringA(bullet, narrow, true, false));
    EXPECT_EQ(narrow, CStringA("\xE2\x80\xA2x"));
    // An empty string gives false.
    EXPECT_FALSE(CosStringToStringA(gCosHFT->CosNewString(cos, false, "", 0), narrow, false, false));

    // After the BOM: 00 41 is "A", 20 AC is the euro sign, and 00 07 is a control character, shown
    // as a blank because the last argument is true.
    CosObj utf16 = gCosHFT->CosNewString(cos, false, "\xFE\xFF\x00\x41\x20\xAC\x00\x07", 8);
    EXPECT_TRUE(CosObjToStringW(utf16, wide, true));
    EXPECT_EQ(wide, CStringW(u"A\u20ac "));
    EXPECT_TRUE(CosObjToStringW(gCosHFT->CosNewName(cos, false, gCoreHFT->ASAtomFromString("Wipe")), wide, false));
    EXPECT_EQ(wide, CStringW(u"Wipe"));
    // A null object gives false and leaves the output empty.
    EXPECT_FALSE(CosObjToStringW(gCosHFT->CosNewNull(), wide, false));
    EXPECT_TRUE(wide.IsEmpty());
    gPDModelHFT->PDDocClose(doc);
}
