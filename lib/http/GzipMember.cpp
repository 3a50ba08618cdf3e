/*
 * Writes and reads gzip members (RFC 1952) around raw deflate data, in memory or in a file. Both
 * decoding paths feed inflateMembers, which reads a header, inflates into a CrcCheckedOutput and
 * checks the 8-byte trailer, repeating while another member follows. unGzipSource collects the
 * output in a BlockCollector and copies it into the caller's buffer only after every member has
 * decoded and checked out. inPlaceUnGzipFile writes into a sibling ".tmp" file and renames it over
 * the original only on success.
 */
#include "lib/http/GzipMember.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Deflate.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/OutputFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorlane {

namespace {

// Passes every write on to the real output while keeping the CRC-32 and length of the
// uncompressed bytes, which the member's trailer must match.
class CrcCheckedOutput : public _voOutput {
public:
    // maxTotal (0: none) bounds the bytes of all members together: a small input can stand
    // for an output far larger than anyone asked for, so decoding stops as soon as it passes.
    CrcCheckedOutput(_voOutput &target, uint64_t maxTotal) : m_target(target), m_maxTotal(maxTotal) {}
    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override
    {
        // m_total is never reset by restart, so the limit covers all members together, while
        // m_length and the CRC restart with each member.
        m_total += n;
        if (m_maxTotal != 0 && m_total > m_maxTotal) {
            log.logError("The uncompressed data is larger than the size limit.");
            log.logDataInt64("maxUncompressedSize", static_cast<int64_t>(m_maxTotal));
            return false;
        }
        m_crc.updateCrc(bytes, n);
        m_length += n;
        return m_target.writeBytes(bytes, n, io, log);
    }
    void restart()
    {
        m_crc.resetCrc();
        m_length = 0;
    }
    uint32_t crc() const { return m_crc.getCrc(); }
    // The trailer's length field holds the size modulo 2^32, so only the low 32 bits are compared;
    // a 5 GiB member (0x140000000 bytes) must carry 0x40000000.
    uint32_t length32() const { return static_cast<uint32_t>(m_length); }

private:
    _voOutput &m_target;
    ZipCRC m_crc;
    uint64_t m_length = 0;
    uint64_t m_total = 0;
    uint64_t m_maxTotal;
};

// Collects output in fixed-size blocks and hands it over in one piece at the end, so the
// cost of decoding stays linear in the output whatever the growth rule of the buffer.
class BlockCollector : public _voOutput {
public:
    // Blocks are 1 MiB each; only the last one may be partly filled.
    static constexpr uint32_t kBlockSize = 1u << 20;
    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &, LogBase &) override
    {
        while (n != 0) {
            // A new block is started when there is none yet or the last one is full, so each write
            // fills the tail of the current block before allocating.
            if (m_blocks.empty() || m_lastUsed == kBlockSize) {
                m_blocks.emplace_back(new (std::nothrow) unsigned char[kBlockSize]);
                if (!m_blocks.back())
                    return false;
                m_lastUsed = 0;
            }
            const uint32_t take = std::min(n, kBlockSize - m_lastUsed);
            std::memcpy(m_blocks.back().get() + m_lastUsed, bytes, take);
            m_lastUsed += take;
            m_total += take;
            bytes += take;
            n -= take;
        }
        return true;
    }
    // Appends everything collected to out (one allocation) and frees the blocks.
    bool moveTo(DataBuffer &out)
    {
        // ensureCapacity and append take 32-bit sizes, so a larger total fails before anything is
        // appended.
        if (m_total > 0xFFFFFFF0u || !out.ensureCapacity(static_cast<uint32_t>(m_total)))
            return false;
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            // Every block but the last is full; 2.5 MiB of output gives two blocks of 1048576
            // bytes and a last one with m_lastUsed = 524288.
            const uint32_t n = i + 1 == m_blocks.size() ? m_lastUsed : kBlockSize;
            if (!out.append(m_blocks[i].get(), n))
                return false;
            // Each block is freed as soon as it is copied, so peak memory stays near the output
            // size plus the blocks not yet copied.
            m_blocks[i].reset();
        }
        m_blocks.clear();
        return true;
    }

