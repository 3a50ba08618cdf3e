/*
 * Tests how UnicodeInfo counts scripts and suggests a charset. countScripts sorts UTF-16 code
 * units into per-script counters, and suggestCharset then picks a code page and name from those
 * counts. A preferred charset is used when the given UTF-8 bytes allow it. Each result is compared
 * as a "codepage:name" string.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/Charset.h"
#include "lib/text/UnicodeInfo.h"
#include "testsupport/RecordingLog.h"

using namespace vorlane;

namespace {

// Recording log for the verbose lines.
struct VerboseLog : testsupport::RecordingLog {
    VerboseLog() { setVerbose(true); }
};

// The charset starts at code page 1252, so an expected "0:" for plain ASCII or empty text shows
// that suggestCharset cleared it rather than leaving the start value.
std::string suggest(const std::u16string &text, const char *preferred = nullptr, const std::string &utf8 = "")
{
    UnicodeInfo info;
    info.countScripts(text.data(), static_cast<uint32_t>(text.size()));
    DataBuffer db;
    db.append(utf8.data(), static_cast<uint32_t>(utf8.size()));
    _voCharset out;
    out.setByCodePage(1252);
    LogNull log;
    info.suggestCharset(out, preferred, db, log);
    return std::to_string(out.getCodePage()) + ":" + out.getName();
}

TEST(UnicodeInfo, Suggestions)
{
    struct Case {
        std::u16string text;
        const char *expected;
    } cases[] = {
        {u"Hello", "0:"},
        {u"", "0:"},
        {u"Gr\u00FC\u00DFe", "28591:iso-8859-1"},
        {u"5 \u20AC", "65001:utf-8"},
        {u"\u010E A", "28592:iso-8859-2"},
        {u"\u0142", "65001:utf-8"},
        {u"\u041F\u0440\u0438\u0432\u0435\u0442 ok", "28595:iso-8859-5"},
        {u"\u041F\u0440\u0438 \u00E9", "65001:utf-8"},
        {u"\u041F\u0440\u0438 \u03B1", "65001:utf-8"},
        {u"\u3072\u3089\u304C\u306A\u6F22\u5B57", "932:shift_jis"},
        {u"\uD55C\uAD6D\uC5B4", "949:ks_c_5601-1987"},
        {u"\u4E2D\u6587", "936:gb2312"},
        {u"\u4E2D\u6587\u041F", "936:gb2312"},
        {u"\u05E9\u05DC\u05D5\u05DD", "28598:iso-8859-8"},
        {u"\u0645\u0631\u062D\u0628\u0627", "28596:iso-8859-6"},
        {u"\u0393\u03B5\u03B9\u03AC", "28597:iso-8859-7"},
        {u"\u0E2A\u0E27\u0E31\u0E2A", "874:windows-874"},
        {u"\u0E01\u00E9", "65001:utf-8"},
    };
    // The cases cover four groups: ASCII and empty text (no suggestion), text in one script (its
    // ISO or Windows page), mixes that no single-byte page holds (utf-8), and Chinese with one
    // Cyrillic letter, which still gets gb2312.
    for (const Case &c : cases)
        EXPECT_EQ(suggest(c.text), c.expected);
}

TEST(UnicodeInfo, PreferredCharset)
{
    // A preferred charset is kept when it can hold the text, as in the Latin case. It is passed
    // over when it cannot, so the Japanese text still gets shift_jis. An unknown name changes
    // nothing for ASCII text.
    EXPECT_EQ(suggest(u"Gr\u00FC\u00DFe", "windows-1252", "Gr\xC3\xBC\xC3\x9F" "e"), "1252:windows-1252");
    EXPECT_EQ(suggest(u"\u3072\u3089", "windows-1252", "\xE3\x81\xB2\xE3\x82\x89"), "932:shift_jis");
    EXPECT_EQ(suggest(u"Hello", "nonsense", "Hello"), "0:");
}

TEST(UnicodeInfo, CountsAndVerboseLog)
{
    UnicodeInfo info;
    std::u16string t = u"A\u00E9\u0416\u4E2D\uFFF5\u0100";
    info.countScripts(t.data(), static_cast<uint32_t>(t.size()));
    // Six code units go in. Each of the five counters checked below receives exactly one of them.
    EXPECT_EQ(info.m_total, 6u);
    EXPECT_EQ(info.m_ascii, 1u);
    EXPECT_EQ(info.m_latin1, 1u);
    EXPECT_EQ(info.m_cyrillic, 1u);
    EXPECT_EQ(info.m_chinese, 1u);
    EXPECT_EQ(info.m_unknown, 1u);
    VerboseLog log;
    _voCharset out;
    DataBuffer utf8;
    utf8.append("A\xC3\xA9\xD0\x96\xE4\xB8\xAD\xEF\xBF\xB5\xC4\x80", 13);
    info.suggestCharset(out, "koi8-r", utf8, log); // é has no koi8-r byte, so the counts decide
    // Verbose logging records the preferred name and a SuggestCharset context. The 65001 result is
    // the utf-8 fallback for these mixed counts.
    EXPECT_TRUE(log.hasData("preferredCharset=koi8-r"));
    EXPECT_TRUE(log.hasContext("SuggestCharset"));
    EXPECT_EQ(out.getCodePage(), 65001);
}

} // namespace
