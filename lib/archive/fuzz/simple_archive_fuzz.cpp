// The self-extractor reader on any input: the whole input is the executable; entries are
// extracted into a private temporary folder that is emptied after each run. With the password
// "pw" an encrypted container gets as far as its entries.
#include "lib/archive/SimpleArchive.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/runtime/DataSource.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace vorlane;

namespace {

const std::string &workDir()
{
    static const std::string dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "sfxfuzz_XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr)
            abort();
        return t;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string &dir = workDir();
    LogNull log;
    _voMemoryDataSource src(data, size);
    SimpleArchive sa;
    sa.setSource(&src);
    StringBuffer err;
    if (sa.findArchiveStart(nullptr, log) && sa.readHeader(err, log, nullptr) && sa.readArgs(log, nullptr)) {
        bool ok = true;
        if (sa.isEncrypted()) {
            XString pw;
            pw.setFromUtf8("pw");
            sa.setPassword(pw);
            DataBuffer cached;
            ok = sa.checkPassword(log, cached);
        }
        XString base;
        base.setFromUtf8(dir.c_str());
        for (int i = 0; ok && i < 64; ++i) {
            bool finished = false, dirCreated = false, skipped = false;
            StringBuffer path;
            if (!extractSaToFile(sa, &base, finished, path, dirCreated, skipped, nullptr, log) || finished)
                break;
            // Nothing may land outside the folder (paths come back with either separator).
            std::string p = path.getString();
            for (char &c : p)
                if (c == '\\')
                    c = '/';
            if (p.rfind(dir, 0) != 0 || p.find("/../") != std::string::npos)
                abort();
        }
    }
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(e.path(), ec);
    }
    return 0;
}
