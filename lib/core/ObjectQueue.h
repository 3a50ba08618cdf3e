// First-in, first-out list of object pointers: the breadth-first walks of the XML tree and
// the directory lister queue their pending items here. The queue never owns the objects it
// carries; only its own nodes are freed.
#pragma once

#include "lib/core/VorlaneCritSec.h"

namespace vorlane {

class QueuedObject {
public:
    explicit QueuedObject(void *object) : m_object(object) {}
    virtual ~QueuedObject() = default;
    QueuedObject(const QueuedObject &) = delete;
    QueuedObject &operator=(const QueuedObject &) = delete;

    void *m_object;
    QueuedObject *m_next = nullptr;
};

class _voQueue : public OptThreadSafe {
public:
    _voQueue() = default;
    ~_voQueue() override;
    _voQueue(const _voQueue &) = delete;
    _voQueue &operator=(const _voQueue &) = delete;

    // Appends at the tail; false when the node cannot be allocated.
    bool push(void *object);
    // The oldest object, or null when the queue is empty.
    void *pop();
    bool isEmpty();

private:
    QueuedObject *m_head = nullptr;
    QueuedObject *m_tail = nullptr;
};

} // namespace vorlane
