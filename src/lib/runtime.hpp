#pragma once
// The async runtime: a small pool of worker threads for asynchronous commands and
// background tasks. A task that throws is reported through the panic hook and ends
// alone; the pool and the other tasks run on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tevu::app {

class TaskPool {
public:
    // Threads are started on demand: a task that finds no idle worker gets a new
    // thread, up to max_threads; beyond that tasks wait in the queue. Long sleepers
    // (the update loop) therefore never starve the commands.
    explicit TaskPool(size_t max_threads = 32);
    ~TaskPool();  // stops taking tasks, lets the running ones finish, joins
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    size_t threads() const;

private:
    void work(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> workers_;
    size_t idle_ = 0;
    size_t max_threads_;
};

// The process-wide pool; it lives until the process ends.
TaskPool& runtime();

// Runs the task as one detached task on the process-wide pool.
void spawn(std::function<void()> task);

}  // namespace tevu::app