private:
    std::vector<std::unique_ptr<unsigned char[]>> m_blocks;
    uint32_t m_lastUsed = 0;
    uint64_t m_total = 0;
};

// Reads exactly n bytes; false when the source ends first.
bool readExact(_voDataSource &source, unsigned char *buffer, uint32_t n, _voIoParams &io, LogBase &log)
{
    uint32_t got = 0;
    while (got < n) {
        // A read may return fewer bytes than asked for, so the loop keeps asking for the rest; a
        // return of 0 is taken as the end of the source.
        const uint32_t k = source.readSourcePM(buffer + got, n - got, io, 0, log);
        if (k == 0)
            return false;
        got += k;
    }
    return true;
}

// Skips a zero-terminated text; its length with the terminator goes to count.
bool skipZeroTerminated(_voDataSource &source, uint32_t &count, _voIoParams &io, LogBase &log)
{
    // b starts non-zero so the loop runs at least once; "a.txt" with its terminator adds 6 to
    // count.
    unsigned char b = 1;
    while (b != 0) {
        if (!readExact(source, &b, 1, io, log))
            return false;
        ++count;
    }
    return true;
}

// Little-endian, as gzip stores its numbers: bytes 01 02 03 04 give 0x04030201.
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Decodes the member at the source's position and every member that directly follows it,
// checking each trailer.
bool inflateMembers(_voDataSource &source, _voOutput &output, uint64_t maxDecoded, _voIoParams &io, LogBase &log)
{
    // One checker serves all members, so maxDecoded bounds their combined output.
    CrcCheckedOutput checked(output, maxDecoded);
    for (int member = 0;; ++member) {
        // Each following member must also start with a valid header, or the whole decode fails.
        if (Gzip::consumeGzipHeader(source, io, log) == 0)
            return false;
        // The CRC and length restart so each trailer is compared with its own member only.
        checked.restart();
        // The trailer is read next, so this relies on the source resting right after the deflate
        // data once inflation ends.
        if (!inflateFromSource(false, source, checked, false, io, 0, log)) {
            log.logError("Failed to inflate gzip data");
            return false;
        }
        unsigned char trailer[8];
        if (!readExact(source, trailer, 8, io, log)) {
            log.logError("The gzip trailer is missing or truncated.");
            return false;
        }
        if (le32(trailer) != checked.crc()) {
            log.logError("The gzip CRC-32 does not match the uncompressed data.");
            return false;
        }
        if (le32(trailer + 4) != checked.length32()) {
            log.logError("The gzip length does not match the uncompressed data.");
            return false;
        }
        // RFC 1952 lets members follow one another; anything else after a member is ignored,
        // as gzip itself does with trailing bytes.
        unsigned char next[2];
        // The position is saved before peeking at two bytes so a following member's header can be
        // read again from its first byte.
        const int64_t at = source.getPosition();
        // End of data, a short read or any other two bytes ends decoding with success; a member
        // followed by a single zero byte still succeeds.
        if (source.endOfStream() || !readExact(source, next, 2, io, log) || next[0] != Gzip::kId1 ||
            next[1] != Gzip::kId2)
            return true;
        // Going back lets consumeGzipHeader see all 10 header bytes of the next member.
        source.seekAbsolute(at, log);
    }
}

} // namespace

