// Record-like text for the archive benchmarks: words of the system's documents with numbers
// now and then, the kind of data the compression methods are used on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace benchtext {

inline std::string recordText(size_t n, uint32_t seed)
{
    static const char *words[] = {"invoice ", "recipient ", "the ", "mail ", "document ", "\n",
                                  "42 ",      "page ",      "of ",  "Dispatch ", "report ", "sent "};
    std::string s;
    s.reserve(n + 16);
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 12];
        if ((x & 0xFF) == 7)
            s += std::to_string(x);
    }
    s.resize(n);
    return s;
}

} // namespace benchtext
