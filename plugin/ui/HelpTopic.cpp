#include "plugin/ui/HelpTopic.h"

#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"

namespace ui {

namespace {

// The desktop's viewer shows the topic when the help is unpacked beside the help file (a folder
// of the help file's name without extension), else the help file itself.
void openWithDesktop(const std::string &helpFile, const std::string &topic) {
    CStringA help(helpFile.c_str());
    CStringA unpacked = RemoveExtensionA(help) + "\\" + topic.c_str();
    CStringA target = PathExistsA(unpacked) ? unpacked : help;
    if (!PathExistsA(target))
        return;
    ShellOpenA(target);
}

HelpOpener &currentOpener() {
    static HelpOpener opener = openWithDesktop;
    return opener;
}

} // namespace

void ShowHelpTopic(const std::string &topic) { currentOpener()(std::string(theApp.m_helpPath.GetString()), topic); }

ScopedHelpOpener::ScopedHelpOpener(HelpOpener opener) : m_previous(std::move(currentOpener())) {
    currentOpener() = std::move(opener);
}

ScopedHelpOpener::~ScopedHelpOpener() { currentOpener() = std::move(m_previous); }

} // namespace ui
