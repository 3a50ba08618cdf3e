// Small operations the dialogs share: list, combo and text controls (the state the window shows),
// the clipboard, fonts and icons, the host's file and folder choosers, handing files and links to
// the desktop, and the text conversions between the plug-in's strings and control texts (UTF-8).
#pragma once

#include <string>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTables.h"
#include "platform/host/HostWindows.h"

// Control texts are UTF-8; the plug-in's narrow texts are in the ANSI code page.
std::string ControlText(const CStringW &text);
std::string ControlTextA(const CStringA &text);
CStringW WideFromControl(const std::string &text);
CStringA AnsiFromControl(const std::string &text);
// A multi-line text: from the control with CR LF line ends, as a message goes out (the control
// may give any form), and to the control with line feeds.
CStringW MultiLineFromControl(const std::string &text);
std::string MultiLineForControl(const CStringW &text);

// List views: the first row whose first cell equals the text, ignoring case (-1 none).
int ListViewFindItemText(const hostwin::Control &list, const CStringW &text);
// The cell's text, at most 1,023 characters, as read through a buffer of 1,024.
void ListViewGetCellText(const hostwin::Control &list, int item, int subItem, CStringW &text);
void ListViewSetCellText(hostwin::Control &list, int item, int subItem, const CStringW &text);
void ListViewSetCellTextImage(hostwin::Control &list, int item, int subItem, const CStringW &text, int image);
// Selects only the item; returns it.
int ListViewSelectItem(hostwin::Control &list, int item);

void ComboAddItem(hostwin::Control &combo, const CStringA &text, std::intptr_t data);
std::intptr_t ComboGetSelectedData(const hostwin::Control &combo, std::intptr_t defaultValue);
// Selects the first entry carrying the value; else the first entry, and false.
bool ComboSelectByData(hostwin::Control &combo, std::intptr_t value);

// The clipboard's text is replaced (an empty text empties it).
void CopyTextToClipboard(const CStringA &text);
bool GetClipboardTextW(CStringW &text);
// The control's text becomes bold and larger by -heightChange points (font heights are negative
// character heights); nothing happens when the resulting height change is 0.
void CreateBoldFont(hostwin::Control &control, int heightChange);
// 16 on screens narrower than 1,900 pixels, else 32.
int GetListIconSize();

// The choosers give paths in the desktop's own form (with "/"); the file functions take both forms.
// The host's file chooser: full paths of the chosen files; true when there are any.
bool ChooseFilesWithHost(const CStringW &title, CArray<CStringW> &files, const char *filter,
                         const CStringW &initialPath, bool several);
bool ChoosePdfFiles(const CStringW &title, CArray<CStringW> &files, const CStringW &initialPath = CStringW());
// The host's folder chooser; folder is the start and, on true, the choice.
bool ChooseFolderWithHost(const char *title, CStringA &folder);
bool ChooseFolderWithHostW(const CStringW &title, CStringW &folder);

// The desktop's handler for the file or link (xdg-open), started without waiting; false when it
// cannot be started.
bool ShellOpenA(const char *path, const char *parameters = nullptr);
bool ShellExecuteQuoted(const char *path, const char *verb, const char *parameters = nullptr);
// The web browser on a file or web address.
bool OpenInEdge(const CStringW &target);

// Labels a toolbar button through the host.
void SetToolButtonLabel(AVToolButton button, ASText label, ASInt32 position);


// The folder and a file name joined with the folder's own separator.
CStringW JoinFolderW(const CStringW &folder, const CStringW &name);
CStringA JoinFolderA(const CStringA &folder, const CStringA &name);

extern const char kPdfFilter[];
