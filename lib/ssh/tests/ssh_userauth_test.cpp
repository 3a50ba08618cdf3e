// The user-authentication message parsers and the keyboard-interactive XML, on hand-built
// payloads.
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/XString.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshTransport.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// One keyboard-interactive prompt: its text and whether the answer may be echoed.
struct Prompt {
    const char *text;
    bool echo;
};

// Payloads are kept as byte strings (a DataBuffer cannot be copied into a table).
std::string bytesOf(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

// Builds a fresh DataBuffer from a byte string for each parser call.
struct Payload {
    explicit Payload(const std::string &bytes) { db.append(bytes.data(), static_cast<uint32_t>(bytes.size())); }
    DataBuffer db;
};

// Builds an SSH_MSG_USERAUTH_INFO_REQUEST (type 60): name, instruction, an empty language tag, the
// prompt count, then each prompt text followed by its echo byte.
std::string infoRequest(const char *name, const char *instruction, std::initializer_list<Prompt> prompts)
{
    DataBuffer msg;
    sshPackByte(60, msg);
    sshPackString(name, msg);
    sshPackString(instruction, msg);
    sshPackString("", msg);
    sshPackUint32(static_cast<uint32_t>(prompts.size()), msg);
    for (const Prompt &p : prompts) {
        sshPackString(p.text, msg);
        sshPackByte(p.echo ? 1 : 0, msg);
    }
    return bytesOf(msg);
}

// Builds an SSH_MSG_USERAUTH_FAILURE (type 51): the method name-list and the partial-success byte.
std::string failure(const char *list, bool partial)
{
    DataBuffer msg;
    sshPackByte(51, msg);
    sshPackString(list, msg);
    sshPackByte(partial ? 1 : 0, msg);
    return bytesOf(msg);
}

// A transport that never connects, used only as the context infoRequestToXml needs, and released
// through its reference count.
struct BareTransport {
    BareTransport() : t(SshTransport::create()) {}
    ~BareTransport() { t->decRefCount(); }
    SshTransport *t;
};

} // namespace

TEST(SshUserAuthParse, FailureListAndPartialSuccess)
{
    RecordingLog log;
    ExtPtrArraySb names;
    bool partial = false;
    // The temporary Payload lives until the end of the full expression, so its buffer stays valid
    // for the whole call.
    ASSERT_TRUE(sshParseUserAuthFailure(Payload(failure("publickey,password", true)).db, names, partial, log));
    EXPECT_TRUE(partial);
    ASSERT_EQ(names.getSize(), 2);
    EXPECT_TRUE(names.containsExact("publickey"));
    EXPECT_TRUE(names.containsExact("password"));
    // Cleared so each later parse starts with an empty list.
    names.removeAllSbs();

    // Truncated and mistyped messages are refused with the step that failed.
    std::string noFlag = failure("password", false), wrongType = noFlag;
    // Dropping the last byte removes the partial-success flag, which fails at step (3).
    noFlag.pop_back();
    // Type 52 is SSH_MSG_USERAUTH_SUCCESS, so the type check fails at step (1).
    wrongType[0] = 52;
    struct Case {
        std::string payload;
        const char *error;
    } cases[] = {{wrongType, "Error parsing userauth failure (1)"},
                 {noFlag, "Error parsing userauth failure (3)"}};
    for (Case &c : cases) {
        RecordingLog l;
        EXPECT_FALSE(sshParseUserAuthFailure(Payload(c.payload).db, names, partial, l));
        EXPECT_TRUE(l.hasError(c.error));
        names.removeAllSbs();
    }
}

