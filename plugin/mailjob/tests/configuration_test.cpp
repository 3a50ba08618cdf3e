// A configuration's defaults, its cabinet form, older cabinets with missing or legacy keys,
// copies, and the configuration password.
#include <gtest/gtest.h>

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/Cabinets.h"

using Configuration = MailjobFixture;

namespace {

// Serialises what WriteToCabinet produces, and expects the write itself to succeed.
std::string written(const CMailDocumentCommand &c) {
    ASCab cab = gASExtraHFT->ASCabNew();
    EXPECT_TRUE(c.WriteToCabinet(cab));
    std::string s = cab->serialize();
    gASExtraHFT->ASCabDestroy(cab);
    return s;
}

// Every stored member away from its default.
void fillAll(CMailDocumentCommand &c) {
    c.EmailFormat = 1;
    c.EmailServerType = 3;
    c.RequestReadReceipt = 0;
    c.Name = "Invoices";
    c.Description = "Monthly";
    c.SetPassword("secret");
    c.SearchAnnots = 1;
    // The subject mixes a non-ASCII character with a ##-delimited pattern holding backslashes, and
    // the message starts with a line break, so escaping and wide text are both exercised.
    c.EmailSubjectW = u"Invoice \u20ac ##No\\. \\d+##";
    c.EmailMessageW = u"\r\nDear customer";
    c.EmailTo = "a@example.com";
    c.EmailCC = "c@example.com";
    c.EmailBCC = "b@example.com";
    // An attachment carries both a path and a title, which are written under separate keys.
    c.FileAttachments.Add(CFileAttachment(u"\\tmp\\terms.pdf", u"Terms"));
    c.DefaultAttachmentName = "invoice.pdf";
    c.FilenameToEmailMapping.AddValue(u"a.pdf", u"x@example.com|subject: S");
    c.FilenameToEmailMapping.AddValue(u"a.pdf", u"y@example.com");
    c.UseFilenameMapping = 1;
    c.TimeoutBetweenEmailGroups = 30;
    c.NumEmailsInGroup = 7;
    c.FirstPage = 2;
    c.LastPage = 9;
    c.ExtractCC = c.ExtractBCC = c.ExtractSubject = c.DoNotAllowCCInMailTo = 0;
    c.ExtractMailto = 0;
    c.UseSubjectProperty = c.UseMailToProperty = 1;
    c.SendMultipleFilesPerEmail = 0;
    c.SendSeparateEmailsToEachMailToRecipients = 1;
    c.ExtractGreeting = c.ExtractFilename = c.ExtractFrom = c.ExtractReplyTo = 1;
    c.DeleteAnnotations = 1;
    c.UseDictionary = 1;
    c.Dictionary.AddEntry(u"ACME Corp", u"a@acme.example|subject:ACME");
    // A dictionary password, which the written cabinet must hold only in enciphered form.
    c.DictionaryPwd.AddEntry(u"ACME Corp", u"s3cret-pw");
    c.SecurityMethod = 4;
    c.FilePasswords.SetAt(u"a.pdf", u"pw");
    c.BlockedEmails.SetAt("@spam.example", "");
    c.PreProcessing = 1;
    c.SplitNumPagesPerFile = 3;
    c.CollateWhileSplitting = c.CheckForNumPages = c.CheckForFileSize = 1;
    c.MinAllowedNumPages = 2;
    c.MaxAllowedNumPages = 40;
    c.MaxAllowedFileSize = 5000;
}

} // namespace

TEST_F(Configuration, WrittenCabinetReadsBackEveryStoredMember) {
    CMailDocumentCommand source, target;
    fillAll(source);
    ASCab cab = gASExtraHFT->ASCabNew();
    // Sub-settings owned by other parts ride along unchanged.
    ASCab sender = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(sender, "Port", 587);
    gASExtraHFT->ASCabPutCab(cab, "EmailServer", sender);
    ASCab security = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutBool(security, "Enabled", true);
    gASExtraHFT->ASCabPutCab(cab, "Security", security);
    ASSERT_TRUE(source.ReadFromCabinet(cab));
    // ReadFromCabinet replaced the members with the cabinet's values or defaults, so filling again
    // moves every own member back away from its default while the sub-cabinets are kept.
    fillAll(source);
    gASExtraHFT->ASCabDestroy(cab);

    std::string first = written(source);
    // A copy must write exactly the same text as its source, sub-cabinets included.
    CopyConfiguration(target, source);
    EXPECT_EQ(written(target), first);
    EXPECT_NE(first.find("\"Port\" int 587"), std::string::npos);
    EXPECT_EQ(target.FileAttachments[0].Title, CStringW(u"Terms"));
    CStringW password;
    EXPECT_TRUE(target.DictionaryPwd.m_entries.Lookup(u"ACME Corp", password));
    EXPECT_EQ(password, CStringW(u"s3cret-pw"));
    EXPECT_EQ(first.find("s3cret"), std::string::npos); // passwords are stored enciphered
    EXPECT_NE(first.find("a@acme.example"), std::string::npos);
    EXPECT_EQ(target.EmailSubjectW, source.EmailSubjectW);
    EXPECT_EQ(target.AddressPattern, source.AddressPattern); // fixed, never stored
    EXPECT_EQ(first.find("Pattern"), std::string::npos);

    // Null cabinets are refused in both directions.
    EXPECT_FALSE(target.WriteToCabinet(nullptr));
    EXPECT_FALSE(target.ReadFromCabinet(nullptr));
}

