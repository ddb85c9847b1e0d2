// A mutex around the data it guards that remembers a failed holder: when a
// holder's scope is left by an exception (an internal fault unwinding), the
// lock is marked, and every later acquisition is itself an internal fault.
// The guarded data may have been left half-updated, so nobody may read it
// again. The data is reachable only through a held guard.
#pragma once

#include "fault.hpp"
#include "source_location.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace kestrine {

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            // More exceptions in flight than at acquisition: this holder is
            // failing while it holds the lock.
            if (std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_.poisoned_.store(true, std::memory_order_release);
            }
            owner_.mutex_.unlock();
        }
        T& operator*() const { return owner_.data_; }
        T* operator->() const { return &owner_.data_; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& owner)
            : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
        PoisonMutex& owner_;
        int exceptions_at_entry_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T data) : data_(std::move(data)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Takes the lock; a lock left behind by a failed holder is an internal
    // fault located at the caller.
    [[nodiscard]] Guard lock(SourceLocation where = SourceLocation::current()) {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            fault("lock poisoned: a previous holder failed while holding it", where);
        }
        return Guard(*this);
    }

    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T data_{};
};

}  // namespace kestrine