TEST(SshUserAuthParse, InfoRequestPromptsAndPasswordChange)
{
    struct Case {
        std::string payload;
        int32_t prompts;
        bool change;
    } cases[] = {
        {infoRequest("", "", {{"Password: ", false}, {"Password again: ", false}}), 2, false},
        {infoRequest("", "Your password has EXPIRED", {{"Current password: ", false}}), 1, true},
        {infoRequest("", "", {{"Current password: ", false}, {"New password: ", false}}), 2, true},
        {infoRequest("", "", {{"Password change requested. Choose a new one", false}}), 1, true},
        {infoRequest("n", "i", {}), 0, false},
    };
    for (Case &c : cases) {
        RecordingLog log;
        ExtPtrArraySb prompts;
        // Starts as the opposite of the expected value, so every case proves the parser writes the
        // flag.
        bool change = !c.change;
        ASSERT_TRUE(parseUserAuthInfoRequest(Payload(c.payload).db, prompts, log, change));
        EXPECT_EQ(prompts.getSize(), c.prompts);
        EXPECT_EQ(change, c.change);
        prompts.removeAllSbs();
    }
    Payload cut(infoRequest("", "", {{"Password: ", false}}));
    // The prompt text is still whole; only the echo byte is gone, so parsing stops at step (7).
    cut.db.shorten(1); // the echo flag is missing
    RecordingLog log;
    ExtPtrArraySb prompts;
    bool change = false;
    EXPECT_FALSE(parseUserAuthInfoRequest(cut.db, prompts, log, change));
    EXPECT_TRUE(log.hasError("Error parsing userauth info request (7)"));
    prompts.removeAllSbs();
}

TEST(SshUserAuthXml, SixLinesForOnePrompt)
{
    BareTransport tr;
    RecordingLog log;
    XString xml;
    // Starts at 9 to show that the call overwrites it with the real prompt count.
    uint32_t count = 9;
    ASSERT_TRUE(infoRequestToXml(*tr.t, Payload(infoRequest("n", "i", {{"Password:", false}})).db, xml, count, log));
    EXPECT_EQ(count, 1u);
    // Lines end in CRLF, and a tab comes before the closing name and instruction tags.
    EXPECT_STREQ(xml.getUtf8(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                                "<infoRequest numPrompts=\"1\">\r\n"
                                "\t<name>n\t</name>\r\n"
                                "\t<instruction>i\t</instruction>\r\n"
                                "\t<prompt1 echo=\"0\">Password:</prompt1>\r\n"
                                "</infoRequest>\r\n");
}

TEST(SshUserAuthXml, ServerTextCannotChangeTheDocument)
{
    BareTransport tr;
    RecordingLog log;
    XString xml;
    uint32_t count = 0;
    ASSERT_TRUE(infoRequestToXml(*tr.t,
                                 Payload(infoRequest("</name><success>", "a<b & c", {{"1 < 2 &amp; <x>", true}})).db, xml,
                                 count, log));
    const std::string text = xml.getUtf8();
    // Markup in the server's name must come out as text, never as an element of its own.
    EXPECT_EQ(text.find("<success>"), std::string::npos);
    EXPECT_NE(text.find("&lt;/name&gt;&lt;success&gt;"), std::string::npos) << text;
    EXPECT_NE(text.find("a&lt;b &amp; c"), std::string::npos) << text;
    // A known entity in a prompt stays as it is.
    EXPECT_NE(text.find("<prompt1 echo=\"1\">1 &lt; 2 &amp; &lt;x&gt;</prompt1>"), std::string::npos) << text;
}

TEST(SshUserAuthXml, BadRequestEmptiesTheText)
{
    BareTransport tr;
    Payload cut(infoRequest("n", "i", {{"Password:", false}}));
    // Cutting 3 bytes drops the echo byte and "d:", leaving 7 of the prompt's 9 declared bytes, so
    // the string read fails at step (f).
    cut.db.shorten(3);
    RecordingLog log;
    XString xml;
    uint32_t count = 0;
    EXPECT_FALSE(infoRequestToXml(*tr.t, cut.db, xml, count, log));
    // On failure the XML text is left empty rather than half built.
    EXPECT_TRUE(xml.isEmpty());
    EXPECT_TRUE(log.hasError("Error parsing userauth info request (f)"));
}
