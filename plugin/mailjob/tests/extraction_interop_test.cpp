// Extraction on PDFs that reportlab writes: document text, properties and file name in, the
// e-mail record out, one row per source.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/document/TextSearchRule.h"
#include "plugin/mailjob/FieldExtraction.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Every document of a JSON list: its pages of text lines and its information entries.
const char kScript[] = R"(
import sys, json
from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfdoc
from reportlab.pdfbase.pdfdoc import PDFString, PDFDictionary
for doc in json.load(open(sys.argv[1])):
    def info(self, document, extra=doc['info']):
        entries = {'Producer': PDFString(self.producer)}
        for k, v in extra.items():
            entries[k] = PDFString(v)
        return PDFDictionary(entries).format(document)
    pdfdoc.PDFInfo.format = info
    c = canvas.Canvas(doc['path'], pagesize=(612, 792))
    for page in doc['pages']:
        c.setFont('Helvetica', 11)
        y = 740
        for line in page:
            c.drawString(72, y, line)
            y -= 16
        c.showPage()
    c.save()
)";

// Quotes a string for JSON by escaping only double quotes and backslashes; for example ab"c
// becomes "ab\"c". Other characters are copied unchanged.
std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// One PDF to generate: its file name, its pages as lists of lines (drawn downward from y 740 in
// steps of 16 points), and extra entries for the document information dictionary beside Producer.
struct Doc {
    std::string file;                       // file name in the test's folder
    std::vector<std::vector<std::string>> pages;
    // Defaults to empty, so brace-initialised documents may leave it out.
    std::vector<std::pair<std::string, std::string>> info = {};
};

// Builds one JSON array from all the documents and has a single Python run write every PDF. For
// example, a document a.pdf with one page holding "x" becomes
// [{"path":"<folder>/a.pdf","pages":[["x"]],"info":{}}]. Returns true only if python3 exits with
// 0.
bool makePdfs(const std::vector<Doc> &docs, const std::string &folder) {
    std::string json = "[";
    for (const Doc &d : docs) {
        // After the opening "[" the text has length 1, so a greater length means an earlier object
        // exists and a comma is needed.
        json += (json.size() > 1 ? ",{" : "{") + std::string("\"path\":") + jsonString(folder + "/" + d.file) + ",\"pages\":[";
        for (size_t p = 0; p < d.pages.size(); ++p) {
            json += p ? ",[" : "[";
            for (size_t l = 0; l < d.pages[p].size(); ++l)
                json += (l ? "," : "") + jsonString(d.pages[p][l]);
            json += "]";
        }
        json += "],\"info\":{";
        for (size_t i = 0; i < d.info.size(); ++i)
            json += (i ? "," : "") + jsonString(d.info[i].first) + ":" + jsonString(d.info[i].second);
        json += "}}";
    }
    json += "]";
    TempFile spec("docs.json"), script("make.py");
    writeFile(spec.path(), json);
    writeFile(script.path(), kScript);
    // Single quotes keep each path one shell argument even when it contains spaces.
    return runCommand("/usr/bin/python3 '" + script.path() + "' '" + spec.path() + "'").exit == 0;
}

// The expected fields of a record. The defaults are what a default configuration yields (the
// template subject and body, with empty addresses, title, sender, reply-to and password), so each
// case lists only the fields it changes.
struct Record {
    const char *to = "", *cc = "", *bcc = "";
    const char16_t *subject = u"Enter Email Subject", *body = u"Enter Message Text", *attachmentName = u"";
    const char *sender = "", *replyTo = "", *password = "";
};

// source names the case in SCOPED_TRACE; an empty configure leaves the configuration at its
// defaults.
struct Case {
    const char *source;
    Doc doc;
    std::function<void(CMailDocumentCommand &)> configure;
    Record out;
};

// Turns on password protection and chooses where the password comes from. In these cases, method 1
// is the text pattern, 2 the Password property, 4 the password dictionary and 0 the file-password
// table.
void protect(CMailDocumentCommand &c, int method) {
    c.Security.PasswordProtect = true;
    c.SecurityMethod = method;
}

} // namespace

using Extraction = MailjobFixture;

