/*
 * Routes library progress events, whose texts arrive as UTF-8, to the application's registered
 * callback, chosen by the kind given at construction. callFamily maps the kind to a family and
 * uses dynamic_cast to check that the object implements that family's class. It then passes texts
 * converted by CbText to char or char16_t. The common events, PercentDone through BytesNotice,
 * also try callFunctions for records of C function pointers. A kind reaches at most one path,
 * since kinds 8 and 9 map to family 0. Both paths go through withTarget, which locks the weak
 * pointer around the call and swallows exceptions.
 */
#include "lib/runtime/CallbackRouter.h"

#include "lib/core/XString.h"

#include <algorithm>

namespace vorlane {

namespace {

// An event text in the character form of the callback object.
template <typename Ch>
class CbText;

// The UTF-8 form keeps the caller's pointer without copying, so the text must outlive this object;
// a null text becomes an empty string.
template <>
class CbText<char> {
public:
    explicit CbText(const char *s) : m_s(s != nullptr ? s : "") {}
    const char *get() const { return m_s; }

private:
    const char *m_s;
};

// The UTF-16 form converts into an owned XString. The pointer from get stays valid only while this
// object lives, which is why each lambda builds its texts locally, right before the call.
template <>
class CbText<char16_t> {
public:
    explicit CbText(const char *s) { m_xs.setFromUtf8(s != nullptr ? s : ""); }
    const char16_t *get() { return m_xs.getUtf16(); }

private:
    XString m_xs;
};

// The character type of the pointee. Example: ChOf<TransferCallbackT<char16_t> *> is char16_t. It
// lets the generic lambdas pick the text form for whichever branch callFamily instantiates.
template <typename T>
using ChOf = typename std::remove_pointer_t<T>::CharType;

} // namespace

// Holds one reference on the weak pointer for the router's lifetime; with a null callback, every
// event does nothing.
PevCallbackRouter::PevCallbackRouter(_voWeakPtr *callback, int32_t kind) : m_kind(kind), m_callback(callback)
{
    if (m_callback != nullptr)
        m_callback->incRefCount();
}

PevCallbackRouter::~PevCallbackRouter()
{
    if (m_callback != nullptr)
        m_callback->decRefCount();
    m_callback = nullptr;
}

int32_t PevCallbackRouter::family() const
{
    // Examples: kind 4 gives 4, kind 14 gives 4 and kind 23 gives 3. Kinds 0, 8, 9, 10 and 18 give
    // 0, which keeps them out of callFamily.
    if (m_kind >= 1 && m_kind <= 7)
        return m_kind;
    if (m_kind >= 11 && m_kind <= 17)
        return m_kind - 10;
    if (m_kind >= 21 && m_kind <= 27)
        return m_kind - 20;
    return 0;
}

template <typename F>
void PevCallbackRouter::withTarget(F &&f)
{
    if (m_callback == nullptr)
        return;
    // The object cannot be destroyed while the pointer is locked.
    void *target = m_callback->lockPointer();
    // When the object is gone, f is never called.
    if (target == nullptr)
        return;
    // Catching here makes sure unlockPointer runs after f even when the callback throws.
    try {
        f(target);
    } catch (...) {
        // Application exceptions never enter the library.
    }
    m_callback->unlockPointer();
}

template <template <typename> class Fam, typename F>
void PevCallbackRouter::callFamily(std::initializer_list<int32_t> families, F &&f)
{
    const int32_t fam = family();
    // A kind with family 0, or with a family not in the list, leaves the callback untouched.
    // Example: SendRate on kind 4.
    if (fam == 0 || std::find(families.begin(), families.end(), fam) == families.end())
        return;
    // Kinds above 10 take char16_t texts, so the 11-17 and 21-27 ranges are handled alike.
    const bool wide = isWide();
    withTarget([&](void *p) {
        if (!wide) {
            // The void pointer is first restored to its static ProgressCallbackT type, then
            // dynamic_cast checks the real object. Example: an object registered under family 3
            // that derives only RateCallbackT receives no family-3 events.
            if (auto *o = dynamic_cast<Fam<char> *>(static_cast<ProgressCallbackT<char> *>(p)))
                f(o);
        } else {
            if (auto *o = dynamic_cast<Fam<char16_t> *>(static_cast<ProgressCallbackT<char16_t> *>(p)))
                f(o);
        }
    });
}

template <typename F>
void PevCallbackRouter::callFunctions(F &&f)
{
    // Kind 8 passes true for preferUserData and kind 9 passes false, so kind 9 never calls the
    // functions with user data, even when they are set.
    if (m_kind == 8)
        withTarget([&](void *p) { f(static_cast<ProgressCallbackFnsT<char> *>(p), true); });
    else if (m_kind == 9)
        withTarget([&](void *p) { f(static_cast<ProgressCallbackFnsT<char16_t> *>(p), false); });
}

namespace {
constexpr std::initializer_list<int32_t> kAllFamilies = {1, 2, 3, 4, 5, 6, 7};
} // namespace

// ---- common events ------------------------------------------------------------------------------

void PevCallbackRouter::PercentDone(uint32_t percent, bool &abort)
{
    // Reset first, so the caller gets false when no callback receives the event.
    abort = false;
    // The answer passes through a local because the interface takes bool*; percent is converted to
    // int32_t.
    callFamily<ProgressCallbackT>(kAllFamilies, [&](auto *o) {
        bool a = false;
        o->PercentDone(static_cast<int32_t>(percent), &a);
        abort = a;
    });
    callFunctions([&](auto *fns, bool preferUserData) {
        int r = 0;
        // Uses percentDoneUd when preferred and set, otherwise percentDone. Any non-zero return
        // requests abort; with neither function set, r stays 0.
        if (preferUserData && fns->percentDoneUd != nullptr)
            r = fns->percentDoneUd(static_cast<int>(percent), fns->userData);
        else if (fns->percentDone != nullptr)
            r = fns->percentDone(static_cast<int>(percent));
        abort = r != 0;
    });
}

void PevCallbackRouter::AbortQuery(bool &abort)
{
    abort = false;
    callFamily<ProgressCallbackT>(kAllFamilies, [&](auto *o) {
        bool a = false;
        o->AbortCheck(&a);
        abort = a;
    });
    callFunctions([&](auto *fns, bool preferUserData) {
        int r = 0;
        if (preferUserData && fns->abortQueryUd != nullptr)
            r = fns->abortQueryUd(fns->userData);
        else if (fns->abortQuery != nullptr)
            r = fns->abortQuery();
        abort = r != 0;
    });
}

void PevCallbackRouter::InfoNotice(const char *name, const char *value)
{
    callFamily<ProgressCallbackT>(kAllFamilies, [&](auto *o) {
        // Both texts are converted into the object's character form and live until the callback
        // returns.
        CbText<ChOf<decltype(o)>> n(name), v(value);
        o->ProgressInfo(n.get(), v.get());
    });
    callFunctions([&](auto *fns, bool preferUserData) {
        CbText<ChOf<decltype(fns)>> n(name), v(value);
        if (preferUserData && fns->infoNoticeUd != nullptr)
            fns->infoNoticeUd(n.get(), v.get(), fns->userData);
        else if (fns->infoNotice != nullptr)
            fns->infoNotice(n.get(), v.get());
    });
}

void PevCallbackRouter::TextNotice(const char *text)
{
    callFamily<ProgressCallbackT>(kAllFamilies, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(text);
        o->TextData(t.get());
    });
    // Text and byte notices have no user-data variant, so the flag is ignored.
    callFunctions([&](auto *fns, bool) {
        CbText<ChOf<decltype(fns)>> t(text);
        if (fns->textNotice != nullptr)
            fns->textNotice(t.get());
    });
}

