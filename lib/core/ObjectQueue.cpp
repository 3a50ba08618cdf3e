#include "lib/core/ObjectQueue.h"

#include <new>

namespace vorlane {

_voQueue::~_voQueue()
{
    enterOptLock();
    while (m_head != nullptr) {
        QueuedObject *next = m_head->m_next;
        delete m_head;
        m_head = next;
    }
    m_tail = nullptr;
    leaveOptLock();
}

bool _voQueue::push(void *object)
{
    QueuedObject *node = new (std::nothrow) QueuedObject(object);
    if (node == nullptr)
        return false;
    enterOptLock();
    if (m_tail == nullptr)
        m_head = node;
    else
        m_tail->m_next = node;
    m_tail = node;
    leaveOptLock();
    return true;
}

void *_voQueue::pop()
{
    enterOptLock();
    QueuedObject *node = m_head;
    void *object = nullptr;
    if (node != nullptr) {
        m_head = node->m_next;
        if (m_head == nullptr)
            m_tail = nullptr;
        object = node->m_object;
        delete node;
    }
    leaveOptLock();
    return object;
}

bool _voQueue::isEmpty()
{
    enterOptLock();
    bool empty = m_head == nullptr;
    leaveOptLock();
    return empty;
}

} // namespace vorlane
