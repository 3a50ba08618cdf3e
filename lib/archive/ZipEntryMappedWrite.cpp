// Rewriting an opened archive's entry: its local header and data copied byte for byte, and its
// headers rebuilt only where something about the entry changed.
#include "lib/archive/MemoryData.h"
#include "lib/archive/ZipEntryMapped.h"
#include "lib/archive/ZipFormat.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/Output.h"

#include <algorithm>
#include <vector>

namespace vorlane {

using namespace zipfmt;

namespace {

// Copies n bytes at a position of the mapped data to the output.
bool copyRange(MemoryData &md, int64_t position, uint64_t n, _voOutput &output, ProgressMonitor *monitor,
               LogBase &log)
{
    // The mapped data may hand back fewer bytes than asked, so the loop moves on by what it got,
    // taking at most 64 KiB per step; for example, 150000 bytes, if fully available each time, go
    // out as 65536, 65536 and 18928.
    while (n > 0) {
        const uint32_t want = n < 65536 ? uint32_t(n) : 65536u;
        uint32_t got = 0;
        const unsigned char *p = md.getAvailableAt(position, want, got, log);
        // A null pointer or zero bytes ends the copy with failure; if a zero count were let
        // through, the loop would never advance.
        if (p == nullptr || got == 0)
            return false;
        if (!output.writeBytesPM(p, got, monitor, log))
            return false;
        position += got;
        n -= got;
    }
    return true;
}

// The extra fields of a header with its ZIP64 field replaced by one holding values (8 bytes
// each), in the old field's place or at the end; no field when values is empty. An old field
// whose data is at least as long keeps its trailing bytes, so an unchanged entry stays
// byte-identical.
void rebuildExtra(const std::vector<unsigned char> &stored, const std::vector<uint64_t> &values, DataBuffer &out)
{
    // Clearing first means out holds only this call's bytes, whatever the caller passed in.
    out.clear();
    bool placed = false;
    // placed is set even when values is empty, so the old ZIP64 field is dropped and no new one is
    // added at the end. The old bytes are copied first and the values then overwrite the front;
    // for example, two values (16 bytes) over an old 28-byte field give a 28-byte field whose last
    // 12 bytes are unchanged.
    auto putZip64 = [&](const unsigned char *oldData, uint16_t oldSize) {
        placed = true;
        if (values.empty())
            return;
        const uint16_t size = std::max<uint16_t>(uint16_t(values.size() * 8), oldSize);
        std::vector<unsigned char> d(size, 0);
        if (oldData != nullptr)
            std::copy(oldData, oldData + oldSize, d.begin());
        for (size_t i = 0; i < values.size(); ++i)
            put64(d.data() + 8 * i, values[i]);
        out.appendUint16Le(kExtraZip64);
        out.appendUint16Le(size);
        out.append(d.data(), size);
    };
    size_t pos = 0;
    // Each record is a 2-byte id, a 2-byte size and that many data bytes; a record whose size runs
    // past the end stops the walk.
    while (pos + 4 <= stored.size()) {
        const uint16_t id = le16(&stored[pos]);
        const uint16_t size = le16(&stored[pos + 2]);
        if (pos + 4 + size > stored.size())
            break;
        // Only the first ZIP64 field is replaced, and any later ones are dropped. Its old data is
        // reused only when it has room for every value; otherwise a zero-filled field of the
        // needed size is written.
        if (id == kExtraZip64 && !placed)
            putZip64(size >= values.size() * 8 ? &stored[pos + 4] : nullptr, size >= values.size() * 8 ? size : 0);
        else if (id != kExtraZip64)
            out.append(&stored[pos], 4u + size);
        pos += 4u + size;
    }
    // What the walk could not parse (fewer than 4 bytes, or a record that overran) is kept
    // unchanged after the rebuilt fields.
    if (pos < stored.size())
        out.append(&stored[pos], uint32_t(stored.size() - pos)); // a stray tail stays as it was
    // With no ZIP64 field in the stored bytes, a new one goes at the end, or nothing at all when
    // values is empty.
    if (!placed)
        putZip64(nullptr, 0);
}

// A zero length yields an empty vector without touching the mapped data; otherwise all n bytes
// must be available or the read fails.
bool readBytes(MemoryData &md, int64_t position, uint32_t n, std::vector<unsigned char> &out, LogBase &log)
{
    out.clear();
    if (n == 0)
        return true;
    const unsigned char *p = md.getBytesAt(position, n, log);
    if (p == nullptr)
        return false;
    out.assign(p, p + n);
    return true;
}

} // namespace

// The local header is either copied raw or rebuilt, then the compressed data (and a kept
// descriptor) is copied raw. fileNotFound and accessDenied are always cleared, because every byte
// comes from the mapped data.
bool ZipEntryMapped::writeLfhAndData(_voOutput &output, ZipWriteOptions &, bool &fileNotFound, bool &accessDenied,
                                     ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "mapped_writeLfhAndData");
    fileNotFound = accessDenied = false;
    if (!ensureLocalFileHeader(log)) {
        log.logError("Failed to ensure the local file header is loaded.");
        return false;
    }
    MemoryData *md = mappedData();
    if (md == nullptr)
        return false;
    ZipEntryInfo &in = *m_info;
    // The entry counts as included only once its data is fully written, so a failure at any step
    // leaves it excluded.
    setIncluded(false);
    // The central record written later uses this position as the local header offset, so this
    // method must run before writeCentralDirEntry for the same entry.
    in.rewritePos = output.getPosition();
    const int64_t lfh = int64_t(in.localHeaderOffset);
    // A traditionally encrypted entry written with a descriptor checks its password against the
    // time, not the CRC: it keeps its descriptor (and the flag), or it could not be read again.
    const bool keepDescriptor = keepsDataDescriptor();
    // descriptor means the flag is set but the descriptor is being dropped, so the header must
    // carry the real CRC and sizes.
    const bool descriptor = (in.localFlags & kFlagDataDescriptor) != 0 && !keepDescriptor;
    // With nothing changed, header, name and extra field are copied as one block, so the bytes
    // stay identical.
    if (!descriptor && !m_hasName && !m_modTimeSet) {
        if (!copyRange(*md, lfh, kLocalHeaderSize + in.localNameLength + in.localExtraLength, output, monitor, log)) {
            log.logError("Failed to write local file header to output.");
            return false;
        }
    } else {
        if (verbose) {
            if (descriptor)
                log.logInfo("Not a simple LFH rewrite because a data descriptor is present.");
            else if (m_hasName)
                log.logInfo("Not a simple LFH rewrite because the filename changed.");
            else
                log.logInfo("Not a simple LFH rewrite because the last-mod date/time changed.");
        }
        uint16_t flags = in.localFlags;
        uint32_t crc = in.localCrc32;
        uint64_t comp = in.localCompressedSize, uncomp = in.localUncompressedSize;
        // A header flagged for a descriptor need not hold the CRC and sizes, so the values parsed
        // from the central directory are used instead.
        if (descriptor) {
            crc = in.crc32;
            comp = in.compressedSize;
            uncomp = in.uncompressedSize;
            flags &= uint16_t(~kFlagDataDescriptor);
        }
        std::string name = in.rawName;
        // A replacement name is marked as UTF-8 through the flag bit.
        if (m_hasName) {
            name = m_name;
            flags |= kFlagUtf8;
        }
        std::vector<unsigned char> extra;
        if (!readBytes(*md, lfh + kLocalHeaderSize + in.localNameLength, in.localExtraLength, extra, log)) {
            log.logError("Failed to write unmodified lfh extra field.");
            return false;
        }
        // A local header whose sizes no longer fit in 32 bits gets them in its ZIP64 field.
        DataBuffer newExtra;
        // The 0xFFFFFFFF value itself marks a ZIP64 size, so a size equal to it also counts as
        // big; for example, a compressed size of 0xFFFFFFFF writes the marker and puts the real
        // value in the ZIP64 field.
        const bool big = comp >= kMax32 || uncomp >= kMax32;
        bool hasZip64 = false;
        for (size_t p = 0; p + 4 <= extra.size(); p += 4u + le16(&extra[p + 2]))
            hasZip64 = hasZip64 || le16(&extra[p]) == kExtraZip64;
        // The field is rebuilt even when nothing is big if one already exists, so its values match
        // the sizes written; uncompressed comes before compressed, as the ZIP64 layout requires.
        if (big || hasZip64)
            rebuildExtra(extra, {uncomp, comp}, newExtra);
        else
            newExtra.append(extra.data(), uint32_t(extra.size()));
        unsigned char h[kLocalHeaderSize];
        put32(h, kLocalHeaderSig);
        put16(h + 4, in.localVersionNeeded);
        put16(h + 6, flags);
        put16(h + 8, in.localMethod);
        put16(h + 10, m_modTimeSet ? m_dosTime : in.localTime);
        put16(h + 12, m_modTimeSet ? m_dosDate : in.localDate);
        put32(h + 14, crc);
        put32(h + 18, big ? kMax32 : uint32_t(comp));
        put32(h + 22, big ? kMax32 : uint32_t(uncomp));
        // The name length is capped at 0xFFFF, and the same cap applies when the name bytes are
        // written, so the length field and the bytes agree.
        put16(h + 26, uint16_t(std::min<size_t>(name.size(), 0xFFFF)));
        put16(h + 28, uint16_t(newExtra.getSize()));
        if (!output.writeBytesPM(h, sizeof h, monitor, log)) {
            log.logError("Failed to write local file header struct.");
            return false;
        }
        if (verbose && m_hasName)
            log.logDataQpText("modifiedPath", name.c_str());
        if (!output.writeBytesPM(name.data(), uint32_t(std::min<size_t>(name.size(), 0xFFFF)), monitor, log)) {
            log.logError(m_hasName ? "Failed to write modified filename." : "Failed to write unmodified filename.");
            return false;
        }
        if (!output.writeDb(newExtra, monitor, log)) {
            log.logError("Failed to write unmodified lfh extra field.");
            return false;
        }
    }
    // Without a kept descriptor, only the compressed bytes follow the header.
    uint64_t dataAndDescriptor = in.compressedSize;
    if (keepDescriptor) {
        const int64_t at = in.dataPos + int64_t(in.compressedSize);
        uint32_t got = 0;
        const unsigned char *sig = md->getAvailableAt(at, 4, got, log);
        // A descriptor is the CRC plus two 4-byte sizes (12 bytes), plus 4 when it starts with its
        // signature; ZIP64 sizes take 8 bytes each, adding 8. For example, a signed ZIP64
        // descriptor is 24 bytes.
        uint64_t n = (sig != nullptr && got == 4 && le32(sig) == kDataDescriptorSig) ? 16 : 12;
        if (in.compressedSize >= kMax32 || in.uncompressedSize >= kMax32)
            n += 8;
        // The length is clamped to what lies before dataLimit (or the end of the mapped data), and
        // a negative remainder counts as 0, so a cut-off descriptor copies only the bytes that
        // exist.
        const int64_t limit = in.dataLimit >= 0 ? in.dataLimit : md->getSize();
        dataAndDescriptor += std::min<uint64_t>(n, uint64_t(std::max<int64_t>(0, limit - at)));
    }
    if (!copyRange(*md, in.dataPos, dataAndDescriptor, output, monitor, log)) {
        log.logError("Failed to write compressed data to output.");
        return false;
    }
    setIncluded(true);
    return true;
}

