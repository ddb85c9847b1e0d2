// The one process-wide work-stealing pool. It is started on first use with
// one slot per online processor, or with the positive decimal count in
// KESTRINE_THREADS. Every parallel stage of the engine goes through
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
// allowed), else none.
std::optional<std::size_t> parse_worker_count(std::string_view text);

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
