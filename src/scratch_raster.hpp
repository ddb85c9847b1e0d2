// A raster on loan for work that writes every sample before reading any:
// the rotated copies of the angle searches and the feature builds. Its
// sample storage comes from a process-wide pool and goes back there when the
// loan ends, so the next loan (mostly of the same size: one photo's angles
// follow one another) reuses pages that are already mapped instead of
// zero-filling and faulting in a fresh buffer for every angle.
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

namespace kestrine {

class ScratchRaster {
public:
    // Holds nothing.
    ScratchRaster() = default;
    // A width x height raster whose samples hold leftovers of earlier loans.
    ScratchRaster(std::uint64_t width, std::uint64_t height);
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
};

}  // namespace kestrine
