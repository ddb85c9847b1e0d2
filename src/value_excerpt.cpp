#include "value_excerpt.hpp"

namespace kestrine {

std::string value_excerpt(std::string_view value) {
    // Only the start of each character matters: the cut falls before the
    // first byte of the character that would be one too many.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (characters == kExcerptCharacters) {
            std::string cut(value.substr(0, i));
            cut += "\u2026";
            return cut;
        }
        ++characters;
    }
    return std::string(value);
}

}  // namespace kestrine
