// Text files written here must read back in python3 with the encoding their byte-order mark names,
// and files that python3 writes must read back here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/shell/TextFile.h"
#include "plugin/shell/tests/TempFolder.h"
#include "testsupport/Process.h"

namespace {

using vorlane::testsupport::commandOutput;

const char16_t *kSample[] = {u"plain ASCII", u"caf\u00e9 \u20ac \u4e2d\u6587", u"\U0001F600 smile", u""};

} // namespace

TEST(TextFileInterop, Python3ReadsWhatWeWrite) {
    TempFolder t;
    const char *pythonCodec[] = {nullptr, "utf-16", "utf-16", "utf-8-sig"};
    std::string arguments;
    for (int enc = 1; enc <= 3; ++enc) {
        const std::u16string name = u"p" + std::u16string(1, char16_t(u'0' + enc)) + u".txt";
        CTextFileWrite w(t.win() + name.c_str(), enc, false);
        for (const char16_t *line : kSample)
            w.WriteLine(line);
        arguments += " " + t.posix() + "/p" + std::to_string(enc) + ".txt " + pythonCodec[enc];
    }
    // One python3 run reads every file with its codec and prints each line's code points in hex,
    // one line per line of text, and "end" after each file.
    t.write("read.py", "import sys\n"
                       "for path, codec in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                       "    text=open(path,'rb').read().decode(codec)\n"
                       "    for l in text.split('\\r\\n')[:-1]: print(' '.join('%x'%ord(c) for c in l))\n"
                       "    print('end')\n");
    const std::vector<std::string> got =
        vorlane::testsupport::splitLines(commandOutput("python3 " + t.posix() + "/read.py" + arguments));
    const std::vector<std::string> oneFile = {"70 6c 61 69 6e 20 41 53 43 49 49", "63 61 66 e9 20 20ac 20 4e2d 6587",
                                              "1f600 20 73 6d 69 6c 65", "", "end"};
    ASSERT_EQ(got.size(), 3 * oneFile.size()) << "python3 did not read every file";
    for (int enc = 1; enc <= 3; ++enc) {
        const std::vector<std::string> file(got.begin() + (enc - 1) * oneFile.size(), got.begin() + enc * oneFile.size());
        EXPECT_EQ(file, oneFile) << enc;
    }
}

TEST(TextFileInterop, WeReadWhatPython3Writes) {
    TempFolder t;
    const char *codecs[] = {"utf-16-le", "utf-16-be", "utf-8"};
    // One python3 run writes q0.txt..q2.txt, each with its byte-order mark and codec.
    t.write("write.py", "import sys\nlines=['plain ASCII','caf\\u00e9 \\u20ac \\u4e2d\\u6587','\\U0001F600 smile','']\n"
                        "for i, (bom, codec) in enumerate(((b'\\xff\\xfe', 'utf-16-le'), (b'\\xfe\\xff', 'utf-16-be'),\n"
                        "                                  (b'\\xef\\xbb\\xbf', 'utf-8'))):\n"
                        "    open('%s/q%d.txt' % (sys.argv[1], i),'wb').write(bom+'\\r\\n'.join(lines).encode(codec))\n");
    commandOutput("python3 " + t.posix() + "/write.py " + t.posix());
    for (int i = 0; i < 3; ++i) {
        const std::u16string name = u"q" + std::u16string(1, char16_t(u'0' + i)) + u".txt";
        CTextFileRead r;
        ASSERT_TRUE(r.Open(t.win() + name.c_str())) << codecs[i];
        CStringW line;
        for (const char16_t *expected : kSample) {
            ASSERT_TRUE(r.ReadLine(line)) << codecs[i];
            EXPECT_EQ(line, expected) << codecs[i];
        }
        EXPECT_FALSE(r.ReadLine(line));
        EXPECT_EQ(r.GetEncoding(), i == 0 ? 2 : (i == 1 ? 1 : 3));
    }
}
