// The output an entry is decoded into: it passes the bytes on, keeps their CRC-32 and count, and
// refuses more bytes than the entry recorded, so a forged size cannot make extraction run on.
#pragma once

#include "lib/core/Crc32.h"
#include "lib/runtime/Output.h"

#include <cstdint>

namespace vorlane {

class ZipCheckedOutput : public _voOutput {
public:
    ZipCheckedOutput(_voOutput &target, uint64_t expectedSize) : m_target(target), m_expected(expectedSize) {}

    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;
    int64_t getPosition() override { return int64_t(m_count); }

    uint64_t count() const { return m_count; }
    uint32_t crc() const { return m_crc.getCrc(); }
    bool overran() const { return m_overran; }

private:
    _voOutput &m_target;
    uint64_t m_expected;
    uint64_t m_count = 0;
    ZipCRC m_crc;
    bool m_overran = false;
};

} // namespace vorlane
