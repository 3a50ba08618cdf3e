// The file-name-to-password editor: sorted display, rebuild at OK, passwords masked until revealed,
// passwords with commas surviving a second opening, and a private table file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "plugin/ui/PasswordAssociationDialog.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/tests/WideText.h"
#include "testsupport/TempFiles.h"

namespace {

using ui::CDlgPasswordAssociation;
using vorlane::testsupport::readFile;
using vorlane::testsupport::TempDir;

// Copies the wide-string map into an ordered UTF-8 map, so comparisons do not depend on the map's
// iteration order.
std::map<std::string, std::string> contents(const CMapStringToStringW &map) {
    std::map<std::string, std::string> out;
    POSITION pos = map.GetStartPosition();
    while (pos) {
        CStringW k, v;
        map.GetNextAssoc(pos, k, v);
        out[utf8(k)] = utf8(v);
    }
    return out;
}

TEST(PasswordAssociationEditor, LinesBecomePasswords) {
    struct Case {
        const char *text;
        std::map<std::string, std::string> table;
    } cases[] = {
        {"Statement.PDF,  Quarnel 572 ", {{"statement.pdf", "Quarnel 572"}}},
        {"a.pdf, first\nA.pdf, second", {{"a.pdf", "second"}}},
        {"a.pdf, pw, extra", {{"a.pdf", "pw"}}},
        {"a.pdf, \"x,y\"", {{"a.pdf", "x,y"}}},
        {"a.pdf, \u201Cpw\u201D", {{"a.pdf", "\u201Cpw\u201D"}}}, // typographic quotes stay
        {"a.pdf,", {}},
        {"a.pdf, ", {}},
        {"a.pdf,,pw", {}},
        {"a?.pdf, pw", {{"a_.pdf", "pw"}}},
        {"\"a,b.pdf\", pw", {{"a,b.pdf", "pw"}}},
    };
    for (const Case &c : cases) {
        CMapStringToStringW map;
        // A stale entry set before every rebuild; no expected table keeps it, so RebuildTable
        // replaces the whole map. Names come out lower-case, passwords trimmed, a later line for
        // the same name wins, fields after the second are dropped, a quoted field may hold a
        // comma, an empty password drops the line and "?" in a name becomes "_".
        map.SetAt(u"old.pdf", u"gone");
        CDlgPasswordAssociation::RebuildTable(W(c.text), map);
        EXPECT_EQ(contents(map), c.table) << c.text;
    }
}

TEST(PasswordAssociationEditor, OpensSortedAndMaskedAndRevealsOnRequest) {
    ui::RecordingWindowSystem windows;
    CMapStringToStringW map;
    map.SetAt(u"zeta.pdf", u"z1");
    map.SetAt(u"alpha.pdf", u"a,1");
    map.SetAt(u"a,b.pdf", u"say \"hi\"");
    CDlgPasswordAssociation dialog;
    dialog.m_pMap = &map;
    // Eight bullets for every password, whatever its length; "z1" also shows as eight.
    const char bullets[] = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    windows.onModal(CDlgPasswordAssociation::kTemplateId, [&](ui::DialogModel &d) {
        // Lines are sorted by name and end in "\r"; a name with a comma is quoted.
        EXPECT_EQ(d.text(4133), std::string("\"a,b.pdf\", ") + bullets + "\ralpha.pdf, " + bullets + "\rzeta.pdf, " +
                                    bullets + "\r");
        EXPECT_TRUE(d.control(4133).style & hostwin::kReadOnly);
        EXPECT_TRUE(d.control(4151).visible);
        // Typing while masked is discarded and the masked text put back.
        d.typeText(4133, "typed while masked, x"); // not the table: put back
        EXPECT_EQ(d.text(4133).substr(0, 10), "\"a,b.pdf\",");
        // 4151 toggles between masked and shown; shown values with a comma or quote are quoted,
        // inner quotes doubled.
        d.click(4151);
        EXPECT_FALSE(d.control(4133).style & hostwin::kReadOnly);
        EXPECT_EQ(d.text(4133), "\"a,b.pdf\", \"say \"\"hi\"\"\"\ralpha.pdf, \"a,1\"\rzeta.pdf, z1\r");
        d.typeText(4133, d.text(4133) + "New.pdf, n1\r");
        // Masking again keeps the added line, now with bullets.
        d.click(4151); // masked again; the edits stay
        const std::string masked = d.text(4133), tail = std::string("\rNew.pdf, ") + bullets + "\r";
        ASSERT_GT(masked.size(), tail.size());
        EXPECT_EQ(masked.substr(masked.size() - tail.size()), tail);
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // Passwords with a comma or quotes come back as they were.
    EXPECT_EQ(contents(map), (std::map<std::string, std::string>{
                                 {"a,b.pdf", "say \"hi\""}, {"alpha.pdf", "a,1"}, {"zeta.pdf", "z1"}, {"new.pdf", "n1"}}));
    // BuildText sorts by the lower-cased names and ends lines with "\r\n".
    EXPECT_EQ(utf8(CDlgPasswordAssociation::BuildText(map)),
              "\"a,b.pdf\", \"say \"\"hi\"\"\"\r\nalpha.pdf, \"a,1\"\r\nnew.pdf, n1\r\nzeta.pdf, z1\r\n");
}

TEST(PasswordAssociationEditor, SavedTableFileIsPrivateAndLoadsBack) {
    TempDir dir;
    const std::string path = dir.file("Files to Passwords Mapping Table.txt");
    ui::RecordingWindowSystem windows;
    CMapStringToStringW map;
    map.SetAt(u"b.pdf", u"pw2");
    map.SetAt(u"a.pdf", u"pw1");
    CDlgPasswordAssociation dialog;
    dialog.m_pMap = &map;
    // The save chooser and the open chooser both answer with the same path.
    windows.saveChoices = {path};
    windows.fileChoices = {{path}};
    windows.onModal(CDlgPasswordAssociation::kTemplateId, [&](ui::DialogModel &d) {
        d.click(4060); // saves the passwords, not the masks
        EXPECT_EQ(windows.lastDefaultName, "Files to Passwords Mapping Table");
        d.click(4140); // loads the same lines after the old ones
        d.click(4151);
        // The loaded lines follow the old ones, and no "\r" follows the last line.
        EXPECT_EQ(d.text(4133), "a.pdf, pw1\rb.pdf, pw2\ra.pdf, pw1\rb.pdf, pw2");
        d.click(ui::kIdCancel);
    });
    // Cancel leaves the map as it was, the loaded lines unapplied.
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    // The saved file starts with the UTF-8 byte-order mark and ends each line with "\r".
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF"
                              "a.pdf, pw1\rb.pdf, pw2\r");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(contents(map), (std::map<std::string, std::string>{{"a.pdf", "pw1"}, {"b.pdf", "pw2"}}));
}

} // namespace
