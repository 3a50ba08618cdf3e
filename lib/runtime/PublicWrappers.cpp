/*
 * Supplies the parts shared by the public wrapper objects: a heap block freed at destruction, a
 * string object around an XString, and the bases for 8-bit and UTF-16 wrappers. A public call
 * starts with beginCall, which gives the implementation's ClsBase with its success flag cleared.
 * Any text the call returns is placed in the next slot of a ten-string ring that is made on first
 * use. Destruction releases the implementation reference taken in setImpl and deletes every ring
 * string. The callback base adds one counted reference to the application's callback weak pointer.
 */
#include "lib/runtime/PublicWrappers.h"

#include <cstdlib>
#include <new>

namespace vorlane {

namespace {

// Makes the ring on first use and the slot's string when missing. Ring strings are secure:
// a result may be a secret the caller asked for, so its memory is wiped when reused.
VoString *ringSlot(VoString **&ring, int32_t ringSize, int32_t idx)
{
    // The ring is allocated lazily, so a wrapper that never returns text allocates nothing. A
    // failed allocation leaves ring null, and the next call tries again.
    if (ring == nullptr) {
        ring = new (std::nothrow) VoString *[ringSize];
        if (ring == nullptr)
            return nullptr;
        for (int32_t i = 0; i < ringSize; ++i)
            ring[i] = nullptr;
    }
    // A slot whose string could not be allocated stays null, and callers then get null text.
    if (ring[idx] == nullptr) {
        ring[idx] = new (std::nothrow) VoString();
        if (ring[idx] != nullptr)
            ring[idx]->setSecure(true);
    }
    return ring[idx];
}

void deleteRing(VoString **&ring, int32_t ringSize)
{
    if (ring == nullptr)
        return;
    for (int32_t i = 0; i < ringSize; ++i)
        delete ring[i];
    delete[] ring;
    ring = nullptr;
}

// Writes a last-error report into a result slot through `fill(base, text)`, or the fixed text
// for a wrapper without an implementation.
template <class Fill>
void fillLastError(VoString &slot, ClsBase *base, Fill fill)
{
    // A wrapper with no ClsBase still gets readable text instead of a null result.
    if (base == nullptr)
        slot.setFromUtf8("m_base is NULL.");
    else
        fill(*base, *slot.getXs());
}

} // namespace

// ---- VoObject -----------------------------------------------------------------------------------

VoObject::~VoObject()
{
    // The block comes from malloc, so free is used here, and freeing null does nothing.
    std::free(m_heapBlock);
    m_heapBlock = nullptr;
}

void VoObject::setHeapBlock(void *block)
{
    // Setting the block it already holds must not free it.
    if (block == m_heapBlock)
        return;
    std::free(m_heapBlock);
    m_heapBlock = block;
}

// ---- VoString -----------------------------------------------------------------------------------

VoString::VoString() : m_xs(XString::create()) {}

VoString::~VoString()
{
    // The value is wiped before deletion, whether or not the string was marked secure.
    if (m_xs != nullptr) {
        m_xs->secureClear();
        delete m_xs;
        m_xs = nullptr;
    }
}

const char *VoString::getUtf8() { return m_xs != nullptr ? m_xs->getUtf8() : nullptr; }

const char *VoString::getAnsi() { return m_xs != nullptr ? m_xs->getAnsi() : nullptr; }

const char16_t *VoString::getWide() { return m_xs != nullptr ? m_xs->getUtf16() : nullptr; }

void VoString::clear()
{
    if (m_xs != nullptr)
        m_xs->clear();
}

void VoString::setSecure(bool on)
{
    if (m_xs != nullptr)
        m_xs->setSecure(on);
}

bool VoString::setFromUtf8(const char *text) { return m_xs != nullptr && m_xs->setFromUtf8(text); }

bool VoString::setFromWide(const char16_t *text) { return m_xs != nullptr && m_xs->setFromUtf16(text); }

// The Utf8 flag decides whether the input bytes are read as UTF-8 or ANSI.
bool VoString::setString(const char *text) { return m_xs != nullptr && m_xs->setFromUtf8OrAnsi(text, m_utf8); }

// ---- VoMultiByteBase ----------------------------------------------------------------------------

VoMultiByteBase::~VoMultiByteBase()
{
    // The word is zeroed at the end, so a second run does not release the reference or the ring
    // again.
    if (m_wrapperValidity != kValidity)
        return;
    if (m_base != nullptr)
        m_base->decRefCount();
    m_base = nullptr;
    m_impl = nullptr;
    deleteRing(m_results, kRingSize);
    m_wrapperValidity = 0;
}

bool VoMultiByteBase::get_LastMethodSuccess() const
{
    if (m_wrapperValidity != kValidity || m_base == nullptr)
        return false;
    return m_base->get_LastMethodSuccess();
}

void VoMultiByteBase::put_LastMethodSuccess(bool on)
{
    if (m_wrapperValidity == kValidity && m_base != nullptr && m_base->isValidObject())
        m_base->put_LastMethodSuccess(on);
}

void VoMultiByteBase::put_Utf8(bool on)
{
    if (m_wrapperValidity == kValidity)
        m_utf8 = on;
}

// Clearing the success flag first means any call that stops early reports failure. Null is
// returned when there is no implementation, or when it fails its validity check.
ClsBase *VoMultiByteBase::beginCall()
{
    if (m_impl == nullptr || m_base == nullptr || !m_base->isValidObject())
        return nullptr;
    m_base->put_LastMethodSuccess(false);
    return m_base;
}

// The index is advanced before use, so the first text goes into slot 1; slot 0 is reached after
// ten texts.
int32_t VoMultiByteBase::nextResultIdx()
{
    if (m_wrapperValidity != kValidity)
        return 0;
    m_resultIdx = (m_resultIdx + 1) % kRingSize;
    ringSlot(m_results, kRingSize, m_resultIdx);
    return m_resultIdx;
}

VoString *VoMultiByteBase::takeResultSlot()
{
    int32_t idx = nextResultIdx();
    // Null when the ring or the slot's string could not be allocated.
    if (m_results == nullptr || m_results[idx] == nullptr)
        return nullptr;
    // Clearing here reuses the slot's XString, so any text pointer handed out ten calls earlier is
    // no longer valid.
    m_results[idx]->clear();
    return m_results[idx];
}

const char *VoMultiByteBase::resultText(VoString *s)
{
    if (s == nullptr)
        return nullptr;
    return m_utf8 ? s->getUtf8() : s->getAnsi();
}

template <class Fill>
const char *VoMultiByteBase::lastErrorReport(Fill fill)
{
    // A fixed literal, outside the ring, because a wrapper with a wrong word cannot be trusted to
    // own its ring.
    if (m_wrapperValidity != kValidity)
        return "Not a valid Vorlane object.";
    VoString *slot = takeResultSlot();
    if (slot == nullptr)
        return nullptr;
    fillLastError(*slot, m_base, fill);
    return resultText(slot);
}

const char *VoMultiByteBase::lastErrorText()
{
    return lastErrorReport([](ClsBase &base, XString &out) { base.get_LastErrorText(out); });
}

const char *VoMultiByteBase::lastErrorXml()
{
    // The XML rendering is produced in UTF-8 bytes and then adopted into the slot's XString.
    return lastErrorReport([](ClsBase &base, XString &out) {
        StringBuffer sb;
        base.get_LastErrorXml(sb);
        out.setFromSbUtf8(sb);
    });
}

const char *VoMultiByteBase::lastErrorHtml()
{
    return lastErrorReport([](ClsBase &base, XString &out) {
        StringBuffer sb;
        base.get_LastErrorHtml(sb);
        out.setFromSbUtf8(sb);
    });
}

bool VoMultiByteBase::get_VerboseLogging()
{
    if (m_impl == nullptr || m_base == nullptr || !m_base->isValidObject())
        return false;
    return m_base->get_VerboseLogging();
}

void VoMultiByteBase::put_VerboseLogging(bool on)
{
    if (m_impl != nullptr && m_base != nullptr && m_base->isValidObject())
        m_base->put_VerboseLogging(on);
}

// The option text is read as UTF-8 or ANSI by the Utf8 flag and then passed on as UTF-8.
void VoMultiByteBase::put_UncommonOptions(const char *text)
{
    if (m_impl == nullptr || m_base == nullptr || !m_base->isValidObject())
        return;
    XString xs;
    xs.setFromUtf8OrAnsi(text, m_utf8);
    m_base->put_UncommonOptions(xs.getUtf8());
}

// ---- VoClassWithCallbacks -----------------------------------------------------------------------

VoClassWithCallbacks::~VoClassWithCallbacks()
{
    if (m_callbackWeak != nullptr)
        m_callbackWeak->decRefCount();
    m_callbackWeak = nullptr;
}

void VoClassWithCallbacks::setCallback(_voWeakPtr *weak, int32_t kind)
{
    // A repeat of the same pointer leaves its count unchanged, while the kind is updated either
    // way.
    if (weak != m_callbackWeak) {
        if (weak != nullptr)
            weak->incRefCount();
        if (m_callbackWeak != nullptr)
            m_callbackWeak->decRefCount();
        m_callbackWeak = weak;
    }
    m_callbackKind = kind;
}

// ---- wide wrappers ------------------------------------------------------------------------------

_voWideWrapperBase::~_voWideWrapperBase()
{
    // Unlike the 8-bit base, there is no wrapper validity word here, so this cleanup always runs.
    if (m_base != nullptr)
        m_base->decRefCount();
    m_base = nullptr;
    m_impl = nullptr;
    deleteRing(m_results, kRingSize);
}

bool _voWideWrapperBase::get_LastMethodSuccess() const
{
    return m_base != nullptr && m_base->get_LastMethodSuccess();
}

ClsBase *_voWideWrapperBase::beginCall()
{
    if (m_impl == nullptr || m_base == nullptr || !m_base->isValidObject())
        return nullptr;
    m_base->put_LastMethodSuccess(false);
    return m_base;
}

// Same ring rotation as the 8-bit base, but with no wrapper word to check.
VoString *_voWideWrapperBase::takeResultSlot()
{
    m_resultIdx = (m_resultIdx + 1) % kRingSize;
    VoString *s = ringSlot(m_results, kRingSize, m_resultIdx);
    if (s != nullptr)
        s->clear();
    return s;
}

const char16_t *_voWideWrapperBase::lastErrorText()
{
    VoString *slot = takeResultSlot();
    if (slot == nullptr)
        return nullptr;
    // The slot is filled as an XString and read out as UTF-16 by resultText.
    fillLastError(*slot, m_base, [](ClsBase &base, XString &out) { base.get_LastErrorText(out); });
    return resultText(slot);
}

} // namespace vorlane
