/*
 * Builds the about box from a fixed control template and, when it opens, sets the group caption
 * and replaces the placeholder version line with run-time text. VersionText formats the major and
 * minor numbers with the compiler's build date.
 */
#include "plugin/ui/AboutDialog.h"

#include "plugin/shell/UiUtilities.h"

using hostwin::ControlKind;
using ui::MakeControl;

namespace {

hostwin::DialogTemplate AboutTemplate() {
    hostwin::DialogTemplate t;
    // Negative ids are decorations nothing here addresses; only kGroup, kVersion and OK are
    // referred to.
    t.id = CDlgAbout::kTemplate;
    t.caption = "About Dispatchery Plug-in";
    t.width = 234;
    t.height = 169;
    t.controls = {
        MakeControl(CDlgAbout::kGroup, ControlKind::Group, "About Dispatchery Plug-in"),
        MakeControl(-1, ControlKind::Static, "Dispatchery Plug-in for Adobe Acrobat", hostwin::kCentred | hostwin::kBold),
        MakeControl(-2, ControlKind::Static, "by Tolvane Software", hostwin::kCentred),
        MakeControl(CDlgAbout::kVersion, ControlKind::Static, "Version 1.0", hostwin::kCentred),
        MakeControl(-3, ControlKind::Group),
        MakeControl(-4, ControlKind::Static,
                    "Search PDF documents for email addresses and automatically email documents to the recipients.",
                    hostwin::kCentred),
        MakeControl(-5, ControlKind::Static, "Visit www.tolvane.com for more PDF solutions.", hostwin::kCentred),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
    };
    return t;
}

} // namespace

CDlgAbout::CDlgAbout() : DialogModel(AboutTemplate()) {}

CStringA CDlgAbout::VersionText() {
    CStringA text;
    // __DATE__ is fixed when this file is compiled, not when the dialog runs.
    text.Format("Version %d.%d, Build date: %s, 64 bit", kMajor, kMinor, __DATE__);
    return text;
}

void CDlgAbout::OnInitDialog() {
    // Replaces the template's group caption once the controls exist.
    setText(kGroup, "Dispatchery Plug-in");
    setText(kVersion, ControlTextA(VersionText()));
}