// The central record is rebuilt from the parsed info, with rewritePos from the local header write
// as its offset.
bool ZipEntryMapped::writeCentralDirEntry(_voOutput &output, ZipWriteOptions &options, ProgressMonitor *monitor,
                                          LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "mapped_writeCentralDirEntry");
    if (!ensureCentralDirInfo(log))
        return false;
    MemoryData *md = mappedData();
    if (md == nullptr)
        return false;
    ZipEntryInfo &in = *m_info;
    const uint64_t offset = uint64_t(in.rewritePos);
    std::vector<uint64_t> values;
    // The ZIP64 values follow the format's order (uncompressed, compressed, offset), each included
    // only when it reaches kMax32; for example, sizes of 6 GiB and 5 GiB at offset 100 give {6
    // GiB, 5 GiB}.
    if (in.uncompressedSize >= kMax32)
        values.push_back(in.uncompressedSize);
    if (in.compressedSize >= kMax32)
        values.push_back(in.compressedSize);
    if (offset >= kMax32)
        values.push_back(offset);
    const bool descriptor = (in.flags & kFlagDataDescriptor) != 0;
    if (verbose && descriptor)
        log.logInfo("Not a simple central dir rewrite because a data descriptor is present.");

    std::vector<unsigned char> extra, comment;
    const int64_t namePos = in.centralPos + kCentralHeaderSize;
    if (!readBytes(*md, namePos + in.nameLength, in.extraLength, extra, log)) {
        log.logError("Unable to get Zip64 extra header data.");
        return false;
    }
    DataBuffer newExtra;
    bool hadZip64 = false;
    for (size_t p = 0; p + 4 <= extra.size(); p += 4u + le16(&extra[p + 2]))
        hadZip64 = hadZip64 || le16(&extra[p]) == kExtraZip64;
    // An existing ZIP64 field is passed through rebuildExtra even when values is empty, which
    // removes it.
    if (hadZip64 || !values.empty())
        rebuildExtra(extra, values, newExtra);
    else
        newExtra.append(extra.data(), uint32_t(extra.size()));
    // A comment that was set replaces the stored one; otherwise the raw bytes after the name and
    // extra field are read. Either way it is cut to 0xFFFF bytes.
    if (m_hasComment) {
        comment.assign(m_comment.begin(), m_comment.end());
    } else if (!readBytes(*md, namePos + in.nameLength + in.extraLength, in.commentLength, comment, log)) {
        return false;
    }
    if (comment.size() > 0xFFFF)
        comment.resize(0xFFFF);
    std::string name = m_hasName ? m_name : in.rawName;
    if (name.size() > 0xFFFF)
        name.resize(0xFFFF);
    // The descriptor flag is cleared unless it is kept, matching what writeLfhAndData did to the
    // local header.
    uint16_t flags = keepsDataDescriptor() ? in.flags : uint16_t(in.flags & ~kFlagDataDescriptor);
    if (m_hasName)
        flags |= kFlagUtf8;

    unsigned char h[kCentralHeaderSize];
    put32(h, kCentralHeaderSig);
    put16(h + 4, in.versionMadeBy);
    put16(h + 6, in.versionNeeded);
    put16(h + 8, flags);
    put16(h + 10, in.method);
    put16(h + 12, m_modTimeSet ? m_dosTime : in.dosTime);
    put16(h + 14, m_modTimeSet ? m_dosDate : in.dosDate);
    put32(h + 16, in.crc32);
    put32(h + 20, cap32(in.compressedSize));
    put32(h + 24, cap32(in.uncompressedSize));
    put16(h + 28, uint16_t(name.size()));
    put16(h + 30, uint16_t(newExtra.getSize()));
    put16(h + 32, uint16_t(comment.size()));
    put16(h + 34, in.diskStart);
    put16(h + 36, in.internalAttributes);
    put32(h + 38, in.externalAttributes);
    put32(h + 42, cap32(offset));
    // The options keep the highest versionNeeded among the entries written.
    options.maxVersionNeeded = std::max(options.maxVersionNeeded, in.versionNeeded);
    if (verbose && m_hasName)
        log.logDataQpText("entryName1", name.c_str());
    if (!output.writeBytesPM(h, sizeof h, monitor, log) ||
        !output.writeBytesPM(name.data(), uint32_t(name.size()), monitor, log)) {
        log.logError("Failed to write local file header struct.");
        return false;
    }
    if (!output.writeDb(newExtra, monitor, log)) {
        log.logError("Failed to rewrite Zip64 extra header data.");
        return false;
    }
    // The comment goes last, and the result of that write is the method's result.
    return output.writeBytesPM(comment.data(), uint32_t(comment.size()), monitor, log);
}

