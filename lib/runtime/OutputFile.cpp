/*
 * Implements the file sink: the constructors and factories open or create the file through
 * FileSys, and the overrides write, seek, report position and reset through the held handle. Every
 * handle operation runs under the object's own lock, since OutputFile is also its own critical
 * section. The factories build a heap object through makeOpened, which sets the path and runs an
 * open lambda, deleting the object and returning null when that lambda fails. bytesWritten counts
 * only bytes that writeRaw wrote successfully, and resetOutput uses it to decide whether there is
 * anything to discard.
 */
#include "lib/runtime/OutputFile.h"

#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/runtime/FileSystem.h"

#include <functional>
#include <new>

namespace vorlane {

namespace {
// A text value holding a UTF-8 path, for the calls that take one.
struct utf8Path : XString {
    explicit utf8Path(const char *utf8) { setFromUtf8(utf8 != nullptr ? utf8 : ""); }
};
} // namespace

// Every other constructor delegates here, so each file sink reports outputKind 2.
OutputFile::OutputFile() { outputKind = 2; }

OutputFile::OutputFile(const char *utf8Path, int32_t mode, bool &okOut, int32_t &kindOut, LogBase &log) : OutputFile()
{
    m_path.setFromUtf8(utf8Path != nullptr ? utf8Path : "");
    kindOut = 0;
    bool ok;
    // Modes 1 and 4 both delete first; only mode 1 passes true for exclusive access. Mode 2 fails
    // if either the open or the seek to the end fails.
    if (mode == 1 || mode == 4) {
        FileSys::deleteFileXs(m_path, log);
        ok = FileSys::openForReadWriteWin32(m_handle, m_path, mode == 1, kindOut, &log);
    } else if (mode == 2) {
        ok = FileSys::openForReadWriteWin32(m_handle, m_path, false, kindOut, &log) && m_handle.seekToEnd(log);
    } else {
        ok = FileSys::openForAppend(m_handle, m_path, kindOut, &log);
    }
    // Success needs both a true result from the open call and a handle that reports itself open.
    okOut = ok && m_handle.isOpen();
}

// The path is kept so that resetOutput and setFileTime can later work by name.
OutputFile::OutputFile(const char *utf8Path, VorlaneHandle &handle) : OutputFile()
{
    m_path.setFromUtf8(utf8Path != nullptr ? utf8Path : "");
    m_handle.takeFrom(handle);
}

OutputFile::~OutputFile()
{
    CritSecExitor lock(*this);
    m_handle.closeHandle();
}

OutputFile *OutputFile::makeOpened(const char *utf8Path, const char *outOfMemory, LogBase &log,
                                   const std::function<bool(OutputFile &)> &open)
{
    // With nothrow new, an allocation failure returns null. The message is logged only when one is
    // given, and createWriteOutputFile gives none.
    OutputFile *f = new (std::nothrow) OutputFile();
    if (f == nullptr) {
        if (outOfMemory != nullptr)
            log.logError(outOfMemory);
        return nullptr;
    }
    f->m_path.setFromUtf8(utf8Path != nullptr ? utf8Path : "");
    if (!open(*f)) {
        delete f;
        return nullptr;
    }
    return f;
}

OutputFile *OutputFile::createNewOutputFile(const char *utf8Path, LogBase &log)
{
    return makeOpened(utf8Path, "OutputFile: out of memory for new object. (1)", log, [&log](OutputFile &f) {
        int32_t kind = 0;
        // The && short-circuits, so the file is opened only when the delete call reports success.
        return FileSys::deleteFileXs(f.m_path, log) && FileSys::openForReadWriteWin32(f.m_handle, f.m_path, true, kind, &log);
    });
}

OutputFile *OutputFile::openAppendOutputFile(const char *utf8Path, LogBase &log)
{
    return makeOpened(utf8Path, "OutputFile: out of memory for new object. (2)", log, [&log](OutputFile &f) {
        int32_t kind = 0;
        return FileSys::openForAppend(f.m_handle, f.m_path, kind, &log);
    });
}

OutputFile *OutputFile::createWriteOutputFile(const char *utf8Path, bool hidden, int32_t &kindOut, LogBase &log)
{
    return makeOpened(utf8Path, nullptr, log, [&](OutputFile &f) {
        // Unlike createNewOutputFile, the result of the delete is ignored here.
        FileSys::deleteFileXs(f.m_path, log);
        return hidden ? FileSys::createHiddenExclusive(f.m_handle, f.m_path, kindOut, &log)
                      : FileSys::createForWrite(f.m_handle, f.m_path, kindOut, &log);
    });
}

bool OutputFile::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &, LogBase &log)
{
    // Null or empty input succeeds without taking the lock or counting anything.
    if (bytes == nullptr || n == 0)
        return true;
    CritSecExitor lock(*this);
    if (!m_handle.writeBytes(bytes, n, nullptr, log))
        return false;
    // Only a successful write is counted.
    bytesWritten += n;
    return true;
}

bool OutputFile::seekToEnd(LogBase &log)
{
    CritSecExitor lock(*this);
    return m_handle.seekToEnd(log);
}

bool OutputFile::seekTo(int64_t position, LogBase &log)
{
    CritSecExitor lock(*this);
    return m_handle.seekAbsolute(position, log);
}

int64_t OutputFile::getPosition()
{
    CritSecExitor lock(*this);
    // A quiet log keeps a failed position query out of any caller's log.
    LogNull quiet;
    return m_handle.getPosition(quiet);
}

bool OutputFile::resetOutput(LogBase &log)
{
    CritSecExitor lock(*this);
    // A sink with nothing written is left as is. Otherwise the counter is zeroed first, so it
    // reads 0 even if the reopen below fails. The file is then closed, deleted and reopened empty
    // with exclusive access.
    if (bytesWritten == 0)
        return true;
    bytesWritten = 0;
    m_handle.closeHandle();
    FileSys::deleteFileXs(m_path, log);
    int32_t kind = 0;
    return FileSys::openForReadWriteWin32(m_handle, m_path, true, kind, &log);
}

void OutputFile::closeOutputFile()
{
    CritSecExitor lock(*this);
    m_handle.closeHandle();
}

bool OutputFile::isOpen()
{
    CritSecExitor lock(*this);
    return m_handle.isOpen();
}

bool OutputFile::setFileTime(const UnixTime64 &time, LogBase &log)
{
    CritSecExitor lock(*this);
    // An open handle is stamped directly; a closed sink falls back to its stored path.
    if (m_handle.isOpen())
        return m_handle.setFileTime(time, log);
    if (m_path.isEmpty()) {
        log.logError("Cannot set file time because output file path is empty. (1a)");
        return false;
    }
    return FileSys::setFileTimeByPath(m_path, time, log);
}

} // namespace vorlane
