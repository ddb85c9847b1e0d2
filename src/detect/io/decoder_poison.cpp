/*
 * Stores the byte that poison_decoder_buffer later loads.
 */
#include "detect/io/decoder_poison.hpp"

namespace kestrine {

namespace decoder_poison_detail {
std::atomic<int> byte{-1};
}

void set_decoder_poison(std::optional<std::uint8_t> byte) {
    // As int, 0xFF stays 255, distinct from -1.
    decoder_poison_detail::byte.store(byte ? int(*byte) : -1, std::memory_order_relaxed);
}

}  // namespace kestrine
