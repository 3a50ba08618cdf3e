/*
 * Wraps a ClsEmail behind the plug-in's public calls. The constructor creates the implementation
 * and registers it, and each public method turns its C-string arguments into XString values by the
 * Utf8 flag before running one ClsEmail call through one of three helpers. forward records the
 * call's boolean result as the last-method-success flag, forwardSetSuccess sets the flag to true
 * before a void call, and forwardUntouched leaves the flag alone for property setters. Each helper
 * does nothing when it cannot reach an implementation, so a wrapper whose creation failed fails
 * quietly.
 */
#include "lib/mime/VoEmail.h"

#include "lib/mime/ClsEmail.h"

namespace vorlane {

VoEmail::VoEmail()
{
    // createNew may yield null; setImpl is then skipped, and each forward-based method returns
    // false because impl() gives null.
    ClsEmail *e = ClsEmail::createNew();
    if (e != nullptr)
        setImpl(e, e);
}

VoEmail::~VoEmail() = default;

// Reads the implementation without beginCall, so reaching ClsEmail this way does not touch the
// last-method-success flag; the tests use it to inspect the message directly.
ClsEmail *VoEmail::getEmail() const { return static_cast<ClsEmail *>(getImpl()); }

// Null when beginCall returns null, which makes every forwarding helper except forwardUntouched
// return at once.
ClsEmail *VoEmail::impl() { return beginCall() != nullptr ? static_cast<ClsEmail *>(m_impl) : nullptr; }

// The result becomes the last-method-success flag.
template <class Call> bool VoEmail::forward(Call call)
{
    ClsEmail *e = impl();
    if (e == nullptr)
        return false;
    const bool ok = call(*e);
    // A failing call such as AddCC("Nobody", "   ") leaves get_LastMethodSuccess() false until the
    // next forward or forwardSetSuccess call.
    e->put_LastMethodSuccess(ok);
    return ok;
}

// The flag is set before the call and whatever the call does stays.
template <class Call> void VoEmail::forwardSetSuccess(Call call)
{
    ClsEmail *e = impl();
    if (e == nullptr)
        return;
    // For example, AddHeaderField("", "") still leaves the flag true afterwards.
    e->put_LastMethodSuccess(true);
    call(*e);
}

// Property setters leave the flag as the last method left it.
template <class Call> void VoEmail::forwardUntouched(Call call)
{
    // Does not go through impl() and beginCall; it checks the pointers and the object's validity
    // itself before it calls.
    if (m_impl == nullptr || m_base == nullptr || !m_base->isValidObject())
        return;
    call(*static_cast<ClsEmail *>(m_impl));
}

bool VoEmail::AddTo(const char *name, const char *address)
{
    return forward([&](ClsEmail &e) {
        XString n, a;
        text(n, name);
        text(a, address);
        return e.AddTo(n, a);
    });
}

bool VoEmail::AddCC(const char *name, const char *address)
{
    return forward([&](ClsEmail &e) {
        XString n, a;
        text(n, name);
        text(a, address);
        return e.AddCC(n, a);
    });
}

bool VoEmail::AddBcc(const char *name, const char *address)
{
    return forward([&](ClsEmail &e) {
        XString n, a;
        text(n, name);
        text(a, address);
        return e.AddBcc(n, a);
    });
}

bool VoEmail::AddFileAttachment(const char *path, VoString &contentType)
{
    return forward([&](ClsEmail &e) {
        // A content-type string with no XString fails the call, and false is recorded as the flag.
        if (contentType.getXs() == nullptr)
            return false;
        XString p;
        text(p, path);
        return e.AddFileAttachment(p, *contentType.getXs());
    });
}

const char *VoEmail::AddFileAttachmentStr(const char *path)
{
    // The slot holds the returned text. If no slot is available, null is returned without the flag
    // being touched.
    VoString *slot = takeResultSlot();
    if (slot == nullptr || slot->getXs() == nullptr)
        return nullptr;
    const bool ok = forward([&](ClsEmail &e) {
        XString p;
        text(p, path);
        // ClsEmail writes the content type it chose into the slot, for example "application/pdf"
        // for "Report.PDF" or "application/octet-stream" for a file with no extension.
        return e.AddFileAttachment(p, *slot->getXs());
    });
    if (!ok) {
        // The slot is emptied on failure, so a missing file yields null rather than stale text
        // from an earlier call.
        slot->clear();
        return nullptr;
    }
    return resultText(slot);
}

void VoEmail::AddAttachmentHeader(int32_t index, const char *name, const char *value)
{
    forwardSetSuccess([&](ClsEmail &e) {
        XString n, v;
        text(n, name);
        text(v, value);
        e.AddAttachmentHeader(index, n, v);
    });
}

void VoEmail::AddHeaderField(const char *name, const char *value)
{
    forwardSetSuccess([&](ClsEmail &e) {
        XString n, v;
        text(n, name);
        text(v, value);
        e.AddHeaderField(n, v);
    });
}

bool VoEmail::AddHtmlAlternativeBody(const char *html)
{
    return forward([&](ClsEmail &e) {
        XString h;
        text(h, html);
        return e.AddHtmlAlternativeBody(h);
    });
}

bool VoEmail::AddPlainTextAlternativeBody(const char *body)
{
    return forward([&](ClsEmail &e) {
        XString t;
        text(t, body);
        return e.AddPlainTextAlternativeBody(t);
    });
}

void VoEmail::SetHtmlBody(const char *html)
{
    forwardSetSuccess([&](ClsEmail &e) {
        XString h;
        text(h, html);
        e.SetHtmlBody(h);
    });
}

bool VoEmail::SaveEml(const char *path)
{
    return forward([&](ClsEmail &e) {
        XString p;
        text(p, path);
        return e.SaveEml(p);
    });
}

// Setters go through forwardUntouched. A false flag left by a failed AddCC therefore survives
// put_Subject.
void VoEmail::put_Body(const char *body)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, body);
        e.put_Body(t);
    });
}

void VoEmail::put_Charset(const char *name)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, name);
        e.put_Charset(t);
    });
}

void VoEmail::put_From(const char *from)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, from);
        e.put_From(t);
    });
}

void VoEmail::put_FromAddress(const char *address)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, address);
        e.put_FromAddress(t);
    });
}

void VoEmail::put_FromName(const char *name)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, name);
        e.put_FromName(t);
    });
}

void VoEmail::put_ReplyTo(const char *replyTo)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, replyTo);
        e.put_ReplyTo(t);
    });
}

void VoEmail::put_Subject(const char *subject)
{
    forwardUntouched([&](ClsEmail &e) {
        XString t;
        text(t, subject);
        e.put_Subject(t);
    });
}

} // namespace vorlane
