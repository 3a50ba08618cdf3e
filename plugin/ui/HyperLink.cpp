/*
 * Makes a dialog control behave as a hyperlink. Attach records the dialog and control id, fills an
 * empty text, target or tooltip from the others, and hooks the click and mouse-move events. The
 * setters and queries reach the control through that stored dialog and id, so Attach must come
 * first. A click opens the target with xdg-open and marks the link visited when the program
 * starts; otherwise it beeps and shows a message built from the numeric result code.
 */
#include "plugin/ui/HyperLink.h"

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

namespace {

const std::uint32_t kHighlight = 0xD77800; // the desktop's selection blue, 0x00BBGGRR

bool IsWebTarget(const CStringA &target) {
    CStringA lower = target;
    lower.MakeLower();
    return lower.Find("http://") == 0 || lower.Find("https://") == 0 || lower.Find("mailto:") == 0 ||
           lower.Find("www.") == 0;
}

} // namespace

hostwin::Control &CHyperLink::control() { return m_dialog->control(m_id); }

void CHyperLink::Attach(ui::DialogModel &dialog, int controlId) {
    m_dialog = &dialog;
    m_id = controlId;
    hostwin::Control &c = control();
    if (c.target.empty())
        c.target = c.text;
    if (c.text.empty())
        c.text = c.target;
    if (c.tooltip.empty())
        c.tooltip = c.target;
    dialog.on(controlId, ui::EventKind::Click, [this](const ui::Event &) { OnClicked(); });
    // Hovering starts when the pointer comes over the link and ends when it leaves.
    dialog.on(controlId, ui::EventKind::MouseMove, [this](const ui::Event &e) {
        // e.flag is true while the pointer is over the link; the redraw then shows the hover
        // state.
        control().hovering = e.flag;
        m_dialog->touch();
    });
    dialog.touch();
}

void CHyperLink::SetTarget(const CStringA &target) {
    control().target = ControlTextA(target);
    m_dialog->touch();
}

void CHyperLink::SetTooltipText(const CStringA &text) {
    control().tooltip = ControlTextA(text);
    m_dialog->touch();
}

void CHyperLink::SetUnderlineMode(int mode) {
    if (control().underline == mode)
        return;
    control().underline = mode;
    m_dialog->touch();
}

void CHyperLink::SetLinkColors(std::uint32_t link, std::uint32_t visited, std::int64_t hover) {
    hostwin::Control &c = control();
    c.linkColour = link;
    c.visitedColour = visited;
    // A hover of -1 selects the default highlight; any other value is cut to 32 bits.
    c.hoverColour = hover == -1 ? kHighlight : std::uint32_t(hover);
    m_dialog->touch();
}

void CHyperLink::MarkVisited(bool visited) {
    control().visited = visited;
    m_dialog->touch();
}

bool CHyperLink::IsVisited() const { return m_dialog->control(m_id).visited; }
bool CHyperLink::IsHovering() const { return m_dialog->control(m_id).hovering; }

int CHyperLink::OpenTarget(const CStringA &target) {
    // The result codes are: 2 for an empty target or a local path that does not exist, 31 when
    // xdg-open is not found or does not start, and 42 once it has started. OnClicked treats
    // anything above 32 as success. Only the start of xdg-open is checked, not its result.
    if (target.IsEmpty())
        return 2;
    CStringA argument = target;
    if (!IsWebTarget(target)) {
        if (!PathExistsA(target))
            return 2;
        argument = WindowsPathToPosixA(target).c_str();
    } else if (argument.Find("www.") == 0) {
        argument = "https://" + argument;
    }
    CStringA opener = FindProgram("xdg-open");
    if (opener.IsEmpty())
        return 31;
    CProcessResult result;
    RunProgram(opener, &argument, 1, 0, result);
    return result.started ? 42 : 31;
}

CStringA CHyperLink::OpenErrorText(int code) {
    const char *text = nullptr;
    switch (code) {
    case 0: text = "The operating system is out\nof memory or resources."; break;
    case 2: text = "The specified file was not found."; break;
    case 3: text = "The specified path was not found."; break;
    case 5: text = "The operating system denied\naccess to the specified file."; break;
    case 8: text = "There was not enough memory to complete the operation."; break;
    case 11: text = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case 26: text = "A sharing violation occurred. "; break;
    case 27: text = "The filename association is\nincomplete or invalid."; break;
    case 28: text = "The DDE transaction could not\nbe completed because the request timed out."; break;
    case 29: text = "The DDE transaction failed."; break;
    case 30: text = "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."; break;
    case 31: text = "There is no application associated\nwith the given filename extension."; break;
    case 32: text = "The specified dynamic-link library was not found."; break;
    }
    // An unknown code such as 7 gives the heading followed by "Unknown Error (7) occurred.".
    CStringA out = "Unable to open hyperlink:\n\n";
    if (text) {
        out += text;
    } else {
        CStringA unknown;
        unknown.Format("Unknown Error (%d) occurred.", code);
        out += unknown;
    }
    return out;
}

void CHyperLink::OnClicked() {
    // Hover is cleared before opening, so the link does not stay highlighted while the pointer is
    // elsewhere.
    control().hovering = false;
    int result = OpenTarget(AnsiFromControl(control().target));
    if (result > 32) {
        MarkVisited(true);
        return;
    }
    // On failure the link is marked not visited, even if an earlier click succeeded.
    MarkVisited(false);
    Windows().beep();
    Windows().messageBox(ControlTextA(OpenErrorText(result)), "", hostwin::kMbOk | hostwin::kMbIconWarning);
}
