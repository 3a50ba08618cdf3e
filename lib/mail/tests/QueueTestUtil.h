// A private settings folder for a queue test, with the queue service's "QueueDir" value set
// in the registry store, and a way to read back the file the queue road wrote.
#pragma once

#include "platform/posix/RegistryStore.h"
#include "testsupport/TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlane::mailtest {

class QueueFolder {
public:
    QueueFolder() : m_settings("queue-settings"), m_queue("queue")
    {
        ::setenv("XDG_CONFIG_HOME", m_settings.path().c_str(), 1);
    }
    // Sets the registry value the queue road reads (the folder itself unless told otherwise).
    bool setQueueDir(const std::string &value) const
    {
        platform::RegKey key = 0;
        if (platform::regCreateKey(platform::kRegLocalMachine, "Software\\Vorlane Software, Inc.\\Relayvault",
                                   0x2001F, &key) != 0)
            return false;
        const bool ok = platform::regSetValue(key, "QueueDir", platform::kRegSz,
                                              reinterpret_cast<const unsigned char *>(value.c_str()),
                                              static_cast<uint32_t>(value.size() + 1)) == 0;
        platform::regCloseKey(key);
        return ok;
    }
    std::string path() const { return m_queue.path(); }
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(m_queue.path()))
            out.push_back(e.path().filename().string());
        return out;
    }
    // The path may be in the Windows form the mail manager keeps.
    static std::string read(std::string path)
    {
        for (char &c : path)
            c = c == '\\' ? '/' : c;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    testsupport::TempDir m_settings;
    testsupport::TempDir m_queue;
};

// The value of one field of the queue header block ("" when absent).
inline std::string queueField(const std::string &file, const std::string &name)
{
    const std::string key = "\n" + name + ": ";
    const size_t at = ("\n" + file).find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() - 1;
    return file.substr(start, file.find("\r\n", start) - start);
}

} // namespace vorlane::mailtest
