/*
 * Builds the modeless progress window and drives it for the mail job through CDesktopMonitor.
 * Create makes a fresh window and leaves it hidden; Show and Hide toggle it. The text, range and
 * progress setters change a control, then refresh the window and let pending events run. Cancel is
 * noticed only indirectly: once the window no longer exists, IsCancelled reports true and the
 * setters do nothing.
 */
#include "plugin/ui/ProgressDialog.h"

#include <algorithm>

#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

using hostwin::ControlKind;
using ui::MakeControl;

namespace {

hostwin::DialogTemplate ProgressTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgProgressMonitor::kTemplate;
    t.caption = "Dispatchery Plug-in - Processing Documents";
    t.width = 285;
    t.height = 96;
    // The bar starts at 0 to 100; SetRange later replaces the maximum with the item count.
    hostwin::Control bar = MakeControl(CDlgProgressMonitor::kBar, ControlKind::Progress);
    bar.minimum = 0;
    bar.maximum = 100;
    t.controls = {
        MakeControl(-1, ControlKind::Group),
        MakeControl(-2, ControlKind::Icon, "app"),
        MakeControl(CDlgProgressMonitor::kStatus, ControlKind::Static, "Processing..."),
        MakeControl(CDlgProgressMonitor::kDetail, ControlKind::Static),
        MakeControl(CDlgProgressMonitor::kCounter, ControlKind::Static),
        bar,
        MakeControl(-3, ControlKind::Static, "www.tolvane.com"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

} // namespace

CDlgProgressMonitor::CDlgProgressMonitor() : DialogModel(ProgressTemplate()) {}

void CDlgProgressMonitor::SetProcessedCount(int index) {
    CStringA line;
    line.Format("Number of documents processed: %d.", index);
    setText(kCounter, ControlTextA(line));
    hostwin::Control &bar = control(kBar);
    // The counter shows the index as given, while the bar shows one more, clamped into the bar's
    // range. For example, index 4 shows "4" and sets the bar to 5; with a maximum of 3 the bar
    // stays at 3.
    bar.value = std::clamp(index + 1, bar.minimum, bar.maximum);
    touch();
}

// Destroying the monitor takes its window with it.
CDesktopMonitor::~CDesktopMonitor() {
    if (m_dialog)
        Windows().destroyModeless(*m_dialog);
}

bool CDesktopMonitor::windowExists() const { return m_dialog && Windows().modelessExists(*m_dialog); }

void CDesktopMonitor::update() {
    Windows().refreshModeless(*m_dialog);
    Windows().pumpEvents(kPumpLimit, hostwin::PumpFilter::All);
}

// Create may be called again: an earlier window is destroyed first. Each control change is
// followed by update so that the new window paints as it fills. The window ends hidden, so the
// caller must call Show to make it appear.
void CDesktopMonitor::Create() {
    if (m_dialog)
        Windows().destroyModeless(*m_dialog);
    m_dialog = std::make_unique<CDlgProgressMonitor>();
    Windows().createModeless(*m_dialog);
    m_dialog->setText(CDlgProgressMonitor::kStatus, "Processing...");
    update();
    m_dialog->setText(CDlgProgressMonitor::kDetail, "");
    update();
    m_dialog->SetProcessedCount(0);
    update();
    // The bar's range is reset to 0 to 100 after SetProcessedCount(0) has set its value to 1.
    hostwin::Control &bar = m_dialog->control(CDlgProgressMonitor::kBar);
    bar.minimum = 0;
    bar.maximum = 100;
    m_dialog->touch();
    Windows().showModeless(*m_dialog, false);
}

void CDesktopMonitor::Show() {
    if (windowExists())
        Windows().showModeless(*m_dialog, true);
}

void CDesktopMonitor::Hide() {
    if (windowExists())
        Windows().showModeless(*m_dialog, false);
}

void CDesktopMonitor::SetStatusText(const char *text) {
    if (!windowExists())
        return;
    m_dialog->setText(CDlgProgressMonitor::kStatus, ControlTextA(text ? text : ""));
    update();
}

void CDesktopMonitor::SetDetailText(const char *text) {
    if (!windowExists())
        return;
    m_dialog->setText(CDlgProgressMonitor::kDetail, ControlTextA(text ? text : ""));
    update();
}

void CDesktopMonitor::SetRange(int count) {
    if (!windowExists())
        return;
    hostwin::Control &bar = m_dialog->control(CDlgProgressMonitor::kBar);
    // A negative count becomes 0. The value is lowered to fit, so the bar never shows past its
    // end.
    bar.maximum = std::max(0, count);
    bar.value = std::min(bar.value, bar.maximum);
    m_dialog->touch();
    Windows().refreshModeless(*m_dialog);
}

void CDesktopMonitor::SetProgress(int n) {
    if (!windowExists())
        return;
    m_dialog->SetProcessedCount(n);
    update();
}

// With no window ever created, the work is never cancelled. Otherwise pending events run first, so
// a Cancel click still waiting in the queue is handled before the check.
bool CDesktopMonitor::IsCancelled() {
    if (!m_dialog)
        return false;
    Windows().pumpEvents(kPumpLimit, hostwin::PumpFilter::All);
    return !windowExists();
}
