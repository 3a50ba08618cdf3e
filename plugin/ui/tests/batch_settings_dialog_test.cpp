// The batch command's settings dialog as the host calls it: the command's parameters (a whole
// configuration) are edited in the settings sheet and stored back only when confirmed; a
// protected configuration asks for its password first.
#include "platform/host/Cabinet.h"
#include "plugin/mailjob/DispatcheryBatchCommand.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PlugInEntry.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/PropertyPageDescription.h"
#include "plugin/ui/tests/SettingsTestSupport.h"

namespace {

// Installs the sheet runner as the batch settings hook, finds the handler registered under the
// command's name and creates a command of that name; TearDown removes the hook and destroys the
// command.
class BatchSettingsSheet : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        SetBatchSettingsDialog(&RunBatchSettingsSheet); // as the plug-in does at start
        // handler stays null when no registered type has this name, and the assertion after the
        // loop then stops the test.
        for (const auto &type : host.batchCommands())
            if (type.name == "TLVN_DispatcheryBatchCommand")
                handler = type.handler;
        ASSERT_NE(handler, nullptr);
        ASSERT_NE(handler->ShowDialog, nullptr);
        command = gAcroViewHFT->AVCommandNew(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand"));
        ASSERT_NE(command, nullptr);
    }
    void TearDown() override {
        // Clears the hook so later tests do not find this fixture's runner.
        SetBatchSettingsDialog(nullptr);
        gAcroViewHFT->AVCommandDestroy(command);
        SettingsTest::TearDown();
    }
    void setParams(const CMailDocumentCommand &params) {
        // The configuration reaches the command only as a cabinet of parameters.
        ASCab cab = gASExtraHFT->ASCabNew();
        ASSERT_TRUE(params.WriteToCabinet(cab));
        gAcroViewHFT->AVCommandSetParams(command, cab);
        gASExtraHFT->ASCabDestroy(cab);
    }
    // The configuration the command's parameters now hold.
    std::string storedName() {
        CMailDocumentCommand stored;
        // Starts from a new configuration's values before reading the parameters back, as the
        // fixture's own configuration does.
        stored.SetDefaults();
        stored.ReadFromCabinet(gAcroViewHFT->AVCommandGetCab(command, "Params"));
        return stored.Name.GetString();
    }
    void renameAndPress(const char *name, int button) {
        // Scripts the next sheet run: type a new name on the description page, then press the
        // given button.
        windows.onModal(CSettingsSheet::IDD, [name, button](ui::DialogModel &d) {
            auto &sheet = static_cast<CSettingsSheet &>(d);
            sheet.description().typeText(CPropertyPageDescription::kName, name);
            sheet.click(button);
        });
    }

    const AVCommandHandlerRec *handler = nullptr;
    AVCommand command = nullptr;
};

} // namespace

// The cases run in order on one command, so the Cancel case expects the name the OK case stored,
// not the one it typed.
TEST_F(BatchSettingsSheet, ConfirmedSheetStoresTheParametersAndCancelKeepsThem) {
    config.Name = "Invoices";
    setParams(config);
    struct Case {
        const char *typed;
        int button;
        const char *stored;
    } cases[] = {{"Statements", ui::kIdOk, "Statements"}, {"Dropped", ui::kIdCancel, "Statements"}};
    for (const Case &c : cases) {
        // Cleared each round so the runModal check sees only this round's sheet.
        windows.calls.clear();
        renameAndPress(c.typed, c.button);
        // ShowDialog returns 0 whether the sheet was confirmed or cancelled.
        EXPECT_EQ(handler->ShowDialog(command), 0) << c.typed;
        EXPECT_TRUE(windows.called("runModal: " + std::to_string(CSettingsSheet::IDD))) << c.typed;
        EXPECT_EQ(storedName(), c.stored) << c.typed;
    }
}

TEST_F(BatchSettingsSheet, ProtectedParametersNeedTheirPasswordFirst) {
    config.Name = "Payroll";
    ASSERT_TRUE(config.SetPassword("s3cret"));
    setParams(config);

    // A cancelled prompt: the sheet never opens and the parameters stay.
    windows.onModal(CDlgPassword::IDD, [](ui::DialogModel &d) { d.click(ui::kIdCancel); });
    EXPECT_EQ(handler->ShowDialog(command), 0);
    EXPECT_FALSE(windows.called("runModal: " + std::to_string(CSettingsSheet::IDD)));
    EXPECT_EQ(storedName(), "Payroll");

    // With the right password the sheet opens, and its OK stores the new name.
    windows.onModal(CDlgPassword::IDD, [](ui::DialogModel &d) {
        d.typeText(CDlgPassword::kPassword, "s3cret");
        d.click(ui::kIdOk);
    });
    renameAndPress("Payroll 2", ui::kIdOk);
    EXPECT_EQ(handler->ShowDialog(command), 0);
    EXPECT_EQ(storedName(), "Payroll 2");
}

TEST_F(BatchSettingsSheet, WithoutTheDialogTheHostIsToldAndNothingChanges) {
    SetBatchSettingsDialog(nullptr);
    config.Name = "Invoices";
    setParams(config);
    // Without a hook, ShowDialog returns 3 and the host gets one alert.
    EXPECT_EQ(handler->ShowDialog(command), 3);
    EXPECT_EQ(alerts, std::vector<std::string>{kDialogsNotAvailable});
    EXPECT_EQ(storedName(), "Invoices");
}
