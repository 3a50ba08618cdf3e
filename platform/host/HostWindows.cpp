#include "platform/host/HostWindows.h"

namespace hostwin {

int HeadlessWindowSystem::runModal(Dialog &dialog) {
    m_say("\"" + dialog.state().caption + "\" cannot be shown: this program runs without windows.");
    return kIdCancel;
}

int HeadlessWindowSystem::messageBox(const std::string &text, const std::string &, unsigned style) {
    m_say(text);
    // The answer that changes nothing: No to a question, Cancel where there is one.
    unsigned buttons = style & 0xF;
    return buttons == kMbYesNo ? kIdNo : buttons == kMbOkCancel ? kIdCancel : kIdOk;
}

} // namespace hostwin
