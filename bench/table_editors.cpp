// The table editors on a table as large as the editor holds (about 1,000,000 characters): reading
// the file, appending it to the text, rebuilding each editor's table at OK, showing it again, and
// masking passwords.
#include <benchmark/benchmark.h>

#include <string>

#include "plugin/document/KeywordDictionary.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/ui/MapFilenamesToEmailsDialog.h"
#include "plugin/ui/MapKeywordsToEmailsDialog.h"
#include "plugin/ui/PasswordAssociationDialog.h"
#include "plugin/ui/TableFiles.h"
#include "testsupport/TempFiles.h"

namespace {

// Lines "invoice-00001.pdf, customer00001@example.com" up to about a million characters.
CStringW bigTable() {
    // Each ASCII byte of a line is widened to one UTF-16 unit, and lines end in a bare CR. Numbers
    // start at 100000, so every line has six digits twice and is 47 units long: 21,276 lines give
    // 999,972 units, still under the limit. One more line makes 1,000,019 units, and the loop
    // stops there.
    std::u16string text;
    for (int i = 0; text.size() < 1000000; ++i) {
        std::string line = "invoice-" + std::to_string(100000 + i) + ".pdf, customer" + std::to_string(100000 + i) +
                           "@example.com\r";
        text.append(line.begin(), line.end());
    }
    return CStringW(std::move(text));
}

const CStringW &table() {
    // Built on the first call and then shared by every benchmark in this file, so no timed loop
    // builds it.
    static const CStringW t = bigTable();
    return t;
}

void ReadTableFile(benchmark::State &state) {
    // The file is written to a Windows-style wide path, the form the table file functions take.
    vorlane::testsupport::TempDir dir;
    const CStringW path = PosixPathToWindowsW(dir.file("big.csv"));
    // Written once, before the timed loop, so each iteration times only reading the file and
    // joining its lines.
    tables::WriteTableFile(path, table(), false);
    for (auto _ : state) {
        CArray<CStringW> lines;
        tables::ReadTableFile(path, lines);
        // Joining the lines again with CRLF puts the cost of building one text back into the
        // timing.
        CStringW text = tables::AppendLines(CStringW(), lines, u"\r\n");
        benchmark::DoNotOptimize(text);
    }
    // Counts two bytes per UTF-16 unit of the in-memory table.
    state.SetBytesProcessed(int64_t(state.iterations()) * table().GetLength() * 2);
}
BENCHMARK(ReadTableFile)->Unit(benchmark::kMillisecond);

void FileNamesToAddressesAtOk(benchmark::State &state) {
    for (auto _ : state) {
        CStringListMap map;
        // A fresh map each iteration makes the rebuild parse and insert all 21,277 lines.
        // BuildText then turns the map back into the shown text.
        ui::CDlgMapFilenamesToEmails::RebuildTable(table(), map);
        benchmark::DoNotOptimize(ui::CDlgMapFilenamesToEmails::BuildText(map));
    }
}
BENCHMARK(FileNamesToAddressesAtOk)->Unit(benchmark::kMillisecond);

void FileNamesToPasswordsAtOk(benchmark::State &state) {
    for (auto _ : state) {
        CMapStringToStringW map;
        ui::CDlgPasswordAssociation::RebuildTable(table(), map);
        // The password table also masks the second field of each line before the text is shown.
        benchmark::DoNotOptimize(tables::MaskSecondFields(ui::CDlgPasswordAssociation::BuildText(map)));
    }
}
BENCHMARK(FileNamesToPasswordsAtOk)->Unit(benchmark::kMillisecond);

void KeywordsToAddressesAtOk(benchmark::State &state) {
    for (auto _ : state) {
        CKeywordDictionary dictionary;
        CStringW invalid;
        ui::CDlgMapKeywordsToEmails::RebuildEntries(table(), true, dictionary, invalid);
        benchmark::DoNotOptimize(ui::CDlgMapKeywordsToEmails::BuildText(dictionary, false));
    }
}
BENCHMARK(KeywordsToAddressesAtOk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
