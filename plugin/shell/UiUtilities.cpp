/*
 * Helpers the dialogs use on hostwin::Control state, the clipboard, the host's choosers and the
 * desktop's openers, mostly reached through the Windows() services object. Controls hold UTF-8,
 * while the plug-in holds wide and ANSI strings, so values crossing to or from a control pass
 * through ControlText or WideFromControl. Lists and combos are edited as plain data: rows of
 * cells, and combo items with a parallel itemData array sharing their indexes. Paths go to the
 * host and the desktop in POSIX form through WindowsPathToPosix.
 */
#include "plugin/shell/UiUtilities.h"

#include <algorithm>

#include "platform/framework/CodePageConvert.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/shell/WindowServices.h"

// Label and pattern pairs separated by '|', ended by an empty pair.
const char kPdfFilter[] = "PDF Document (*.pdf)|*.pdf; *.pdf|All Files (*.*)|*.*||";

// The view carries the stored length, so the whole text converts, not just up to a zero.
std::string ControlText(const CStringW &text) {
    return framework::WideToUtf8(std::u16string_view(text.GetString(), size_t(text.GetLength())));
}

// Narrow text reaches UTF-8 by way of the wide form.
std::string ControlTextA(const CStringA &text) { return ControlText(CStringW(text)); }

CStringW WideFromControl(const std::string &text) { return CStringW(framework::Utf8ToWide(text)); }

CStringA AnsiFromControl(const std::string &text) { return CStringA(WideFromControl(text)); }

// Every line-end form becomes LF first, then CR LF; replacing lone CRs first would make each CR LF
// two line ends. "a\rb\r\nc" becomes "a\nb\nc", then "a\r\nb\r\nc".
CStringW MultiLineFromControl(const std::string &text) {
    CStringW w = WideFromControl(text);
    w.Replace(u"\r\n", u"\n");
    w.Replace(u'\r', u'\n');
    w.Replace(u"\n", u"\r\n");
    return w;
}

std::string MultiLineForControl(const CStringW &text) {
    CStringW w = text;
    w.Replace(u"\r\n", u"\n");
    w.Replace(u'\r', u'\n');
    return ControlText(w);
}

int ListViewFindItemText(const hostwin::Control &list, const CStringW &text) {
    for (size_t i = 0; i < list.rows.size(); ++i) {
        // A row without cells compares as empty text, so an empty search text matches it.
        CStringW cell = list.rows[i].cells.empty() ? CStringW() : WideFromControl(list.rows[i].cells[0].text);
        if (CompareNoCaseW(cell, text) == 0)
            return int(i);
    }
    return -1;
}

void ListViewGetCellText(const hostwin::Control &list, int item, int subItem, CStringW &text) {
    text.Empty();
    if (item < 0 || size_t(item) >= list.rows.size() || subItem < 0 || size_t(subItem) >= list.rows[size_t(item)].cells.size())
        return;
    // Cut to 1,023 characters after conversion from UTF-8.
    text = WideFromControl(list.rows[size_t(item)].cells[size_t(subItem)].text).Left(1023);
}

void ListViewSetCellTextImage(hostwin::Control &list, int item, int subItem, const CStringW &text, int image) {
    if (item < 0 || size_t(item) >= list.rows.size() || subItem < 0)
        return;
    auto &cells = list.rows[size_t(item)].cells;
    // The row grows so the cell exists; cells added before it stay default.
    if (cells.size() <= size_t(subItem))
        cells.resize(size_t(subItem) + 1);
    cells[size_t(subItem)].text = ControlText(text);
    cells[size_t(subItem)].image = image;
}

void ListViewSetCellText(hostwin::Control &list, int item, int subItem, const CStringW &text) {
    // Keeps the cell's image; a cell that does not exist yet gets -1.
    int image = item >= 0 && size_t(item) < list.rows.size() && subItem >= 0 &&
                        size_t(subItem) < list.rows[size_t(item)].cells.size()
                    ? list.rows[size_t(item)].cells[size_t(subItem)].image
                    : -1;
    ListViewSetCellTextImage(list, item, subItem, text, image);
}

// Every other row is cleared; an item out of range leaves no row selected and is still returned.
int ListViewSelectItem(hostwin::Control &list, int item) {
    for (size_t i = 0; i < list.rows.size(); ++i)
        list.rows[i].selected = int(i) == item;
    return item;
}

void ComboAddItem(hostwin::Control &combo, const CStringA &text, std::intptr_t data) {
    combo.items.push_back(ControlTextA(text));
    // Resizing to one less before the push puts the data at the new item's index even when the two
    // arrays had fallen out of step.
    combo.itemData.resize(combo.items.size() - 1);
    combo.itemData.push_back(data);
}

std::intptr_t ComboGetSelectedData(const hostwin::Control &combo, std::intptr_t defaultValue) {
    // No selection (-1) or a selection without data gives the default.
    if (combo.selection < 0 || size_t(combo.selection) >= combo.itemData.size())
        return defaultValue;
    return combo.itemData[size_t(combo.selection)];
}

bool ComboSelectByData(hostwin::Control &combo, std::intptr_t value) {
    // Only indexes covered by both arrays are searched; without a match the first item, or nothing
    // in an empty combo, is selected.
    for (size_t i = 0; i < combo.itemData.size() && i < combo.items.size(); ++i)
        if (combo.itemData[i] == value) {
            combo.selection = int(i);
            combo.text = combo.items[i];
            return true;
        }
    combo.selection = combo.items.empty() ? -1 : 0;
    combo.text = combo.items.empty() ? std::string() : combo.items[0];
    return false;
}

