// Delivery of progress events to the application's callback object. The application
// registers its object under a callback kind: the family of callbacks it implements (1 to
// 7) and the character form it takes texts in (kinds 1-7: UTF-8, 11-17: wide, 21-27: UTF-16;
// wide text is UTF-16 here as well), or a record of C functions (8: 8-bit, 9: wide).
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/runtime/ProgressEvent.h"

#include <cstdint>
#include <initializer_list>

namespace vorlane {

class VoTask;

// Family 1: the events every family receives. Ch is char (UTF-8) or char16_t. A weak
// pointer registered for the router holds the object as a ProgressCallbackT<Ch> pointer.
template <typename Ch>
class ProgressCallbackT {
public:
    using CharType = Ch;
    virtual ~ProgressCallbackT() = default;
    virtual void AbortCheck(bool *abort) { *abort = false; }
    virtual void PercentDone(int32_t /*percent*/, bool *abort) { *abort = false; }
    virtual void ProgressInfo(const Ch * /*name*/, const Ch * /*value*/) {}
    // Tasks are delivered wrapped once the task wrappers exist; nothing calls this yet.
    virtual void TaskCompleted(VoTask & /*task*/) {}
    virtual void TextData(const Ch * /*text*/) {}
    virtual void BinaryData(const unsigned char * /*bytes*/, uint32_t /*n*/) {}
};

// Families 2, 3 and 7 receive transfer rates.
template <typename Ch>
class RateCallbackT : public ProgressCallbackT<Ch> {
public:
    virtual void SendRate(int64_t /*bytesSoFar*/, uint32_t /*bytesPerSec*/) {}
    virtual void ReceiveRate(int64_t /*bytesSoFar*/, uint32_t /*bytesPerSec*/) {}
};

// Family 2.
template <typename Ch>
class TransferCallbackT : public RateCallbackT<Ch> {
public:
    virtual void TransferQuery1(const Ch * /*text*/, bool *out) { *out = false; }
    virtual void TransferCount1(const Ch * /*text*/, int64_t /*n*/) {}
    virtual void TransferQuery2(const Ch * /*text*/, bool *out) { *out = false; }
    virtual void TransferQuery3(const Ch * /*text*/, bool *out) { *out = false; }
    virtual void TransferCount2(const Ch * /*text*/, int64_t /*n*/) {}
    virtual void TransferQuery4(const Ch * /*text*/, bool *out) { *out = false; }
    virtual void TransferQuery5(const Ch * /*text*/, bool *out) { *out = false; }
    virtual void TransferQuery6(const Ch * /*text*/, bool *out) { *out = false; }
};

// Family 3.
template <typename Ch>
class HttpCallbackT : public RateCallbackT<Ch> {
public:
    virtual void HttpRedirect(const Ch * /*requestedUrl*/, const Ch * /*redirectUrl*/, bool *abort)
    {
        *abort = false;
    }
    virtual void HttpChunked() {}
    virtual void BeginReceive() {}
    virtual void EndReceive(bool /*success*/) {}
    virtual void BeginSend() {}
    virtual void EndSend(bool /*success*/) {}
};

// Family 4.
template <typename Ch>
class ArchiveCallbackT : public ProgressCallbackT<Ch> {
public:
    virtual void ToBeAdded(const Ch * /*path*/, int64_t /*size*/, bool *skip) { *skip = false; }
    virtual void DirToBeAdded(const Ch * /*path*/, bool *out) { *out = false; }
    virtual void FileAdded(const Ch * /*path*/, int64_t /*size*/, bool *abort) { *abort = false; }
    virtual void AddProgress(const Ch * /*path*/, int64_t /*n*/, bool *out) { *out = false; }
    virtual void UnzipProgress(const Ch * /*path*/, int64_t /*a*/, int64_t /*b*/, bool *out) { *out = false; }
    virtual void ToBeUnzipped(const Ch * /*path*/, int64_t /*c*/, int64_t /*s*/, bool /*isDir*/, bool *exclude)
    {
        *exclude = false;
    }
    virtual void Skipped(const Ch * /*path*/, int64_t /*c*/, int64_t /*s*/, bool /*isDir*/) {}
    virtual void FileUnzipped(const Ch * /*path*/, int64_t /*c*/, int64_t /*s*/, bool /*isDir*/, bool *abort)
    {
        *abort = false;
    }
    virtual void AddFilesBegin() {}
    virtual void AddFilesEnd() {}
    virtual void WriteZipBegin() {}
    virtual void WriteZipEnd() {}
    virtual void UnzipBegin() {}
    virtual void UnzipEnd() {}
};

// Family 5.
template <typename Ch>
class ItemCallbackT : public ProgressCallbackT<Ch> {
public:
    virtual void ItemNotice(const Ch * /*text*/, int64_t /*n*/, uint32_t /*m*/, bool *out) { *out = false; }
};

// Family 6.
template <typename Ch>
class MailCallbackT : public ProgressCallbackT<Ch> {
public:
    virtual void EmailReceived(const Ch * /*subject*/, const Ch * /*fromAddr*/, const Ch * /*fromName*/,
                               const Ch * /*returnPath*/, const Ch * /*date*/, const Ch * /*uidl*/,
                               int32_t /*sizeInBytes*/)
    {
    }
};

// Record of C functions (kinds 8 and 9). The AbortQuery and PercentDone functions answer
// non-zero for abort. Kind 8 prefers the functions with user data.
template <typename Ch>
struct ProgressCallbackFnsT {
    using CharType = Ch;
    int64_t reserved;
    int (*abortQuery)();
    int (*percentDone)(int percent);
    void (*infoNotice)(const Ch *name, const Ch *value);
    void (*taskFinished)(void *task);
    void (*textNotice)(const Ch *text);
    void (*bytesNotice)(const unsigned char *bytes, uint32_t n);
    void *userData;
    int (*abortQueryUd)(void *userData);
    int (*percentDoneUd)(int percent, void *userData);
    void (*infoNoticeUd)(const Ch *name, const Ch *value, void *userData);
    void (*taskFinishedUd)(void *task, void *userData);
};

using ProgressCallback = ProgressCallbackT<char>;
using ProgressCallbackW = ProgressCallbackT<char16_t>;
using ProgressCallbackFns = ProgressCallbackFnsT<char>;
using ProgressCallbackFnsW = ProgressCallbackFnsT<char16_t>;

class PevCallbackRouter : public ProgressEvent {
public:
    // Takes a reference to the weak pointer when there is one.
    PevCallbackRouter(_voWeakPtr *callback, int32_t kind);
    ~PevCallbackRouter() override;

