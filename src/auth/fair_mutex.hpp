#pragma once
// A mutex over a value that hands the value out in the order callers asked for it
// (a ticket lock), so a task waiting for a token refresh cannot be overtaken. Its
// guard may be held across blocking network calls.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tevu::auth {

template <class T>
class FairMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class FairMutex;
        explicit Guard(FairMutex* owner) : owner_(owner) {}
        FairMutex* owner_;
    };

    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    Guard lock() {
        std::unique_lock<std::mutex> l(m_);
        uint64_t ticket = next_++;
        cv_.wait(l, [&] { return serving_ == ticket; });
        return Guard(this);
    }

    // Callers holding or waiting for the value; for tests that need to know a task
    // has queued up.
    uint64_t queued() {
        std::lock_guard<std::mutex> l(m_);
        return next_ - serving_;
    }

private:
    void unlock() {
        {
            std::lock_guard<std::mutex> l(m_);
            ++serving_;
        }
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
    T value_{};
};

}  // namespace tevu::auth
