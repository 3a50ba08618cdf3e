// Address sets, joined recipient texts, copies and assignment of e-mail records.
#include <gtest/gtest.h>

#include "plugin/mailjob/EmailDescription.h"

// The three adds show how a set treats duplicates: the second identical key is dropped, but the
// upper-case variant is kept as a separate key, so the count is 2.
TEST(EmailDescription, SetsHoldEachKeyOnceAndJoinTheirKeys) {
    CEmailDescription e;
    AddAddressKey(e.To, "a@x.example");
    AddAddressKey(e.To, "a@x.example");
    AddAddressKey(e.To, "A@x.example");
    EXPECT_EQ(e.To.GetCount(), 2); // keys compare exactly, letter case included
    CStringA text;
    // A fresh description holds no CC keys, so the joined CC text comes back empty.
    e.GetCcText(text);
    EXPECT_TRUE(text.IsEmpty());
    // The whole text, semicolon and space included, is stored as a single CC key and not split
    // into addresses, so it round-trips unchanged and the count is 1.
    e.SetCcText("b@x.example; c@x.example");
    e.GetCcText(text);
    EXPECT_EQ(text, CStringA("b@x.example; c@x.example"));
    EXPECT_EQ(e.CC.GetCount(), 1);

    // Equal sets give equal texts whatever the order of adding.
    CAddressSet one, two;
    AddAddressKey(one, "z@x.example");
    AddAddressKey(one, "m@x.example");
    AddAddressKey(two, "m@x.example");
    AddAddressKey(two, "z@x.example");
    EXPECT_EQ(JoinRecipients(one), CStringA("m@x.example;z@x.example"));
    EXPECT_EQ(JoinRecipients(one), JoinRecipients(two));
}

TEST(EmailDescription, CopiesCarryEverythingAndAssignmentReplacesAttachments) {
    CEmailDescription source;
    AddAddressKey(source.To, "a@x.example");
    AddAddressKey(source.BCC, "b@x.example");
    source.Sender = "from@x.example";
    source.ReplyTo = "reply@x.example";
    source.Password = "pw";
    source.Subject = u"S\u00e9";
    source.Body = u"B";
    source.File = CFileAttachment(u"\\in\\a.pdf", u"name.pdf");
    source.SourceFile = "\\in\\orig.pdf";
    source.Attachments.Add(CFileAttachment(u"\\one", u"1"));
    source.Attachments.Add(CFileAttachment(u"\\two", u"2"));
    source.Skip = true;

    CEmailDescription copy(source);
    EXPECT_EQ(copy.Sender, source.Sender);
    EXPECT_EQ(copy.ReplyTo, source.ReplyTo);
    EXPECT_EQ(JoinRecipients(copy.BCC), CStringA("b@x.example"));

    CEmailDescription target;
    target.Attachments.Add(CFileAttachment(u"\\old", u"old"));
    AddAddressKey(target.To, "gone@x.example");
    target = source;
    ASSERT_EQ(target.Attachments.GetSize(), 2);
    EXPECT_EQ(target.Attachments[0].Path, CStringW(u"\\one"));
    EXPECT_EQ(target.Attachments[1].Path, CStringW(u"\\two"));
    EXPECT_EQ(JoinRecipients(target.To), CStringA("a@x.example"));
    EXPECT_EQ(target.File.Title, CStringW(u"name.pdf"));
    EXPECT_EQ(target.SourceFile, source.SourceFile);
    EXPECT_EQ(target.Subject, source.Subject);
    EXPECT_TRUE(target.Skip);
}

TEST(EmailDescription, RemoveAddressesMatchesWholeKeys) {
    CEmailDescription e;
    AddAddressKey(e.To, "a@x.example");
    AddAddressKey(e.To, "b@x.example");
    AddAddressKey(e.To, "a@x.example;b@x.example");
    CAddressSet cc;
    AddAddressKey(cc, "b@x.example");
    RemoveAddresses(e, cc);
    EXPECT_EQ(JoinRecipients(e.To), CStringA("a@x.example;a@x.example;b@x.example"));
}
