// The two per-angle maps of a photo's detection context, generic over what
// they hold so that the stages that define the values plug them in:
// - AngleMemo: entries taken out by one task, worked on without the lock and
//   put back (or dropped), keyed by the angle with |angle| < 1e-9 as +0.0.
// - AngleCellCache: values built once per key and then shared, keyed by the
//   angle with |angle| < 0.125 as +0.0. Tasks asking for a key whose value
//   is being built wait on that key's cell, not on the map's lock, so a slow
//   build never blocks lookups of other angles.
// Each map has its own lock, held only for the map operation itself; a lock
// left behind by a holder that failed makes every later acquisition an
// internal fault.
#pragma once

#include "once_cell.hpp"
#include "detect/detection/poison_mutex.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrine {

// Entries are held through shared handles so that the map compiles against
// an entry type completed elsewhere; an entry taken out is owned by the
// taker alone.
template <class Entry>
class AngleMemo {
public:
    // The angle's bit pattern; every angle of magnitude below 1e-9 (-0.0
    // included) has the key of +0.0, which is 0.
    static std::uint64_t key(double angle_degrees) {
        if (std::fabs(angle_degrees) < 1e-9) return 0;
        return std::bit_cast<std::uint64_t>(angle_degrees);
    }

    // Removes and returns the entry under `key`; null when there is none.
    std::shared_ptr<Entry> take(std::uint64_t key) const {
        auto map = map_.lock();
        const auto it = map->find(key);
        if (it == map->end()) return nullptr;
        std::shared_ptr<Entry> entry = std::move(it->second);
        map->erase(it);
        return entry;
    }

    // Stores `entry` under `key`; an entry put there meanwhile by another
    // task is replaced and dropped (after the lock is released, so freeing a
    // large entry keeps nobody waiting).
    void put(std::uint64_t key, std::shared_ptr<Entry> entry) const {
        std::shared_ptr<Entry> replaced;
        {
            auto map = map_.lock();
            replaced = std::exchange((*map)[key], std::move(entry));
        }
    }

private:
    mutable PoisonMutex<std::unordered_map<std::uint64_t, std::shared_ptr<Entry>>> map_;
};

template <class Value>
class AngleCellCache {
public:
    // 0 (the bit pattern of +0.0) for every angle of magnitude below 0.125
    // (-0.0 included), otherwise the angle's bit pattern: 1.0 and -1.0, or
    // 0.125 and 0.12500000000000003, are different keys.
    static std::uint64_t key(double angle_degrees) {
        if (std::fabs(angle_degrees) < 0.125) return 0;
        return std::bit_cast<std::uint64_t>(angle_degrees);
    }

    // The angle whose value stands for `angle_degrees`: 0.0 or the angle.
    static double key_angle(double angle_degrees) {
        return key(angle_degrees) == 0 ? 0.0 : angle_degrees;
    }

    // The value of the angle's key; the first caller builds it with
    // build(key_angle) outside the lock while later callers wait for it. A
    // build that fails reaches its caller and leaves the key unbuilt, so the
    // next caller builds it.
    template <class Build>
    Value get_or_build(double angle_degrees, Build&& build) const {
        const std::shared_ptr<Cell> cell = cell_for(key(angle_degrees));
        const double angle = key_angle(angle_degrees);
        return cell->get_or_init([&]() -> Value { return build(angle); });
    }

    // The key angles, in the order of `angles` and without repeats, whose
    // keys have no entry yet (a key being built counts as present).
    std::vector<double> missing_angles(const std::vector<double>& angles) const {
        std::vector<double> missing;
        std::vector<std::uint64_t> missing_keys;
        auto map = map_.lock();
        for (double a : angles) {
            const std::uint64_t k = key(a);
            if (map->contains(k)) continue;
            bool listed = false;
            for (std::uint64_t m : missing_keys) listed = listed || m == k;
            if (listed) continue;
            missing_keys.push_back(k);
            missing.push_back(key_angle(a));
        }
        return missing;
    }

    // Stores a value built elsewhere for the angle's key; a key whose value
    // another task built meanwhile keeps it. Returns whether `value` was
    // stored.
    bool insert_built(double angle_degrees, Value value) const {
        // The cell is filled after the map's lock is released: should another
        // task be building this key right now, waiting for it must not
        // block the map.
        const std::shared_ptr<Cell> cell = cell_for(key(angle_degrees));
        return cell->set(std::move(value));
    }

private:
    using Cell = OnceCell<Value>;

    // The key's cell, inserted empty when absent.
    std::shared_ptr<Cell> cell_for(std::uint64_t key) const {
        auto map = map_.lock();
        std::shared_ptr<Cell>& cell = (*map)[key];
        if (!cell) cell = std::make_shared<Cell>();
        return cell;
    }

    mutable PoisonMutex<std::unordered_map<std::uint64_t, std::shared_ptr<Cell>>> map_;
};

}  // namespace kestrine
