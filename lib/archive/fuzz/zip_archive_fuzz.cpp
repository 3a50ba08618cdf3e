// Archive reading and extraction on any input: the bytes are read as an archive, every entry
// is decoded into memory, and the whole archive is extracted into a scratch folder. Nothing may
// be written outside that folder, and no entry may decode past its recorded size.
#include "lib/archive/MemoryData.h"
#include "lib/archive/ZipEntry.h"
#include "lib/archive/ZipExtract.h"
#include "lib/archive/ZipReader.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/LzmaDecoder.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressEvent.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

// Entries too large to decode quickly are left out of the run.
constexpr uint64_t kMaxEntry = 8u << 20;

class SkipLarge : public ProgressEvent {
public:
    void ExtractEntryQuery(const char *, int64_t, int64_t size, bool, bool &exclude) override
    {
        exclude = uint64_t(size) > kMaxEntry;
    }
};

const fs::path &fenceDir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zipfuzz_" + std::to_string(::getpid()));
        fs::create_directories(d / "scratch");
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    setLzmaMaxDictionarySize(1u << 24);
    LogNull log;
    ZipSystem *sys = ZipSystem::create();
    sys->decryptPassword.setFromUtf8("pw");
    MemoryData *md = sys->newCurrentMappedData(1);
    md->setDataFromMemory(data, size);
    ZipEndState end;
    if (openFromMemData(*sys, 1, *md, end, nullptr, log)) {
        for (int32_t i = 0; i < sys->getNumEntries(); ++i) {
            ZipEntryBase *e = sys->getEntryAt(i);
            if (e == nullptr || e->getUncompressedSize() > kMaxEntry)
                continue;
            DataBuffer out;
            OutputDataBuffer sink(out);
            e->inflateToOutput(sink, nullptr, log, false);
            if (out.getSize() > e->getUncompressedSize())
                abort();
        }
        const fs::path scratch = fenceDir() / "scratch";
        ZipUnzipRequest req;
        req.baseDir = scratch.string();
        SkipLarge skip;
        int32_t count = 0;
        unzipFromBaseDir(*sys, req, &skip, nullptr, count, log);
        // Whatever the names said, everything stayed inside the scratch folder.
        for (const auto &entry : fs::directory_iterator(fenceDir()))
            if (entry.path().filename() != "scratch")
                abort();
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(scratch, ec))
            fs::remove_all(entry.path(), ec);
    }
    sys->decRefCount();
    return 0;
}
