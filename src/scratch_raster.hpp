// A raster on loan for work that writes every sample before reading any:
// the rotated copies of the angle searches and the feature builds. Its
// sample storage comes from a pool (the process-wide one, unless the loan
// names another) and goes back there when the loan ends, so the next loan
// (mostly of the same size: one photo's angles follow one another) reuses
// pages that are already mapped instead of zero-filling and faulting in a
// fresh buffer for every angle.
//
// A loan is owned by its holder alone, wherever the holder runs. That is why
// the buffers are loaned rather than kept per thread: a task that waits on a
// nested parallel loop keeps its loan while its thread runs other tasks of
// that loop, which take loans of their own. The pool keeps as many buffers
// as were ever on loan at once (one or two per running task, as many as
// those tasks held as fresh copies before), each as large as the largest
// raster it was lent for; a loan takes the buffer nearest its size. Only
// buffers of the sample store's sizes are kept: a smaller one goes back to
// the ordinary allocator, which serves the next small loan from the same
// pages without holding them idle.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrine {

// The buffers kept between loans. The engine's loans all share one
// process-wide pool; one of its own starts empty, as a test of the pool's
// policies needs. A pool must outlive the loans taken from it.
class ScratchPool {
public:
    ScratchPool() = default;
    ScratchPool(const ScratchPool&) = delete;
    ScratchPool& operator=(const ScratchPool&) = delete;

    static ScratchPool& process_wide();

private:
    friend class ScratchRaster;

    std::unique_ptr<LumaRaster> take(std::uint64_t n);
    void keep(std::unique_ptr<LumaRaster>& raster) noexcept;

    std::mutex lock_;
    std::vector<std::unique_ptr<LumaRaster>> idle_;
};

class ScratchRaster {
public:
    // Holds nothing.
    ScratchRaster() = default;
    // A width x height raster whose samples hold leftovers of earlier loans.
    ScratchRaster(std::uint64_t width, std::uint64_t height)
        : ScratchRaster(ScratchPool::process_wide(), width, height) {}
    // The same from `pool`.
    ScratchRaster(ScratchPool& pool, std::uint64_t width, std::uint64_t height);
    ~ScratchRaster();
    ScratchRaster(ScratchRaster&& other) noexcept = default;
    ScratchRaster& operator=(ScratchRaster&& other) noexcept;

    bool holds() const { return held_ != nullptr; }
    // The raster on loan; only while `holds()`. Its address stays the same
    // for the whole loan, moves of the loan included.
    LumaRaster& raster() { return *held_; }
    const LumaRaster& raster() const { return *held_; }

private:
    void give_back() noexcept;

    std::unique_ptr<LumaRaster> held_;
    ScratchPool* pool_ = nullptr;
};

}  // namespace kestrine
