// The step-back picture cache on its own: its bound, which pictures it lets
// go when full, and what a new group or size does to it.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/picture_cache.h"

namespace tavro {
namespace {

FrameHead Head(uint32_t num) {
  FrameHead h{};
  h.nFrameNum = num;
  h.nFrameType = num % 25 == 0 ? kFrameTypeKey : 0;
  h.nLength = 1000 + num;
  return h;
}

// Fills frame `num`'s picture with its number.
bool Keep(PictureCache &c, uint32_t num, uint32_t target) {
  uint8_t *slot = c.Reserve(Head(num), num, target);
  if (!slot) return false;
  std::memset(slot, int(num & 0xFF), size_t(c.width()) * c.height() * 3 / 2);
  c.Commit();
  return true;
}

bool Holds(const PictureCache &c, uint32_t num) {
  const uint8_t *p = c.Find(Head(num));
  return p && p[0] == uint8_t(num) && p[size_t(c.width()) * c.height() * 3 / 2 - 1] == uint8_t(num);
}

TEST(PictureCache, AFullGroupOf1080pFitsAndNothingMore) {
  PictureCache c;
  c.Begin(Head(0), 1920, 1080);
  for (uint32_t n = 0; n < 40; ++n) ASSERT_TRUE(Keep(c, n, 39)) << n;
  EXPECT_LE(c.bytes(), kPictureCacheBytes);
  EXPECT_EQ(c.pictures(), 25u);
  // The lowest went first: the steps back from the target want the rest.
  for (uint32_t n = 0; n < 15; ++n) EXPECT_FALSE(Holds(c, n)) << n;
  for (uint32_t n = 15; n < 40; ++n) EXPECT_TRUE(Holds(c, n)) << n;
}

TEST(PictureCache, WhenFullPicturesPastTheTargetGoFirst) {
  PictureCache c;
  c.Begin(Head(0), 1920, 1080);
  for (uint32_t n = 10; n < 35; ++n) ASSERT_TRUE(Keep(c, n, 34));
  // Stepped back to 9: what lies above it is of no more use than the rest,
  // and the highest of it goes.
  ASSERT_TRUE(Keep(c, 9, 9));
  EXPECT_FALSE(Holds(c, 34));
  EXPECT_TRUE(Holds(c, 9));
  EXPECT_TRUE(Holds(c, 33));
  // Nothing above the target and nothing lower than the new one: no room.
  PictureCache d;
  d.Begin(Head(0), 1920, 1080);
  for (uint32_t n = 1; n <= 25; ++n) ASSERT_TRUE(Keep(d, n, 25));
  EXPECT_EQ(d.Reserve(Head(0), 0, 25), nullptr);
}

TEST(PictureCache, AnotherGroupOrSizeDropsThePictures) {
  PictureCache c;
  c.Begin(Head(0), 704, 576);
  for (uint32_t n = 0; n < 25; ++n) ASSERT_TRUE(Keep(c, n, 24));
  const size_t held = c.bytes();

  c.Begin(Head(0), 704, 576);  // the same group: kept
  EXPECT_TRUE(Holds(c, 12));

  c.Begin(Head(25), 704, 576);  // another group: gone, its memory used again
  EXPECT_EQ(c.pictures(), 0u);
  EXPECT_FALSE(Holds(c, 12));
  for (uint32_t n = 25; n < 50; ++n) ASSERT_TRUE(Keep(c, n, 49));
  EXPECT_EQ(c.bytes(), held);
  EXPECT_TRUE(Holds(c, 30));

  c.Begin(Head(25), 352, 288);  // another size: gone and freed
  EXPECT_EQ(c.pictures(), 0u);
  EXPECT_EQ(c.bytes(), 0u);

  ASSERT_TRUE(Keep(c, 26, 30));
  c.Clear();
  EXPECT_EQ(c.bytes(), 0u);
  EXPECT_EQ(c.Find(Head(26)), nullptr);
}

TEST(PictureCache, AReservedPictureCountsOnlyOnceCommitted) {
  PictureCache c;
  c.Begin(Head(0), 176, 144);
  ASSERT_NE(c.Reserve(Head(3), 3, 3), nullptr);
  EXPECT_EQ(c.Find(Head(3)), nullptr);  // the decoder wrote nothing
  ASSERT_NE(c.Reserve(Head(3), 3, 3), nullptr);
  c.Commit();
  EXPECT_NE(c.Find(Head(3)), nullptr);
}

}  // namespace
}  // namespace tavro