TEST_F(Configuration, MissingKeysTakeTheirOwnDefaultsNotTheNewOnes) {
    CMailDocumentCommand fresh, old;
    ASCab empty = gASExtraHFT->ASCabNew();
    // An empty cabinet is read, so every member takes the value a missing key gives.
    ASSERT_TRUE(old.ReadFromCabinet(empty));
    gASExtraHFT->ASCabDestroy(empty);
    struct Row {
        const char *member;
        int newValue, missingValue;
    } rows[] = {
        {"LastPage", fresh.LastPage, old.LastPage},
        {"RequestReadReceipt", fresh.RequestReadReceipt, old.RequestReadReceipt},
        {"SendMultipleFilesPerEmail", fresh.SendMultipleFilesPerEmail, old.SendMultipleFilesPerEmail},
        {"EmailServerType", fresh.EmailServerType, old.EmailServerType},
        {"ExtractCC", fresh.ExtractCC, old.ExtractCC},
        {"ExtractBCC", fresh.ExtractBCC, old.ExtractBCC},
        {"ExtractSubject", fresh.ExtractSubject, old.ExtractSubject},
        {"ExtractMailto", fresh.ExtractMailto, old.ExtractMailto},
        {"DoNotAllowCCInMailTo", fresh.DoNotAllowCCInMailTo, old.DoNotAllowCCInMailTo},
        {"ExtractFrom", fresh.ExtractFrom, old.ExtractFrom},
        {"ExtractReplyTo", fresh.ExtractReplyTo, old.ExtractReplyTo},
        {"NumEmailsInGroup", int(fresh.NumEmailsInGroup), int(old.NumEmailsInGroup)},
        {"MaxAllowedFileSize", int(fresh.MaxAllowedFileSize), int(old.MaxAllowedFileSize)},
        {"SplitNumPagesPerFile", int(fresh.SplitNumPagesPerFile), int(old.SplitNumPagesPerFile)},
    };
    // Each pair is the value on a new object followed by the value after reading a missing key.
    // For example, LastPage is 0 when new but -1 when read, and NumEmailsInGroup is 5 either way.
    int expected[][2] = {{0, -1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1},
                         {0, 1}, {0, 1}, {5, 5}, {2000, 2000}, {1, 1}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].newValue, expected[i][0]) << rows[i].member;
        EXPECT_EQ(rows[i].missingValue, expected[i][1]) << rows[i].member;
    }
    EXPECT_EQ(old.Name, CStringA("Default"));
    EXPECT_EQ(old.Description, CStringA("Type description for these application settings"));
    EXPECT_TRUE(old.EmailSubjectW.IsEmpty());
    EXPECT_EQ(fresh.EmailSubjectW, CStringW(u"Enter Email Subject"));
    EXPECT_EQ(fresh.EmailMessageW, CStringW(u"Enter Message Text"));
    EXPECT_FALSE(fresh.IsProtected());
}

