// A byte the image decoders fill each buffer they decode pixels into with,
// before decoding, for tests: a byte no decoder wrote then comes out as that
// byte, the same on every run, instead of as whatever the memory held, so a
// row the file never held shows up as a wrong pixel. Off unless a test sets
// it; when off, a buffer costs one relaxed load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kestrine {

// Tests only: the byte to fill with, or nothing to leave buffers as
// allocated. Process-wide.
void set_decoder_poison(std::optional<std::uint8_t> byte);

namespace decoder_poison_detail {
extern std::atomic<int> byte;  // -1 when off
}

inline void poison_decoder_buffer(void* data, std::size_t size) {
    const int byte = decoder_poison_detail::byte.load(std::memory_order_relaxed);
    if (byte >= 0 && data != nullptr) std::memset(data, byte, size);
}

// The same for what an allocator returned, handed back.
inline void* poisoned(void* data, std::size_t size) {
    poison_decoder_buffer(data, size);
    return data;
}

}  // namespace kestrine