void PevCallbackRouter::BytesNotice(const unsigned char *bytes, uint32_t n)
{
    // The bytes are passed through unchanged whatever the character form.
    callFamily<ProgressCallbackT>(kAllFamilies, [&](auto *o) { o->BinaryData(bytes, n); });
    callFunctions([&](auto *fns, bool) {
        if (fns->bytesNotice != nullptr)
            fns->bytesNotice(bytes, n);
    });
}

// ---- transfer rates (families 2, 3, 7) ----------------------------------------------------------

void PevCallbackRouter::SendRate(int64_t n, uint32_t rate)
{
    // Rate events reach only objects derived from RateCallbackT in families 2, 3 and 7, and never
    // reach C function records.
    callFamily<RateCallbackT>({2, 3, 7}, [&](auto *o) { o->SendRate(n, rate); });
}

void PevCallbackRouter::ReceiveRate(int64_t n, uint32_t rate)
{
    callFamily<RateCallbackT>({2, 3, 7}, [&](auto *o) { o->ReceiveRate(n, rate); });
}

// ---- family 2 -----------------------------------------------------------------------------------

#define VO_ROUTE_QUERY(Event)                                                                                 \
    void PevCallbackRouter::Event(const char *text, bool &out)                                                \
    {                                                                                                         \
        out = false;                                                                                          \
        callFamily<TransferCallbackT>({2}, [&](auto *o) {                                                     \
            CbText<ChOf<decltype(o)>> t(text);                                                                \
            bool a = false;                                                                                   \
            o->Event(t.get(), &a);                                                                            \
            out = a;                                                                                          \
        });                                                                                                   \
    }