TEST_F(Configuration, LegacyTextsAttachmentsAndGroupSize) {
    ASCab cab = gASExtraHFT->ASCabNew();
    // Only the narrow legacy subject exists, so it fills the wide subject. The message has both
    // forms.
    CabPutStringA("EmailSubject", cab, "Old subject");
    CabPutStringA("EmailMessage", cab, "Old body");
    CabPutStringW("EmailMessageW", cab, u"New body");
    // A group size of 0 is read as 1.
    gASExtraHFT->ASCabPutInt(cab, "NumEmailsInGroup", 0);
    CArray<CStringA> paths, titles;
    paths.Add("\\a.pdf");
    paths.Add("\\b.pdf");
    paths.Add("\\c.pdf");
    titles.Add("A");
    titles.Add("B");
    // Three paths but only two titles: the third attachment gets an empty title instead of failing
    // the read.
    CabPutStringArrayA("FileAttachments", cab, paths);
    CabPutStringArrayA("FileTitles", cab, titles);
    CMailDocumentCommand c;
    ASSERT_TRUE(c.ReadFromCabinet(cab));
    gASExtraHFT->ASCabDestroy(cab);
    EXPECT_EQ(c.EmailSubjectW, CStringW(u"Old subject"));
    EXPECT_EQ(c.EmailMessageW, CStringW(u"New body")); // the wide key wins
    EXPECT_EQ(c.NumEmailsInGroup, 1u);
    ASSERT_EQ(c.FileAttachments.GetSize(), 3);
    EXPECT_EQ(c.FileAttachments[1].Title, CStringW(u"B"));
    EXPECT_TRUE(c.FileAttachments[2].Title.IsEmpty());
    // Nothing writes the legacy keys.
    EXPECT_EQ(written(c).find("\"EmailSubject\""), std::string::npos);
}

TEST_F(Configuration, PasswordIsCheckedNotStored) {
    CMailDocumentCommand c;
    EXPECT_TRUE(c.CheckPassword("anything")); // not protected
    ASSERT_TRUE(c.SetPassword("Pa55 word"));
    EXPECT_TRUE(c.IsProtected());
    // SetPassword keeps only a PBKDF2-SHA256 check string with 100000 iterations in MD5. The
    // written cabinet never holds the password text.
    EXPECT_EQ(c.MD5.Find("PBKDF2-SHA256$100000$"), 0);
    EXPECT_EQ(written(c).find("Pa55"), std::string::npos);
    CStringA first = c.MD5;
    EXPECT_TRUE(c.CheckPassword("Pa55 word"));
    // Checks are case-sensitive after trimming. Empty and null input never match a protected
    // configuration.
    EXPECT_TRUE(c.CheckPassword("  Pa55 word ")); // typed passwords are trimmed
    EXPECT_FALSE(c.CheckPassword("pa55 word"));
    EXPECT_FALSE(c.CheckPassword(""));
    EXPECT_FALSE(c.CheckPassword(nullptr));
    c.SetPassword("Pa55 word");
    EXPECT_NE(c.MD5, first); // a new salt each time
    c.SetPassword("");
    // Setting an empty password removes the protection.
    EXPECT_FALSE(c.IsProtected());
}

TEST_F(Configuration, PasswordChecksOfOlderVersionsAndPublishedVectors) {
    struct {
        const char *check, *password;
        bool fits;
    } cases[] = {
        {"1a1dc91c907325c69271ddf0c944bc72", "pass", true}, // MD5 of "pass" (older files)
        {"1A1DC91C907325C69271DDF0C944BC72", "pass", true},
        {"1a1dc91c907325c69271ddf0c944bc72", "Pass", false},
        // PBKDF2-HMAC-SHA256 vectors of RFC 7914, section 11 (first 32 bytes).
        {"PBKDF2-SHA256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", "passwd", true},
        {"PBKDF2-SHA256$80000$4e61436c$4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56", "Password", true},
        {"PBKDF2-SHA256$80000$4e61436c$4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56", "password", false},
        {"PBKDF2-SHA256$0$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", "passwd", false},
        {"PBKDF2-SHA256$1$7361x$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", "passwd", false},
        {"PBKDF2-SHA256$1$73616c74$55ac", "passwd", false},
        {"SHA1$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", "passwd", false},
        {"garbage", "garbage", false},
    };
    for (const auto &c : cases) {
        CMailDocumentCommand config;
        config.MD5 = c.check;
        EXPECT_EQ(config.CheckPassword(c.password), c.fits) << c.check << " " << c.password;
    }
}

TEST_F(Configuration, TemporaryFilesGoWithTheConfiguration) {
    // Both paths are registered as temporary. The test expects the one that exists to be deleted
    // when the configuration is destroyed, and the missing one not to stop that.
    folder.write("copy.pdf", "x");
    {
        CMailDocumentCommand c;
        c.AddTempFile(folder.win() + u"copy.pdf");
        c.AddTempFile(folder.win() + u"never-made.pdf");
    }
    EXPECT_FALSE(PathExistsW(folder.win() + u"copy.pdf"));
}
