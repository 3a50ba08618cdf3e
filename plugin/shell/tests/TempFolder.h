// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "plugin/shell/PathUtils.h"
#include "testsupport/TempFiles.h"

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/plugshell-XXXXXX";
        m_posix = ::mkdtemp(tmpl);
    }
    ~TempFolder() { DeletePathW(PosixPathToWindowsW(m_posix)); }
    const std::string &posix() const { return m_posix; }
    // The folder in the plug-in's path form, with a trailing backslash.
    CStringW win() const { return PosixPathToWindowsW(m_posix + "/"); }
    CStringA winA() const { return PosixPathToWindowsA(m_posix + "/"); }
    void write(const std::string &relative, const std::string &bytes) const {
        vorlane::testsupport::writeFile(m_posix + "/" + relative, bytes);
    }
    std::string read(const std::string &relative) const {
        return vorlane::testsupport::readFile(m_posix + "/" + relative);
    }

private:
    std::string m_posix;
};
