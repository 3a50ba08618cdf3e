// Address texts with keyword lines, the file-name table, blocked addresses and quotes.
#include <gtest/gtest.h>

#include "plugin/mailjob/AddressTexts.h"

namespace {

struct Expected {
    // Every field defaults to an empty string, so a case names only the fields it expects to be
    // filled.
    const char *to = "", *cc = "", *bcc = "", *sender = "", *replyTo = "";
    const char16_t *subject = u"", *attachmentName = u"", *body = u"";
};

void expectRecord(const CEmailDescription &e, const Expected &x, const std::string &label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(JoinRecipients(e.To), CStringA(x.to));
    EXPECT_EQ(JoinRecipients(e.CC), CStringA(x.cc));
    EXPECT_EQ(JoinRecipients(e.BCC), CStringA(x.bcc));
    EXPECT_EQ(e.Sender, CStringA(x.sender));
    EXPECT_EQ(e.ReplyTo, CStringA(x.replyTo));
    EXPECT_EQ(e.Subject, CStringW(x.subject));
    EXPECT_EQ(e.File.Title, CStringW(x.attachmentName));
    EXPECT_EQ(e.Body, CStringW(x.body));
}

} // namespace

TEST(AddressTexts, TextsInRecordsOut) {
    struct Case {
        const char16_t *text;
        Expected out;
    } cases[] = {
        {u"a@x.example, b@x.example; Carol <c@x.example>", {.to = "a@x.example;b@x.example;c@x.example"}},
        {u"a@x.example|subject:  Your invoice |cc:c@x.example",
         {.to = "a@x.example", .cc = "c@x.example", .subject = u"Your invoice"}},
        // The value keeps its leading blank for address fields.
        {u"a@x.example|to: b@x.example|BCC:d@x.example", {.to = " b@x.example;a@x.example", .bcc = "d@x.example"}},
        {u"|subject:first part|cc:c@x.example", {.cc = "c@x.example"}}, // the first part is the address part
        {u"a@x.example|:no key|no colon|password:secret|unknown:x", {.to = "a@x.example"}},
        {u"\"a@x.example|from:f@x.example|replyto:r@x.example\"",
         {.to = "a@x.example", .sender = "f@x.example", .replyTo = "r@x.example"}},
        {u"a@x.example|filename: inv:1?.pdf |greeting:Dear Ann,", {.to = "a@x.example", .attachmentName = u"inv_1_.pdf",
                                                                  .body = u"Dear Ann,\r\nText"}},
        {u"'q@x.example' blocked@x.example b@spam.example B@SPAM.EXAMPLE", {.to = "q@x.example"}},
        {u"|||", {}},
        {u"", {}},
    };
    CMailDocumentCommand config;
    // Filename and greeting extraction are switched on for the "filename:" and "greeting:" cases.
    // The "subject:" cases rely on a new configuration's own setting.
    config.ExtractFilename = 1;
    config.ExtractGreeting = 1;
    config.BlockedEmails.SetAt("blocked@x.example", "");
    config.BlockedEmails.SetAt("@Spam.Example", "");
    for (const Case &c : cases) {
        CEmailDescription e;
        // The body is preset so that the greeting case can show the greeting put in front of it:
        // "Dear Ann," plus "\r\nText" gives "Dear Ann,\r\nText".
        e.Body = u"\r\nText";
        // Every case, including the empty text and "|||", must return true.
        ASSERT_TRUE(AddAddressesFromText(config, c.text, e));
        Expected x = c.out;
        // An empty expected body means the body stays as preset.
        if (!*x.body)
            x.body = u"\r\nText";
        // The input text is the trace label, so a failure names the case.
        expectRecord(e, x, std::string(CStringA(CStringW(c.text))));
    }
}

