// What the settings pages and the account dialogs share: building their templates, drop-down
// lists that carry each entry's stored value, whole-number fields, the texts of the
// configuration's narrow and wide members in the controls, and help topics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

namespace ui {

// A template under construction; controls without an id of their own (labels, frames, pictures)
// get negative ids in the order they are added.
class TemplateBuilder {
public:
    TemplateBuilder(int id, std::string caption, int width, int height);
    TemplateBuilder &add(int id, ControlKind kind, std::string text = {}, unsigned style = 0);
    TemplateBuilder &label(std::string text, unsigned style = 0);
    TemplateBuilder &group(std::string text);
    TemplateBuilder &picture(std::string name);
    hostwin::DialogTemplate take() { return std::move(m_t); }

private:
    hostwin::DialogTemplate m_t;
    int m_nextLabel = -1;
};

// Drop-down lists: entries with their stored values. A sorted list (style kSorted) orders its
// entries by text, as the control would.
using ListEntries = std::vector<std::pair<std::string, std::intptr_t>>;
void FillList(DialogModel &dialog, int id, const ListEntries &entries);
// Selects the entry that carries the value, else the first entry.
void SelectByData(DialogModel &dialog, int id, std::intptr_t value);
// Selects the entry that carries the value; nothing is selected when none does.
void SelectExactData(DialogModel &dialog, int id, std::intptr_t value);
// The stored value of the selected entry, or the fallback when nothing is selected.
std::intptr_t SelectedData(const DialogModel &dialog, int id, std::intptr_t fallback);

// A whole number typed into an edit, as the framework's integer transfer reads it: optional
// blanks and sign, then digits. False (the message "Please enter an integer." shown) for other
// text.
bool ReadWholeNumber(const DialogModel &dialog, int id, int &value);

// Control texts are UTF-8; the configuration's narrow texts are in the process code page.
std::string NarrowToText(const CStringA &narrow);
CStringA TextToNarrow(const std::string &text);
std::string WideToText(const CStringW &wide);
CStringW TextToWide(const std::string &text);
// White space removed from both ends.
std::string Trimmed(const std::string &text);

// Opens a topic of the plug-in's help file. Tests and a desktop without a help viewer put their
// own opener in place; by default the help file is handed to the desktop's opener.
using HelpOpener = std::function<void(const std::string &helpFile, const std::string &topic)>;
void ShowHelpTopic(const char *topic);
// Replaces the opener; returns the one that was in place.
HelpOpener SetHelpOpener(HelpOpener opener);

} // namespace ui
