#include "detect/detection/poison_mutex.hpp"

#include "fault.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrine {
namespace {

TEST(PoisonMutex, HolderFailingWhileHoldingMakesEveryLaterLockAFault) {
    PoisonMutex<int> m(1);
    try {
        auto guard = m.lock();
        *guard = 2;
        throw std::runtime_error("holder failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.poisoned());
    EXPECT_THROW({ auto g = m.lock(); }, InternalFault);
    // Still a fault on the next attempt: the marking never wears off.
    EXPECT_THROW({ auto g = m.lock(); }, InternalFault);
}

TEST(PoisonMutex, OrdinaryReleaseLeavesTheLockUsable) {
    PoisonMutex<int> m(1);
    { *m.lock() += 1; }
    { *m.lock() += 1; }
    EXPECT_FALSE(m.poisoned());
    EXPECT_EQ(*m.lock(), 3);
}

// Takes and releases the lock from a destructor, that is while an unrelated
// exception unwinds the stack.
struct LocksOnUnwind {
    PoisonMutex<int>& m;
    ~LocksOnUnwind() { *m.lock() += 1; }
};

TEST(PoisonMutex, ExceptionInFlightBeforeTheLockWasTakenDoesNotPoison) {
    PoisonMutex<int> m(0);
    try {
        LocksOnUnwind l{m};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m.poisoned());
    EXPECT_EQ(*m.lock(), 1);
}

}  // namespace
}  // namespace kestrine
