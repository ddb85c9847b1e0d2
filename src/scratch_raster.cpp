#include "scratch_raster.hpp"

#include "sample_memory.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace kestrine {

namespace {

// How well an idle buffer serves a loan of n samples, higher is better. The
// same size needs no work at all, and a larger one only a shrink (the
// nearest first, to keep the larger ones for larger rasters). A smaller one
// zero-fills the grown tail (its pages mapped already when the capacity
// holds it), so the nearest is the best of those; one without the capacity
// means a fresh allocation.
std::uint64_t fitness(const LumaRaster& r, std::uint64_t n) {
    constexpr std::uint64_t kTier = std::uint64_t{1} << 60;  // above any sample count
    const std::uint64_t size = r.samples.size();
    if (size == n) return 4 * kTier;
    if (size > n) return 3 * kTier - (size - n);
    if (r.samples.capacity() >= n) return 2 * kTier - (n - size);
    return kTier - (n - size);
}

// Under the address sanitizer a loan's storage ends where its raster does
// (the sample store poisons the rest of its mapping), so that a read past
// the end is reported; a buffer of another size is not lent out as it is.
#ifdef KESTRINE_ADDRESS_SANITIZER
constexpr bool kExactLoans = true;
#else
constexpr bool kExactLoans = false;
#endif

}  // namespace

ScratchPool& ScratchPool::process_wide() {
    static ScratchPool p;
    return p;
}

std::unique_ptr<LumaRaster> ScratchPool::take(std::uint64_t n) {
    std::unique_ptr<LumaRaster> r;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!idle_.empty()) {
            auto best = idle_.begin();
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (fitness(**it, n) > fitness(**best, n)) best = it;
            }
            r = std::move(*best);
            *best = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!r) r = std::make_unique<LumaRaster>();
    if (r->samples.capacity() < n || (kExactLoans && r->samples.capacity() != n)) {
        // Room for this raster alone: a larger one later takes a larger
        // buffer, which the sample store serves from the pages of buffers
        // given back before. Too small samples are let go, not copied over.
        SampleVector storage;
        storage.reserve(n);
        r->samples = std::move(storage);
    }
    if (r->samples.size() != n) r->samples.resize(n);
    return r;
}

void ScratchPool::keep(std::unique_ptr<LumaRaster>& raster) noexcept {
    // A buffer too small for the sample store came from the ordinary
    // allocator, whose freed pages the next allocation reuses anyway; kept
    // idle here it would only pin its arena's memory.
    if (!stored_size(raster->samples.capacity() * sizeof(double))) {
        raster.reset();
        return;
    }
    try {
        std::lock_guard<std::mutex> guard(lock_);
        idle_.push_back(std::move(raster));
    } catch (...) {
        // No room to keep it: the buffer is simply freed.
    }
    raster.reset();
}

ScratchRaster::ScratchRaster(ScratchPool& pool, std::uint64_t width, std::uint64_t height)
    : held_(pool.take(width * height)), pool_(&pool) {
    held_->width = width;
    held_->height = height;
}

ScratchRaster::~ScratchRaster() { give_back(); }

ScratchRaster& ScratchRaster::operator=(ScratchRaster&& other) noexcept {
    if (this != &other) {
        give_back();
        held_ = std::move(other.held_);
        pool_ = other.pool_;
    }
    return *this;
}

void ScratchRaster::give_back() noexcept {
    if (held_) pool_->keep(held_);
}

}  // namespace kestrine
