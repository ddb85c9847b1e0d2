// A cell that is initialised at most once. The first caller of get_or_init
// runs the initialiser; callers that arrive meanwhile block on the cell (not
// on any map lock) and then read the same value. An initialiser that fails
// leaves the cell empty, and the next waiter or caller tries again. Reading
// an initialised cell takes no lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrine {

template <class T>
class OnceInitCell {
public:
    OnceInitCell() = default;
    OnceInitCell(const OnceInitCell&) = delete;
    OnceInitCell& operator=(const OnceInitCell&) = delete;

    // The value, or nullptr while the cell is not initialised.
    const T* get() const {
        return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
    }

    template <class Init>
    const T& get_or_init(Init&& init) {
        if (const T* v = get()) return *v;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!claim(lock)) return *value_;
        lock.unlock();
        try {
            T v = std::forward<Init>(init)();
            lock.lock();
            value_.emplace(std::move(v));
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            running_ = false;
            changed_.notify_all();
            throw;
        }
        publish();
        return *value_;
    }

    // Stores `v` unless the cell already holds a value (an initialiser in
    // progress is waited for); returns whether `v` was stored.
    bool set(T v) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!claim(lock)) return false;
        value_.emplace(std::move(v));
        publish();
        return true;
    }

private:
    // Waits while another caller initialises; returns true when this caller
    // must initialise, false when a value is there. Leaves the lock held.
    bool claim(std::unique_lock<std::mutex>& lock) {
        changed_.wait(lock, [&] { return ready_.load(std::memory_order_relaxed) || !running_; });
        if (ready_.load(std::memory_order_relaxed)) return false;
        running_ = true;
        return true;
    }

    // Called with the lock held once value_ holds the value.
    void publish() {
        running_ = false;
        ready_.store(true, std::memory_order_release);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> ready_{false};
    bool running_ = false;
    std::optional<T> value_;
};

}  // namespace kestrine
