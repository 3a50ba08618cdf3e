/*
 * A singly linked first-in, first-out list of object pointers, guarded by the optional lock from
 * OptThreadSafe. push links a new node after m_tail, and pop unlinks m_head, frees that node and
 * returns the pointer it carried. The destructor frees any nodes that remain. m_head and m_tail
 * are both null exactly when the queue is empty.
 */
#include "lib/core/ObjectQueue.h"

#include <new>

namespace vorlane {

_voQueue::~_voQueue()
{
    const bool locked = enterOptLock();
    while (m_head != nullptr) {
        QueuedObject *next = m_head->m_next;
        delete m_head;
        m_head = next;
    }
    m_tail = nullptr;
    leaveOptLock(locked);
}

bool _voQueue::push(void *object)
{
    // The node is allocated before the lock is taken, so a failed allocation never touches the
    // list.
    QueuedObject *node = new (std::nothrow) QueuedObject(object);
    if (node == nullptr)
        return false;
    const bool locked = enterOptLock();
    if (m_tail == nullptr)
        m_head = node;
    else
        m_tail->m_next = node;
    m_tail = node;
    leaveOptLock(locked);
    return true;
}

void *_voQueue::pop()
{
    const bool locked = enterOptLock();
    QueuedObject *node = m_head;
    void *object = nullptr;
    if (node != nullptr) {
        m_head = node->m_next;
        // Clearing the tail along with the last node lets the next push set m_head again.
        if (m_head == nullptr)
            m_tail = nullptr;
        object = node->m_object;
        delete node;
    }
    leaveOptLock(locked);
    return object;
}

bool _voQueue::isEmpty()
{
    const bool locked = enterOptLock();
    bool empty = m_head == nullptr;
    leaveOptLock(locked);
    return empty;
}

} // namespace vorlane
