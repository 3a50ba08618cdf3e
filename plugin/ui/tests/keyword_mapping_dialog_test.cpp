// The keyword table editor in both uses: texts set by the opener, sorted display, rebuild at OK
// with the address test, and passwords that reach the dictionary as the user wrote them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin/mailjob/AddressTexts.h"
#include "plugin/ui/HelpTopic.h"
#include "plugin/ui/MapKeywordsToEmailsDialog.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/TableFiles.h"
#include "plugin/ui/tests/WideText.h"

namespace {

using ui::CDlgMapKeywordsToEmails;

// Collects the entries into a std::map, so comparisons do not depend on the dictionary's own
// order.
std::map<std::string, std::string> contents(const CKeywordDictionary &d) {
    std::map<std::string, std::string> out;
    POSITION pos = d.m_entries.GetStartPosition();
    while (pos) {
        CStringW k, v;
        d.m_entries.GetNextAssoc(pos, k, v);
        out[utf8(k)] = utf8(v);
    }
    return out;
}

// Addresses are separated by semicolons, with spaces or tabs allowed after a semicolon. A comma, a
// trailing semicolon, a leading or trailing space and the empty text all fail.
TEST(AddressListTest, SemicolonListsOnly) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"anna@example.com", true},
        {"anna@example.com;bo@example.org", true},
        {"anna@example.com; \tbo@example.org;c@d.net", true},
        {"anna@example.com, bo@example.org", false},
        {"anna@example.com;", false},
        {" anna@example.com", false},
        {"anna@example.com ", false},
        {"INVOICE", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidEmailAddressList(c.text), c.valid) << c.text;
}

// With the address test on, a later line for the same keyword replaces the earlier one, keywords
// differ by case, and runs of spaces inside a keyword shrink to one. Text after | stays in the
// value. A line with no comma, an empty keyword or an empty value is skipped without failing the
// rebuild.
TEST(KeywordEditor, AddressLinesBecomeEntries) {
    struct Case {
        const char *text;
        std::map<std::string, std::string> entries;
    } cases[] = {
        {"INVOICE, a@x.com\rINVOICE, b@x.com", {{"INVOICE", "b@x.com"}}},
        {"Invoice, a@x.com\rINVOICE, b@x.com", {{"Invoice", "a@x.com"}, {"INVOICE", "b@x.com"}}},
        {"ACME   SYSTEMS, a@x.com\rACME SYSTEMS, b@x.com", {{"ACME SYSTEMS", "b@x.com"}}},
        {"K, a@x.com;b@x.com", {{"K", "a@x.com;b@x.com"}}},
        {"K, a@x.com|subject:Hello|cc:c@x.com", {{"K", "a@x.com|subject:Hello|cc:c@x.com"}}},
        {"\"ACME SYSTEMS, INC.\",a@x.com", {{"ACME SYSTEMS, INC.", "a@x.com"}}},
        {"K, \u201Ca@x.com\u201D", {{"K", "a@x.com"}}},
        {"K\r, a@x.com\rno comma here", {}},
        {"K, \r, a@x.com", {}},
    };
    for (const Case &c : cases) {
        CKeywordDictionary d;
        // No case keeps OLD, so each rebuild replaces the whole dictionary.
        d.AddEntry(u"OLD", u"old@x.com");
        CStringW invalid;
        // The second argument turns the address test on.
        EXPECT_TRUE(CDlgMapKeywordsToEmails::RebuildEntries(W(c.text), true, d, invalid)) << c.text;
        EXPECT_EQ(contents(d), c.entries) << c.text;
    }
}

