// PPMd variant I revision 1 for ZIP entries (method 98): the parameter word, the model memory
// (checked against a process-wide ceiling before it is allocated) and the byte loops that code
// a data source into an output and back.
#pragma once

#include "lib/archive/PpmdModel.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class _voDataSource;
class _voIoParams;
class _voOutput;

// The 16-bit word that starts the entry data: bits 0-3 order - 1, bits 4-11 memory in MiB - 1,
// bits 12-15 the restoration method.
struct PpmdI1Params {
    unsigned order = 8;
    unsigned memoryMiB = 16;
    unsigned restoreMethod = PpmdI1Model::kRestart;

    static PpmdI1Params fromWord(uint16_t word);
    uint16_t toWord() const;
    // Order 2 to 16, memory 1 to 256 MiB, method 0 to 2.
    bool isValid() const;
};

// What the writer always stores: order 8, 16 MiB, restart.
constexpr uint16_t kPpmdZipWriteParams = 0x00F7;
// The size that says "not given": decoding then runs to the end-of-data mark.
constexpr uint64_t kPpmdUnknownSize = ~uint64_t(0);

// The largest model an entry may ask for before anything is allocated, in MiB (default 192; the
// parameter word can name up to 256). Process-wide.
uint32_t ppmdMaxModelMiB();
void setPpmdMaxModelMiB(uint32_t mib);

class PpmdI1Platform {
public:
    PpmdI1Platform() = default;

    // Codes the whole source, then the end-of-data mark and the coder's last four bytes.
    bool compress(unsigned restoreMethod, unsigned order, unsigned memoryMiB, _voDataSource &source,
                  _voOutput &output, _voIoParams &io, LogBase &log);
    // Decodes into output until the end-of-data mark, stopping at declaredSize bytes (the
    // entry's uncompressed size; kPpmdUnknownSize for none). Fails on parameters out of range,
    // a model larger than ppmdMaxModelMiB(), corrupt data, data that end before declaredSize,
    // and a stream cut short.
    bool decompress(unsigned restoreMethod, unsigned order, unsigned memoryMiB, uint64_t declaredSize,
                    _voDataSource &source, _voOutput &output, _voIoParams &io, LogBase &log);
    // Holds memoryMiB MiB of model memory (kept when an area of that size is held already).
    bool ensureMemory(unsigned memoryMiB);

private:
    bool checkParams(unsigned restoreMethod, unsigned order, unsigned memoryMiB, LogBase &log);

    PpmdI1Model m_model;
};

} // namespace vorlane
