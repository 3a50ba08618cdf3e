// Opens a topic of the plug-in's user guide, an HTML file beside the program (the "Read more..."
// buttons and help buttons of the dialogs). Tests put an opener of their own in place to see which topic was asked for.
#pragma once

#include <functional>
#include <string>

namespace ui {

// The help file's path (the application object's) and the topic's file name, as "Name.htm".
using HelpOpener = std::function<void(const std::string &helpFile, const std::string &topic)>;

void ShowHelpTopic(const std::string &topic);

// The address of a topic's section in the user guide: "file:///.../Dispatchery.html#Name" for the
// topic "Name.htm" (the whole guide for no topic).
std::string HelpSectionUrl(const std::string &helpFile, const std::string &topic);
// Opens the section in the desktop's browser (xdg-open); false when the guide is not installed
// (the user is told) or nothing could open it.
bool OpenHelpSection(const std::string &helpFile, const std::string &topic);

// Puts another opener in place for its lifetime.
class ScopedHelpOpener {
public:
    explicit ScopedHelpOpener(HelpOpener opener);
    ~ScopedHelpOpener();
    ScopedHelpOpener(const ScopedHelpOpener &) = delete;
    ScopedHelpOpener &operator=(const ScopedHelpOpener &) = delete;

private:
    HelpOpener m_previous;
};

} // namespace ui