bool Gzip::writeGzipHeader(const char *fileName, bool includeTime, uint32_t unixTime, const DataBuffer *extra,
                           const char *comment, DataBuffer &out, LogBase &log)
{
    // An empty name or comment counts as absent, so no flag is set and nothing is written for it.
    const bool hasName = fileName != nullptr && *fileName != '\0';
    const bool hasComment = comment != nullptr && *comment != '\0';
    const bool hasExtra = extra != nullptr && extra->getSize() != 0;
    unsigned char flags = 0;
    if (hasExtra)
        flags |= kFlagExtra;
    if (hasName)
        flags |= kFlagName;
    if (hasComment)
        flags |= kFlagComment;
    // A modification time of 0 means no time is stored.
    if (!includeTime) {
        if (log.isVerbose())
            log.logInfo("Not including file last-mod time in Gzip");
        unixTime = 0;
    }
    // The fixed 10 bytes: the two IDs, the method, the flags, a 4-byte little-endian time, a zero
    // extra-flags byte and the OS code.
    bool ok = out.appendByte(kId1) && out.appendByte(kId2) && out.appendByte(kMethodDeflate) &&
              out.appendByte(flags) && out.appendUint32Le(unixTime) && out.appendByte(0) && out.appendByte(kOsCode);
    if (ok && hasExtra) {
        // XLEN is a 16-bit little-endian count written just before the extra bytes.
        const uint16_t n = static_cast<uint16_t>(extra->getSize() & 0xFFFF);
        ok = out.appendUint16Le(n) && out.append(extra->getData(), n);
    }
    // Names and comments travel in the process ANSI code page, as gzip readers expect Latin text.
    for (const char *text : {hasName ? fileName : nullptr, hasComment ? comment : nullptr}) {
        if (!ok || text == nullptr)
            continue;
        StringBuffer ansi(text);
        ansi.convertUtf8ToAnsi();
        // Each text ends with a zero byte, which skipZeroTerminated relies on when reading.
        ok = out.append(ansi.getString(), ansi.getSize()) && out.appendByte(0);
    }
    return ok;
}

bool Gzip::gzipSource(const DataBuffer &input, int32_t level, DataBuffer &out, LogBase &log, ProgressMonitor *progress)
{
    // A header without name, time, extra field or comment is exactly 10 bytes.
    if (!writeGzipHeader(nullptr, false, 0, nullptr, nullptr, out, log)) {
        log.logError("Failed to write gzip header to output");
        return false;
    }
    if (!deflateDataBuffer(false, input, out, level, progress, log)) {
        log.logError("Failed to deflate to output");
        return false;
    }
    // The trailer is the CRC-32 of the uncompressed input and then its size, both little-endian.
    return out.appendUint32Le(ZipCRC::bufferCrc32(input.getData(), input.getSize())) &&
           out.appendUint32Le(input.getSize());
}

uint32_t Gzip::consumeGzipHeader(_voDataSource &source, _voIoParams &io, LogBase &log)
{
    // The first 10 bytes are fixed in every header; the optional parts follow in flag order.
    unsigned char head[10];
    if (!readExact(source, head, 10, io, log)) {
        log.logError("Failed to read 1st 10 bytes.");
        return 0;
    }
    if (head[0] != kId1 || head[1] != kId2) {
        log.logError("Invalid GZip ID");
        log.logDataHex("initialBytes", head, 10);
        return 0;
    }
    if (head[2] != kMethodDeflate) {
        log.logError("Invalid GZip compression method");
        return 0;
    }
    // Only the four flags tested below change the length; any other flag bits are ignored.
    const unsigned char flags = head[3];
    uint32_t count = 10;
    if (flags & kFlagExtra) {
        unsigned char lenBytes[2];
        if (!readExact(source, lenBytes, 2, io, log)) {
            log.logError("Failed to read XLEN");
            return 0;
        }
        // XLEN is little-endian, so at most 65535 extra bytes follow.
        const uint32_t xlen = uint32_t(lenBytes[0]) | uint32_t(lenBytes[1]) << 8;
        // The extra bytes are read only to move past them; their content is discarded.
        std::unique_ptr<unsigned char[]> tmp(new (std::nothrow) unsigned char[xlen + 1]);
        if (!tmp) {
            log.logError("Failed to allocated tmp buf.");
            return 0;
        }
        if (!readExact(source, tmp.get(), xlen, io, log)) {
            log.logError("Failed to read extra field");
            return 0;
        }
        // With XLEN 6 and a name "a", count becomes 10 + 2 + 6 + 2 = 20.
        count += 2 + xlen;
    }
    if ((flags & kFlagName) && !skipZeroTerminated(source, count, io, log)) {
        log.logError("Failed to read original filename");
        return 0;
    }
    if ((flags & kFlagComment) && !skipZeroTerminated(source, count, io, log)) {
        log.logError("Failed to read comment");
        return 0;
    }
    // The header CRC is read only to move past it; it is not compared.
    if (flags & kFlagHeaderCrc) {
        unsigned char crc[2];
        if (!readExact(source, crc, 2, io, log)) {
            log.logError("Failed to read CRC");
            return 0;
        }
        count += 2;
    }
    return count;
}

