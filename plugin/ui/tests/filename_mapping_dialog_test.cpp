// The file-name-to-address editor: the table shown as text, rebuilt at OK, and what the three
// text editors share (Load, Paste, Save, Read more), driven through recording window services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/ui/HelpTopic.h"
#include "plugin/ui/MapFilenamesToEmailsDialog.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/tests/WideText.h"
#include "testsupport/TempFiles.h"

namespace {

using ui::CDlgMapFilenamesToEmails;
using vorlane::testsupport::readFile;
using vorlane::testsupport::TempDir;
using vorlane::testsupport::writeFile;

// key -> values, in the table's order.
std::vector<std::pair<std::string, std::vector<std::string>>> contents(const CStringListMap &map) {
    // Walks the map from its start position and returns each key with its value list, both as
    // UTF-8, in the order the walk gives.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    POSITION pos = map.GetStartPosition();
    while (pos) {
        CStringW key;
        CArray<CStringW> list;
        map.GetNextList(pos, key, list);
        std::vector<std::string> values;
        for (const CStringW &v : list)
            values.push_back(utf8(v));
        out.emplace_back(utf8(key), values);
    }
    return out;
}

// Each line is read as key, comma, value. The key is lower-cased, and ? and * become _. A value
// split by further commas is joined back with its commas and put in double quotes. Curly quotes
// are removed like straight ones. A missing or blank value, or a tab in place of the comma, gives
// no entry. Column titles are read as an ordinary line.
TEST(FilenameMappingEditor, LinesBecomeEntries) {
    struct Case {
        const char *line;
        std::vector<std::pair<std::string, std::vector<std::string>>> table;
    } cases[] = {
        {"Report.PDF, Anna@Example.com", {{"report.pdf", {"Anna@Example.com"}}}},
        {"a.pdf, x@y.com;z@y.com", {{"a.pdf", {"x@y.com;z@y.com"}}}},
        {"a.pdf, x@y.com, z@y.com", {{"a.pdf", {"\"x@y.com, z@y.com\""}}}},
        {"a.pdf,,x@y.com", {{"a.pdf", {"\",x@y.com\""}}}},
        {"\"a,b.pdf\", x@y.com", {{"a,b.pdf", {"x@y.com"}}}},
        {"\u201Cq.pdf\u201D, \u201Cx@y.com\u201D", {{"q.pdf", {"x@y.com"}}}},
        {"wh?t*.pdf, x@y.com", {{"wh_t_.pdf", {"x@y.com"}}}},
        {"File Name, Email Address", {{"file name", {"Email Address"}}}}, // column titles are an entry
        {"a.pdf,", {}},
        {"a.pdf, ", {}},
        {"a.pdf\tx@y.com", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        CStringListMap map;
        // No case keeps this entry, so a rebuild starts from an empty table.
        map.AddValue(u"old.pdf", u"gone@example.com");
        CDlgMapFilenamesToEmails::RebuildTable(W(c.line), map);
        EXPECT_EQ(contents(map), c.table) << c.line;
    }
    CStringListMap map;
    // 300 n's plus ".pdf" make a 304-character key; it is cut to its first 240 characters, which
    // loses the extension.
    CDlgMapFilenamesToEmails::RebuildTable(CStringW(u'n', 300) + u".pdf, x@y.com", map);
    ASSERT_EQ(map.GetCount(), 1);
    EXPECT_EQ(contents(map)[0].first, std::string(240, 'n'));
}

// The editor shows keys trimmed and lower-cased, a key with a comma in quotes, a value without its
// enclosing quotes, and one line per value. The blank key and the key with no values are not
// shown. At OK the typed lines, split by LF or CR LF, are added: b.pdf gets a second value, and
// its first value comes back quoted because it holds a comma. BuildText itself ends lines with CR
// LF and keeps each key's lines together.
TEST(FilenameMappingEditor, OpensWithTheTableAndRebuildsItAtOk) {
    ui::RecordingWindowSystem windows;
    CStringListMap map;
    map.AddValue(u"  B.pdf ", u" \"x@y.com, z@y.com\" ");
    map.AddValue(u"a,c.pdf", u"one@x.com");
    map.AddValue(u"a,c.pdf", u"two@x.com");
    map.AddValue(u"   ", u"skipped@x.com");
    map.AddValue(u"empty.pdf", u"v");
    map.FindList(u"empty.pdf")->RemoveAll();
    CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    windows.onModal(CDlgMapFilenamesToEmails::kTemplateId, [](ui::DialogModel &d) {
        // CR LF lines, kept by the editor as CR alone; a key with a comma quoted on each line.
        EXPECT_EQ(d.text(4133), "b.pdf, x@y.com, z@y.com\r\"a,c.pdf\", one@x.com\r\"a,c.pdf\", two@x.com\r");
        // kCrLineBreaks in the control style marks the editor as keeping CR line breaks.
        EXPECT_EQ(d.control(4133).style & hostwin::kCrLineBreaks, hostwin::kCrLineBreaks);
        d.typeText(4133, d.text(4133) + "New.pdf, n@x.com\nb.pdf, again@x.com\r\n");
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    using Table = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(contents(map), (Table{{"b.pdf", {"\"x@y.com, z@y.com\"", "again@x.com"}},
                                    {"a,c.pdf", {"one@x.com", "two@x.com"}},
                                    {"new.pdf", {"n@x.com"}}}));

    // Opening again shows what OK stored; an empty table opens empty and OK keeps it empty.
    EXPECT_EQ(utf8(CDlgMapFilenamesToEmails::BuildText(map)),
              "b.pdf, x@y.com, z@y.com\r\nb.pdf, again@x.com\r\n\"a,c.pdf\", one@x.com\r\n\"a,c.pdf\", "
              "two@x.com\r\nnew.pdf, n@x.com\r\n");
    // An empty table opens as empty text, and OK leaves it empty.
    CStringListMap empty;
    CDlgMapFilenamesToEmails second;
    second.m_pMap = &empty;
    windows.onModal(CDlgMapFilenamesToEmails::kTemplateId, [](ui::DialogModel &d) {
        EXPECT_EQ(d.text(4133), "");
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(second.DoModal(), ui::kIdOk);
    EXPECT_TRUE(empty.IsEmpty());
}

// Cancel drops the typed line and leaves the table as it was.
TEST(FilenameMappingEditor, CancelLeavesTheTable) {
    ui::RecordingWindowSystem windows;
    CStringListMap map;
    map.AddValue(u"a.pdf", u"x@y.com");
    CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    windows.onModal(CDlgMapFilenamesToEmails::kTemplateId, [](ui::DialogModel &d) {
        d.typeText(4133, "b.pdf, z@y.com");
        d.click(ui::kIdCancel);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(contents(map), (std::vector<std::pair<std::string, std::vector<std::string>>>{{"a.pdf", {"x@y.com"}}}));
}

// Paste adds the clipboard's lines after the text and removes every blank line, including lines of
// spaces. The leading spaces before b.pdf also go, while the tab before c.pdf stays. A second
// paste with an empty clipboard still collapses the two typed line breaks. At OK the tab-separated
// line gives no entry.
TEST(TableTextEditors, PasteAppendsTheClipboardsTextAndCollapsesBlankLines) {
    ui::RecordingWindowSystem windows;
    CStringListMap map;
    CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    windows.onModal(CDlgMapFilenamesToEmails::kTemplateId, [&](ui::DialogModel &d) {
        d.typeText(4133, "a.pdf, x@y.com\r\r  \r");
        windows.clipboard = "\n  b.pdf, z@y.com\r\n\r\n\tc.pdf\tw@y.com\n\n";
        d.click(4138);
        EXPECT_EQ(d.text(4133), "a.pdf, x@y.com\rb.pdf, z@y.com\r\tc.pdf\tw@y.com");
        windows.clipboard.clear();
        d.typeText(4133, d.text(4133) + "\r\r");
        d.click(4138); // nothing to paste: only the collapsing
        EXPECT_EQ(d.text(4133), "a.pdf, x@y.com\rb.pdf, z@y.com\r\tc.pdf\tw@y.com");
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(contents(map), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                                 {"a.pdf", {"x@y.com"}}, {"b.pdf", {"z@y.com"}}})); // the tab line is dropped
}

// Load appends the file's non-blank lines, trimmed and without the UTF-8 byte-order mark. A file
// that cannot be opened or read shows one alert and leaves the text as it was. A cancelled choice
// does nothing. Save writes the text with the byte-order mark, and a folder that does not exist
// shows a message box. Cancelling the dialog afterwards leaves the table with its single entry.
TEST(TableTextEditors, LoadAppendsAFilesLinesAndSaveWritesTheText) {
    TempDir dir;
    const std::string input = dir.file("in.csv");
    writeFile(input, "\xEF\xBB\xBF  c.pdf, c@y.com \r\n\r\nd.pdf, d@y.com");
    ui::RecordingWindowSystem windows;
    CStringListMap map;
    map.AddValue(u"a.pdf", u"a@y.com");
    CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    // /proc/self/mem opens, but reading its first page fails.
    windows.fileChoices = {{input}, {dir.file("missing.csv")}, {"/proc/self/mem"}, {}};
    windows.saveChoices = {dir.file("out.txt"), dir.file("no/such/out.txt")};
    windows.onModal(CDlgMapFilenamesToEmails::kTemplateId, [&](ui::DialogModel &d) {
        d.click(4139);
        EXPECT_EQ(d.text(4133), "a.pdf, a@y.com\rc.pdf, c@y.com\rd.pdf, d@y.com");
        EXPECT_EQ(windows.lastFilter, "Comma-delimited ASCII Text File (*.csv)|*.csv|Tab-delimited ASCII Text File "
                                      "(*.txt)|*.txt|All Files (*.*)|*.*||");
        d.click(4139); // cannot be opened
        d.click(4139); // opens, but cannot be read
        d.click(4139); // cancelled
        EXPECT_EQ(d.text(4133), "a.pdf, a@y.com\rc.pdf, c@y.com\rd.pdf, d@y.com");
        d.click(4060);
        EXPECT_EQ(windows.lastDefaultName, "Files to Email Mapping Table");
        d.click(4060); // the folder is missing
        d.click(ui::kIdCancel);
    });
    dialog.DoModal();
    // Each read attempt is wrapped in the wait cursor, with the alert after it; a cancelled choice
    // records only its chooseFiles call.
    EXPECT_EQ(windows.calls,
              (std::vector<std::string>{"runModal: 4034", "chooseFiles: Open", "waitCursor: on", "waitCursor: off",
                                        "chooseFiles: Open", "waitCursor: on", "waitCursor: off",
                                        "alertNote: Cannot open input file.", "chooseFiles: Open", "waitCursor: on",
                                        "waitCursor: off", "alertNote: Cannot open input file.", "chooseFiles: Open",
                                        "chooseSaveFile: Save As", "chooseSaveFile: Save As",
                                        "messageBox: Can't create output file. Please specify a different file name "
                                        "or folder."}));
    // The saved file keeps the editor's CR line breaks.
    EXPECT_EQ(readFile(dir.file("out.txt")), "\xEF\xBB\xBF"
                                             "a.pdf, a@y.com\rc.pdf, c@y.com\rd.pdf, d@y.com");
    EXPECT_EQ(map.GetCount(), 1); // cancelled: the table is as it was
}

// Read more passes the editor's help topic to the installed opener.
TEST(TableTextEditors, ReadMoreOpensTheEditorsHelpTopic) {
    ui::RecordingWindowSystem windows;
    std::vector<std::string> topics;
    ui::ScopedHelpOpener opener([&](const std::string &, const std::string &topic) { topics.push_back(topic); });
    CStringListMap map;
    CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    windows.onModal(CDlgMapFilenamesToEmails::kTemplateId, [](ui::DialogModel &d) { d.click(4135); });
    dialog.DoModal();
    EXPECT_EQ(topics, std::vector<std::string>{"MappingFilenames.htm"});
}

} // namespace