void CopyTextToClipboard(const CStringA &text) { Windows().setClipboardText(ControlTextA(text)); }

bool GetClipboardTextW(CStringW &text) {
    text.Empty();
    std::string utf8;
    if (!Windows().getClipboardText(utf8))
        return false;
    text = WideFromControl(utf8);
    return true;
}

// Zero leaves the control as it is, not even bold; -2 stores a fontDelta of 2.
void CreateBoldFont(hostwin::Control &control, int heightChange) {
    if (heightChange == 0)
        return;
    control.style |= hostwin::kBold;
    control.fontDelta = -heightChange;
}

int GetListIconSize() {
    int width = 0, height = 0;
    Windows().screenSize(width, height);
    // Only the width decides: a 1920×1080 screen gives 32.
    return width < 1900 ? 16 : 32;
}

bool ChooseFilesWithHost(const CStringW &title, CArray<CStringW> &files, const char *filter, const CStringW &initialPath,
                         bool several) {
    // Emptied first, so a cancelled chooser leaves no files and gives false.
    files.RemoveAll();
    std::vector<std::string> paths;
    Windows().chooseFiles(ControlText(title), filter ? filter : "", WindowsPathToPosix(initialPath), several, paths);
    for (const std::string &p : paths)
        files.Add(WideFromControl(p));
    return files.GetSize() > 0;
}

bool ChoosePdfFiles(const CStringW &title, CArray<CStringW> &files, const CStringW &initialPath) {
    return ChooseFilesWithHost(title, files, kPdfFilter, initialPath, true);
}

bool ChooseFolderWithHost(const char *title, CStringA &folder) {
    // Only a non-empty folder is converted to POSIX form as the start.
    std::string chosen = folder.IsEmpty() ? std::string() : WindowsPathToPosixA(folder);
    if (!Windows().chooseFolder(title ? title : "", chosen))
        return false;
    // On false the folder keeps its starting value.
    folder = AnsiFromControl(chosen);
    return true;
}

bool ChooseFolderWithHostW(const CStringW &title, CStringW &folder) {
    std::string chosen = folder.IsEmpty() ? std::string() : WindowsPathToPosix(folder);
    if (!Windows().chooseFolder(ControlText(title), chosen))
        return false;
    folder = WideFromControl(chosen);
    return true;
}

namespace {

// Starts the desktop's opener on the target without waiting for it. Without an opener the
// user is told, rather than left with a button that does nothing.
bool OpenWithDesktop(const CStringA &target) {
    if (target.IsEmpty())
        return false;
    CStringA opener = FindProgram("xdg-open");
    if (opener.IsEmpty()) {
        CStringA text;
        text.Format("Cannot open %s: no program to open it is installed (xdg-open, from the xdg-utils package, was "
                    "not found).",
                    target.GetString());
        Windows().messageBox(ControlTextA(text), "Dispatchery", hostwin::kMbOk | hostwin::kMbIconWarning);
        return false;
    }
    CProcessResult result;
    // started tells only that the opener was launched, not that it opened the target.
    RunProgram(opener, &target, 1, 0, result);
    return result.started;
}

bool IsWebAddress(const CStringA &text) {
    CStringA lower = text;
    lower.MakeLower();
    // A case-insensitive prefix test.
    return lower.Find("http://") == 0 || lower.Find("https://") == 0 || lower.Find("mailto:") == 0 ||
           lower.Find("file://") == 0;
}

// Web addresses go out as given; anything else is taken as a path and converted.
CStringA OpenTarget(const char *path) {
    CStringA target(path);
    return IsWebAddress(target) ? target : CStringA(WindowsPathToPosixA(target).c_str());
}

} // namespace

// The second parameter is ignored, as both extra ones are in ShellExecuteQuoted.
bool ShellOpenA(const char *path, const char *) {
    if (!path)
        return false;
    return OpenWithDesktop(OpenTarget(path));
}

bool ShellExecuteQuoted(const char *path, const char *, const char *) {
    if (!path)
        return false;
    return OpenWithDesktop(OpenTarget(path));
}

bool OpenInEdge(const CStringW &target) {
    CStringA narrow(target);
    CStringA browser = FindProgram("x-www-browser");
    // Without a browser the desktop's opener handles the target.
    if (browser.IsEmpty())
        return ShellOpenA(narrow);
    CStringA argument = OpenTarget(narrow);
    CProcessResult result;
    RunProgram(browser, &argument, 1, 0, result);
    return result.started;
}

void SetToolButtonLabel(AVToolButton button, ASText label, ASInt32 position) {
    HostGuard([&] { gAcroViewHFT->AVToolButtonSetLabelText(button, label, position); });
}



namespace {

// The separator follows the folder's form: "C:\\docs" with "a.pdf" gives "C:\\docs\\a.pdf",
// "/home/u" gives "/home/u/a.pdf", and an empty folder or one already ending in a separator gets
// none added.
template <class S, class C> S joinFolder(const S &folder, const S &name, C slash, C backslash) {
    S path = folder;
    if (!path.IsEmpty() && path[path.GetLength() - 1] != slash && path[path.GetLength() - 1] != backslash)
        path += folder.Find(slash) >= 0 ? slash : backslash;
    return path + name;
}

} // namespace

CStringW JoinFolderW(const CStringW &folder, const CStringW &name) { return joinFolder(folder, name, u'/', u'\\'); }
CStringA JoinFolderA(const CStringA &folder, const CStringA &name) { return joinFolder(folder, name, '/', '\\'); }
