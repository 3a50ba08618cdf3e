/*
 * Implements the reference count, the single-reference owner, the locked use count and the weak
 * pointer declared in the header. Releasing a reference uses a compare-and-swap loop, so when two
 * threads drop the last references only one of them sees the count reach 0 and deletes the object.
 * The use count and the weak pointer's target change only under the object's critical section.
 */
#include "lib/core/RefCountedObject.h"

#include <new>

namespace vorlane {

RefCountedObject::~RefCountedObject()
{
    if (m_refValidity == kValidity && m_refCount.load() == 0) {
        m_refCount = 0;
        m_refValidity = 0;
    }
}

void RefCountedObject::incRefCount()
{
    if (m_refValidity != kValidity)
        return;
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

int32_t RefCountedObject::decRefCount()
{
    if (m_refValidity != kValidity)
        return 0;
    int32_t current = m_refCount.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads current when another thread changed the count in between, so
    // the loop retries on fresh values and stops without going below 0 once the count has reached
    // 0.
    do {
        if (current <= 0)
            return 0;
    } while (!m_refCount.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel));
    if (current - 1 == 0) {
        delete this;
        return 0;
    }
    return current - 1;
}

int32_t RefCountedObject::getRefCount() const
{
    if (m_refValidity != kValidity)
        return 0;
    return m_refCount.load(std::memory_order_relaxed);
}

RefCountedObjectOwner *RefCountedObjectOwner::createFor(RefCountedObject *object)
{
    auto *owner = new (std::nothrow) RefCountedObjectOwner();
    if (owner != nullptr)
        owner->m_object = object;
    return owner;
}

void RefCountedObjectOwner::set(RefCountedObject *object)
{
    // Setting the object already held keeps its single reference instead of dropping it.
    if (object == m_object)
        return;
    if (m_object != nullptr)
        m_object->decRefCount();
    m_object = object;
}

RefCountedObjectOwner::~RefCountedObjectOwner()
{
    if (m_object != nullptr)
        m_object->decRefCount();
    m_object = nullptr;
}

void UseCountedObject::incUseCount()
{
    CritSecExitor guard(this);
    ++m_useCount;
}

void UseCountedObject::decUseCount()
{
    CritSecExitor guard(this);
    if (m_useCount > 0)
        --m_useCount;
}

int32_t UseCountedObject::getUseCount()
{
    CritSecExitor guard(this);
    return m_useCount;
}

_voWeakPtr *_voWeakPtr::create(void *target)
{
    auto *p = new (std::nothrow) _voWeakPtr(target);
    if (p != nullptr)
        p->incRefCount();
    return p;
}

void *_voWeakPtr::lockPointer()
{
    enterCriticalSection();
    if (m_target == nullptr) {
        leaveCriticalSection();
        return nullptr;
    }
    // The lock stays held on this path; the caller must call unlockPointer once it is done with
    // the target.
    return m_target;
}

void _voWeakPtr::unlockPointer() { leaveCriticalSection(); }

void _voWeakPtr::setPointer(void *target)
{
    CritSecExitor guard(this);
    m_target = target;
}

} // namespace vorlane
