/*
 * The file-name-to-address dialog, built on CTableTextDialog from a template and a setup made
 * here. On open, the caller's map is turned into editor text, one "key, value" line per value. On
 * OK the text is parsed back into the map. Keys are trimmed, lower-cased and unquoted both ways,
 * so that a reopened table reads as it was saved. The map belongs to the caller through m_pMap.
 */
#include "plugin/ui/MapFilenamesToEmailsDialog.h"

#include "plugin/shell/PathUtils.h"
#include "plugin/ui/TableFiles.h"

namespace ui {

namespace {

// Both loading and saving offer these three choices: comma-delimited, tab-delimited and all files.
const char kFilenameMapFilter[] = "Comma-delimited ASCII Text File (*.csv)|*.csv|Tab-delimited ASCII Text File (*.txt)|*.txt|All "
                       "Files (*.*)|*.*||";

hostwin::DialogTemplate filenameMapTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgMapFilenamesToEmails::kTemplateId;
    t.caption = "Map File Names To Email Addresses";
    t.width = 330;
    t.height = 290;
    t.controls = {
        MakeControl(-1, ControlKind::Group, "Information"),
        MakeControl(-2, ControlKind::Icon, "information"),
        MakeControl(-3, ControlKind::Static,
                    "Use this dialog to assign emails to files. Type comma-separated file names and corresponding "
                    "email addresses on separate lines. For example: "),
        MakeControl(-4, ControlKind::Static, "myfileA.pdf, anna.berg@example.com"),
        MakeControl(-5, ControlKind::Static, "myfileB.pdf, sales@example.com"),
        MakeControl(-6, ControlKind::Static, "myfileC.pdf, anna.berg@example.com;sales@example.com"),
        MakeControl(CTableTextDialog::kIdReadMore, ControlKind::Button, "Read more..."),
        MakeControl(-7, ControlKind::Group, "Mapping"),
        MakeControl(-8, ControlKind::Static, "Type file names and corresponding emails separated by comma:"),
        CTableTextDialog::MakeEditor(),
        MakeControl(CTableTextDialog::kIdPaste, ControlKind::Button, "Paste"),
        MakeControl(CDlgMapFilenamesToEmails::kIdLoad, ControlKind::Button, "Load From Text File..."),
        MakeControl(CTableTextDialog::kIdSave, ControlKind::Button, "Save To Text File..."),
        MakeControl(kIdOk, ControlKind::DefaultButton, "OK"),
        MakeControl(kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

// This dialog enables the Paste button and a help topic, and saves with a "txt" extension by
// default.
CTableTextDialog::Setup makeSetup() {
    CTableTextDialog::Setup s;
    s.loadId = CDlgMapFilenamesToEmails::kIdLoad;
    s.paste = true;
    s.readMore = true;
    s.loadLineBreak = u"\r\n";
    s.loadFilter = kFilenameMapFilter;
    s.saveExtension = "txt";
    s.saveName = "Files to Email Mapping Table";
    s.saveFilter = kFilenameMapFilter;
    s.helpTopic = CDlgMapFilenamesToEmails::kHelpTopic;
    return s;
}

} // namespace

CDlgMapFilenamesToEmails::CDlgMapFilenamesToEmails() : CTableTextDialog(filenameMapTemplate(), makeSetup()) {}

// Keys that are empty after trimming are skipped. Each value gets its own line under the shown
// form of the key: a key " Report.PDF " with two values gives two lines starting "report.pdf, ".
CStringW CDlgMapFilenamesToEmails::BuildText(const CStringListMap &map) {
    CStringW text;
    POSITION pos = map.GetStartPosition();
    while (pos) {
        CStringW key;
        CArray<CStringW> values;
        map.GetNextList(pos, key, values);
        key.Trim();
        tables::LowerAsciiW(key);
        if (key.IsEmpty())
            continue;
        StripQuotesW(key);
        const CStringW shownKey = tables::KeyForDisplay(key);
        for (CStringW value : values) {
            value.Trim();
            StripQuotesW(value);
            text += shownKey + u", " + value + u"\r\n";
        }
    }
    return text;
}

// The map is emptied first, so any line that fails to parse is lost on OK. Lines with fewer than
// two fields are skipped. The key is trimmed, lower-cased, unquoted and made a valid file name,
// and a pair whose key or value is then empty is dropped.
void CDlgMapFilenamesToEmails::RebuildTable(const CStringW &text, CStringListMap &map) {
    ClearStringListMap(map);
    CArray<CStringW> lines;
    SplitStringW(text, u"\r\n", lines);
    CStringParser parser;
    for (const CStringW &line : lines) {
        if (tables::ParseTableLine(line, parser) < 2)
            continue;
        CStringW key(parser[0]);
        key.Trim();
        tables::LowerAsciiW(key);
        bool joined = false;
        CStringW value = tables::JoinValueFields(parser, true, joined);
        StripQuotesW(value);
        StripQuotesW(key);
        MakeValidFileNameW(key);
        if (key.IsEmpty() || value.IsEmpty())
            continue;
        // When JoinValueFields reports that it joined fields, the value is stored wrapped in
        // double quotes.
        if (joined)
            value = CStringW(u"\"") + value + u"\"";
        map.AddValue(key, value);
    }
}

// Without a map the editor stays empty, and OK leaves nothing to rebuild.
void CDlgMapFilenamesToEmails::OnInitDialog() {
    if (m_pMap)
        SetEditorText(BuildText(*m_pMap));
}

// No value is checked here: the map is rebuilt from whatever text the editor holds, and the dialog
// then closes.
void CDlgMapFilenamesToEmails::OnOK() {
    if (m_pMap)
        RebuildTable(EditorText(), *m_pMap);
    EndDialog(kIdOk);
}

} // namespace ui
