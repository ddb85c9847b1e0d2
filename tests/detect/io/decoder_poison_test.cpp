// Every test of this program decodes over poisoned buffers, so that a
// sample no decoder wrote comes out as the poison, the same on every run,
// and fails the test that decodes it, instead of passing as whatever the
// memory happened to hold. Tests that need otherwise say so in a scope of
// their own.
#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

class PoisonedDecoderBuffers : public ::testing::Environment {
public:
    void SetUp() override { set_decoder_poison(testing::kPoison); }
    void TearDown() override { set_decoder_poison(std::nullopt); }
};

[[maybe_unused]] const ::testing::Environment* const kPoisonedDecoderBuffers =
    ::testing::AddGlobalTestEnvironment(new PoisonedDecoderBuffers);

}  // namespace
}  // namespace kestrine
