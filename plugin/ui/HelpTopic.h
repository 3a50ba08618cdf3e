// Opens a topic of the plug-in's help file (the "Read more..." buttons and help buttons of the
// dialogs). Tests put an opener of their own in place to see which topic was asked for.
#pragma once

#include <functional>
#include <string>

namespace ui {

// The help file's path (the application object's) and the topic's file name, as "Name.htm".
using HelpOpener = std::function<void(const std::string &helpFile, const std::string &topic)>;

void ShowHelpTopic(const std::string &topic);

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
