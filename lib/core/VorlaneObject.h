// Root of the library's internal objects and the small scope owners built on it.
//
// Every internal object carries a 32-bit validity word: the constructor sets it, the
// destructor clears it, and whoever receives an object compares it before use. A failed
// check does nothing further: no log entry, no exception, just the failure value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

class VorlaneObject {
public:
    static constexpr uint32_t kValidity = 0x62CB09E3;

    VorlaneObject() = default;
    virtual ~VorlaneObject() { m_objectValidity = 0; }
    VorlaneObject(const VorlaneObject &) : VorlaneObject() {}
    VorlaneObject &operator=(const VorlaneObject &) { return *this; }

    // Heap bytes the object holds; 0 unless a subclass keeps a heap block.
    virtual size_t getHeapSize() const { return 0; }

    bool isValidObject() const { return m_objectValidity == kValidity; }

    // Deletes through the virtual destructor; null and objects without the validity word
    // are ignored. Every container and owner deletes its elements this way.
    static void deleteObject(VorlaneObject *object);
    // True when the pointer is non-null and carries the validity word.
    static bool isValid(const VorlaneObject *object) { return object != nullptr && object->isValidObject(); }

protected:
    uint32_t m_objectValidity = kValidity;
};

// An object with exactly one owner; most value types derive from it.
class NonRefCountedObj : public VorlaneObject {};

// An object that receives a process-wide sequence number at construction (100, 101, ...).
class VorlaneObjectWithId : public NonRefCountedObj {
public:
    VorlaneObjectWithId();
    ~VorlaneObjectWithId() override { m_objectId = 0; }
    int64_t getObjectId() const { return m_objectId; }

private:
    int64_t m_objectId;
};

// A heap integer, so that integers can live in the pointer arrays.
class VorlaneInt : public NonRefCountedObj {
public:
    static VorlaneInt *create(int32_t value);
    int32_t value() const { return m_value; }
    void setValue(int32_t v) { m_value = v; }

private:
    explicit VorlaneInt(int32_t v) : m_value(v) {}
    int32_t m_value;
};

// Deletes the object it holds (through VorlaneObject::deleteObject) when it goes out of scope.
class ObjectOwner {
public:
    ObjectOwner() = default;
    explicit ObjectOwner(VorlaneObject *object) : m_object(object) {}
    virtual ~ObjectOwner();
    ObjectOwner(const ObjectOwner &) = delete;
    ObjectOwner &operator=(const ObjectOwner &) = delete;

    void set(VorlaneObject *object) { m_object = object; }
    VorlaneObject *get() const { return m_object; }
    // Gives up ownership without deleting.
    VorlaneObject *release();

private:
    VorlaneObject *m_object = nullptr;
};

// Frees one heap byte array (allocated with new[]) when it goes out of scope.
class ByteArrayOwner : public VorlaneObject {
public:
    explicit ByteArrayOwner(unsigned char *bytes = nullptr) : m_bytes(bytes) {}
    ~ByteArrayOwner() override;
    ByteArrayOwner(const ByteArrayOwner &) = delete;
    ByteArrayOwner &operator=(const ByteArrayOwner &) = delete;

    void set(unsigned char *bytes) { m_bytes = bytes; }
    unsigned char *get() const { return m_bytes; }

private:
    unsigned char *m_bytes;
};

// Sets a flag to true for the duration of a scope (marks a call in progress).
class ResetToFalse {
public:
    explicit ResetToFalse(bool *flag) : m_flag(flag)
    {
        if (m_flag != nullptr)
            *m_flag = true;
    }
    virtual ~ResetToFalse()
    {
        if (m_flag != nullptr)
            *m_flag = false;
    }
    ResetToFalse(const ResetToFalse &) = delete;
    ResetToFalse &operator=(const ResetToFalse &) = delete;

private:
    bool *m_flag;
};

// Comparator of the library quicksort. a and b point at two array elements, each of which
// is itself a pointer. The base class compares the elements as StringBuffer pointers:
// mode 1 ascending, mode 2 descending, anything else (or a null) answers 0.
class VorlaneQSorter {
public:
    virtual int32_t qsortCompare(int32_t mode, const void *a, const void *b);
    virtual ~VorlaneQSorter() = default;
};

} // namespace vorlane
