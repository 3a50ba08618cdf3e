// Attaching the plug-in: the hand-shake, the tables it refuses to run without, the items it
// registers, and the commands' behaviour on old hosts.
#include <gtest/gtest.h>

#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/tests/HostFixture.h"

// The answer is the lower of the host's version and 0x20000: 0x10000 comes back as is but set-up
// then refuses, and 0x30000 comes back as 0x20000.
TEST(PlugInMain, AnswersWithTheSmallerVersion) {
    ASUns32 version = 0;
    PISetupProc setup = nullptr;
    EXPECT_TRUE(PlugInMain(0x10000, &version, &setup, nullptr));
    EXPECT_EQ(version, 0x10000u);
    PISetupData data;
    data.handshakeVersion = version;
    EXPECT_FALSE(setup(version, &data)); // and the set-up then refuses
    EXPECT_TRUE(PlugInMain(0x30000, &version, &setup, nullptr));
    EXPECT_EQ(version, 0x20000u);
}

// Each case gives one host table a version the load refuses; the load fails with a reason and
// leaves no menu item registered.
TEST(PlugInLoad, RefusesHostsWithoutATable) {
    struct Case {
        const char *table;
        ASUns32 version;
    } cases[] = {{"AcroSupport", 0x60000}, {"ASExtra", 0}, {"PDMetadata", 0}, {"Cos", 0x50000}};
    for (const Case &c : cases) {
        HostApplication host;
        host.setTableVersion(c.table, c.version);
        std::string reason;
        EXPECT_FALSE(host.loadPlugIn(&PlugInMain, reason)) << c.table;
        EXPECT_TRUE(host.menuItems().empty()) << c.table;
    }
}

using PlugInInit = HostFixture;

// The default fixture host gets four menu items in this order, one toolbar button whose help and
// label texts are the main item's title, and one batch command.
TEST_F(PlugInInit, RegistersMenuItemsToolbarButtonAndBatchCommand) {
    std::vector<std::string> items;
    for (const auto &item : host.menuItems())
        items.push_back(item.menu + "|" + item.title + "|" + item.name);
    EXPECT_EQ(items, (std::vector<std::string>{
                         "Extensions|Auto-Email Documents...|TLVN:Dispatchery",
                         "UsingExtensions|Dispatchery...|TLVN:DispatcheryHelp",
                         "UsingExtensions|Dispatchery Getting Started Guide...|TLVN:DispatcheryGuide",
                         "AboutExtensions|Dispatchery...|TLVN:AboutDispatchery",
                     }));
    ASSERT_EQ(host.toolButtons().size(), 1u);
    EXPECT_EQ(host.toolButtons()[0].name, "TLVN:Dispatchery");
    EXPECT_EQ(host.toolButtons()[0].toolbar, "TLVN:DispatcheryToolbar");
    EXPECT_EQ(host.toolButtons()[0].helpText, "Auto-Email Documents...");
    EXPECT_EQ(host.toolButtons()[0].labelText, "Auto-Email Documents...");
    ASSERT_EQ(host.batchCommands().size(), 1u);
    EXPECT_EQ(host.batchCommands()[0].name, "TLVN_DispatcheryBatchCommand");
}

// With the "UsingExtensions" menu gone, its two items are skipped while the other two still
// register; on a 9.0 host the button gets an empty label.
TEST(PlugInInitOldHost, SkipsMissingMenusAndLabelsOnlyAfterVersion9) {
    HostApplication host;
    host.removeMenu("UsingExtensions");
    host.setVersion(9, 0);
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason));
    ASSERT_EQ(host.menuItems().size(), 2u);
    EXPECT_EQ(host.menuItems()[0].name, "TLVN:Dispatchery");
    EXPECT_EQ(host.menuItems()[1].name, "TLVN:AboutDispatchery");
    ASSERT_EQ(host.toolButtons().size(), 1u);
    EXPECT_EQ(host.toolButtons()[0].labelText, "");
}

// Running the main command raises exactly one alert on both versions: the version message on 8 and
// kDialogsNotAvailable on 9.
TEST(MainCommandOnOldHost, AlertsOnVersion8AndRunsOn9) {
    for (int major : {8, 9}) {
        HostApplication host;
        std::vector<std::string> alerts;
        host.setAlertSink([&](const std::string &t) { alerts.push_back(t); });
        host.setVersion(major, 0);
        std::string reason;
        ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason));
        ASSERT_TRUE(host.execute("TLVN:Dispatchery"));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], major == 8 ? "Can't execute in the Acrobat version prior 9.0." : kDialogsNotAvailable);
    }
}

// Help takes the module path with ".api" replaced by ".html" in any letter case, so "a.API.api"
// gives "a.html.html"; settings and log go under Tolvane\Dispatchery in the given folder, and an
// empty folder leaves a path starting at "\Tolvane".
TEST(ApplicationPaths, HelpAndGuideFromTheModulePathInAnyCase) {
    CDispatcheryApp app;
    app.SetPaths("\\opt\\dispatchery\\Dispatchery.api", "\\home\\u\\.config");
    EXPECT_EQ(CStringA(app.m_helpPath), CStringA("\\opt\\dispatchery\\Dispatchery.html"));
    EXPECT_EQ(CStringA(app.m_guidePath), CStringA("\\opt\\dispatchery\\DispatcheryGuide.PDF"));
    EXPECT_EQ(CStringA(app.m_settingsPath), CStringA("\\home\\u\\.config\\Tolvane\\Dispatchery\\Dispatchery.cfs"));
    EXPECT_EQ(CStringA(app.m_logPath), CStringA("\\home\\u\\.config\\Tolvane\\Dispatchery\\DispatcheryLog.txt"));
    app.SetPaths("\\x\\a.API.api", "");
    EXPECT_EQ(CStringA(app.m_helpPath), CStringA("\\x\\a.html.html"));
    EXPECT_EQ(CStringA(app.m_settingsPath), CStringA("\\Tolvane\\Dispatchery\\Dispatchery.cfs"));
}
