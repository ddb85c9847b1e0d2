/*
 * Checks two caches keyed by the bit pattern of an angle, in which angles close to zero share the
 * key of 0.0. AngleMemo lends an entry out: take removes it and put stores it again.
 * AngleCellCache keeps what it builds and shares it between threads, so its tests cover
 * simultaneous callers, a builder that throws, and values inserted from outside before or during a
 * build.
 */
#include "detect/detection/angle_caches.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrine {
namespace {

using Value = std::shared_ptr<const double>;
using Cache = AngleCellCache<Value>;

// Comparing doubles with == would treat 0.0 and -0.0 as equal; comparing their bits tells them
// apart.
std::uint64_t bits(double a) { return std::bit_cast<std::uint64_t>(a); }

// The memo folds angles below 1e-9 in size to key 0, the cell cache those below 0.125. The limit
// itself keeps its own bits, so -0.124 has its own memo key but feature key 0.
TEST(AngleKeys, MemoAndFeatureQuantisation) {
    struct Case { double angle; std::uint64_t memo; std::uint64_t feature; };
    const Case cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {1e-10, 0, 0},
        {-9.9e-10, 0, 0},
        {1e-9, bits(1e-9), 0},
        {0.1, bits(0.1), 0},
        {-0.124, bits(-0.124), 0},
        {0.125, bits(0.125), bits(0.125)},
        {0.12500000000000003, bits(0.12500000000000003), bits(0.12500000000000003)},
        {-0.125, bits(-0.125), bits(-0.125)},
        {1.0, bits(1.0), bits(1.0)},
        {-1.0, bits(-1.0), bits(-1.0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AngleMemo<int>::key(c.angle), c.memo) << c.angle;
        EXPECT_EQ(Cache::key(c.angle), c.feature) << c.angle;
    }
    EXPECT_EQ(bits(Cache::key_angle(-0.05)), bits(0.0));
    EXPECT_EQ(Cache::key_angle(0.2), 0.2);
}

TEST(AngleMemo, EntriesAreTakenOutAndPutBack) {
    AngleMemo<int> memo;
    const std::uint64_t k = AngleMemo<int>::key(1.5);
    EXPECT_EQ(memo.take(k), nullptr);

    auto first = std::make_shared<int>(1);
    memo.put(k, first);
    EXPECT_EQ(memo.take(k), first);
    EXPECT_EQ(memo.take(k), nullptr);  // taken out, not copied

    // A later put replaces (and drops) an entry put back meanwhile.
    std::weak_ptr<int> dropped = first;
    // Moving gives up the test's own reference, so the weak pointer expires as soon as the memo
    // lets go of the value.
    memo.put(k, std::move(first));
    auto second = std::make_shared<int>(2);
    memo.put(k, second);
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(memo.take(k), second);
    EXPECT_EQ(memo.take(AngleMemo<int>::key(-1.5)), nullptr);
}

TEST(AngleCellCache, ConcurrentCallersOfOneKeyShareOneBuild) {
    const Cache cache;
    std::atomic<int> builds{0};
    std::atomic<int> builds_at_other_angles{0};
    // The counters are atomic because several threads would run this at once if the cache failed
    // to share the build.
    auto build = [&](double angle) {
        ++builds;
        if (bits(angle) != bits(0.0)) ++builds_at_other_angles;
        // Long enough for every other caller to arrive while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::make_shared<const double>(angle);
    };

    // All eight angles are smaller than 0.125 and fold to one key. Whichever thread comes first,
    // the builder must receive 0.0 and not that thread's own angle.
    const double angles[] = {0.1, -0.05, 0.0, -0.0, 1e-10, 0.124, 0.1, -0.05};
    constexpr int kThreads = 8;
    std::vector<Value> got(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread writes only its own element, and the results are read after the joins,
            // so the vector needs no lock.
            got[t] = cache.get_or_build(angles[t], build);
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(builds_at_other_angles.load(), 0);  // built at angle 0.0
    // Comparing shared pointers compares addresses, so this demands one shared object and not
    // merely equal numbers.
    for (const Value& v : got) EXPECT_EQ(v, got[0]);

    // 0.125 has its own key and its own build, at 0.125 itself.
    const Value other = cache.get_or_build(0.125, build);
    EXPECT_EQ(builds.load(), 2);
    EXPECT_EQ(*other, 0.125);
    EXPECT_EQ(cache.get_or_build(0.125, build), other);
    EXPECT_EQ(builds.load(), 2);
}

TEST(AngleCellCache, FailedBuildLeavesTheKeyUnbuilt) {
    const Cache cache;
    int calls = 0;
    // The return type is spelled out because a lambda that only throws would otherwise return
    // void.
    auto failing = [&](double) -> Value {
        ++calls;
        throw std::runtime_error("build failed");
    };
    EXPECT_THROW(cache.get_or_build(2.0, failing), std::runtime_error);
    const Value v = cache.get_or_build(2.0, [&](double a) {
        ++calls;
        return std::make_shared<const double>(a);
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(*v, 2.0);
}

TEST(AngleCellCache, PrefillBuildsOnlyMissingKeysAndKeepsEarlierBuilds) {
    const Cache cache;
    auto build = [](double a) { return std::make_shared<const double>(a); };
    const Value kept = cache.get_or_build(0.3, build);

    // Missing keys in order, each once, small angles as 0.0.
    const std::vector<double> missing = cache.missing_angles({0.1, 0.2, -0.05, 0.2, 0.3, -0.2});
    // 0.1 and -0.05 both become 0.0, the second 0.2 is a duplicate and 0.3 is already built, which
    // leaves three of the six.
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(bits(missing[0]), bits(0.0));
    EXPECT_EQ(missing[1], 0.2);
    EXPECT_EQ(missing[2], -0.2);

    const Value prefilled = std::make_shared<const double>(42.0);
    EXPECT_TRUE(cache.insert_built(0.1, prefilled));
    // The builder throws if it is called, so the value can only come from the insertion at 0.1,
    // which shares its key with -0.05.
    EXPECT_EQ(cache.get_or_build(-0.05, [](double) -> Value { throw std::logic_error("rebuilt"); }),
              prefilled);
    EXPECT_FALSE(cache.insert_built(0.3, std::make_shared<const double>(-1.0)));
    EXPECT_EQ(cache.get_or_build(0.3, build), kept);
    EXPECT_TRUE(cache.missing_angles({0.0, 0.3}).empty());
}

TEST(AngleCellCache, PrefillDuringABuildKeepsTheBuild) {
    const Cache cache;
    // The first latch reports that the builder is running, the second holds it there, so the
    // checks in between see a build that has begun but not finished.
    std::latch building(1);
    std::latch release(1);
    const Value built = std::make_shared<const double>(1.0);
    std::thread builder([&] {
        cache.get_or_build(5.0, [&](double) {
            building.count_down();
            release.wait();
            return built;
        });
    });
    building.wait();
    // The key is present (being built), so a pre-fill would not list it.
    EXPECT_TRUE(cache.missing_angles({5.0}).empty());
    // Starts as true so that the false expected below must come from insert_built.
    std::atomic<bool> stored{true};
    std::thread prefill(
        [&] { stored = cache.insert_built(5.0, std::make_shared<const double>(2.0)); });
    // Release comes before both joins: the builder cannot end without it, and joining first would
    // hang.
    release.count_down();
    builder.join();
    prefill.join();
    EXPECT_FALSE(stored.load());
    EXPECT_EQ(cache.get_or_build(5.0, [](double) -> Value { throw std::logic_error("rebuilt"); }),
              built);
}

}  // namespace
}  // namespace kestrine
