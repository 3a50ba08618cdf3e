// Counts UTF-16 code units by script and suggests the narrowest charset that carries a text,
// preferring UTF-8 whenever scripts are mixed.
#pragma once

#include <cstdint>

namespace vorlane {

class _voCharset;
class DataBuffer;
class LogBase;

class UnicodeInfo {
public:
    UnicodeInfo() = default;
    virtual ~UnicodeInfo() = default;

    // Resets the counters and classifies every code unit (native order).
    void countScripts(const char16_t *units, uint32_t count);
    // Sets out to the suggested charset, or clears it when the text needs none (all ASCII).
    // A preferred charset wins when the UTF-8 text converts into it without loss.
    void suggestCharset(_voCharset &out, const char *preferredCharset, const DataBuffer &utf8, LogBase &log);

    uint32_t m_total = 0;
    uint32_t m_ascii = 0;
    uint32_t m_latin1 = 0;
    uint32_t m_centralEuropean = 0;
    uint32_t m_greek = 0;
    uint32_t m_cyrillic = 0;
    uint32_t m_hebrew = 0;
    uint32_t m_arabic = 0;
    uint32_t m_thai = 0;
    uint32_t m_japanese = 0;
    uint32_t m_korean = 0;
    uint32_t m_chinese = 0;
    uint32_t m_unknown = 0;

private:
    void reset();
    void classify(uint32_t unit);
};

} // namespace vorlane