// The count form returns no answer; it converts the text and forwards n to the family-2 method of
// the same name.
#define VO_ROUTE_COUNT(Event)                                                                                 \
    void PevCallbackRouter::Event(const char *text, int64_t n)                                                \
    {                                                                                                         \
        callFamily<TransferCallbackT>({2}, [&](auto *o) {                                                     \
            CbText<ChOf<decltype(o)>> t(text);                                                                \
            o->Event(t.get(), n);                                                                             \
        });                                                                                                   \
    }

// Each line expands to one override that reaches only family-2 objects; the query forms reset out
// to false before calling.
VO_ROUTE_QUERY(TransferQuery1)
VO_ROUTE_COUNT(TransferCount1)
VO_ROUTE_QUERY(TransferQuery2)
VO_ROUTE_QUERY(TransferQuery3)
VO_ROUTE_COUNT(TransferCount2)
VO_ROUTE_QUERY(TransferQuery4)
VO_ROUTE_QUERY(TransferQuery5)
VO_ROUTE_QUERY(TransferQuery6)

#undef VO_ROUTE_QUERY
#undef VO_ROUTE_COUNT

// ---- family 3 -----------------------------------------------------------------------------------

void PevCallbackRouter::ChunkedBodyStart()
{
    // The family-3 notices carry no answer back to the caller.
    callFamily<HttpCallbackT>({3}, [&](auto *o) { o->HttpChunked(); });
}

void PevCallbackRouter::ResponseReadStart()
{
    callFamily<HttpCallbackT>({3}, [&](auto *o) { o->BeginReceive(); });
}

void PevCallbackRouter::ResponseHeaderRead(bool success)
{
    callFamily<HttpCallbackT>({3}, [&](auto *o) { o->EndReceive(success); });
}

void PevCallbackRouter::RequestSendStart()
{
    callFamily<HttpCallbackT>({3}, [&](auto *o) { o->BeginSend(); });
}

void PevCallbackRouter::RequestSendEnd(bool success)
{
    callFamily<HttpCallbackT>({3}, [&](auto *o) { o->EndSend(success); });
}

void PevCallbackRouter::RedirectQuery(const char *requestedUrl, const char *redirectUrl, bool &abort)
{
    abort = false;
    // Both URLs are converted into the object's character form before the call.
    callFamily<HttpCallbackT>({3}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> a(requestedUrl), b(redirectUrl);
        bool r = false;
        o->HttpRedirect(a.get(), b.get(), &r);
        abort = r;
    });
}