TEST(AddressTexts, KeywordFieldsFollowTheConfiguration) {
    CMailDocumentCommand config;
    config.ExtractSubject = 0;
    CEmailDescription e;
    e.Body = u"Body";
    // Filename and greeting are left as a new configuration has them, and the expected record
    // shows neither is applied.
    AddAddressesFromText(config, u"a@x.example|subject:S|filename:f.pdf|greeting:Hi ", e);
    expectRecord(e, {.to = "a@x.example", .body = u"Body"}, "fields off");
    config.ExtractSubject = 1;
    // A subject already set is kept when a later text carries one.
    e.Subject = u"found before";
    AddAddressesFromText(config, u"a@x.example|subject:S", e);
    EXPECT_EQ(e.Subject, CStringW(u"found before")); // the first subject wins

    CStringW value;
    // "Mail" is no keyword, while "EMAIL" maps to kFieldMailTo whatever its case. The value is
    // everything after the first colon, so "x:y" keeps its second colon.
    EXPECT_EQ(ParseKeywordLine(config, u"Mail:x", value), kFieldNone);
    EXPECT_EQ(ParseKeywordLine(config, u"EMAIL:x:y", value), kFieldMailTo);
    EXPECT_EQ(value, CStringW(u"x:y"));
    // Both an empty line and a bare colon give no field.
    EXPECT_EQ(ParseKeywordLine(config, u"", value), kFieldNone);
    EXPECT_EQ(ParseKeywordLine(config, u":", value), kFieldNone);
}

TEST(AddressTexts, BlockedAddressesAndDomains) {
    CMailDocumentCommand config;
    config.BlockedEmails.SetAt("no@x.example", "");
    config.BlockedEmails.SetAt("@bad.example", "");
    struct {
        const char *address;
        bool blocked;
    } cases[] = {{"no@x.example", true},  {"NO@X.example", true},  {"yes@x.example", false},
                 {"a@bad.example", true}, {"a@BAD.Example", true}, {"a@sub.bad.example", false},
                 {"", true},              {"bad.example", false},  {"@bad.example", true}};
    // Rules shown by the cases: whole addresses and domain entries match without regard to case.
    // "@bad.example" matches only that exact domain, not "sub.bad.example". An empty address
    // counts as blocked, and text without "@" is not caught by the domain entry.
    for (const auto &c : cases)
        EXPECT_EQ(IsBlockedAddress(config, c.address), c.blocked) << c.address;
}

TEST(AddressTexts, QuotesComeOffInPairsOfAnyKind) {
    struct {
        const char16_t *in, *out;
    } cases[] = {{u"\"a@x.example\"", u"a@x.example"}, {u" 'a@x.example` ", u"a@x.example"},
                 {u"\"a@x.example'", u"a@x.example"},  {u"\u00B4a@x.example\u00B4", u"a@x.example"},
                 {u"\"\"", u"\"\""},                   {u"\"a", u"\"a"},
                 {u"a@x.example\"", u"a@x.example\""}};
    // The wide and narrow strippers are checked on the same cases. A quote of any kind (", ', `,
    // ´) at each end comes off and surrounding blanks are trimmed. "\"\"" with nothing inside
    // stays as it is, and so does a quote at one end only.
    for (const auto &c : cases) {
        CStringW w = c.in;
        StripAddressQuotes(w);
        EXPECT_EQ(w, CStringW(c.out));
        CStringA a = CStringA(CStringW(c.in));
        StripAddressQuotesA(a);
        EXPECT_EQ(a, CStringA(CStringW(c.out)));
    }
}

TEST(AddressTexts, FileNameTableEntries) {
    CMailDocumentCommand config;
    // Three entries under one name: the first is trimmed and its "subject:" keyword is applied,
    // the blank-only one adds nothing, and the third adds a recipient.
    config.FilenameToEmailMapping.AddValue(u"invoice 7.pdf", u"  a@x.example|subject:Seven ");
    config.FilenameToEmailMapping.AddValue(u"invoice 7.pdf", u" \t ");
    config.FilenameToEmailMapping.AddValue(u"invoice 7.pdf", u"b@x.example");
    config.FilenameToEmailMapping.AddValue(u"Upper.pdf", u"u@x.example");
    CEmailDescription e;
    // Only the file name counts, lower-cased before the lookup, so "Invoice 7.PDF" finds the
    // "invoice 7.pdf" entries.
    ApplyFilenameMapping(config, u"\\in\\Invoice 7.PDF", e);
    expectRecord(e, {.to = "a@x.example;b@x.example", .subject = u"Seven"}, "table");
    CEmailDescription none;
    ApplyFilenameMapping(config, u"\\in\\Upper.pdf", none); // looked up lower-cased only
    EXPECT_EQ(none.To.GetCount(), 0);
}
