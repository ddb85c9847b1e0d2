// The one process-wide work-stealing pool. It is started on first use with
// one slot per online processor, or with the positive decimal count in
// KESTRINE_THREADS, lowered to at most kWorkersPerProcessor slots per online
// processor. Every parallel stage of the engine goes through
// `parallel_for_index`, which has a plain sequential path giving the same
// results; nested calls run on the same pool, and a caller waiting for its
// own loop never runs tasks of an enclosing one meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrine {

// Number of threads of the pool (the calling thread included).
std::size_t worker_count();

// Parses a worker-count value: a positive decimal number (a leading '+'
// allowed; one too large for the type saturates), else none.
std::optional<std::size_t> parse_worker_count(std::string_view text);

// More workers than a few per processor add no speed, only memory (every
// worker holds a photo's rasters), and a count in the tens of thousands runs
// the system out of threads. The ceiling still leaves room to measure a
// pool well beyond the processors (the memory of 64 workers on 8 of them).
inline constexpr std::size_t kWorkersPerProcessor = 8;

// The pool's size for the value of KESTRINE_THREADS (null when the variable
// is not set) on a machine with `online` processors (0 when unknown, taken
// as 1): the count given, at most kWorkersPerProcessor x online; anything but
// a positive decimal number gives `online`.
std::size_t pool_size(const char* variable, std::size_t online);

namespace detail {
void pool_for(std::size_t n, std::size_t grain, const std::function<void(std::size_t)>& body);
}

// Calls body(i) for every i in [0, n): on the pool when `parallel` is set,
// else in a plain loop in index order. Exceptions (internal faults) thrown by
// a body reach the caller.
template <class F>
void parallel_for_index(std::size_t n, bool parallel, F&& body, std::size_t grain = 1) {
    if (!parallel || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    detail::pool_for(n, grain, std::function<void(std::size_t)>(std::forward<F>(body)));
}

// Maps every index to a value; the results are in index order whatever the
// order in which they were computed.
template <class T, class F>
std::vector<T> parallel_map(std::size_t n, bool parallel, F&& fn, std::size_t grain = 1) {
    std::vector<std::optional<T>> slots(n);
    parallel_for_index(n, parallel, [&](std::size_t i) { slots[i].emplace(fn(i)); }, grain);
    std::vector<T> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
}

}  // namespace kestrine
