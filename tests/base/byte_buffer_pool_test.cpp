// The byte buffer pool hands back the last buffer given that is large enough, keeps at most
// its count (the largest), and frees everything on clear.
#include <gtest/gtest.h>

#include "base/byte_buffer_pool.h"

namespace quorvane::base {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteBufferPool, TakesTheLastFittingBufferAndKeepsTheLargest) {
  struct Case {
    const char* name;
    std::size_t keep;
    std::vector<std::size_t> given;  // sizes given back in order, filled with 1, 2, ...
    std::size_t asked;
    std::uint8_t fill;  // of the buffer answered; 0: a new one
    std::size_t kept_after;
  };
  const Case cases[] = {
      {"the last one that fits", 2, {16, 16}, 16, 2, 1},
      {"a smaller size reuses a larger buffer", 2, {64}, 16, 1, 0},
      {"a buffer too small is passed over", 2, {64, 8}, 16, 1, 1},
      {"none fits", 2, {8}, 16, 0, 1},
      {"at most two kept, the largest", 2, {64, 32, 8, 16}, 24, 2, 1},
      {"a larger one replaces the smallest", 2, {8, 16, 32}, 8, 3, 1},
      {"keeping none", 0, {16}, 16, 0, 0},
      {"an empty buffer is not kept", 2, {0}, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBufferPool pool(c.keep);
    std::uint8_t fill = 0;
    for (std::size_t size : c.given) pool.give_back(Bytes(size, ++fill));
    EXPECT_EQ(pool.take(c.asked), Bytes(c.asked, c.fill));
    EXPECT_EQ(pool.kept(), c.kept_after);
  }
}

TEST(ByteBufferPool, ReusesTheSameStorageUntilCleared) {
  ByteBufferPool pool(2);
  Bytes first = pool.take(1 << 20);
  const std::uint8_t* storage = first.data();
  first[0] = 9;
  pool.give_back(std::move(first));
  Bytes again = pool.take(1 << 20);
  EXPECT_EQ(again.data(), storage);
  EXPECT_EQ(again[0], 9);
  pool.give_back(std::move(again));
  pool.clear();
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(pool.take(16), Bytes(16, 0));
}

}  // namespace
}  // namespace quorvane::base
