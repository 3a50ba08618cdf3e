// A joinable worker thread for the library's background work (tasks).
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace platform {

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // False when a thread is already running or cannot be started.
    bool start(std::function<void()> work);
    bool isStarted() const { return m_thread != nullptr; }
    // Waits for the thread to end (nothing when none was started or it is the calling thread).
    void join();

private:
    std::unique_ptr<std::thread> m_thread;
};

} // namespace platform
