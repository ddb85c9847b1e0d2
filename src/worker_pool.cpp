#include "worker_pool.hpp"

#include "numeric.hpp"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace kestrine {

std::optional<std::size_t> parse_worker_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = add_sat(mul_sat(v, 10), static_cast<std::uint64_t>(c - '0'));
    }
    if (v == 0) return std::nullopt;
    return static_cast<std::size_t>(v);
}

std::size_t pool_size(const char* variable, std::size_t online) {
    const std::size_t processors = std::max<std::size_t>(online, 1);
    std::optional<std::size_t> wanted;
    if (variable != nullptr) wanted = parse_worker_count(variable);
    if (!wanted) return processors;
    return std::min<std::uint64_t>(*wanted, mul_sat(processors, kWorkersPerProcessor));
}

namespace {

struct Pool {
    std::size_t threads;
    std::unique_ptr<tbb::global_control> limit;
    std::unique_ptr<tbb::task_arena> arena;

    Pool() {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        threads = pool_size(std::getenv("KESTRINE_THREADS"),
                            online > 0 ? static_cast<std::size_t>(online) : 0);
        // oneTBB caps its workers at the processor count unless told otherwise.
        limit = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, threads);
        arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads));
    }
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

std::size_t worker_count() { return pool().threads; }

void detail::pool_for(std::size_t n, std::size_t grain,
                      const std::function<void(std::size_t)>& body) {
    auto run = [&] {
        // An isolated context: a failure in an enclosing loop must not cancel
        // this one half-way, or the body calling us would carry on with a
        // silently incomplete result. Our own exceptions still reach the
        // caller.
        tbb::task_group_context context(tbb::task_group_context::isolated);
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
            },
            tbb::auto_partitioner(), context);
    };
    // A nested call made from inside the arena runs directly on it. While it
    // waits for its own tasks, the calling thread must not pick up unrelated
    // outer tasks: one of those could wait on a lock or a once-cell that the
    // caller holds, and the thread would wait on itself.
    pool().arena->execute([&] { tbb::this_task_arena::isolate(run); });
}

}  // namespace kestrine
