#include "platform/posix/Thread.h"

#include <system_error>

namespace platform {

WorkerThread::~WorkerThread() { join(); }

bool WorkerThread::start(std::function<void()> work)
{
    if (m_thread != nullptr)
        return false;
    try {
        m_thread = std::make_unique<std::thread>(std::move(work));
    } catch (const std::system_error &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void WorkerThread::join()
{
    if (m_thread == nullptr || !m_thread->joinable())
        return;
    // A thread that ends the object owning it cannot wait for itself: let it finish on its own.
    if (m_thread->get_id() == std::this_thread::get_id())
        m_thread->detach();
    else
        m_thread->join();
}

} // namespace platform