// The first OK stops at the first invalid line, shows one alert naming its value and keeps the
// dialog open, with the dictionary untouched. The second OK stops at the bars. The third passes
// and replaces OLD.
TEST(KeywordEditor, AnInvalidAddressStopsOkAndLeavesTheDictionaryWhole) {
    ui::RecordingWindowSystem windows;
    CKeywordDictionary dictionary;
    dictionary.AddEntry(u"OLD", u"old@x.com");
    CDlgMapKeywordsToEmails dialog;
    dialog.SetupForAddresses(dictionary);
    windows.onModal(CDlgMapKeywordsToEmails::kTemplateId, [&](ui::DialogModel &d) {
        EXPECT_EQ(d.state().caption, "Map Keywords to Emails");
        // 4142 holds the address example text, with LF line breaks.
        EXPECT_EQ(d.text(4142), "INVOICE,billing@example.com\nORDERS,orders@example.com\n\"ACME SYSTEMS, INC.\","
                                "anna.berg@example.com;sales@example.com");
        EXPECT_FALSE(d.control(4151).visible); // addresses are not masked
        d.typeText(4133, "GOOD, g@x.com\nBAD, a@x.com, b@x.com\nBARS, |||");
        d.click(ui::kIdOk);
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(contents(dictionary), (std::map<std::string, std::string>{{"OLD", "old@x.com"}}));
        d.typeText(4133, "GOOD, g@x.com\rBARS, |||");
        d.click(ui::kIdOk);
        EXPECT_TRUE(d.IsRunning());
        // Accepted although its cc part holds a comma; the stored value is then quoted.
        d.typeText(4133, "GOOD, g@x.com\rJOINED, a@x.com|cc:b@x.com, c@x.com");
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(windows.callsStartingWith("alertNote"),
              (std::vector<std::string>{"alertNote: Invalid email address: a@x.com, b@x.com.\nPlease correct the "
                                        "error and try again.",
                                        "alertNote: Invalid email address: |||.\nPlease correct the error and try "
                                        "again."}));
    // A value joined from several fields keeps its commas inside double quotes.
    EXPECT_EQ(contents(dictionary), (std::map<std::string, std::string>{
                                        {"GOOD", "g@x.com"}, {"JOINED", "\"a@x.com|cc:b@x.com, c@x.com\""}}));
}

// A stopped OK stores nothing, so the Cancel that follows leaves OLD in place.
TEST(KeywordEditor, CancelAfterAStoppedOkKeepsTheDictionary) {
    ui::RecordingWindowSystem windows;
    CKeywordDictionary dictionary;
    dictionary.AddEntry(u"OLD", u"old@x.com");
    CDlgMapKeywordsToEmails dialog;
    dialog.SetupForAddresses(dictionary);
    windows.onModal(CDlgMapKeywordsToEmails::kTemplateId, [](ui::DialogModel &d) {
        d.typeText(4133, "NEW, n@x.com\rBAD, not an address");
        d.click(ui::kIdOk);
        d.click(ui::kIdCancel);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(contents(dictionary), (std::map<std::string, std::string>{{"OLD", "old@x.com"}}));
}

// In the address use, BuildText writes one line per entry with the value as stored and a keyword
// holding a comma in quotes. The lines are sorted so that upper-case keywords come before
// lower-case ones. The dialog shows the same lines with CR breaks.
TEST(KeywordEditor, OpensSortedWithQuotedKeywordsFirst) {
    CKeywordDictionary d;
    d.AddEntry(u"ORDERS", u"o@x.com");
    d.AddEntry(u"ACME, INC.", u"a@x.com");
    d.AddEntry(u"INVOICE", u"\"i@x.com|cc:j@x.com, k@x.com\"");
    d.AddEntry(u"invoice", u"lower@x.com");
    // false selects the address use.
    EXPECT_EQ(utf8(CDlgMapKeywordsToEmails::BuildText(d, false)),
              "\"ACME, INC.\", a@x.com\nINVOICE, \"i@x.com|cc:j@x.com, k@x.com\"\nORDERS, o@x.com\ninvoice, "
              "lower@x.com\n");

    ui::RecordingWindowSystem windows;
    CDlgMapKeywordsToEmails dialog;
    dialog.m_pDictionary = &d; // an opener that gives only the dictionary gets the address use
    windows.onModal(CDlgMapKeywordsToEmails::kTemplateId, [](ui::DialogModel &dlg) {
        EXPECT_EQ(dlg.state().caption, "Map Keywords to Emails");
        EXPECT_EQ(dlg.text(4133),
                  "\"ACME, INC.\", a@x.com\rINVOICE, \"i@x.com|cc:j@x.com, k@x.com\"\rORDERS, o@x.com\rinvoice, "
                  "lower@x.com\r");
        dlg.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // The value shown in quotes is read back as one field: its quotes go (the engine drops them
    // as well, so it sends to the same addresses).
    EXPECT_EQ(utf8(*d.m_entries.PLookup(u"INVOICE")), "i@x.com|cc:j@x.com, k@x.com");
    EXPECT_EQ(d.m_entries.GetCount(), 4);
}

// Keywords holding quotes and commas are written so that a rebuild gives them back unchanged.
TEST(KeywordEditor, KeywordsWithQuotesAndCommasSurviveReopening) {
    CKeywordDictionary d;
    d.AddEntry(u"SAY \"HI\"", u"a@x.com");
    d.AddEntry(u"\"ACME\", INC.", u"b@x.com");
    d.AddEntry(u"\"\"\"QUOTED\"\"\"", u"c@x.com"); // enclosing quotes that a rebuild strips
    CKeywordDictionary again;
    CStringW invalid;
    ASSERT_TRUE(CDlgMapKeywordsToEmails::RebuildEntries(tables::ToEditorLineBreaks(CDlgMapKeywordsToEmails::BuildText(d, false)),
                                                        true, again, invalid));
    EXPECT_EQ(contents(again), contents(d));
}

// In the password use no address test runs, and the text shows eight bullets per password until
// 4151 reveals it. A value split by commas is joined back without quotes. Inside quotes, doubled
// quotes become one. Of curly quotes, only one enclosing pair goes.
TEST(KeywordEditor, PasswordsAreUntestedMaskedAndKeptAsWritten) {
    ui::RecordingWindowSystem windows;
    std::vector<std::string> topics;
    ui::ScopedHelpOpener opener([&](const std::string &, const std::string &topic) { topics.push_back(topic); });
    CKeywordDictionary dictionary;
    dictionary.AddEntry(u"ID 1", u"a,b");
    CDlgMapKeywordsToEmails dialog;
    dialog.SetupForPasswords(dictionary);
    windows.onModal(CDlgMapKeywordsToEmails::kTemplateId, [&](ui::DialogModel &d) {
        EXPECT_EQ(d.state().caption, "Map Keywords to Passwords");
        EXPECT_EQ(d.text(4141), "Type comma-separated keywords and corresponding passwords on separate lines. For "
                                "example:");
        // Eight bullets stand for a three-character password.
        EXPECT_EQ(d.text(4133), "ID 1, \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\r");
        d.click(4135);
        d.click(4151);
        // Revealed, the password with a comma appears in quotes.
        EXPECT_EQ(d.text(4133), "ID 1, \"a,b\"\r");
        d.typeText(4133, d.text(4133) + "BARS, |||\rCOMMAS, x, y\rQUOTED, \"say \"\"hi\"\"\"\rCURLY, \"\u201C\u201Cx\u201D\u201D\"\r");
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // The bars pass, since this use runs no address test.
    EXPECT_TRUE(windows.callsStartingWith("alertNote").empty());
    EXPECT_EQ(topics, std::vector<std::string>{"KeywordsToPasswordsMapping.htm"});
    EXPECT_EQ(contents(dictionary), (std::map<std::string, std::string>{
                                        {"ID 1", "a,b"},
                                        {"BARS", "|||"},
                                        {"COMMAS", "x, y"},
                                        {"QUOTED", "say \"hi\""},
                                        {"CURLY", "\u201Cx\u201D"}})); // one pair stripped, the other kept
    // Opening again shows the same passwords; OK keeps them, quotes and all.
    CStringW invalid;
    CKeywordDictionary again;
    // Built in the password use and rebuilt without the address test, the passwords come back as
    // stored.
    ASSERT_TRUE(CDlgMapKeywordsToEmails::RebuildEntries(
        tables::ToEditorLineBreaks(CDlgMapKeywordsToEmails::BuildText(dictionary, true)), false, again, invalid));
    EXPECT_EQ(contents(again), contents(dictionary));
}

// The dictionary trims what it keeps: a value that is blank once its quotes go is no entry, so
// that reopening the table and pressing OK keeps the same entries.
TEST(KeywordEditor, ValuesOfBlanksInQuotesAreNoEntries) {
    // passwords picks the use: the rebuild's address-test argument is its opposite, and BuildText
    // takes it directly.
    for (bool passwords : {true, false}) {
        CKeywordDictionary dictionary, again;
        CStringW invalid;
        // Each quoted field unquotes to a tab or two spaces inside a pair of quotes. Once those
        // quotes go the value is blank, so only KEPT is stored. In the address use the rebuild
        // still succeeds.
        ASSERT_TRUE(CDlgMapKeywordsToEmails::RebuildEntries(
            u"TAB, \"\"\"\t\"\"\"\rBLANKS, \"\"\"  \"\"\"\rKEPT, a@x.com\r", !passwords, dictionary, invalid));
        EXPECT_EQ(contents(dictionary), (std::map<std::string, std::string>{{"KEPT", "a@x.com"}})) << passwords;
        ASSERT_TRUE(CDlgMapKeywordsToEmails::RebuildEntries(
            tables::ToEditorLineBreaks(CDlgMapKeywordsToEmails::BuildText(dictionary, passwords)), !passwords, again,
            invalid));
        // The rebuilt text gives the same entries in both uses.
        EXPECT_EQ(contents(again), contents(dictionary)) << passwords;
    }
}

} // namespace
