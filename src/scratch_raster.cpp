#include "scratch_raster.hpp"

#include "sample_memory.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace kestrine {

namespace {

struct Pool {
    std::mutex lock;
    std::vector<std::unique_ptr<LumaRaster>> idle;
};

Pool& pool() {
    static Pool p;
    return p;
}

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

std::unique_ptr<LumaRaster> take(std::uint64_t n) {
    std::unique_ptr<LumaRaster> r;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.idle.empty()) {
            auto best = p.idle.begin();
            for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
                if (fitness(**it, n) > fitness(**best, n)) best = it;
            }
            r = std::move(*best);
            *best = std::move(p.idle.back());
            p.idle.pop_back();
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

}  // namespace

ScratchRaster::ScratchRaster(std::uint64_t width, std::uint64_t height) : held_(take(width * height)) {
    held_->width = width;
    held_->height = height;
}

ScratchRaster::~ScratchRaster() { give_back(); }

ScratchRaster& ScratchRaster::operator=(ScratchRaster&& other) noexcept {
    if (this != &other) {
        give_back();
        held_ = std::move(other.held_);
    }
    return *this;
}

void ScratchRaster::give_back() noexcept {
    if (!held_) return;
    // A buffer too small for the sample store came from the ordinary
    // allocator, whose freed pages the next allocation reuses anyway; kept
    // idle here it would only pin its arena's memory.
    if (!stored_size(held_->samples.capacity() * sizeof(double))) {
        held_.reset();
        return;
    }
    try {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        p.idle.push_back(std::move(held_));
    } catch (...) {
        // No room to keep it: the buffer is simply freed.
    }
    held_.reset();
}

}  // namespace kestrine
