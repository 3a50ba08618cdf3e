// A StringBuffer guarded by its own recursive lock, for text that several threads append to.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

// Every operation holds the lock for its whole duration.
class _tsStringBuffer : public VorlaneCritSec, public VorlaneObject {
public:
    _tsStringBuffer() = default;
    // Takes the lock once so that a current holder finishes before the text goes away.
    ~_tsStringBuffer() override;

    bool append(const char *text);
    bool appendInt(int32_t value);
    void clear();
    uint32_t getSize();
    // Drops up to n bytes from the end, zeroing each.
    void shorten(uint32_t n);
    bool endsWith(const char *text);
    // Appends the guarded text to target.
    bool appendToSb(StringBuffer &target);

private:
    StringBuffer m_sb;
};

} // namespace vorlane
