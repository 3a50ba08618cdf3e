// Test helper: a self-extractor container after a stand-in stub, which the archive object then
// extracts as an executable.
#pragma once

#include "lib/archive/ClsZip.h"
#include "lib/archive/SimpleArchive.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/core/DataBuffer.h"
#include "lib/runtime/Output.h"
#include "testsupport/HeldRef.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <string>

namespace ziptest {

// A container after a stand-in stub, ready for entries.
struct SfxContainer {
    SfxContainer()
    {
        bytes.append("MZ stub", 7);
        archive.setOutput(&out);
        archive.writeArchiveStart({}, log);
    }
    // Ends the container and extracts it as an executable into dir.
    bool extractInto(const vorlane::testsupport::TempDir &tmp, const std::string &dir, std::string &error)
    {
        if (!archive.writeEndOfArchive(log))
            return false;
        const std::string exe = tmp.file("setup.exe");
        vorlane::testsupport::writeFile(exe, dbString(bytes));
        vorlane::testsupport::HeldRef<vorlane::ClsZip> zip(vorlane::ClsZip::create(), false);
        const bool ok = zip->ExtractExe(xs(exe), xs(dir), nullptr);
        vorlane::XString text;
        zip->get_LastErrorText(text);
        error = text.getUtf8();
        return ok;
    }
    vorlane::DataBuffer bytes;
    vorlane::OutputDataBuffer out{bytes};
    vorlane::SimpleArchive archive;
    vorlane::testsupport::RecordingLog log;
};

} // namespace ziptest