// ---- families 5 and 6 ---------------------------------------------------------------------------

void PevCallbackRouter::ItemNotice(const char *text, int64_t n, uint32_t m, bool &out)
{
    // Unlike the other answering events, out is not reset here, so it keeps the caller's value
    // when no family-5 object receives the event.
    callFamily<ItemCallbackT>({5}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(text);
        bool r = false;
        o->ItemNotice(t.get(), n, m, &r);
        out = r;
    });
}

void PevCallbackRouter::MailFetched(const char *subject, const char *fromAddr, const char *fromName,
                                    const char *returnPath, const char *date, const char *uidl, uint32_t size)
{
    callFamily<MailCallbackT>({6}, [&](auto *o) {
        using Ch = ChOf<decltype(o)>;
        CbText<Ch> a(subject), b(fromAddr), c(fromName), d(returnPath), e(date), f(uidl);
        // size is converted to int32_t to match the interface.
        o->EmailReceived(a.get(), b.get(), c.get(), d.get(), e.get(), f.get(), static_cast<int32_t>(size));
    });
}

// ---- family 4 -----------------------------------------------------------------------------------

void PevCallbackRouter::AddFileQuery(const char *path, int64_t size, bool &skip)
{
    skip = false;
    // The object's answer reaches skip through a local, and stays false when no family-4 object
    // receives the event.
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->ToBeAdded(t.get(), size, &r);
        skip = r;
    });
}

void PevCallbackRouter::AddDirQuery(const char *path, bool &out)
{
    out = false;
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->DirToBeAdded(t.get(), &r);
        out = r;
    });
}

void PevCallbackRouter::AddFileDone(const char *path, int64_t size, bool &abort)
{
    abort = false;
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->FileAdded(t.get(), size, &r);
        abort = r;
    });
}

void PevCallbackRouter::AddFileProgress(const char *path, int64_t n, bool &out)
{
    out = false;
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->AddProgress(t.get(), n, &r);
        out = r;
    });
}

void PevCallbackRouter::ExtractProgress(const char *path, int64_t a, int64_t b, bool &out)
{
    out = false;
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->UnzipProgress(t.get(), a, b, &r);
        out = r;
    });
}

void PevCallbackRouter::ExtractEntryQuery(const char *path, int64_t c, int64_t s, bool isDir, bool &exclude)
{
    exclude = false;
    // exclude takes the object's answer from ToBeUnzipped, and is false when nothing answers.
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->ToBeUnzipped(t.get(), c, s, isDir, &r);
        exclude = r;
    });
}

void PevCallbackRouter::ExtractEntrySkipped(const char *path, int64_t c, int64_t s, bool isDir)
{
    // A pure notice: nothing comes back to the caller.
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        o->Skipped(t.get(), c, s, isDir);
    });
}

void PevCallbackRouter::ExtractEntryDone(const char *path, int64_t c, int64_t s, bool isDir, bool &abort)
{
    abort = false;
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) {
        CbText<ChOf<decltype(o)>> t(path);
        bool r = false;
        o->FileUnzipped(t.get(), c, s, isDir, &r);
        abort = r;
    });
}

void PevCallbackRouter::AppendFilesStart()
{
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) { o->AddFilesBegin(); });
}

void PevCallbackRouter::AppendFilesEnd()
{
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) { o->AddFilesEnd(); });
}

void PevCallbackRouter::ArchiveWriteStart()
{
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) { o->WriteZipBegin(); });
}

void PevCallbackRouter::ArchiveWriteEnd()
{
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) { o->WriteZipEnd(); });
}

void PevCallbackRouter::ExtractStart()
{
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) { o->UnzipBegin(); });
}

// The begin and end notices carry neither data nor an answer, and reach only family-4 objects.
void PevCallbackRouter::ExtractEnd()
{
    callFamily<ArchiveCallbackT>({4}, [&](auto *o) { o->UnzipEnd(); });
}

} // namespace vorlane
