// Search expressions over named terms.
#include "lib/core/LogBase.h"
#include "lib/core/SearchExpression.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace vorlane;

namespace {

// Term source backed by a map. A known name appends its value to out, and an unknown one leaves
// out untouched, so missing terms read as empty text.
class MapSource : public ExpressionTermSource {
public:
    explicit MapSource(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    void getTermValue(const char *name, StringBuffer &out) override
    {
        auto it = m_values.find(name);
        if (it != m_values.end())
            out.append(it->second.c_str());
    }

private:
    std::map<std::string, std::string> m_values;
};

} // namespace

TEST(SearchExpression, TruthOfExpressions)
{
    MapSource source({{"subject", "Your INVOICE 42"},
                      {"size", "99"},
                      {"from", "billing@example.com"},
                      {"one", "1"},
                      {"yes", "yes"},
                      {"zero", "0"},
                      {"empty", ""},
                      {"erson", "1"},
                      {"a", "x"},
                      {"b", "x"}});
    // Each case pairs an expression with the truth evaluate must give. As the rows show,
    // comparisons are on text: "99" > "100" holds because '9' sorts after '1'. contains and like
    // ignore case, and a bare word is looked up as a term. A term counts as true for 1 or yes but
    // not for 0, for empty text or when absent. a and b both hold x, so comparisons between them
    // hold.
    struct Case {
        const char *text;
        bool expected;
    } cases[] = {
        {"subject contains \"Invoice\"", true},
        {"from like \"*billing*\"", true},
        {"from like \"*BILLING*\"", true},
        {"from like a", false},
        {"a like b", true},
        {"size > \"100\"", true},
        {"size < \"100\"", false},
        {"(subject contains \"invoice\"", true},
        {"subject contains \"invoice\")", true},
        {"subject contains \"nope\" AND one", false},
        {"subject contains \"nope\" || size = \"99\"", true},
        // A bare term never reduces beside "or": the bottom token decides.
        {"subject contains \"nope\" || one", false},
        // No precedence: (true or false) and false.
        {"a = \"x\" or b = \"y\" and a = \"y\"", false},
        {"a = \"x\" or (b = \"y\" and a = \"y\")", true},
        {"not zero", true},
        {"! one", false},
        // Read as the keyword "and" and the term "erson"; nothing reduces.
        {"anderson", false},
        {"", false},
        {"one", true},
        {"yes", true},
        {"zero", false},
        {"empty", false},
        {"missing", false},
        {"\"literal\"", false},
        {"a = b", true},
        {"a != b", false},
        {"a <> b", false},
        {"size >= \"99\"", true},
        {"size <= \"98\"", false},
        {"a=b", false},
        {"not a = b", false},
    };
    // evaluate needs a log to write to; its output is not checked here.
    LogNull log;
    for (const Case &c : cases) {
        // A fresh expression is built for each row, and the streamed text names the row that
        // failed.
        _voExpression e(c.text);
        EXPECT_EQ(e.evaluate(source, log), c.expected) << c.text;
    }
}
