// The cabinet layouts (arrays, maps, string-list maps, rectangles), cabinet files through the
// host file system, and the UTF-8 and UTF-16 helpers.
#include <gtest/gtest.h>

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using CabinetAccessors = HostFixture;

TEST_F(CabinetAccessors, MapsArraysAndListsUseTheirLayouts) {
    ASCab cab = gASExtraHFT->ASCabNew();
    CMapStringToString map;
    map.SetAt("a", "1");
    map.SetAt("b", "2");
    ASSERT_TRUE(CabPutStringMapA("Map", cab, map));
    ASCab sub = gASExtraHFT->ASCabGetCab(cab, "Map");
    // The two map entries take four numbered items, one slot each for every key and every value,
    // up to key "3".
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(sub, "NumItems", 0), 4);
    EXPECT_TRUE(gASExtraHFT->ASCabKnown(sub, "3"));
    CMapStringToString back;
    ASSERT_TRUE(CabGetStringMapA("Map", cab, back));
    EXPECT_EQ(back.GetCount(), 2);

    CStringListMap lists;
    lists.AddValue(u"A", u"x");
    lists.AddValue(u"A", u"y");
    lists.AddValue(u"B", u"z");
    ASSERT_TRUE(CabPutStringListMapW("Lists", cab, lists));
    // Three values under two names come out as six items.
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(gASExtraHFT->ASCabGetCab(cab, "Lists"), "NumItems", 0), 6);
    CStringListMap listsBack;
    ASSERT_TRUE(CabGetStringListMapW("Lists", cab, listsBack));
    CArray<CStringW> a;
    ASSERT_TRUE(listsBack.GetList(u"A", a));
    ASSERT_EQ(a.GetSize(), 2);
    EXPECT_EQ(CStringW(a[1]), CStringW(u"y"));

    CArray<CStringA> array;
    array.Add("zero");
    array.Add("one");
    array.Add("two");
    ASSERT_TRUE(CabPutStringArrayA("Array", cab, array));
    // Removing item "1" leaves a gap in the numbers. The read still returns two strings, with
    // "two" moved down to index 1.
    gASExtraHFT->ASCabRemove(gASExtraHFT->ASCabGetCab(cab, "Array"), "1");
    CArray<CStringA> arrayBack;
    ASSERT_TRUE(CabGetStringArrayA("Array", cab, arrayBack));
    ASSERT_EQ(arrayBack.GetSize(), 2);
    EXPECT_EQ(CStringA(arrayBack[1]), CStringA("two"));
    // An unknown key gives false and also empties the output array.
    EXPECT_FALSE(CabGetStringArrayA("Missing", cab, arrayBack));
    EXPECT_EQ(arrayBack.GetSize(), 0);

    // These are 16.16 fixed-point values: 1.0, 2.0, -0.5 and 32767.0. Together they cover a
    // negative fraction and a large integer part.
    ASFixedRect rect{0x10000, 0x20000, -0x8000, 0x7FFF0000}, rectBack{};
    ASSERT_TRUE(CabPutFixedRect("Area", cab, rect));
    ASSERT_TRUE(CabGetFixedRect("Area", cab, rectBack));
    EXPECT_EQ(rectBack.left, rect.left);
    EXPECT_EQ(rectBack.bottom, rect.bottom);

    CStringA text;
    // A null default gives empty text for an unknown key.
    CabGetStringA(text, "nothing", cab, nullptr);
    EXPECT_TRUE(text.IsEmpty());
    CabGetStringA(text, "nothing", cab, "dflt");
    EXPECT_EQ(text, CStringA("dflt"));
    gASExtraHFT->ASCabDestroy(cab);
}

TEST_F(CabinetAccessors, FilesRoundTripAndBadFilesGiveNull) {
    std::string posix = vorlane::testsupport::uniqueTempPath("settings.cfs");
    CStringW path = PosixPathToWindowsW(posix);
    ASCab cab = gASExtraHFT->ASCabNew();
    // The text is non-ASCII on purpose, so the file round trip has to keep the UTF-16 text intact.
    CabPutStringW("Name", cab, u"Gr\u00fc\u00dfe \u20ac");
    gASExtraHFT->ASCabPutInt(cab, "Port", 587);
    ASSERT_TRUE(CabWriteToFileW(path, cab));
    gASExtraHFT->ASCabDestroy(cab);

    ASCab back = CabLoadFromFile(CStringA(path));
    ASSERT_NE(back, nullptr);
    CStringW name;
    CabGetStringW(name, "Name", back, CStringW());
    EXPECT_EQ(name, CStringW(u"Gr\u00fc\u00dfe \u20ac"));
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(back, "Port", 0), 587);
    gASExtraHFT->ASCabDestroy(back);

    // A value that does not parse makes the whole file unreadable, which gives null. A file that
    // is gone also gives null.
    vorlane::testsupport::writeFile(posix, std::string("\"Port\" int twenty\n"));
    EXPECT_EQ(CabReadFromFileW(path), nullptr);
    ::unlink(posix.c_str());
    EXPECT_EQ(CabReadFromFileW(path), nullptr);
    // Writing into a folder that does not exist fails instead of creating it.
    EXPECT_FALSE(CabWriteToFileW(u"\\nonexistent-folder\\x.cfs", gASExtraHFT->ASCabNew()));
}

TEST_F(CabinetAccessors, Utf16AndUtf8Helpers) {
    int length = 0;
    char *bytes = ToUtf16BEWithBom(u"A", 1, &length);
    // The length is 4: a two-byte BOM plus one UTF-16 unit. Two more zero bytes end the buffer
    // without being counted.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(bytes, 6), std::string("\xFE\xFF\x00\x41\x00\x00", 6));
    gCoreHFT->ASfree(bytes);

    // With only 2 bytes, the é whose lead byte falls inside the limit still counts, giving 2. All
    // 4 bytes give 3.
    EXPECT_EQ(Utf8CharCount("\x41\xC3\xA9\x42", 2), 2);
    EXPECT_EQ(Utf8CharCount("\x41\xC3\xA9\x42", 4), 3);
    // A (1 byte) + é (2) + U+1F600 (4) = 7 bytes for three characters. Asking for more characters
    // than exist stops at the end of the text.
    EXPECT_EQ(Utf8BytesForChars("\x41\xC3\xA9\xF0\x9F\x98\x80Z", 3), 7);
    EXPECT_EQ(Utf8BytesForChars("ab", 5), 2);

    CStringW w;
    EXPECT_TRUE(Utf8ToStringW("\xE2\x82\xAC", 3, w));
    EXPECT_EQ(w, CStringW(u"\u20ac"));
    // The euro sign takes 3 bytes and "!" takes 1, which gives 4.
    char *utf8 = WideToUtf8Alloc(u"\u20ac!", 2, &length);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(utf8, "\xE2\x82\xAC!");
    gCoreHFT->ASfree(utf8);
}
