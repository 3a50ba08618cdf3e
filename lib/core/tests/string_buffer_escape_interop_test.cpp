// The string buffer's percent-encoders against urllib.parse.quote with each kept set.
#include "lib/core/StringBuffer.h"
#include "testsupport/Process.h"
#include "testsupport/Utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Valid UTF-8 text with every ASCII punctuation byte, blanks and controls. Malformed UTF-8 is
// left out: a lead byte takes its continuation bytes with it here, ASCII or not.
std::vector<std::string> randomText(uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        int n = 1 + rng() % 50;
        for (int j = 0; j < n; ++j) {
            uint32_t kind = rng() % 8;
            if (kind < 5) {
                s += static_cast<char>(1 + rng() % 0x7F);
            } else if (kind < 7) {
                vorlane::testsupport::appendUtf8(0x80 + rng() % 0x780, s);
            } else {
                vorlane::testsupport::appendUtf8(0x800 + rng() % 0xD000, s);
            }
        }
        out.push_back(s);
    }
    out.push_back(" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7F");
    return out;
}

TEST(StringBufferEscapeInterop, PercentEncodersMatchQuote)
{
    std::vector<std::string> inputs = randomText(11, 300);
    struct Encoder {
        const char *python;
        bool (StringBuffer::*ours)();
    } encoders[] = {
        {"quote(x, safe='%&/=?')", &StringBuffer::percentEncodeKeepQuery},
        {"quote(x, safe='%/')", &StringBuffer::percentEncodeKeepSlash},
        // ';' is not kept: the list of kept bytes ends before it.
        {"quote_plus(x, safe=\"!$%&'()/:<=>?@\")", &StringBuffer::percentEncodePlusSpace},
        {"quote(x, safe=\"!$%'()*+,/:<=>@\")", &StringBuffer::percentEncodeKeepSubDelims},
    };
    // One python3 run answers every encoder for every input.
    std::vector<std::pair<std::string, std::string>> requests;
    for (const Encoder &e : encoders)
        for (const std::string &input : inputs)
            requests.emplace_back(e.python, input);
    const std::vector<std::string> expected =
        vorlane::testsupport::pythonOracle("from urllib.parse import quote, quote_plus", requests);
    ASSERT_EQ(expected.size(), requests.size()) << "python3 did not run";
    size_t next = 0;
    for (const Encoder &e : encoders) {
        for (size_t i = 0; i < inputs.size(); ++i, ++next) {
            StringBuffer sb(inputs[i].c_str());
            EXPECT_TRUE((sb.*e.ours)());
            EXPECT_EQ(std::string(sb.getString(), sb.getSize()), expected[next]) << e.python << " #" << i;
        }
    }
}

} // namespace
