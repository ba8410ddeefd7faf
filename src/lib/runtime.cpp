/*
 * Runs tasks on worker threads that share one queue, one mutex and one condition variable. spawn
 * queues a task, then starts a thread or wakes a waiting one. Each worker loops in work, taking
 * tasks from the front and running them with the lock released.
 */
#include "lib/runtime.hpp"

#include "platform/diag_log.hpp"

namespace tevu::app {

TaskPool::TaskPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
    {
        // Released before the join, since a worker must retake the mutex to leave its wait.
        std::lock_guard lock(mutex_);
        for (auto& w : workers_) w.request_stop();
    }
    ready_.notify_all();
    workers_.clear();  // joins
}

void TaskPool::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // One idle worker and two queued tasks give 1 < 2, so another thread starts.
    if (idle_ < queue_.size() && workers_.size() < max_threads_)
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    else
        ready_.notify_one();
}

size_t TaskPool::threads() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void TaskPool::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // Still true after a stop request while tasks are queued, so workers drain the queue
        // before exiting.
        bool have = ready_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_;
        if (!have) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            panic_hook(panic_text_of(std::current_exception()));
        }
        task = nullptr;  // captured state goes on this thread, outside the lock
        lock.lock();
    }
}

TaskPool& runtime() {
    // Never destroyed: tasks may still sleep when the process exits.
    static TaskPool* pool = new TaskPool();
    return *pool;
}

void spawn(std::function<void()> task) { runtime().spawn(std::move(task)); }

}  // namespace tevu::app
