/*
 * Exercises a cell that keeps the first value successfully stored, whether computed or set, and
 * hands out that same object afterwards. The threaded tests line their threads up on a latch so
 * that they reach the empty cell together, and join them before checking results; the others walk
 * one cell through its states in sequence.
 */
#include "once_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrine {
namespace {

TEST(OnceCell, ConcurrentFirstReadersComputeOnce) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        // A filled cell cannot be raced again, so every round needs a new one.
        OnceCell<std::vector<int>> cell;
        std::atomic<int> computations{0};
        std::latch start(kThreads);
        // Each thread writes only its own slot, so no lock is needed; the joins make the writes
        // visible to the checks.
        std::vector<const std::vector<int>*> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it while threads
            // run.
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Keeping the address lets the test tell one shared object from equal copies.
                seen[t] = &cell.get_or_init([&] {
                    computations.fetch_add(1);
                    // Long enough for the other readers to arrive while the
                    // value is being computed.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return std::vector<int>{round, 7};
                });
            });
        }
        for (auto& th : threads) th.join();
        ASSERT_EQ(computations.load(), 1) << "round " << round;
        for (const auto* v : seen) {
            EXPECT_EQ(v, seen[0]);
            EXPECT_EQ(*v, (std::vector<int>{round, 7}));
        }
    }
}

TEST(OnceCell, FailedComputationLeavesTheCellEmpty) {
    OnceCell<int> cell;
    EXPECT_EQ(cell.get(), nullptr);
    // The explicit return type is needed: a body that only throws would deduce void.
    EXPECT_THROW(cell.get_or_init([]() -> int { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_EQ(cell.get_or_init([] { return 5; }), 5);
    EXPECT_EQ(cell.get_or_init([] { return 6; }), 5);
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), 5);
}

TEST(OnceCell, WaitersTakeOverAfterAFailedComputation) {
    constexpr int kThreads = 8;
    OnceCell<int> cell;
    std::atomic<int> attempts{0};
    std::atomic<int> failures{0};
    std::latch start(kThreads);
    std::vector<int> seen(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            try {
                seen[t] = cell.get_or_init([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    // fetch_add returns the old count, so the first attempt sees 0 and throws,
                    // while the next sees 1 and supplies 42.
                    if (attempts.fetch_add(1) == 0) throw std::runtime_error("first fails");
                    return 42;
                });
            } catch (const std::runtime_error&) {
                failures.fetch_add(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Of eight threads, one fails, one retries and fills the cell, and the other six get 42
    // without computing.
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(failures.load(), 1);
    // The thread that threw never reached its assignment, so its slot still holds -1.
    for (const int v : seen) EXPECT_TRUE(v == 42 || v == -1);
}

}  // namespace
}  // namespace kestrine

namespace kestrine {
namespace {

TEST(OnceCell, SetFillsOnlyAnEmptyCell) {
    OnceCell<int> cell;
    EXPECT_TRUE(cell.set(4));
    EXPECT_FALSE(cell.set(5));
    EXPECT_EQ(cell.get_or_init([] { return 6; }), 4);

    // A value that came from a computation blocks set just as an earlier set does.
    OnceCell<int> computed;
    EXPECT_EQ(computed.get_or_init([] { return 7; }), 7);
    EXPECT_FALSE(computed.set(8));
    EXPECT_EQ(*computed.get(), 7);
}

}  // namespace
}  // namespace kestrine
