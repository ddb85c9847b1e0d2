// A once-initialised cell: the first reader computes the value, readers that
// arrive during the computation wait for it, and later readers read it with
// one atomic load and no lock. A computation that throws leaves the cell empty
// (and wakes the waiters, one of which then computes it), so a failed reader
// never strands the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace kestrine {

template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // The value, computed by init() when the cell is still empty.
    template <class Init>
    const T& get_or_init(Init&& init) {
        if (state_.load(std::memory_order_acquire) == kFilled) return *value_;
        return fill(std::forward<Init>(init));
    }

    // The value when the cell is filled, else null.
    const T* get() const {
        return state_.load(std::memory_order_acquire) == kFilled ? &*value_ : nullptr;
    }

    // Stores `v` unless the cell already holds a value (a computation in
    // progress is waited for); returns whether `v` was stored. Lets a batch
    // build fill cells that single readers would otherwise compute.
    bool set(T v) {
        for (;;) {
            std::uint8_t seen = kEmpty;
            if (state_.compare_exchange_strong(seen, kFilling, std::memory_order_acquire)) {
                value_.emplace(std::move(v));
                state_.store(kFilled, std::memory_order_release);
                state_.notify_all();
                return true;
            }
            if (seen == kFilled) return false;
            state_.wait(kFilling, std::memory_order_acquire);
        }
    }

private:
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kFilling = 1;
    static constexpr std::uint8_t kFilled = 2;

    template <class Init>
    const T& fill(Init&& init) {
        for (;;) {
            std::uint8_t seen = kEmpty;
            if (state_.compare_exchange_strong(seen, kFilling, std::memory_order_acquire)) {
                try {
                    value_.emplace(std::forward<Init>(init)());
                } catch (...) {
                    state_.store(kEmpty, std::memory_order_release);
                    state_.notify_all();
                    throw;
                }
                state_.store(kFilled, std::memory_order_release);
                state_.notify_all();
                return *value_;
            }
            if (seen == kFilled) return *value_;
            state_.wait(kFilling, std::memory_order_acquire);
        }
    }

    std::atomic<std::uint8_t> state_{kEmpty};
    std::optional<T> value_;
};

}  // namespace kestrine
