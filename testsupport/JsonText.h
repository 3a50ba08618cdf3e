// A JSON string literal of UTF-8 text, for tests that hand expectations to a script.
#pragma once

#include <cstdio>
#include <string>

namespace vorlane::testsupport {

inline std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace vorlane::testsupport
