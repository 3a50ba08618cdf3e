// An object standing for one entry of an archive: it names the entry by its id and holds the
// archive's container, so it keeps working after the archive object is gone. It adds bytes or
// text to the entry and extracts the entry to a folder, memory, a stream or text.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class ByteStream;
class ProgressEvent;
class ProgressMonitor;
class ZipEntryBase;
class ZipSystem;

class ZipEntryHandle : public ClsBase {
public:
    // A handle holding one reference for the caller; null when memory runs out.
    static ZipEntryHandle *createFor(ZipSystem *system, uint32_t entryId, int32_t indexHint);
    ~ZipEntryHandle() override;

    bool AppendData(const DataBuffer &bytes, ProgressEvent *progress);
    bool AppendString(const XString &text, const XString &charset, ProgressEvent *progress);
    bool Extract(const XString &directory, ProgressEvent *progress);
    bool ExtractInto(const XString &directory, ProgressEvent *progress);
    bool Inflate(DataBuffer &out, ProgressEvent *progress);
    // Appends the entry's bytes to the byte-data buffer.
    bool UnzipToBd(DataBuffer &byteData, ProgressEvent *progress);
    // Appends the entry's text to the string-builder text.
    bool UnzipToSb(int32_t lineEndingMode, const XString &charset, XString &text, ProgressEvent *progress);
    bool UnzipToStream(ByteStream &stream, ProgressEvent *progress);
    bool UnzipToString(int32_t lineEndingMode, const XString &charset, XString &out, ProgressEvent *progress);

    // The entry's name; empty when the entry is gone.
    void get_FileName(XString &out);
    uint32_t get_EntryId() const { return m_entryId; }

    bool inflateToBuffer(ZipEntryBase &entry, DataBuffer &out, ProgressMonitor *monitor, LogBase &log);
    bool inflateToBaseDir(ZipEntryBase &entry, bool ignoreZipDirs, const XString &directory,
                          ProgressMonitor *monitor, LogBase &log);
    bool replaceWithData(ZipEntryBase &entry, bool takeOver, DataBuffer &data, LogBase &log);
    bool unzipToText(ZipEntryBase &entry, int32_t lineEndingMode, const XString &charset, XString &target,
                     LogBase &log, ProgressEvent *progress);

private:
    ZipEntryHandle() = default;
    // The entry, or null (a broken container is replaced by an empty one).
    ZipEntryBase *findEntry();
    void replaceBrokenZipSystem();

    uint32_t m_entryId = 0;
    int32_t m_indexHint = 0;
    ZipSystem *m_system = nullptr;
};

} // namespace vorlane
