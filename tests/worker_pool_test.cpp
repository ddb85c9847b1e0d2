#include "worker_pool.hpp"

#include "fault.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrine {
namespace {

TEST(WorkerCount, ParsesPositiveDecimalCounts) {
    struct Case {
        const char* text;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"1", 1},       {"8", 8},         {"+4", 4},      {"007", 7},       {"0000000000012", 12},
        {"0", {}},      {"000", {}},      {"", {}},       {"+", {}},        {"-1", {}},
        {" 4", {}},     {"4 ", {}},       {"4x", {}},     {"1e3", {}},      {"++4", {}},
        // Too large for the type: still a count, the largest there is.
        {"99999999999999999999999", SIZE_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_worker_count(c.text), c.count) << "text \"" << c.text << "\"";
    }
    EXPECT_GE(worker_count(), 1u);
}

// A count far beyond the machine is lowered to the ceiling instead of
// starting tens of thousands of threads; anything that is no count at all
// falls back to the processors.
TEST(WorkerCount, PoolSizeFromTheVariableAndTheProcessors) {
    struct Case {
        const char* variable;
        std::size_t online;
        std::size_t size;
    };
    const Case cases[] = {
        {nullptr, 8, 8},     {"3", 8, 3},        {"64", 8, 64},     {"65", 8, 64},
        {"100000", 8, 64},   {"2147483647", 8, 64}, {"99999999999999999999999", 8, 64},
        {"0", 8, 8},         {"-4", 8, 8},       {"many", 8, 8},    {"", 8, 8},
        {"16", 1, 8},        {"2", 1, 2},        {nullptr, 0, 1},   {"100", 0, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pool_size(c.variable, c.online), c.size)
            << (c.variable ? c.variable : "(not set)") << " on " << c.online << " processors";
    }
}

TEST(ParallelMap, ResultsInIndexOrderWithAndWithoutThePool) {
    for (bool parallel : {true, false}) {
        const auto squares = parallel_map<std::size_t>(
            5000, parallel, [](std::size_t i) { return i * i; });
        ASSERT_EQ(squares.size(), 5000u);
        for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
    }
}

// While a task waits for a nested loop of its own, its thread must not pick
// up another task of the enclosing loop: that task could wait on a lock or a
// once-cell the waiting task holds, and the thread would wait on itself.
TEST(ParallelForIndex, WaitingForANestedLoopRunsNoEnclosingTask) {
    static thread_local int inside_outer = 0;
    std::atomic<int> reentered{0};
    std::atomic<std::size_t> inner_runs{0};
    for (int round = 0; round < 20; ++round) {
        parallel_for_index(64, true, [&](std::size_t) {
            if (inside_outer > 0) ++reentered;
            ++inside_outer;
            parallel_for_index(64, true, [&](std::size_t) {
                volatile double spin = 0.0;
                for (int k = 0; k < 2000; ++k) spin = spin + k;
                ++inner_runs;
            });
            --inside_outer;
        });
    }
    EXPECT_EQ(reentered.load(), 0);
    EXPECT_EQ(inner_runs.load(), 20u * 64u * 64u);
}

TEST(ParallelForIndex, FaultInANestedTaskReachesTheCaller) {
    std::atomic<std::size_t> runs{0};
    try {
        parallel_for_index(16, true, [&](std::size_t i) {
            parallel_for_index(16, true, [&](std::size_t j) {
                ++runs;
                if (i == 5 && j == 7) throw InternalFault(std::string("nested boom"), "here.cpp", 3);
            });
        });
        FAIL() << "the fault did not reach the caller";
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "nested boom");
        EXPECT_EQ(f.file(), "here.cpp");
        EXPECT_EQ(f.line(), 3u);
    }
    // The pool is still usable afterwards.
    std::atomic<std::size_t> after{0};
    parallel_for_index(100, true, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 100u);
}

// A failing sibling must not cut a nested loop short: the body that started
// it would go on with an incomplete result as if the loop had finished.
TEST(ParallelForIndex, FailingSiblingDoesNotCutANestedLoopShort) {
    if (worker_count() < 2) GTEST_SKIP() << "needs two threads at once";
    std::atomic<bool> nested_started{false};
    std::atomic<bool> sibling_threw{false};
    std::atomic<std::size_t> nested_runs{0};
    EXPECT_THROW(
        parallel_for_index(2, true,
                           [&](std::size_t i) {
                               if (i == 0) {
                                   while (!nested_started) std::this_thread::yield();
                                   sibling_threw = true;
                                   throw std::runtime_error("sibling failed");
                               }
                               nested_started = true;
                               while (!sibling_threw) std::this_thread::yield();
                               // Give the failure time to spread before the
                               // nested loop starts.
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                               parallel_for_index(1000, true, [&](std::size_t) { ++nested_runs; });
                           }),
        std::runtime_error);
    EXPECT_EQ(nested_runs.load(), 1000u);
}

}  // namespace
}  // namespace kestrine
