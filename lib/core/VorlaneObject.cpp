/*
 * Implements checked deletion, process-wide object ids and the scope owners; ObjectOwner deletes
 * through the validity check, while ByteArrayOwner frees its bytes with delete[].
 */
#include "lib/core/VorlaneObject.h"

#include <atomic>
#include <new>

namespace vorlane {

void VorlaneObject::deleteObject(VorlaneObject *object)
{
    if (isValid(object))
        delete object;
}

namespace {
// Atomic so that objects constructed on several threads at once still get distinct ids.
std::atomic<int64_t> g_nextObjectId{100};
}

VorlaneObjectWithId::VorlaneObjectWithId()
{
    int64_t id = g_nextObjectId.fetch_add(1, std::memory_order_relaxed);
    // An id of 0 is replaced by 1, so getObjectId never answers 0 for a live object.
    m_objectId = (id == 0) ? 1 : id;
}

VorlaneInt *VorlaneInt::create(int32_t value) { return new (std::nothrow) VorlaneInt(value); }

ObjectOwner::~ObjectOwner()
{
    VorlaneObject::deleteObject(m_object);
    m_object = nullptr;
}

VorlaneObject *ObjectOwner::release()
{
    VorlaneObject *o = m_object;
    m_object = nullptr;
    return o;
}

ByteArrayOwner::~ByteArrayOwner()
{
    delete[] m_bytes;
    m_bytes = nullptr;
}

} // namespace vorlane
