// The H.264 layer on damaged streams, as networks and recorders leave them
// (cut units, lost key frames, flipped bytes) and as the fuzzer found them
// (the decoder's fuzz corpus). Every call answers with one of its results
// and every picture handed out is fully defined; the ctest entry
// H264DecDamaged.UnderValgrind runs these cases under valgrind, which
// reports a decoder that reads picture bytes it never wrote (its picture
// buffers must come cleared, as libavcodec's own do).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/chunks.h"
#include "codec_fixtures.h"
#include "platform/h264dec.h"

namespace tavro::platform {
namespace {

using codec_test::SynthVideo;
using codec_test::VideoFrame;
using Units = std::vector<std::vector<uint8_t>>;

constexpr H264DecAttributes kAttributes{kH264OutputYuv420Tight, 0, 45, 36, 4, 0};

// The pictures a decoder hands out for the units, each hashed; a branch
// on every hash makes valgrind check that each picture byte is defined.
struct Decoded {
  int pictures = 0;
  int odd_results = 0;
  uint64_t hashes = 0;
};

Decoded Decode(const Units &units) {
  Decoded out;
  H264DecHandle d = H264DecCreate(&kAttributes);
  if (!d) return out;
  auto take = [&](int32_t r, const H264DecPicture &p) {
    if (r == kH264Picture) {
      ++out.pictures;
      const size_t w = p.width, h = p.height;
      const uint64_t hash = codec_test::Hash(p.y, w * h) ^ codec_test::Hash(p.u, (w / 2) * (h / 2)) * 3 ^
                            codec_test::Hash(p.v, (w / 2) * (h / 2)) * 7;
      if (hash == 0) ++out.odd_results;  // the branch valgrind checks
      out.hashes += hash;
    } else if (r != kH264NoPicture && r != kH264BadInput && r != kH264UnusablePicture) {
      ++out.odd_results;
    }
  };
  for (const auto &u : units) {
    H264DecPicture p{};
    int32_t r = H264DecFrame(d, u.data(), static_cast<uint32_t>(u.size()), 0, &p, 0);
    for (int i = 0; i < 16 && r != kH264NoPicture && r != kH264BadInput; ++i) {
      take(r, p);
      r = H264DecFrame(d, nullptr, 0, 0, &p, 0);
    }
  }
  H264DecDestroy(d);
  return out;
}

Units Damaged(const std::vector<VideoFrame> &frames, const std::function<void(size_t, std::vector<uint8_t> &)> &damage) {
  Units units;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> u = frames[i].data;
    damage(i, u);
    if (!u.empty()) units.push_back(std::move(u));
  }
  return units;
}

// 128 pixels wide: a width the decoder's own tight buffers take.
TEST(H264DecDamaged, EveryPictureHandedOutIsDefined) {
  const std::vector<VideoFrame> frames = SynthVideo(128, 96, 12, 6);
  ASSERT_EQ(frames.size(), 12u);
  struct Case {
    const char *name;
    std::function<void(size_t, std::vector<uint8_t> &)> damage;
  };
  const Case cases[] = {
      {"units cut to 60%", [](size_t, std::vector<uint8_t> &u) { u.resize(u.size() * 6 / 10); }},
      {"key frames cut in half", [&](size_t i, std::vector<uint8_t> &u) {
         if (frames[i].key) u.resize(u.size() / 2);
       }},
      {"first key frame lost", [](size_t i, std::vector<uint8_t> &u) {
         if (i == 0) u.clear();
       }},
      {"bytes flipped past the headers", [](size_t, std::vector<uint8_t> &u) {
         for (size_t k = u.size() / 3; k < u.size(); k += 13) u[k] ^= 0x5A;
       }},
      {"every other unit lost", [](size_t i, std::vector<uint8_t> &u) {
         if (i % 2) u.clear();
       }},
  };
  for (const Case &c : cases) {
    const Decoded d = Decode(Damaged(frames, c.damage));
    EXPECT_EQ(d.odd_results, 0) << c.name;
  }
  // Undamaged, every picture comes out.
  EXPECT_EQ(Decode(Damaged(frames, [](size_t, std::vector<uint8_t> &) {})).pictures, 12);
}

// The fuzz target's inputs: chunks, each one unit.
TEST(H264DecDamaged, FuzzCorpusDecodes) {
  const std::filesystem::path dir = std::filesystem::path(TAVRO_SOURCE_DIR) / "fuzz/corpus/h264dec";
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fuzz::Chunks chunks(bytes.data(), bytes.size());
    Units units;
    for (std::vector<uint8_t> u; chunks.Next(u);) units.push_back(u);
    EXPECT_EQ(Decode(units).odd_results, 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0) << dir;
}

}  // namespace
}  // namespace tavro::platform
