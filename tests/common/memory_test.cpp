// Large blocks come rounded and aligned where huge pages are asked for; each
// must hold its whole size and go back with std::free (ASan checks both).

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "common/memory.hpp"

namespace tarv {
namespace {

TEST(LargeBlock, HoldsItsWholeSizeAndFreesWithFree) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 2 * MIB - 1, 2 * MIB, 2 * MIB + 1, 45 * MIB + 7}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(allocate_large_block(size));
        ASSERT_NE(block, nullptr);
        if (size > 0) {
            std::memset(block, 0xA5, size);
            EXPECT_EQ(block[size - 1], 0xA5);
        }
        std::free(block);
    }
}

}  // namespace
}  // namespace tarv
