// Public wrapper bases: the objects the application holds. A wrapper converts plain
// character strings to XString, calls one implementation object (a ClsBase) and keeps the
// texts it hands out in a ring of ten result strings, each valid until the same wrapper
// has handed out ten further ones.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

// Root of the wrappers; holds one optional heap block, freed at destruction.
class VoObject {
public:
    VoObject() = default;
    virtual ~VoObject();
    VoObject(const VoObject &) = delete;
    VoObject &operator=(const VoObject &) = delete;

    // Takes a malloc'ed block (freeing any earlier one).
    void setHeapBlock(void *block);
    void *getHeapBlock() const { return m_heapBlock; }

private:
    void *m_heapBlock = nullptr;
};

// Public string object.
class VoString : public VoObject {
public:
    VoString();
    ~VoString() override;

    bool get_Utf8() const { return m_utf8; }
    void put_Utf8(bool on) { m_utf8 = on; }

    // Null when the value is missing.
    const char *getUtf8();
    const char *getAnsi();
    const char16_t *getWide();
    // UTF-8 or ANSI by the Utf8 flag.
    const char *getString() { return m_utf8 ? getUtf8() : getAnsi(); }
    void clear();
    void setSecure(bool on);
    bool setFromUtf8(const char *text);
    bool setFromWide(const char16_t *text);
    bool setString(const char *text);
    // The value itself (null only when construction ran out of memory).
    XString *getXs() { return m_xs; }

private:
    XString *m_xs = nullptr;
    bool m_utf8 = false;
};

// Base of the wrappers whose texts are 8-bit (UTF-8 or ANSI by the Utf8 flag).
class VoMultiByteBase : public VoObject {
public:
    static constexpr uint32_t kValidity = 0x81F0CA3B;
    static constexpr int32_t kRingSize = 10;

    VoMultiByteBase() = default;
    // Releases the implementation's reference and deletes the ring.
    ~VoMultiByteBase() override;

    // The implementation object; null on a wrong wrapper word.
    void *getImpl() const { return m_wrapperValidity == kValidity ? m_impl : nullptr; }
    bool get_LastMethodSuccess() const;
    void put_LastMethodSuccess(bool on);
    bool get_Utf8() const { return m_wrapperValidity == kValidity && m_utf8; }
    void put_Utf8(bool on);

    // The plain-text last-error rendering in a ring slot.
    const char *lastErrorText();
    // The tagged (XML) and HTML renderings, also in ring slots.
    const char *lastErrorXml();
    const char *lastErrorHtml();

    bool get_VerboseLogging();
    void put_VerboseLogging(bool on);
    void put_UncommonOptions(const char *text);

protected:
    // Adopts a fresh implementation (with the reference its factory gave).
    void setImpl(void *impl, ClsBase *base)
    {
        m_impl = impl;
        m_base = base;
    }
    // Steps 1 and 2 of every public call: the implementation's ClsBase part when it is
    // present and carries its validity word (its success flag then cleared), else null.
    ClsBase *beginCall();
    // Advances the ring (0 on a wrong wrapper word) and makes sure the slot exists.
    int32_t nextResultIdx();
    // The slot, emptied; null when it cannot be had.
    VoString *takeResultSlot();
    // UTF-8 or ANSI by the Utf8 flag; null for null.
    const char *resultText(VoString *s);
    // A last-error report that `fill(base, out)` writes into a result slot; fixed texts stand in
    // for a wrong wrapper word and a missing implementation.
    template <class Fill>
    const char *lastErrorReport(Fill fill);

    void *m_impl = nullptr;
    ClsBase *m_base = nullptr;
    bool m_utf8 = false;
    int32_t m_resultIdx = 0;
    VoString **m_results = nullptr;
    uint32_t m_wrapperValidity = kValidity;
};

// Adds the application's callback object and its kind (see the callback router).
class VoClassWithCallbacks : public VoMultiByteBase {
public:
    VoClassWithCallbacks() = default;
    ~VoClassWithCallbacks() override;

    // Takes a new reference to the weak pointer (releasing any earlier one).
    void setCallback(_voWeakPtr *weak, int32_t kind);
    _voWeakPtr *getCallbackWeakPtr() const { return m_callbackWeak; }
    int32_t getCallbackKind() const { return m_callbackKind; }

protected:
    _voWeakPtr *m_callbackWeak = nullptr;
    int32_t m_callbackKind = 0;
};

// Shared part of the wrappers whose texts are UTF-16 strings.
class _voWideWrapperBase : public VoObject {
public:
    static constexpr int32_t kRingSize = 10;

    _voWideWrapperBase() = default;
    ~_voWideWrapperBase() override;

    void *getImpl() const { return m_impl; }
    bool get_LastMethodSuccess() const;
    const char16_t *lastErrorText();

protected:
    void setImpl(void *impl, ClsBase *base)
    {
        m_impl = impl;
        m_base = base;
    }
    ClsBase *beginCall();
    VoString *takeResultSlot();
    const char16_t *resultText(VoString *s) { return s != nullptr ? s->getWide() : nullptr; }

    void *m_impl = nullptr;
    ClsBase *m_base = nullptr;
    int32_t m_resultIdx = 0;
    VoString **m_results = nullptr;
};

class VoWideCharBase : public _voWideWrapperBase {};
class VoUtf16Base : public _voWideWrapperBase {};

} // namespace vorlane
