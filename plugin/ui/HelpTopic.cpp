/*
 * Routes every help request through one replaceable opener. ShowHelpTopic hands the application's
 * help path and a topic to the current opener. The default opener checks that the guide exists,
 * builds a file URL to the topic's section and opens it. ScopedHelpOpener swaps in another opener
 * and restores the previous one, so nested scopes must end in reverse order.
 */
#include "plugin/ui/HelpTopic.h"

#include <cctype>
#include <cstring>

#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

namespace ui {

namespace {

void openWithDesktop(const std::string &helpFile, const std::string &topic) { OpenHelpSection(helpFile, topic); }

HelpOpener &currentOpener() {
    // A function-local static, created on first use and replaced in place by ScopedHelpOpener.
    static HelpOpener opener = openWithDesktop;
    return opener;
}

} // namespace

std::string HelpSectionUrl(const std::string &helpFile, const std::string &topic) {
    const std::string path = WindowsPathToPosixA(CStringA(helpFile.c_str()));
    std::string url = "file://";
    static const char kHex[] = "0123456789ABCDEF";
    // Bytes other than letters, digits and "/-._~" are percent-encoded. For example, a space
    // (0x20) becomes "%20".
    for (unsigned char c : path) {
        if (isalnum(c) || strchr("/-._~", c))
            url += char(c);
        else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    // "Name.htm" gives the fragment "#Name". A topic without a dot is kept whole, and an empty
    // topic adds no fragment.
    std::string section = topic.substr(0, topic.rfind('.'));
    if (!section.empty())
        url += "#" + section;
    return url;
}

bool OpenHelpSection(const std::string &helpFile, const std::string &topic) {
    if (!PathExistsA(CStringA(helpFile.c_str()))) {
        Windows().messageBox(ControlTextA(CStringA(("The user guide " + WindowsPathToPosixA(CStringA(helpFile.c_str())) +
                                                    " is not installed beside the program.").c_str())),
                             "Dispatchery", hostwin::kMbOk | hostwin::kMbIconWarning);
        return false;
    }
    return ShellOpenA(HelpSectionUrl(helpFile, topic).c_str());
}

void ShowHelpTopic(const std::string &topic) { currentOpener()(std::string(theApp.m_helpPath.GetString()), topic); }

ScopedHelpOpener::ScopedHelpOpener(HelpOpener opener) : m_previous(std::move(currentOpener())) {
    currentOpener() = std::move(opener);
}

ScopedHelpOpener::~ScopedHelpOpener() { currentOpener() = std::move(m_previous); }

} // namespace ui
