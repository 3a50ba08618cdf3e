// The process "ANSI code page" and OEM code page. Narrow text is UTF-8 by default (65001);
// a caller (tests that follow single-byte examples, for instance) may switch it.
#pragma once

#include <cstdint>

namespace platform {

uint32_t ansiCodePage();
void setAnsiCodePage(uint32_t codePage);
uint32_t oemCodePage();

// Sets the ANSI code page for the lifetime of the object and restores the previous one.
class ScopedAnsiCodePage {
public:
    explicit ScopedAnsiCodePage(uint32_t codePage) : m_previous(ansiCodePage()) { setAnsiCodePage(codePage); }
    ~ScopedAnsiCodePage() { setAnsiCodePage(m_previous); }
    ScopedAnsiCodePage(const ScopedAnsiCodePage &) = delete;
    ScopedAnsiCodePage &operator=(const ScopedAnsiCodePage &) = delete;

private:
    uint32_t m_previous;
};

} // namespace platform
