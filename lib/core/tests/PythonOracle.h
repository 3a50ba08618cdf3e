// Runs python3 as a reference implementation over a batch of byte strings: each input is
// handed to a Python expression as the bytes object `x` (with `i`, its index), and the
// expression's bytes result comes back. One python3 process per batch.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace oracle {

inline std::string toHex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string fromHex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// prelude: Python statements run once (imports, helpers). expression: evaluated per input.
// Returns one result per input; an empty vector when python3 failed.
inline std::vector<std::string> run(const std::string &prelude, const std::string &expression,
                                    const std::vector<std::string> &inputs)
{
    char dir[] = "/tmp/vo_oracle_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    std::string base(dir);
    {
        std::ofstream in(base + "/in.txt");
        for (const std::string &s : inputs)
            in << toHex(s) << "\n";
        std::ofstream script(base + "/run.py");
        script << "import sys, binascii\n" << prelude << "\n"
               << "out = open(sys.argv[2], 'w')\n"
               << "for i, line in enumerate(open(sys.argv[1])):\n"
               << "    x = binascii.unhexlify(line.strip())\n"
               << "    r = (" << expression << ")\n"
               << "    if isinstance(r, str): r = r.encode('latin-1')\n"
               << "    out.write(binascii.hexlify(r).decode() + '\\n')\n"
               << "out.close()\n";
    }
    std::string command = "python3 " + base + "/run.py " + base + "/in.txt " + base + "/out.txt";
    int rc = std::system(command.c_str());
    std::vector<std::string> results;
    if (rc == 0) {
        std::ifstream out(base + "/out.txt");
        std::string line;
        while (std::getline(out, line))
            results.push_back(fromHex(line));
    }
    std::system(("rm -rf " + base).c_str());
    return results;
}

} // namespace oracle
