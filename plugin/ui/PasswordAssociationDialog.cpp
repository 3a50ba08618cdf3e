/*
 * Edits the table from lower-case file names to passwords as CR LF separated "file name, password"
 * lines, on top of the shared table text dialog. The constructor hands the base class a built
 * control template and a setup for paste, load and save. OnInitDialog renders the table that
 * m_pMap points to with BuildText, and OnOK parses the editor text back with RebuildTable,
 * replacing the whole table, then closes. m_pMap must be set before the dialog runs; while it is
 * null the editor starts empty and OK changes nothing.
 */
#include "plugin/ui/PasswordAssociationDialog.h"

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/ui/TableFiles.h"

namespace ui {

namespace {

// Load and save share this filter: description and pattern pairs separated by bars, ended by a
// double bar.
const char kPasswordMapFilter[] = "Comma-delimited ASCII Text File (*.csv)|*.csv|Tab-delimited ASCII Text File (*.txt)|*.txt|All "
                       "Files (*.*)|*.*||";

// The decorative controls get negative ids because no code refers to them; the editor, the
// show-passwords box and the paste and save buttons use ids the base class defines, and only the
// load button uses this class's own id.
hostwin::DialogTemplate passwordMapTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgPasswordAssociation::kTemplateId;
    t.caption = "Associate Paswords with File Names";
    t.width = 330;
    t.height = 280;
    t.controls = {
        MakeControl(-1, ControlKind::Group, "Information"),
        MakeControl(-2, ControlKind::Icon, "locked"),
        MakeControl(-3, ControlKind::Static,
                    "Use this dialog to assign passwords to PDF files. Type file names and corresponding passwords "
                    "(separated by comma) on separate text lines. "),
        MakeControl(-4, ControlKind::Static, "For example:"),
        MakeControl(-5, ControlKind::Static, "statement.pdf, quarnel572"),
        MakeControl(-6, ControlKind::Static, "accountinfo.pdf, dimbrek394"),
        MakeControl(-7, ControlKind::Group, "Password Associations"),
        MakeControl(-8, ControlKind::Static, "Type file names and corresponding passwords separated by comma:"),
        CTableTextDialog::MakeEditor(),
        CTableTextDialog::MakeShowPasswords(),
        MakeControl(CTableTextDialog::kIdPaste, ControlKind::Button, "Paste"),
        MakeControl(CDlgPasswordAssociation::kIdLoad, ControlKind::Button, "Load From Text File..."),
        MakeControl(CTableTextDialog::kIdSave, ControlKind::Button, "Save To Text File..."),
        MakeControl(kIdOk, ControlKind::DefaultButton, "OK"),
        MakeControl(kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

CTableTextDialog::Setup passwordMapSetup() {
    CTableTextDialog::Setup s;
    s.loadId = CDlgPasswordAssociation::kIdLoad;
    s.paste = true;
    s.loadLineBreak = u"\r\n";
    s.loadFilter = kPasswordMapFilter;
    s.saveExtension = "txt";
    s.saveName = "Files to Passwords Mapping Table";
    s.saveFilter = kPasswordMapFilter;
    return s;
}

} // namespace

CDlgPasswordAssociation::CDlgPasswordAssociation() : CTableTextDialog(passwordMapTemplate(), passwordMapSetup()) { SetSecret(true); }

// Keys come sorted from GetSortedMapKeysW, so the same table always gives the same text. For
// example, {"b.pdf": "x,y", "a.pdf": "z"} becomes "a.pdf, z" then "b.pdf, \"x,y\"", each line
// ended by CR LF.
CStringW CDlgPasswordAssociation::BuildText(const CMapStringToStringW &map) {
    CArray<CStringW> keys;
    GetSortedMapKeysW(map, keys, 0);
    CStringW text;
    for (const CStringW &key : keys) {
        CStringW password;
        map.Lookup(key, password);
        text += tables::KeyForDisplay(key) + u", " + tables::QuoteFieldIfNeeded(password) + u"\r\n";
    }
    return text;
}

// A line with fewer than two fields is skipped. The key is trimmed, ASCII lower-cased and made a
// valid file name, and the password is trimmed, so "  Report.PDF , abc " gives key "report.pdf"
// and password "abc". A pair with an empty key or password is dropped, and a later line with the
// same key overwrites the earlier one.
void CDlgPasswordAssociation::RebuildTable(const CStringW &text, CMapStringToStringW &map) {
    // The table is emptied first, so keys missing from the text disappear, and an empty text
    // leaves an empty table.
    map.RemoveAll();
    CArray<CStringW> lines;
    SplitStringW(text, u"\r\n", lines);
    CStringParser parser;
    for (const CStringW &line : lines) {
        if (tables::ParseTableLine(line, parser) < 2)
            continue;
        CStringW key(parser[0]), password(parser[1]);
        key.Trim();
        tables::LowerAsciiW(key);
        password.Trim();
        MakeValidFileNameW(key);
        if (!key.IsEmpty() && !password.IsEmpty())
            map.SetAt(key, password);
    }
}

void CDlgPasswordAssociation::OnInitDialog() {
    if (m_pMap)
        SetEditorText(BuildText(*m_pMap));
}

void CDlgPasswordAssociation::OnOK() {
    if (m_pMap)
        RebuildTable(EditorText(), *m_pMap);
    // OK never refuses: lines that cannot be read are dropped silently rather than reported.
    EndDialog(kIdOk);
}

} // namespace ui
