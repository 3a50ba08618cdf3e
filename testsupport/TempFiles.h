// Temporary files and folders for tests. CTest runs every test in its own process and many at
// once, so each name carries the process id and a per-process counter: no two tests collide.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace vorlane::testsupport {

// The folder temporary files go in: $TMPDIR when set, else /tmp.
inline std::string tempRoot()
{
    const char *dir = std::getenv("TMPDIR");
    std::string root = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// A path no other test process or call uses: <root>/vo_<stem>_<pid>_<n>, with the stem's
// extension (".xml" in "log.xml") kept at the end. Nothing is created.
inline std::string uniqueTempPath(const std::string &stem)
{
    static std::atomic<unsigned> counter{0};
    const size_t dot = stem.rfind('.');
    const std::string base = dot == std::string::npos ? stem : stem.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : stem.substr(dot);
    return tempRoot() + "/vo_" + base + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + extension;
}

inline bool writeFile(const std::string &path, const void *data, size_t n)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (n != 0)
        f.write(static_cast<const char *>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(f);
}
inline bool writeFile(const std::string &path, const std::string &bytes)
{
    return writeFile(path, bytes.data(), bytes.size());
}
inline bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    return writeFile(path, bytes.data(), bytes.size());
}

// The whole file; empty when it cannot be read.
// The whole file in one copy (tests are built without optimisation, where reading a large file a
// character at a time through stream iterators costs seconds).
inline std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream content;
    if (f)
        content << f.rdbuf();
    return content.str();
}

inline std::vector<unsigned char> readFileBytes(const std::string &path)
{
    const std::string s = readFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string &stem = "test")
    {
        std::string tmpl = uniqueTempPath(stem) + "_XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr)
            m_path = tmpl;
    }
    ~TempDir()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Removes the file when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string &stem = "file") : m_path(uniqueTempPath(stem)) {}
    ~TempFile()
    {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace vorlane::testsupport