TEST_F(Extraction, DocumentsInRecordsOut) {
    // Each case pairs a generated document, an optional configuration change and the expected
    // record. By default only the first page is read, a CC address is removed from mail-to, and
    // sender and reply-to lines are ignored. The subject takes the first hit, while the password
    // takes the last. A slash in an extracted file name becomes an underscore ("Invoice 7/8.pdf"
    // to "Invoice 7_8.pdf").
    const std::vector<Case> cases = {
        {"mail-to pattern", {"to.pdf", {{"To: a@x.example, b@x.example", "Thank you"}}}, {}, {.to = "a@x.example;b@x.example"}},
        {"CC pattern, not in mail-to",
         {"cc.pdf", {{"To: a@x.example, c@x.example", "cc: c@x.example"}}},
         {},
         {.to = "a@x.example", .cc = "c@x.example"}},
        {"CC kept in mail-to when allowed",
         {"cc2.pdf", {{"To: a@x.example, c@x.example", "cc: c@x.example"}}},
         [](CMailDocumentCommand &c) { c.DoNotAllowCCInMailTo = 0; },
         {.to = "a@x.example;c@x.example", .cc = "c@x.example"}},
        {"BCC pattern", {"bcc.pdf", {{"Attn: a@x.example", "BCC: d@x.example"}}}, {}, {.to = "a@x.example", .bcc = "d@x.example"}},
        {"subject pattern: the first wins",
         {"subject.pdf", {{"To: a@x.example", "Subject: Invoice 4711", "Subject: Second"}}},
         {},
         {.to = "a@x.example", .subject = u"Invoice 4711"}},
        {"greeting pattern: later ones in front",
         {"greeting.pdf", {{"Greeting: Dear Ann,", "Greeting: Hello"}}},
         [](CMailDocumentCommand &c) {
             // Each greeting hit is put in front of the message template, and a later hit goes in
             // front of an earlier one: "Hello" + "Dear Ann," + template.
             c.ExtractGreeting = 1;
             c.EmailMessageW = u"\r\nPlease find the invoice attached.";
         },
         {.body = u"HelloDear Ann,\r\nPlease find the invoice attached."}},
        {"file-name pattern", {"name.pdf", {{"Filename: Invoice 7/8.pdf"}}}, [](CMailDocumentCommand &c) { c.ExtractFilename = 1; },
         {.attachmentName = u"Invoice 7_8.pdf"}},
        {"sender and reply-to patterns, when asked",
         {"from.pdf", {{"From: boss@x.example", "Reply: desk@x.example"}}},
         [](CMailDocumentCommand &c) { c.ExtractFrom = c.ExtractReplyTo = 1; },
         {.sender = "boss@x.example", .replyTo = "desk@x.example"}},
        {"sender and reply-to ignored by a new configuration",
         {"from2.pdf", {{"From: boss@x.example", "Reply: desk@x.example"}}},
         {},
         {}},
        {"password pattern: the last wins",
         {"pw.pdf", {{"Password: first1", "Password: s3cret"}}},
         [](CMailDocumentCommand &c) { protect(c, 1); },
         {.password = "s3cret"}},
        {"password pattern needs security",
         {"pw2.pdf", {{"Password: s3cret"}}},
         [](CMailDocumentCommand &c) { c.SecurityMethod = 1; },
         {}},
        {"address dictionary with keyword lines",
         {"dict.pdf", {{"Customer: ACME Corp, Main Street"}}},
         [](CMailDocumentCommand &c) {
             c.UseDictionary = 1;
             // The quoted value is split at "|". The first part is the address, and the "subject:"
             // and "cc:" parts fill those fields; the surrounding quotes are dropped.
             c.Dictionary.AddEntry(u"ACME Corp", u"\"billing@acme.example|subject: ACME invoice|cc:boss@acme.example\"");
         },
         {.to = "billing@acme.example", .cc = "boss@acme.example", .subject = u"ACME invoice"}},
        {"password dictionary",
         {"dict2.pdf", {{"Customer: ACME Corp"}}},
         [](CMailDocumentCommand &c) {
             protect(c, 4);
             // The spaces around the dictionary password are trimmed away.
             c.DictionaryPwd.AddEntry(u"ACME Corp", u" pw-acme ");
         },
         {.password = "pw-acme"}},
        {"document properties",
         {"props.pdf",
          {{"To: text@x.example", "Subject: from the text"}},
          {{"MailTo", "'prop@x.example'"}, {"CC", "pc@x.example"}, {"BCC", "pb@x.example"}, {"Subject", " From the property "}}},
         [](CMailDocumentCommand &c) { c.UseMailToProperty = c.UseSubjectProperty = 1; },
         {.to = "prop@x.example;text@x.example", .cc = "pc@x.example", .bcc = "pb@x.example", .subject = u"From the property"}},
        {"only-to property",
         {"only.pdf", {{"To: text@x.example", "cc: c@x.example"}}, {{"DISPATCHERY_EMAIL_ONLY_TO", "only@x.example"}}},
         [](CMailDocumentCommand &c) { c.UseMailToProperty = 1; },
         {.to = "only@x.example"}},
        {"only-to property unread without a reason to open",
         {"only2.pdf", {{"To: text@x.example"}}, {{"DISPATCHERY_EMAIL_ONLY_TO", "only@x.example"}}},
         {},
         {.to = "text@x.example"}},
        {"password property",
         {"pwprop.pdf", {{"Nothing here"}}, {{"Password", "  prop-pw "}}},
         [](CMailDocumentCommand &c) { protect(c, 2); },
         {.password = "prop-pw"}},
        {"file-name table",
         {"Invoice-7.pdf", {{"Nothing here"}}},
         [](CMailDocumentCommand &c) {
             c.UseFilenameMapping = 1;
             // The key is the lower-case form of the document's name Invoice-7.pdf, and the mapped
             // text fills both To and CC.
             c.FilenameToEmailMapping.AddValue(u"invoice-7.pdf", u"t@x.example|cc:tc@x.example");
         },
         {.to = "t@x.example", .cc = "tc@x.example"}},
        {"fixed recipients",
         {"fixed.pdf", {{"Nothing here"}}},
         [](CMailDocumentCommand &c) {
             // The fixed To text stays one key, so it joins back unchanged, space included.
             c.EmailTo = "f1@x.example; f2@x.example";
             c.EmailCC = "fc@x.example";
         },
         {.to = "f1@x.example; f2@x.example", .cc = "fc@x.example"}},
        {"blocked addresses and domains",
         {"blocked.pdf", {{"To: a@x.example, b@Spam.example, no@x.example", "From: x@spam.example"}}},
         [](CMailDocumentCommand &c) {
             c.BlockedEmails.SetAt("@spam.EXAMPLE", "");
             c.BlockedEmails.SetAt("no@x.example", "");
             c.ExtractFrom = 1;
         },
         {.to = "a@x.example"}},
        {"placeholders and the file name: the later page wins",
         {"Quarter.pdf", {{"Invoice No. 100"}, {"Invoice No. 200"}}},
         [](CMailDocumentCommand &c) {
             // -1 reads to the last page, and the hit on the later page replaces the earlier one,
             // so the subject gets "No. 200".
             c.LastPage = -1;
             // The text between a pair of ## is a regular expression replaced by its match in the
             // document, and {filename} becomes the file's name. In the body, "EUR \d+" finds
             // nothing, so it is replaced by nothing.
             c.EmailSubjectW = u"##No\\. \\d+## for {filename}";
             c.EmailMessageW = u"Total: ##EUR \\d+##\r\nBye";
         },
         {.subject = u"No. 200 for Quarter.pdf", .body = u"Total: \r\nBye"}},
        {"file-password table",
         {"Locked.pdf", {{"Nothing here"}}},
         [](CMailDocumentCommand &c) {
             protect(c, 0);
             // The table is keyed by the lower-case file name of Locked.pdf, and the password's
             // spaces are trimmed.
             c.FilePasswords.SetAt(u"locked.pdf", u" fp ");
         },
         {.password = "fp"}},
        {"file-password table keys are lower-case names",
         {"Upper.pdf", {{"Nothing here"}}},
         [](CMailDocumentCommand &c) {
             protect(c, 0);
             // A key that keeps its capital letters never matches, so the password stays empty.
             c.FilePasswords.SetAt(u"Upper.pdf", u"never");
         },
         {}},
        {"a placeholder that is no expression is replaced by nothing",
         {"bad.pdf", {{"Total (12"}}},
         [](CMailDocumentCommand &c) { c.EmailMessageW = u"Total: ##(\\d+##."; },
         {.body = u"Total: ."}},
        {"first page only by default", {"range.pdf", {{"Page one"}, {"To: late@x.example"}}}, {}, {}},
        {"last page beyond the end", {"range2.pdf", {{"Page one"}, {"To: late@x.example"}}},
         [](CMailDocumentCommand &c) { c.FirstPage = 7; c.LastPage = 9; }, {.to = "late@x.example"}},
    };
    // All the documents are generated in one Python run before any case is checked.
    std::vector<Doc> docs;
    for (const Case &c : cases)
        docs.push_back(c.doc);
    ASSERT_TRUE(makePdfs(docs, folder.posix()));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        CMailDocumentCommand config;
        if (c.configure)
            c.configure(config);
        CEmailDescription e;
        CStringW path = PosixPathToWindowsW(folder.posix() + "/" + c.doc.file);
        ASSERT_TRUE(config.FillEmailDescription(path, e));
        EXPECT_EQ(JoinRecipients(e.To), CStringA(c.out.to));
        EXPECT_EQ(JoinRecipients(e.CC), CStringA(c.out.cc));
        EXPECT_EQ(JoinRecipients(e.BCC), CStringA(c.out.bcc));
        EXPECT_EQ(e.Subject, CStringW(c.out.subject));
        EXPECT_EQ(e.Body, CStringW(c.out.body));
        // The record's file path is the Windows form of the source path, unchanged.
        EXPECT_EQ(e.File.Path, path);
        EXPECT_EQ(e.File.Title, CStringW(c.out.attachmentName));
        EXPECT_EQ(e.Sender, CStringA(c.out.sender));
        EXPECT_EQ(e.ReplyTo, CStringA(c.out.replyTo));
        EXPECT_EQ(e.Password, CStringA(c.out.password));
    }
}