// The fixed header and name are read as one raw block, so only the offset field and, when needed,
// the extra length are changed in it.
bool ZipEntryMapped::copyCentralRecord(_voOutput &output, LogBase &log)
{
    LogContextExitor ctx(log, "mapped_copyCentralRecord");
    if (!ensureCentralDirInfo(log))
        return false;
    MemoryData *md = mappedData();
    if (md == nullptr)
        return false;
    const ZipEntryInfo &in = *m_info;
    std::vector<unsigned char> h, extra;
    const int64_t extraPos = in.centralPos + kCentralHeaderSize + in.nameLength;
    if (!readBytes(*md, in.centralPos, kCentralHeaderSize + in.nameLength, h, log) ||
        !readBytes(*md, extraPos, in.extraLength, extra, log)) {
        log.logError("Failed to read the central directory record.");
        return false;
    }
    const uint64_t offset = in.localHeaderOffset;
    DataBuffer newExtra;
    // The offset goes straight into the 32-bit field only when the stored field was not the ZIP64
    // marker and the new offset fits; the extra field is then copied unchanged.
    if (in.rawLocalHeaderOffset != kMax32 && offset < kMax32) {
        put32(h.data() + 42, uint32_t(offset));
        newExtra.append(extra.data(), uint32_t(extra.size()));
    } else {
        // The offset lives in the ZIP64 field, after the sizes that do not fit in 32 bits.
        std::vector<uint64_t> values;
        // The raw stored fields decide which sizes the ZIP64 field holds, since the record's
        // 32-bit size fields are kept as they were; for example, a marked uncompressed size and a
        // small compressed size give {uncompressed, offset}.
        if (in.rawUncompressedSize == kMax32)
            values.push_back(in.uncompressedSize);
        if (in.rawCompressedSize == kMax32)
            values.push_back(in.compressedSize);
        values.push_back(offset);
        rebuildExtra(extra, values, newExtra);
        // The extra length field has 16 bits, so a larger field cannot be recorded.
        if (newExtra.getSize() > kMax16) {
            log.logError("No room for the ZIP64 field in the central directory record.");
            return false;
        }
        put32(h.data() + 42, kMax32);
        put16(h.data() + 30, uint16_t(newExtra.getSize()));
    }
    // No progress monitor is used here, and the comment is copied straight from the mapped data.
    if (!output.writeBytesPM(h.data(), uint32_t(h.size()), nullptr, log) || !output.writeDb(newExtra, nullptr, log) ||
        !copyRange(*md, extraPos + in.extraLength, in.commentLength, output, nullptr, log)) {
        log.logError("Failed to write the central directory record.");
        return false;
    }
    return true;
}

} // namespace vorlane
