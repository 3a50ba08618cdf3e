// Shared objects: a counted base, an owner holding one reference, a use count for objects
// that must not be torn down while a call runs inside them, and the lockable weak pointer.
#pragma once

#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

#include <atomic>
#include <cstdint>

namespace vorlane {

// A new object has the count 0; its factory takes the first reference, so a fresh
// object has the count 1 and its creator owns that reference. The count is atomic so that
// holders on different threads can take and drop references safely.
class RefCountedObject : public VorlaneCritSec {
public:
    static constexpr uint32_t kValidity = 0xC64D29EA;

    RefCountedObject() = default;
    ~RefCountedObject() override;

    void incRefCount();
    // Drops one reference; the last one deletes the object and answers 0. A wrong validity
    // word or a count of 0 or less changes nothing and answers 0.
    int32_t decRefCount();
    int32_t getRefCount() const;

    bool isValidRefCounted() const { return m_refValidity == kValidity; }

protected:
    std::atomic<int32_t> m_refCount{0};
    uint32_t m_refValidity = kValidity;
};

// Releases one reference to a counted object when it goes out of scope (a navigation call's
// result, a freshly created object).
template <class T> class RefReleaser {
public:
    explicit RefReleaser(T *object) : p(object) {}
    ~RefReleaser()
    {
        if (p != nullptr)
            p->decRefCount();
    }
    RefReleaser(const RefReleaser &) = delete;
    RefReleaser &operator=(const RefReleaser &) = delete;
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    T *p;
};

// Holds exactly one reference to a counted object, so counted objects can sit in the
// pointer arrays or on the stack.
class RefCountedObjectOwner : public NonRefCountedObj {
public:
    RefCountedObjectOwner() = default;
    ~RefCountedObjectOwner() override;
    RefCountedObjectOwner(const RefCountedObjectOwner &) = delete;
    RefCountedObjectOwner &operator=(const RefCountedObjectOwner &) = delete;

    // Takes over a reference the caller already has; null when memory is short (the caller
    // keeps its reference then).
    static RefCountedObjectOwner *createFor(RefCountedObject *object);

    RefCountedObject *get() const { return m_object; }
    // Takes over a reference the caller already has, releasing any earlier one.
    void set(RefCountedObject *object);

private:
    RefCountedObject *m_object = nullptr;
};

// Counts the calls running inside an object; changed only under the object's lock.
class UseCountedObject : public VorlaneCritSec {
public:
    UseCountedObject() = default;
    ~UseCountedObject() override { m_useCount = 0; }

    void incUseCount();
    void decUseCount();
    int32_t getUseCount();

private:
    int32_t m_useCount = 0;
};

// Weak pointer to an object that may be destroyed first. The target holds one reference
// and each holder one more. A holder uses the target between lockPointer and
// unlockPointer; the target clears itself under the same lock, so its destruction waits
// for a holder that is using it.
class _voWeakPtr : public RefCountedObject {
public:
    // A new weak pointer with the count 1; null when memory is short.
    static _voWeakPtr *create(void *target);
    ~_voWeakPtr() override { m_target = nullptr; }

    // The target with the lock held, or null (lock left) when the target is gone.
    void *lockPointer();
    void unlockPointer();
    void setPointer(void *target);

private:
    explicit _voWeakPtr(void *target) : m_target(target) {}
    void *m_target;
};

} // namespace vorlane
