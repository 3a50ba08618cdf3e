// The view base under a private X display: a dialog's controls carry its ids and show its state,
// user input reaches the dialog as events, and the dialog's end closes the window with its result.
#include "platform/ui/tests/DesktopTestSupport.h"

#include "plugin/ui/DialogModel.h"

namespace {

using namespace desktoptest;
using hostwin::ControlKind;

// A small dialog: an edit whose text the label echoes, a button that only works with text.
class EchoDialog : public ui::DialogModel {
public:
    EchoDialog() : DialogModel(makeTemplate()) {
        on(10, ui::EventKind::TextChanged, [this](const ui::Event &) {
            setText(11, "You typed: " + text(10));
            enable(12, !text(10).empty());
        });
        on(12, ui::EventKind::Click, [this](const ui::Event &) { EndDialog(7); });
    }
    void OnInitDialog() override { enable(12, false); }

private:
    static hostwin::DialogTemplate makeTemplate() {
        hostwin::DialogTemplate t;
        t.id = 9001;
        t.caption = "Echo";
        t.controls = {ui::MakeControl(10, ControlKind::Edit), ui::MakeControl(11, ControlKind::Static, "You typed: "),
                      ui::MakeControl(12, ControlKind::DefaultButton, "Finish"),
                      ui::MakeControl(2, ControlKind::Button, "Cancel")};
        return t;
    }
};

TEST(FileChooser, PdfFilterFindsTheExtensionInAnyCase) {
    // The chooser of the main dialog, as the desktop's file dialog gets it.
    const std::string filter = "PDF Document (*.pdf)|*.pdf; *.pdf|All Files (*.*)|*.*||";
    EXPECT_EQ(platformui::WildcardFromFilter(filter, true),
              "PDF Document (*.pdf)|*.[pP][dD][fF];*.[pP][dD][fF]|All Files (*.*)|*.*");
    // A name to save under keeps its pattern as written.
    EXPECT_EQ(platformui::WildcardFromFilter("Text Files (*.txt)|*.txt||"), "Text Files (*.txt)|*.txt");
}

TEST(DialogView, ControlsFollowTheDialogAndItsEndClosesTheWindow) {
    REQUIRE_DESKTOP();
    EchoDialog dialog;
    bool driven = false;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        EXPECT_FALSE(find<wxButton>(&view, 12)->IsEnabled());
        type(&view, 10, "hello");
        EXPECT_EQ(label(&view, 11), "You typed: hello");
        EXPECT_TRUE(find<wxButton>(&view, 12)->IsEnabled());
        EXPECT_TRUE(screenshot(&view, "echo-dialog"));
        driven = true;
        press(&view, 12);
    };
    EXPECT_EQ(dialog.DoModal(), 7);
    desktop().windows->onModalShown = nullptr;
    EXPECT_TRUE(driven);
    EXPECT_EQ(dialog.text(10), "hello");
}

TEST(DialogView, TheCloseBoxCancels) {
    REQUIRE_DESKTOP();
    EchoDialog dialog;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) { view.Close(); };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    desktop().windows->onModalShown = nullptr;
}

} // namespace
