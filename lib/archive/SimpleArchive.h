// The container a self-extracting executable carries its files in: after the stub, two marker
// words, a 6-byte header, named arguments, an optional password-check block, then entries whose
// data are chunks, each raw-deflated or stored and each optionally AES-CBC encrypted with a key
// made from MD5 of the password. That encryption is weak protection (an unsalted MD5 key, a
// fixed IV and a known check block make password guessing cheap); it stays because the
// extractor that reads the container expects it.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/HashMap.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/SymSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SimpleArchive;
class UnixTime64;
class XString;
class _voCrypt;
class _voDataSource;
class _voOutput;

// The entry marker, bytes 9B E5 27 6D.
constexpr uint32_t kSimpleArchiveEntryMarker = 0x6D27E59B;

class SimpleArchive {
public:
    static constexpr uint32_t kChunkBufferSize = 2048576;
    static constexpr uint32_t kMaxArgs = 200;

    SimpleArchive();
    ~SimpleArchive();
    SimpleArchive(const SimpleArchive &) = delete;
    SimpleArchive &operator=(const SimpleArchive &) = delete;

    // ---- reading, in this order ----
    void setSource(_voDataSource *source) { m_source = source; }
    _voDataSource *source() const { return m_source; }
    bool findArchiveStart(ProgressMonitor *monitor, LogBase &log);
    bool readHeader(StringBuffer &errorText, LogBase &log, ProgressMonitor *monitor);
    bool readArgs(LogBase &log, ProgressMonitor *monitor);
    bool isEncrypted() const { return m_encrypted; }
    uint32_t keyLength() const { return m_keyLength; }
    void setPassword(XString &password);
    // cachedBlock: empty on the first call (the block is then read and kept there).
    bool checkPassword(LogBase &log, DataBuffer &cachedBlock);
    // The argument value, false when the name is absent.
    bool getArg(const char *name, StringBuffer &value) const;

    // ---- writing ----
    void setOutput(_voOutput *output) { m_output = output; }
    // Encryption for everything written after it; keyBits 128, 192 or 256.
    void setEncryption(bool on, uint32_t keyBits);
    // What the builder of the executable writes after the stub: the marker words, the header,
    // the arguments (names and values from the map) and, when encrypted, the check block.
    bool writeArchiveStart(const std::vector<std::pair<std::string, std::string>> &args, LogBase &log);
    bool addFromPath(XString &pathOnDisk, XString &nameInArchive, ProgressMonitor *monitor, LogBase &log);
    bool addFromSource(XString &name, _voDataSource &source, uint64_t fileTime, uint32_t attributes,
                       ProgressMonitor *monitor, LogBase &log);
    bool addFromMemory(XString &name, const unsigned char *bytes, uint32_t length, uint64_t fileTime,
                       uint32_t attributes, ProgressMonitor *monitor, LogBase &log);
    bool addMemoryFileNow(XString &name, const unsigned char *bytes, uint32_t length, LogBase &log);
    bool addDirectoryWithTime(XString &name, uint64_t fileTime, uint32_t attributes, LogBase &log);
    bool addDirectoryNow(XString &name, LogBase &log);
    bool writeName(XString &name, LogBase &log);
    bool writeNamePlain(XString &name, LogBase &log);
    // The end record: the marker and type 0.
    bool writeEndOfArchive(LogBase &log);

    // Key from the password: MD5(P), then for 192 and 256 bits (part of) MD5(P "2").
    void deriveKey(DataBuffer &key) const;

private:
    friend bool extractSaToFile(SimpleArchive &archive, const XString *baseDir, bool &finished, StringBuffer &path,
                                bool &dirCreated, bool &skipped, ProgressMonitor *monitor, LogBase &log);

    bool readExact(unsigned char *bytes, uint32_t n, ProgressMonitor *monitor, LogBase &log);
    bool write(const void *bytes, uint32_t n, LogBase &log);
    bool prepareCipher(LogBase &log);
    bool encryptUnit(const unsigned char *bytes, uint32_t n, DataBuffer &out, LogBase &log);
    bool decryptUnit(const unsigned char *bytes, uint32_t n, DataBuffer &out, LogBase &log);
    bool writeEntryHeader(uint8_t type, XString &name, uint64_t fileTime, uint32_t attributes, LogBase &log);
    bool writeChunk(const unsigned char *bytes, uint32_t n, bool stored, LogBase &log);
    bool addFileData(XString &name, _voDataSource &source, uint64_t fileTime, uint32_t attributes, bool compress,
                     ProgressMonitor *monitor, LogBase &log);

    _voSymSettings m_settings;
    std::unique_ptr<_voCrypt> m_aes;
    _voHashMap m_args;
    _voOutput *m_output = nullptr;
    _voDataSource *m_source = nullptr;
    bool m_encrypted = false;
    uint32_t m_keyLength = 128;
    StringBuffer m_password;
    std::unique_ptr<unsigned char[]> m_chunk;
};

// Reads one entry and writes it below baseDir (none: the name as it stands). finished stays set
// after the end record and after any failure; a file left half written by a failure is removed.
bool extractSaToFile(SimpleArchive &archive, const XString *baseDir, bool &finished, StringBuffer &path,
                     bool &dirCreated, bool &skipped, ProgressMonitor *monitor, LogBase &log);

// FILETIME conversions between local wall-clock time and UTC.
uint64_t localFileTimeToUtc(uint64_t localFileTime);
uint64_t utcFileTimeToLocal(uint64_t utcFileTime);
// The local-time FILETIME the container stores for an instant.
uint64_t localFileTimeOf(const UnixTime64 &instant);

} // namespace vorlane
