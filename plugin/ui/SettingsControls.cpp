/*
 * Shared helpers for settings dialogs. TemplateBuilder assembles a template control by control.
 * The list helpers keep a control's items, item data and selection in step and mark the dialog
 * changed. ReadWholeNumber parses and validates integer fields, and the text helpers convert
 * between narrow, wide and UTF-8 strings. Help is opened through one replaceable opener guarded by
 * a mutex.
 */
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/HelpTopic.h"

#include <algorithm>
#include <mutex>

#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

namespace ui {

TemplateBuilder::TemplateBuilder(int id, std::string caption, int width, int height) {
    m_t.id = id;
    m_t.caption = std::move(caption);
    m_t.width = width;
    m_t.height = height;
}

TemplateBuilder &TemplateBuilder::add(int id, ControlKind kind, std::string text, unsigned style) {
    m_t.controls.push_back(MakeControl(id, kind, std::move(text), style));
    return *this;
}

TemplateBuilder &TemplateBuilder::label(std::string text, unsigned style) {
    // Each unaddressed control takes the current m_nextLabel and moves it down by one, so within
    // one builder they never share an id.
    return add(m_nextLabel--, ControlKind::Static, std::move(text), style);
}

TemplateBuilder &TemplateBuilder::group(std::string text) { return add(m_nextLabel--, ControlKind::Group, std::move(text)); }

TemplateBuilder &TemplateBuilder::picture(std::string name) { return add(m_nextLabel--, ControlKind::Icon, std::move(name)); }

namespace {

// The order of a sorted list: letters without regard to case, as the list control sorts.
bool sortsBefore(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return framework::ToLowerAscii(x) < framework::ToLowerAscii(y);
    });
}

} // namespace

void FillList(DialogModel &dialog, int id, const ListEntries &entries) {
    hostwin::Control &c = dialog.control(id);
    // The entries are sorted on a copy, so the caller's order is untouched. The stable sort keeps
    // entries whose texts differ only in case, such as "Mail" and "mail", in the order given.
    ListEntries ordered = entries;
    if (c.style & hostwin::kSorted)
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return sortsBefore(a.first, b.first); });
    c.items.clear();
    c.itemData.clear();
    for (const auto &[text, data] : ordered) {
        c.items.push_back(text);
        c.itemData.push_back(data);
    }
    // Refilling always clears the selection; the caller selects afterwards.
    c.selection = -1;
    dialog.touch();
}

void SelectExactData(DialogModel &dialog, int id, std::intptr_t value) {
    hostwin::Control &c = dialog.control(id);
    c.selection = -1;
    // The first item with that data wins; with no match the selection stays -1.
    for (size_t i = 0; i < c.itemData.size(); ++i)
        if (c.itemData[i] == value) {
            c.selection = int(i);
            break;
        }
    dialog.touch();
}

void SelectByData(DialogModel &dialog, int id, std::intptr_t value) {
    SelectExactData(dialog, id, value);
    hostwin::Control &c = dialog.control(id);
    // With no match, the first item is selected, unless the list is empty.
    if (c.selection < 0 && !c.items.empty())
        c.selection = 0;
}

std::intptr_t SelectedData(const DialogModel &dialog, int id, std::intptr_t fallback) {
    const hostwin::Control &c = dialog.control(id);
    // The fallback also covers a selection past the item data, for example items added without
    // matching data.
    if (c.selection < 0 || size_t(c.selection) >= c.itemData.size())
        return fallback;
    return c.itemData[size_t(c.selection)];
}

bool ReadWholeNumber(const DialogModel &dialog, int id, int &value) {
    const std::string text = Trimmed(dialog.text(id));
    size_t i = 0;
    bool negative = false;
    // At most one sign is taken. Only '-' makes the value negative.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long v = 0;
    const size_t digits = i;
    // Digits are read until a non-digit or until the value passes 2147483647.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 0x7FFFFFFFLL; ++i)
        v = v * 10 + (text[i] - '0');
    // Three cases are rejected with a message: no digits, text left over (as in "12a" or "+"), or
    // a magnitude above 2147483647. For example, " -42 " is trimmed and gives -42.
    if (i == digits || i != text.size() || v > 0x7FFFFFFFLL) {
        Windows().messageBox("Please enter an integer.", "Dispatchery", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    value = int(negative ? -v : v);
    return true;
}

// Narrow text goes through wide characters on its way to UTF-8, and back the other way in
// TextToNarrow.
std::string NarrowToText(const CStringA &narrow) { return framework::WideToUtf8(framework::BytesToWide(narrow.Str())); }

CStringA TextToNarrow(const std::string &text) { return CStringA(framework::WideToBytes(framework::Utf8ToWide(text))); }

std::string WideToText(const CStringW &wide) { return framework::WideToUtf8(wide.Str()); }

CStringW TextToWide(const std::string &text) { return CStringW(framework::Utf8ToWide(text)); }

std::string Trimmed(const std::string &text) {
    const char *white = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(white);
    // Text that is all white space, or empty, gives an empty string. For example, "  ab\n" gives
    // "ab".
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(white) + 1 - first);
}

namespace {

std::mutex gHelpLock;

void openSettingsHelp(const std::string &helpFile, const std::string &topic) { OpenHelpSection(helpFile, topic); }

HelpOpener &opener() {
    // A function-local static, so the default opener exists before the first ShowHelpTopic or
    // SetHelpOpener.
    static HelpOpener current = openSettingsHelp;
    return current;
}

} // namespace

void ShowHelpTopic(const char *topic) {
    HelpOpener open;
    {
        std::lock_guard<std::mutex> lock(gHelpLock);
        // The opener is copied under the lock and called outside it. An opener that calls
        // SetHelpOpener therefore never waits on the non-recursive mutex it would otherwise
        // already hold.
        open = opener();
    }
    // An empty opener opens nothing. A null topic is passed as an empty string.
    if (open)
        open(WindowsPathToPosixA(theApp.m_helpPath), topic ? topic : "");
}

HelpOpener SetHelpOpener(HelpOpener replacement) {
    std::lock_guard<std::mutex> lock(gHelpLock);
    // The previous opener is returned so the caller can put it back later.
    HelpOpener previous = std::move(opener());
    opener() = std::move(replacement);
    return previous;
}

} // namespace ui