    // Every event but TaskFinished, which the router does not deliver.
    void PercentDone(uint32_t percent, bool &abort) override;
    void AbortQuery(bool &abort) override;
    void InfoNotice(const char *name, const char *value) override;
    void TextNotice(const char *text) override;
    void BytesNotice(const unsigned char *bytes, uint32_t n) override;
    void SendRate(int64_t n, uint32_t rate) override;
    void ReceiveRate(int64_t n, uint32_t rate) override;
    VO_PLAIN_PROGRESS_EVENTS(VO_DECLARE_PROGRESS_EVENT_OVERRIDE)
    VO_ARCHIVE_PROGRESS_EVENTS(VO_DECLARE_PROGRESS_EVENT_OVERRIDE)

    int32_t getKind() const { return m_kind; }

private:
    // Runs f on the callback object (null when it is gone) with the weak pointer locked.
    template <typename F>
    void withTarget(F &&f);
    // Runs f on the callback object seen as Fam<char> or Fam<char16_t>, when the kind's
    // family is one of those listed and the object is of that family.
    template <template <typename> class Fam, typename F>
    void callFamily(std::initializer_list<int32_t> families, F &&f);
    // Runs f on a record of C functions (kinds 8 and 9).
    template <typename F>
    void callFunctions(F &&f);
    // The family of kinds 1-7, 11-17 and 21-27; 0 for any other kind.
    int32_t family() const;
    bool isWide() const { return m_kind > 10; }

    int32_t m_kind;
    _voWeakPtr *m_callback;
};

} // namespace vorlane
