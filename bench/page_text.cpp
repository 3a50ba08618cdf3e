// Page text of a 1,000-page document: the plug-in's page wrapper over the host's word finder
// (every page's words collected with their spaces and line ends), next to the rendering
// library's own text extraction program (mutool draw -F txt) on the same file. The document is
// made once by python3-reportlab: ten lines of mixed fonts and sizes per page.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "platform/host/HostApplication.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/PlugInEntry.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// The script draws 1,000 pages of 612 by 792 points with ten lines each, 60 points apart from y =
// 720. Font and size cycle per line. For example, line i = 5 gets fonts[1] (Times-Roman), size 10
// + (5 % 3) * 2 = 14, and y = 420.
const char kMaker[] = R"(
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=(612, 792))
fonts = ['Helvetica', 'Times-Roman', 'Courier', 'Helvetica-Bold']
for p in range(1000):
    for i in range(10):
        c.setFont(fonts[i % 4], 10 + i % 3 * 2)
        c.drawString(72, 720 - i * 60, 'Invoice %d line %d: customer number %06d pays EUR %d.%02d by transfer' % (p + 1, i, p * 37 + i, p, i))
    c.showPage()
c.save()
)";

// The document is built once. An empty path means the script failed, and every caller treats that
// as a reason to skip.
const std::string &document() {
    static std::string path = [] {
        std::string p = uniqueTempPath("bench1000.pdf");
        TempFile script("make.py");
        writeFile(script.path(), kMaker);
        if (runCommand("/usr/bin/python3 '" + script.path() + "' '" + p + "'").exit != 0)
            return std::string();
        return p;
    }();
    return path;
}

HostApplication &host() {
    // The host and the plug-in are created on the first call and kept for the rest of the process.
    static HostApplication *h = [] {
        auto *app = new HostApplication;
        std::string reason;
        app->loadPlugIn(&PlugInMain, reason);
        return app;
    }();
    return *h;
}

void PlugInPageText(benchmark::State &state) {
    // host() is called first, so the plug-in is loaded before the document and the host's tables
    // are used.
    host();
    if (document().empty()) {
        state.SkipWithError("python3-reportlab could not make the document");
        return;
    }
    size_t chars = 0;
    for (auto _ : state) {
        // Each round opens the document, makes a word finder and walks all pages, so opening the
        // file and acquiring pages are part of the measured time.
        CAcrobatDoc doc;
        doc.Open(PosixPathToWindowsW(document()));
        PDWordFinder finder = gPDModelHFT->PDDocCreateWordFinderUCS(doc.GetDoc(), 4);
        int n = doc.GetNumPages();
        // chars is reset each round, so the counter reports the characters of a single pass.
        chars = 0;
        for (int i = 0; i < n; ++i) {
            CAcrobatPage page;
            doc.AcquirePage(page, i);
            CStringW text;
            page.GetTextInArea(finder, ASFixedRect{}, false, text, false, 0.5);
            chars += size_t(text.GetLength());
        }
        gPDModelHFT->PDWordFinderDestroy(finder);
    }
    // kIsIterationInvariantRate multiplies 1,000 by the iteration count and divides by the elapsed
    // time, giving pages per second.
    state.counters["pages/s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["chars"] = double(chars);
}

void MutoolPageText(benchmark::State &state) {
    if (document().empty() || !haveCommand("mutool")) {
        state.SkipWithError("mutool or the document missing");
        return;
    }
    // mutool runs as a separate process each round with its output thrown away, so its start-up
    // time is included.
    for (auto _ : state)
        runCommand("mutool draw -q -F txt -o /dev/null '" + document() + "' 2>/dev/null");
    state.counters["pages/s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}

// Real time is used because mutool's work happens in a child process, whose CPU time would not be
// counted against this one.
BENCHMARK(PlugInPageText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(MutoolPageText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!document().empty())
        ::unlink(document().c_str());
    return 0;
}