TEST_F(Extraction, MissingDocumentsKeepTablesAndHitsCanBeCollected) {
    CMailDocumentCommand config;
    config.EmailTo = "fixed@x.example";
    config.UseFilenameMapping = 1;
    config.FilenameToEmailMapping.AddValue(u"gone.pdf", u"t@x.example");
    CEmailDescription e;
    // The document does not exist, yet filling succeeds: the fixed address and the file-name
    // table's address are both present, joined in key order.
    ASSERT_TRUE(config.FillEmailDescription(PosixPathToWindowsW(folder.posix() + "/gone.pdf"), e));
    EXPECT_EQ(JoinRecipients(e.To), CStringA("fixed@x.example;t@x.example"));
    CArray<CFindTextEntryW> hits;
    // Collecting hits from a missing file fails.
    EXPECT_FALSE(CollectFieldHits(config, PosixPathToWindowsW(folder.posix() + "/gone.pdf"), 0, -1, hits));

    ASSERT_TRUE(makePdfs({{"hits.pdf", {{"To: a@x.example", "Subject: S"}, {"ACME Corp"}}}}, folder.posix()));
    config.UseDictionary = 1;
    config.Dictionary.AddEntry(u"ACME Corp", u"acme@x.example");
    // Three hits are expected: mail-to and subject from page 0, and the dictionary key found on
    // page 1. The dictionary hit carries the mapped address as its text and the matched key as its
    // source.
    ASSERT_TRUE(CollectFieldHits(config, PosixPathToWindowsW(folder.posix() + "/hits.pdf"), 0, -1, hits));
    ASSERT_EQ(hits.GetSize(), 3);
    EXPECT_EQ(reinterpret_cast<intptr_t>(hits[0].userData), 0); // mail-to
    EXPECT_EQ(reinterpret_cast<intptr_t>(hits[1].userData), 3); // subject
    EXPECT_EQ(hits[2].page, 1);
    EXPECT_EQ(hits[2].text, CStringW(u"acme@x.example"));
    EXPECT_EQ(hits[2].source, CStringW(u"ACME Corp"));
}
