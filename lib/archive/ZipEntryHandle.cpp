/*
 * Lets a caller work on one archive entry by its id. Every public method locks the handle and
 * looks the entry up again in the shared ZipSystem, so a replaced or removed entry simply yields
 * null. Each method then builds a progress monitor sized by the entry's uncompressed size and logs
 * success or failure. Reading goes through the entry's inflateToOutput. Appending to an entry
 * without its own buffer decodes the whole entry into memory, adds the new bytes, and swaps in a
 * fresh ZipEntryData with the same name and owner. The handle's lock is always taken before the
 * container's.
 */
#include "lib/archive/ZipEntryHandle.h"

#include "lib/archive/ZipEntry.h"
#include "lib/archive/ZipEntryData.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/ByteStream.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include <new>

namespace vorlane {

namespace {

// Exact case-insensitive match of "utf-8" or "utf8" only. For example, "UTF8" matches but "utf_8"
// goes through conversion.
bool isUtf8Name(const XString &charset)
{
    XString &c = const_cast<XString &>(charset);
    return c.equalsIgnoreCaseUtf8("utf-8") || c.equalsIgnoreCaseUtf8("utf8");
}

} // namespace

ZipEntryHandle *ZipEntryHandle::createFor(ZipSystem *system, uint32_t entryId, int32_t indexHint)
{
    ZipEntryHandle *h = new (std::nothrow) ZipEntryHandle();
    if (h == nullptr)
        return nullptr;
    h->m_system = system;
    // The reference taken here is released in the destructor, so the container outlives the
    // archive object while handles exist.
    if (system != nullptr)
        system->incRefCount();
    h->m_entryId = entryId;
    h->m_indexHint = indexHint;
    return h;
}

ZipEntryHandle::~ZipEntryHandle()
{
    if (m_system != nullptr)
        m_system->decRefCount();
    m_system = nullptr;
}

// From here on, lookups go to a newly created container instead of the broken one.
void ZipEntryHandle::replaceBrokenZipSystem() { m_system = ZipSystem::create(); }

ZipEntryBase *ZipEntryHandle::findEntry()
{
    if (m_system == nullptr)
        return nullptr;
    // An invalid container yields no entry for this call and is swapped out.
    if (!m_system->isValidSystem()) {
        replaceBrokenZipSystem();
        return nullptr;
    }
    // The index hint is passed along with the id to speed the lookup.
    return m_system->getEntryById(m_entryId, m_indexHint);
}

void ZipEntryHandle::get_FileName(XString &out)
{
    CritSecExitor lock(*this);
    ZipEntryBase *e = findEntry();
    std::string name;
    if (e != nullptr)
        e->getFileName(name);
    // Leaves out empty when the entry is gone.
    out.setFromUtf8(name.c_str());
}

bool ZipEntryHandle::inflateToBuffer(ZipEntryBase &entry, DataBuffer &out, ProgressMonitor *monitor, LogBase &log)
{
    LogContextExitor ctx(log, "inflateToOutput");
    OutputDataBuffer sink(out);
    return entry.inflateToOutput(sink, monitor, log, log.isVerbose());
}

bool ZipEntryHandle::inflateToBaseDir(ZipEntryBase &entry, bool ignoreZipDirs, const XString &directory,
                                      ProgressMonitor *monitor, LogBase &log)
{
    // Only an entry whose owner has mapped archive data can be extracted through a handle.
    // Otherwise this fails without logging.
    if (m_system->findMappedData(entry.getOwnerId()) == nullptr)
        return false;
    LogContextExitor ctx(log, "inflateToBaseDir");
    ZipExtractRun run;
    run.baseDir = const_cast<XString &>(directory).getUtf8();
    // An empty directory means the current directory.
    if (run.baseDir.empty())
        run.baseDir = ".";
    run.ignoreZipDirs = ignoreZipDirs;
    return entry.inflateToBaseDir(run, monitor, log, log.isVerbose());
}

bool ZipEntryHandle::replaceWithData(ZipEntryBase &entry, bool takeOver, DataBuffer &data, LogBase &log)
{
    std::string name;
    entry.getFileName(name);
    log.logData("filePath", name.c_str());
    // takeOver moves the bytes out of data without copying and leaves data empty; otherwise they
    // are copied.
    ZipEntryData *fresh = takeOver ? ZipEntryData::createFromBuffer(m_system, entry.getOwnerId(), name.c_str(), data)
                                   : ZipEntryData::createFromBytes(m_system, entry.getOwnerId(), name.c_str(),
                                                                   data.getData(), data.getSize());
    if (fresh == nullptr)
        return false;
    // If the container refuses the swap, the new entry is deleted and the old one stays in place.
    if (!m_system->replaceEntry(&entry, fresh)) {
        delete fresh;
        return false;
    }
    // The old entry is freed once the container holds the new one, so callers must not touch entry
    // after a true result.
    delete &entry;
    return true;
}

bool ZipEntryHandle::AppendData(const DataBuffer &bytes, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    ZipEntryBase *e = findEntry();
    if (e == nullptr)
        return false;
    LogContextExitor ctx(*this, "AppendData");
    // Lock order is handle first, then container, matching AppendString.
    CritSecExitor lock2(*m_system);
    bool ok;
    // Entries with their own buffer are extended in place, and empty input succeeds unchanged. Any
    // other entry is decoded, extended and replaced. For example, a 10-byte mapped entry plus 5
    // bytes becomes a new 15-byte data entry.
    if (DataBuffer *content = e->getContentBuffer()) {
        ok = bytes.getSize() == 0 || content->append(bytes.getData(), bytes.getSize());
    } else {
        ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
        DataBuffer data;
        ok = inflateToBuffer(*e, data, holder.getPm(), m_log) && data.appendDb(bytes) &&
             replaceWithData(*e, true, data, m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::AppendString(const XString &text, const XString &charset, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "AppendString");
    ZipEntryBase *e = findEntry();
    if (e == nullptr) {
        logSuccessFailure(false);
        return false;
    }
    CritSecExitor lock2(*m_system);
    DataBuffer converted;
    // If the text cannot be converted to the named charset, nothing is decoded or changed.
    bool ok = const_cast<XString &>(text).getConvertedToCharsetName(const_cast<XString &>(charset).getUtf8(), false,
                                                                     converted);
    if (ok) {
        ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
        DataBuffer data;
        // This path decodes and replaces even when the entry has its own buffer, so a data entry
        // is swapped for a new one.
        ok = inflateToBuffer(*e, data, holder.getPm(), m_log) && data.appendDb(converted) &&
             replaceWithData(*e, true, data, m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::Extract(const XString &directory, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    ZipEntryBase *e = findEntry();
    if (e == nullptr)
        return false;
    LogContextExitor ctx(*this, "Extract");
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
    // Passes ignoreZipDirs false. ExtractInto below passes true, under which folder entries create
    // nothing.
    const bool ok = inflateToBaseDir(*e, false, directory, holder.getPm(), m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::ExtractInto(const XString &directory, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    ZipEntryBase *e = findEntry();
    if (e == nullptr)
        return false;
    LogContextExitor ctx(*this, "ExtractInto");
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
    const bool ok = inflateToBaseDir(*e, true, directory, holder.getPm(), m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::Inflate(DataBuffer &out, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    ZipEntryBase *e = findEntry();
    if (e == nullptr)
        return false;
    LogContextExitor ctx(*this, "Inflate");
    // Emptied first so out holds only this entry. UnzipToBd skips this and appends to what
    // byteData already held.
    out.clear();
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
    const bool ok = inflateToBuffer(*e, out, holder.getPm(), m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::UnzipToBd(DataBuffer &byteData, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "UnzipToBd");
    ZipEntryBase *e = findEntry();
    bool ok = false;
    if (e != nullptr) {
        ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
        OutputDataBuffer sink(byteData);
        ok = e->inflateToOutput(sink, holder.getPm(), m_log, m_log.isVerbose());
    }
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::UnzipToStream(ByteStream &stream, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "UnzipToStream");
    ZipEntryBase *e = findEntry();
    bool ok = false;
    // endWrite runs whenever beginWrite succeeded, even if decoding failed. The inner scope ends
    // the sink before endWrite is called.
    if (e != nullptr && stream.beginWrite(true, m_log)) {
        ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(e->getUncompressedSize()));
        {
            OutputStream sink(&stream);
            ok = e->inflateToOutput(sink, holder.getPm(), m_log, m_log.isVerbose());
        }
        stream.endWrite(m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::unzipToText(ZipEntryBase &entry, int32_t lineEndingMode, const XString &charset, XString &target,
                                 LogBase &log, ProgressEvent *progress)
{
    // Decodes into memory and converts to UTF-8 unless the charset is a UTF-8 name. The result is
    // appended after target's existing text, and the line-ending mode then applies to the combined
    // text. For example, target "a\r\n" plus entry "b\r\n" under mode 1 becomes "a\nb\n".
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, int64_t(entry.getUncompressedSize()));
    DataBuffer data;
    if (!inflateToBuffer(entry, data, holder.getPm(), log))
        return false;
    if (log.isVerbose())
        log.logDataInt64("numBytesUnzipped", data.getSize());
    std::string text;
    if (isUtf8Name(charset)) {
        text.assign(reinterpret_cast<const char *>(data.getData()), data.getSize());
    } else {
        EncodingConvert conv;
        DataBuffer utf8;
        // The decoded bytes are converted from the named charset, and the result is used as UTF-8
        // text below.
        conv.convertFromCharsetName(const_cast<XString &>(charset).getUtf8(), 65001, data.getData(), data.getSize(),
                                    utf8, log);
        text.assign(reinterpret_cast<const char *>(utf8.getData()), utf8.getSize());
    }
    StringBuffer whole;
    if (!target.isEmpty())
        whole.append(target.getUtf8());
    whole.appendN(text.data(), uint32_t(text.size()));
    // Mode 1: every CRLF becomes LF; mode 2: every bare CR and bare LF becomes CRLF.
    if (lineEndingMode == 1)
        whole.crlfToLf();
    else if (lineEndingMode == 2)
        whole.toCrlf();
    target.setFromSbUtf8(whole);
    return true;
}

bool ZipEntryHandle::UnzipToSb(int32_t lineEndingMode, const XString &charset, XString &text, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "UnzipToSb");
    ZipEntryBase *e = findEntry();
    // A missing entry fails without decoding, and text keeps what it had.
    const bool ok = e != nullptr && unzipToText(*e, lineEndingMode, charset, text, m_log, progress);
    logSuccessFailure(ok);
    return ok;
}

bool ZipEntryHandle::UnzipToString(int32_t lineEndingMode, const XString &charset, XString &out,
                                   ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "UnzipToString");
    ZipEntryBase *e = findEntry();
    // Cleared first, so it ends up with only the entry's text; UnzipToSb appends instead.
    out.clear();
    const bool ok = e != nullptr && unzipToText(*e, lineEndingMode, charset, out, m_log, progress);
    logSuccessFailure(ok);
    return ok;
}

} // namespace vorlane
