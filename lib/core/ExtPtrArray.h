// Growable arrays of object pointers.
//
// ExtPtrArray holds VorlaneObject pointers. Whether it deletes its elements is an explicit
// per-array choice: the ownership flag (off by default) makes it delete them when it is
// destroyed, and the shared flag marks borrowed elements that it never deletes whatever the
// ownership flag says. Elements are checked for the VorlaneObject validity word whenever
// they are stored or read; one that fails is refused, or read as null.
//
// ExtPtrArrayRc keeps reference-counted objects, each through a RefCountedObjectOwner that
// holds one reference.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class ExtPtrArray : public NonRefCountedObj {
public:
    // Slots allocated on the first append.
    static constexpr int32_t kInitialCapacity = 5;
    // Past this step the array grows linearly instead of doubling.
    static constexpr int32_t kMaxGrowStep = 100000;

    ExtPtrArray() = default;
    ~ExtPtrArray() override;
    ExtPtrArray(const ExtPtrArray &) = delete;
    ExtPtrArray &operator=(const ExtPtrArray &) = delete;

    // A new empty heap array; null when memory is short.
    static ExtPtrArray *create();

    int32_t getSize() const { return m_count; }
    int32_t getCapacity() const { return m_capacity; }

    void setOwnsObjects(bool on) { m_ownsObjects = on; }
    bool ownsObjects() const { return m_ownsObjects; }
    void setShared(bool on) { m_shared = on; }
    bool isShared() const { return m_shared; }

    // Appends a pointer (null allowed). False for an object without the validity word
    // (array unchanged) or when the array cannot grow.
    bool appendObject(VorlaneObject *object);
    // Inserts at an index clamped to [0, count], moving later elements up.
    bool insertAt(int32_t index, VorlaneObject *object);
    // Stores at an index, extending the array with null slots as needed. Whatever was in
    // the slot is not deleted. False for a negative index or a refused object.
    bool setAt(int32_t index, VorlaneObject *object);

    // Null for an index outside [0, count), an element without the validity word, or when
    // the array's own word is wrong.
    VorlaneObject *elementAt(int32_t index) const;
    VorlaneObject *lastElement() const;

    // Removes the slot and hands its element to the caller, who owns it from then on.
    // An element without the validity word is not returned, but its slot is removed.
    VorlaneObject *removeAt(int32_t index);
    VorlaneObject *pop();

    // Forgets every element without deleting any.
    void removeAllNoDelete();
    // Deletes every element (unless the shared flag is set) whatever the ownership flag
    // says, then empties the array.
    void removeAllObjects();

    // Moves every valid element of other to the end of this array, in order, and takes
    // over its shared flag; other is left empty. When growth fails part-way, the elements
    // already moved stay here and are removed from other, so nothing is owned twice.
    bool takeAll(ExtPtrArray &other);

    // Sorts the slots with the library quicksort; the sorter receives pointers to two slots.
    void sortWith(int32_t mode, VorlaneQSorter *sorter);

protected:
    // Makes room for one more element at the end and increments the count.
    bool growByOne();
    VorlaneObject **slots() const { return m_slots; }

private:
    int32_t m_growStep = kInitialCapacity;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    VorlaneObject **m_slots = nullptr;
    bool m_ownsObjects = false;
    bool m_shared = false;
};

// Reference-counted objects, each held through an owner that keeps one reference. Every
// operation runs under the optional lock when one is attached.
class ExtPtrArrayRc : public OptThreadSafe {
public:
    ExtPtrArrayRc();
    ~ExtPtrArrayRc() override;

    // Takes over the caller's reference. False for null or when memory is short (the
    // caller keeps its reference then).
    bool appendRefCounted(RefCountedObject *object);
    // The object without adding a reference; valid only while the array keeps it.
    RefCountedObject *refCountedAt(int32_t index);
    // Removes the entry and hands its object to the caller together with the entry's
    // reference.
    RefCountedObject *removeRefCountedAt(int32_t index);
    int32_t getSize();
    // Releases every entry. With a lock attached the entries are taken out under the lock
    // and released after it is left, so that no object is destroyed under the lock.
    void removeAllObjects();

    void setShared(bool on) { m_entries.setShared(on); }

private:
    ExtPtrArray m_entries;
};

} // namespace vorlane
