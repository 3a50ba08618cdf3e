/*
 * Implements the pointer arrays. ExtPtrArray keeps a lazily allocated, zero-filled slot block
 * whose grow step follows the capacity, and checks validity words when elements are stored and
 * read. It deletes elements only in removeAllObjects, which its destructor calls when the
 * ownership flag is on and the shared flag off. ExtPtrArrayRc wraps one such array of
 * RefCountedObjectOwner entries and brackets each call with the optional lock. It also adjusts
 * reference counts on the failure and removal paths so that each entry holds one reference.
 */
#include "lib/core/ExtPtrArray.h"

#include "lib/core/MemUtils.h"

#include <cstring>
#include <new>

namespace vorlane {

ExtPtrArray::~ExtPtrArray()
{
    if (m_ownsObjects && !m_shared)
        removeAllObjects();
    delete[] m_slots;
    m_slots = nullptr;
    m_capacity = 0;
    m_count = 0;
}

ExtPtrArray *ExtPtrArray::create() { return new (std::nothrow) ExtPtrArray(); }

bool ExtPtrArray::growByOne()
{
    if (m_slots == nullptr) {
        // The trailing () zero-fills the block, so slots never written read as null.
        m_slots = new (std::nothrow) VorlaneObject *[kInitialCapacity]();
        if (m_slots == nullptr)
            return false;
        m_capacity = kInitialCapacity;
        m_count = 0;
    }
    if (m_count + 1 <= m_capacity) {
        ++m_count;
        return true;
    }
    // Example: capacity 5 with step 5 grows to 10 and the step becomes 10, so the next full array
    // grows to 20; the floor of count plus 2 guarantees room for the new slot.
    int32_t newCapacity = m_capacity + m_growStep;
    if (newCapacity <= m_count + 1)
        newCapacity = m_count + 2;
    VorlaneObject **grown = new (std::nothrow) VorlaneObject *[newCapacity]();
    if (grown == nullptr)
        return false;
    std::memcpy(grown, m_slots, sizeof(VorlaneObject *) * static_cast<size_t>(m_count));
    delete[] m_slots;
    m_slots = grown;
    m_capacity = newCapacity;
    ++m_count;
    if (m_growStep < kMaxGrowStep)
        m_growStep = newCapacity < kMaxGrowStep ? newCapacity : kMaxGrowStep;
    return true;
}

bool ExtPtrArray::appendObject(VorlaneObject *object)
{
    if (object != nullptr && !object->isValidObject())
        return false;
    if (!growByOne())
        return false;
    m_slots[m_count - 1] = object;
    return true;
}

bool ExtPtrArray::insertAt(int32_t index, VorlaneObject *object)
{
    if (object != nullptr && !object->isValidObject())
        return false;
    if (index < 0)
        index = 0;
    if (index > m_count)
        index = m_count;
    if (!growByOne())
        return false;
    // growByOne has already counted the new slot, so this shifts the old elements from index to
    // the old end up by one. Example: with count 3, inserting at 1 makes count 4 and moves slots 1
    // and 2 to 2 and 3.
    int32_t toMove = m_count - 1 - index;
    if (toMove > 0)
        std::memmove(&m_slots[index + 1], &m_slots[index], sizeof(VorlaneObject *) * static_cast<size_t>(toMove));
    m_slots[index] = object;
    return true;
}

bool ExtPtrArray::setAt(int32_t index, VorlaneObject *object)
{
    if (index < 0)
        return false;
    if (object != nullptr && !object->isValidObject())
        return false;
    while (index >= m_count) {
        if (!growByOne())
            return false;
        // Nulled explicitly because removeAllNoDelete leaves old pointers in slots that growth can
        // reuse.
        m_slots[m_count - 1] = nullptr;
    }
    m_slots[index] = object;
    return true;
}

VorlaneObject *ExtPtrArray::elementAt(int32_t index) const
{
    if (!isValidObject() || index < 0 || index >= m_count || m_slots == nullptr)
        return nullptr;
    VorlaneObject *object = m_slots[index];
    return VorlaneObject::isValid(object) ? object : nullptr;
}

VorlaneObject *ExtPtrArray::lastElement() const
{
    if (m_count <= 0)
        return nullptr;
    return elementAt(m_count - 1);
}

VorlaneObject *ExtPtrArray::removeAt(int32_t index)
{
    if (index < 0 || index >= m_count || m_slots == nullptr)
        return nullptr;
    VorlaneObject *object = m_slots[index];
    int32_t toMove = m_count - 1 - index;
    if (toMove > 0)
        std::memmove(&m_slots[index], &m_slots[index + 1], sizeof(VorlaneObject *) * static_cast<size_t>(toMove));
    --m_count;
    // The vacated last slot is cleared so that it keeps no pointer to the element just handed out.
    m_slots[m_count] = nullptr;
    return VorlaneObject::isValid(object) ? object : nullptr;
}

VorlaneObject *ExtPtrArray::pop()
{
    if (m_count <= 0)
        return nullptr;
    return removeAt(m_count - 1);
}

void ExtPtrArray::removeAllNoDelete() { m_count = 0; }

void ExtPtrArray::removeAllObjects()
{
    if (!m_shared && m_slots != nullptr) {
        for (int32_t i = 0; i < m_count; ++i) {
            VorlaneObject *object = m_slots[i];
            // Nulled before the delete so that an element whose destructor looks back at
            // this array never sees itself.
            m_slots[i] = nullptr;
            if (object != nullptr)
                VorlaneObject::deleteObject(object);
        }
    }
    // The count is reset even for a shared array, whose borrowed elements are forgotten rather
    // than deleted.
    m_count = 0;
}

bool ExtPtrArray::takeAll(ExtPtrArray &other)
{
    if (&other == this)
        return true;
    int32_t otherCount = other.m_count;
    for (int32_t i = 0; i < otherCount; ++i) {
        // elementAt reads null or invalid entries as null; they are skipped and, when all goes
        // well, dropped from other without being deleted.
        VorlaneObject *object = other.elementAt(i);
        if (object == nullptr)
            continue;
        if (!appendObject(object)) {
            // Keep in other only what was not moved, so no element belongs to both.
            int32_t rest = otherCount - i;
            std::memmove(&other.m_slots[0], &other.m_slots[i], sizeof(VorlaneObject *) * static_cast<size_t>(rest));
            other.m_count = rest;
            return false;
        }
    }
    // Taken over only after every element has moved, so a failed move leaves this array's flag
    // unchanged.
    m_shared = other.m_shared;
    other.m_count = 0;
    return true;
}

void ExtPtrArray::sortWith(int32_t mode, VorlaneQSorter *sorter)
{
    if (m_count <= 0 || m_slots == nullptr || sorter == nullptr)
        return;
    vorlaneQsort(m_slots, static_cast<uint32_t>(m_count), sizeof(VorlaneObject *), mode, sorter);
}

// ---------------------------------------------------------------------------------------

ExtPtrArrayRc::ExtPtrArrayRc() { m_entries.setOwnsObjects(true); }

// After removeAllObjects, m_entries is empty, so its own destructor deletes nothing more.
ExtPtrArrayRc::~ExtPtrArrayRc() { removeAllObjects(); }

bool ExtPtrArrayRc::appendRefCounted(RefCountedObject *object)
{
    if (object == nullptr)
        return false;
    const bool locked = enterOptLock();
    bool ok = false;
    // The owner takes over the caller's reference; when createFor returns null, nothing is
    // appended and false is returned.
    RefCountedObjectOwner *owner = RefCountedObjectOwner::createFor(object);
    if (owner != nullptr) {
        ok = m_entries.appendObject(owner);
        if (!ok) {
            // The caller keeps its reference: take one so the owner's release balances.
            object->incRefCount();
            delete owner;
        }
    }
    leaveOptLock(locked);
    return ok;
}

RefCountedObject *ExtPtrArrayRc::refCountedAt(int32_t index)
{
    const bool locked = enterOptLock();
    // Every entry is an owner, because appendRefCounted is the only code here that adds to the
    // private m_entries.
    auto *owner = static_cast<RefCountedObjectOwner *>(m_entries.elementAt(index));
    RefCountedObject *object = owner != nullptr ? owner->get() : nullptr;
    leaveOptLock(locked);
    return object;
}

RefCountedObject *ExtPtrArrayRc::removeRefCountedAt(int32_t index)
{
    const bool locked = enterOptLock();
    auto *owner = static_cast<RefCountedObjectOwner *>(m_entries.removeAt(index));
    RefCountedObject *object = nullptr;
    if (owner != nullptr) {
        object = owner->get();
        // The owner's release on deletion is balanced here, so the entry's reference
        // passes to the caller.
        if (object != nullptr)
            object->incRefCount();
        delete owner;
    }
    leaveOptLock(locked);
    return object;
}

int32_t ExtPtrArrayRc::getSize()
{
    const bool locked = enterOptLock();
    int32_t n = m_entries.getSize();
    leaveOptLock(locked);
    return n;
}

void ExtPtrArrayRc::removeAllObjects()
{
    // Entries are taken out under the lock and released after it is left, so that an
    // object's destruction never runs while the array's lock is held.
    ExtPtrArray taken;
    const bool locked = enterOptLock();
    // A shared array's entries are borrowed: nothing is moved out, and removeAllNoDelete below
    // only forgets them.
    bool shared = m_entries.isShared();
    if (!shared && !taken.takeAll(m_entries)) {
        // Out of memory: what moved is released below; the rest is released in place.
        m_entries.removeAllObjects();
    }
    m_entries.removeAllNoDelete();
    leaveOptLock(locked);
    // taken is filled only when m_entries is not shared, so its flag is already false; it is
    // cleared anyway because removeAllObjects skips a shared array.
    taken.setShared(false);
    // taken does not own its elements, so this call is what deletes the owners and releases their
    // references; its destructor then finds it empty.
    taken.removeAllObjects();
}

} // namespace vorlane
