// The dialog base with recording window services: events reach the handler table with the user's
// values applied, OK and Cancel end the dialog by default, and nested modal runs follow scripts.
#include <gtest/gtest.h>

#include "plugin/ui/DialogModel.h"
#include "plugin/ui/RecordingWindowSystem.h"

namespace {

using hostwin::ControlKind;

// Edit 10 enables OK while it holds text; button 12 runs a nested Sample with template 501 and
// keeps its result and final text.
class Sample : public ui::DialogModel {
public:
    explicit Sample(int id = 500) : DialogModel(makeTemplate(id)) {
        on(10, ui::EventKind::TextChanged, [this](const ui::Event &) { enable(ui::kIdOk, !text(10).empty()); });
        on(12, ui::EventKind::Click, [this](const ui::Event &) {
            // A different template id, so the recorder matches the nested run to its own script.
            Sample nested(501);
            nestedResult = nested.DoModal();
            nestedText = nested.text(10);
        });
    }
    int nestedResult = 0;
    std::string nestedText;

private:
    // OK starts disabled; the first test checks that this ran before its script.
    void OnInitDialog() override { enable(ui::kIdOk, false); }
    static hostwin::DialogTemplate makeTemplate(int id) {
        hostwin::DialogTemplate t;
        t.id = id;
        t.caption = "Sample";
        t.controls = {ui::MakeControl(10, ControlKind::Edit), ui::MakeControl(11, ControlKind::CheckBox, "Check"),
                      ui::MakeControl(12, ControlKind::Button, "More..."),
                      ui::MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
                      ui::MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel")};
        return t;
    }
};

TEST(DialogModel, EventsApplyTheUsersValueThenRunTheHandler) {
    ui::RecordingWindowSystem windows;
    Sample dialog;
    windows.onModal(500, [](ui::DialogModel &d) {
        EXPECT_FALSE(d.isEnabled(ui::kIdOk)); // initialisation ran first
        d.typeText(10, "abc");
        // Typing applies the text before the TextChanged handler runs, so the handler sees "abc"
        // and enables OK.
        EXPECT_TRUE(d.isEnabled(ui::kIdOk));
        d.click(11);
        EXPECT_TRUE(d.isChecked(11));
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(dialog.text(10), "abc");
    EXPECT_EQ(windows.calls, std::vector<std::string>{"runModal: 500"});
}

// The inner script types but never closes its dialog, so the inner run ends as Cancel. The outer
// script then returns too, and the outer run also cancels. The inner text can still be read after
// its run.
TEST(DialogModel, NestedDialogsRunTheirScriptsAndAnUnfinishedScriptCancels) {
    ui::RecordingWindowSystem windows;
    Sample dialog;
    windows.onModal(500, [](ui::DialogModel &d) { d.click(12); });
    windows.onModal(501, [](ui::DialogModel &d) { d.typeText(10, "inner"); });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(dialog.nestedResult, ui::kIdCancel);
    EXPECT_EQ(dialog.nestedText, "inner");
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"runModal: 500", "runModal: 501"}));
}

// control() throws std::out_of_range for an unknown id, while hasControl only answers false.
TEST(DialogModel, AMissingControlIsAProgrammingError) {
    Sample dialog;
    EXPECT_THROW(dialog.control(999), std::out_of_range);
    EXPECT_FALSE(dialog.hasControl(999));
}

} // namespace
