// The host's tables as the plug-in sees them: errors unwinding to the guarded section,
// cabinet enumeration, copies, merging and ownership of what a cabinet holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/tests/HostFixture.h"

using HostTables = HostFixture;

TEST_F(HostTables, HostErrorsBecomeTheGuardedSectionsFalseResult) {
    ASErrorCode code = 0;
    bool reachedEnd = false;
    EXPECT_FALSE(HostGuard(
        [&] {
            gCoreHFT->ASRaise(hostErrFileWrite);
            reachedEnd = true;
        },
        &code));
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(code, hostErrFileWrite);
    // A bad handle is a host error too, not a crash.
    EXPECT_FALSE(HostGuard([] { gASExtraHFT->ASCabGetInt(reinterpret_cast<ASCab>(0x1234), "k", 0); }, &code));
    EXPECT_EQ(code, hostErrBadParameter);
    EXPECT_TRUE(HostGuard([] {}));
}

TEST_F(HostTables, CabinetEnumerationCopiesAndMerging) {
    ASCab cab = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(cab, "b", 2);
    gASExtraHFT->ASCabPutBool(cab, "a", true);
    CabPutStringA("c", cab, "text");
    ASCab sub = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutDouble(sub, "x", 1.5);
    gASExtraHFT->ASCabPutCab(cab, "d", sub);
    gASExtraHFT->ASCabPutPointer(cab, "p", "AVCursor", cab);

    std::vector<std::string> seen;
    gASExtraHFT->ASCabEnum(
        cab,
        [](ASCab, const char *key, ASCabValueType type, void *data) {
            static_cast<std::vector<std::string> *>(data)->push_back(std::string(key) + std::to_string(type));
            return true;
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"a2", "b1", "c4", "d5", "p6"}));
    EXPECT_EQ(gASExtraHFT->ASCabGetPointer(cab, "p", "AVCursor"), cab);
    EXPECT_EQ(gASExtraHFT->ASCabGetPointer(cab, "p", "Other"), nullptr);
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(cab, "c", 7), 7); // a text is no integer

    ASCab copy = gASExtraHFT->ASCabDup(cab);
    gASExtraHFT->ASCabPutDouble(gASExtraHFT->ASCabGetCab(copy, "d"), "x", 9);
    EXPECT_EQ(gASExtraHFT->ASCabGetDouble(gASExtraHFT->ASCabGetCab(cab, "d"), "x", 0), 1.5);

    // Defaults merged in: keys the target lacks are added, sub-cabinets merged key by key.
    ASCab defaults = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(defaults, "b", 99);
    gASExtraHFT->ASCabPutInt(defaults, "e", 5);
    ASCab defSub = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(defSub, "y", 3);
    gASExtraHFT->ASCabPutCab(defaults, "d", defSub);
    gASExtraHFT->ASCabMunge(cab, defaults, kASCabAddOnly | kASCabRecurse);
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(cab, "b", 0), 2);
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(cab, "e", 0), 5);
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(gASExtraHFT->ASCabGetCab(cab, "d"), "y", 0), 3);
    EXPECT_EQ(gASExtraHFT->ASCabGetDouble(gASExtraHFT->ASCabGetCab(cab, "d"), "x", 0), 1.5);

    // What a cabinet holds stays its own: destroying it through a handle does nothing, and a
    // cabinet cannot be put into itself.
    ASText owned = gASExtraHFT->ASCabGetText(cab, "c");
    gAcroSupportHFT->ASTextDestroy(owned);
    CStringA text;
    CabGetStringA(text, "c", cab, nullptr);
    EXPECT_EQ(text, CStringA("text"));
    ASErrorCode code = 0;
    EXPECT_FALSE(HostGuard([&] { gASExtraHFT->ASCabPutCab(gASExtraHFT->ASCabGetCab(cab, "d"), "loop", cab); }, &code));
    gASExtraHFT->ASCabDestroy(gASExtraHFT->ASCabGetCab(cab, "d"));
    EXPECT_NE(gASExtraHFT->ASCabGetCab(cab, "d"), nullptr);
    gASExtraHFT->ASCabDestroy(cab);
    gASExtraHFT->ASCabDestroy(copy);
    gASExtraHFT->ASCabDestroy(defaults);
}
