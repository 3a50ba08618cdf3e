// Placeholder names in templates, their validation, and their replacement.
#include <gtest/gtest.h>

#include "plugin/mailjob/MessageTemplates.h"
#include "plugin/mailjob/tests/MailjobFixture.h"

using MessageTemplates = MailjobFixture;

namespace {

CArray<CStringW> texts(std::initializer_list<const char16_t *> list) {
    CArray<CStringW> a;
    for (const char16_t *t : list)
        a.Add(t);
    return a;
}

// Collects the map's keys in iteration order. The expected lists are in the order the names first
// appear.
std::vector<std::u16string> names(const CMapStringToStringW &map) {
    std::vector<std::u16string> out;
    POSITION pos = map.GetStartPosition();
    while (pos) {
        CStringW k, v;
        map.GetNextAssoc(pos, k, v);
        out.push_back(k.Str());
    }
    return out;
}

} // namespace

// ## pairs match greedily within one line, so the first case yields one long name. A name repeated
// in another text is kept once. A tab inside the delimiters, single # signs or an empty name yield
// nothing.
TEST_F(MessageTemplates, NamesAreFoundInOrderOnce) {
    struct {
        std::vector<const char16_t *> in;
        std::vector<std::u16string> names;
    } cases[] = {
        {{u"Invoice ##INV-\\d+## for ##Customer: \\w+##\r\n"}, {u"INV-\\d+## for ##Customer: \\w+"}}, // greedy on one line
        {{u"##A##\n##B##", u"", u"##A## again"}, {u"A", u"B"}},
        {{u"##\tA##", u"#single#", u"####"}, {}},
    };
    for (const auto &c : cases) {
        CMapStringToStringW map;
        // The stale entry is absent afterwards, so collecting starts from an empty map.
        map.SetAt(u"stale", u"x");
        CArray<CStringW> in;
        for (const char16_t *t : c.in)
            in.Add(t);
        ASSERT_TRUE(CollectPlaceholders(in, map, false));
        EXPECT_EQ(names(map), c.names);
    }
}

TEST_F(MessageTemplates, ValidationRefusesANameThatIsNoExpression) {
    CMapStringToStringW map;
    // With validation, a name that is no valid expression fails the call and raises exactly one
    // alert quoting it.
    EXPECT_FALSE(CollectPlaceholders(texts({u"Total ##(\\d+##"}), map, true));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Invalid search expression: (\\d+");
    EXPECT_TRUE(CollectPlaceholders(texts({u"Total ##(\\d+##"}), map, false)); // a run only leaves it out
    EXPECT_TRUE(CollectPlaceholders(texts({u"Total ##\\d+##"}), map, true));
}

// Subject and body are both searched, giving four names: the subject's, EUR, eur and missing.
// Names left without a value become empty, and {filename} is not a placeholder.
TEST_F(MessageTemplates, ReplacementTakesValuesAndEmptiesUnfoundNames) {
    CMailDocumentCommand config;
    config.EmailSubjectW = u"Invoice ##No\\. \\d+## ({filename})";
    CEmailDescription record;
    // One placeholder per line: two on one line would make one greedy name.
    record.Body = u"Amount: ##EUR [\\d.]+##\nagain ##EUR [\\d.]+##\n##eur [\\d.]+##\nand ##missing##";
    CMapStringToStringW map;
    ASSERT_TRUE(BuildPlaceholderMap(config, record, map));
    EXPECT_EQ(record.Subject, config.EmailSubjectW);
    EXPECT_EQ(map.GetCount(), 4);
    map.SetAt(u"EUR [\\d.]+", u"EUR 99.50");
    map.SetAt(u"No\\. \\d+", u"No. 4711");
    ReplacePlaceholders(config, record, map);
    EXPECT_EQ(record.Subject, CStringW(u"Invoice No. 4711 ({filename})"));
    // Tokens match exactly as written, so "##eur ...##" keeps its own (empty) value.
    EXPECT_EQ(record.Body, CStringW(u"Amount: EUR 99.50\nagain EUR 99.50\n\nand "));
}
