// Text files written here must read back in python3 with the encoding their byte-order mark names,
// and files that python3 writes must read back here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/shell/TextFile.h"
#include "plugin/shell/tests/TempFolder.h"
#include "testsupport/Process.h"

namespace {

std::string run(const std::string &command) { return vorlane::testsupport::runCommand(command).out; }

const char16_t *kSample[] = {u"plain ASCII", u"caf\u00e9 \u20ac \u4e2d\u6587", u"\U0001F600 smile", u""};

} // namespace

TEST(TextFileInterop, Python3ReadsWhatWeWrite) {
    TempFolder t;
    const char *pythonCodec[] = {nullptr, "utf-16", "utf-16", "utf-8-sig"};
    for (int enc = 1; enc <= 3; ++enc) {
        {
            CTextFileWrite w(t.win() + u"p.txt", enc, false);
            for (const char16_t *line : kSample)
                w.WriteLine(line);
        }
        // Python prints each line's code points in hex, one line per line of text.
        std::string script = std::string("import sys\ntext=open(sys.argv[1],'rb').read().decode('") + pythonCodec[enc] +
                             "')\nfor l in text.split('\\r\\n')[:-1]: print(' '.join('%x'%ord(c) for c in l))\n";
        t.write("read.py", script);
        std::string got = run("python3 " + t.posix() + "/read.py " + t.posix() + "/p.txt");
        EXPECT_EQ(got, "70 6c 61 69 6e 20 41 53 43 49 49\n"
                       "63 61 66 e9 20 20ac 20 4e2d 6587\n"
                       "1f600 20 73 6d 69 6c 65\n"
                       "\n")
            << enc;
    }
}

TEST(TextFileInterop, WeReadWhatPython3Writes) {
    TempFolder t;
    const char *codecs[] = {"utf-16-le", "utf-16-be", "utf-8"};
    const char *boms[] = {"b'\\xff\\xfe'", "b'\\xfe\\xff'", "b'\\xef\\xbb\\xbf'"};
    for (int i = 0; i < 3; ++i) {
        std::string script = std::string("import sys\nlines=['plain ASCII','caf\\u00e9 \\u20ac \\u4e2d\\u6587','\\U0001F600 smile','']\n") +
                             "open(sys.argv[1],'wb').write(" + boms[i] + "+'\\r\\n'.join(lines).encode('" + codecs[i] + "'))\n";
        t.write("write.py", script);
        run("python3 " + t.posix() + "/write.py " + t.posix() + "/q.txt");
        CTextFileRead r;
        ASSERT_TRUE(r.Open(t.win() + u"q.txt"));
        CStringW line;
        for (const char16_t *expected : kSample) {
            ASSERT_TRUE(r.ReadLine(line)) << codecs[i];
            EXPECT_EQ(line, expected) << codecs[i];
        }
        EXPECT_FALSE(r.ReadLine(line));
        EXPECT_EQ(r.GetEncoding(), i == 0 ? 2 : (i == 1 ? 1 : 3));
    }
}