bool Gzip::unGzipSource(const DataBuffer &input, DataBuffer &out, LogBase &log, ProgressMonitor *progress,
                        uint64_t maxDecoded)
{
    // The output is cleared before decoding, so a failed decode leaves it empty.
    out.clear();
    _voMemoryDataSource source(input.getData(), input.getSize());
    // Output goes to blocks first, so out receives nothing until every member's trailer has
    // matched.
    BlockCollector blocks;
    _voIoParams io(progress);
    if (!inflateMembers(source, blocks, maxDecoded, io, log))
        return false;
    if (!blocks.moveTo(out)) {
        log.logError("Failed to allocate memory for the uncompressed data.");
        return false;
    }
    return true;
}

bool Gzip::inPlaceUnGzipFile(const char *path, int64_t gzipStart, LogBase &log, ProgressMonitor *progress,
                             uint64_t maxDecoded)
{
    if (path == nullptr)
        return false;
    _voFileDataSource source;
    if (!source.openDataSourceFileUtf8(path, log))
        return false;
    StringBuffer tmpPath(path);
    tmpPath.append(".tmp");
    log.logData("ungzipTempFile", tmpPath.getString());
    std::unique_ptr<OutputFile> tmp(OutputFile::createNewOutputFile(tmpPath.getString(), log));
    if (!tmp) {
        log.logError("Failed to open temp file for ungzip.");
        return false;
    }
    _voIoParams io(progress);
    bool ok = true;
    // The prefix is copied unchanged; with gzipStart = 512, bytes 0 to 511 go to the temp file and
    // the header is read from offset 512.
    if (gzipStart > 0) {
        log.logDataInt64("gzBeginIndex", gzipStart);
        ok = source.copyNToOutput(*tmp, gzipStart, io, 0, log);
    }
    if (ok) {
        LogContextExitor ctx(log, "unGzipSource");
        ok = inflateMembers(source, *tmp, maxDecoded, io, log);
    }
    // Both files are closed before the delete or move below, which act on them by name.
    source.closeFile();
    tmp->closeOutputFile();
    tmp.reset();
    XString tmpXs, destXs;
    tmpXs.setFromUtf8(tmpPath.getString());
    destXs.setFromUtf8(path);
    // On a failed decode the partial temp file is removed and the original file is left unchanged.
    if (!ok) {
        log.logError("Failed to unGzip output file");
        FileSys::deleteFileXs(tmpXs, log);
        return false;
    }
    // One rename puts the new content in place, so the original survives a failed move.
    if (!FileSys::moveFileReplace(tmpXs, destXs, log)) {
        log.logError("Failed to move temp file to destination");
        log.logData("tmpFile", tmpPath.getString());
        log.logData("destFile", path);
        FileSys::deleteFileXs(tmpXs, log);
        return false;
    }
    return true;
}

} // namespace vorlane
