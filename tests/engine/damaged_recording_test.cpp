// Damaged recordings played through the public exports: a table of the
// damage recorders and cards leave (foreign bytes, a cut payload, a zeroed
// run, a start code inside a payload, a header with a huge length, garbage
// at the start), each checked for the totals, the pictures played, those
// pictures against FFmpeg's decode of the frames the damage left intact,
// and the key-frame lookups that seeks use beyond the damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

using test::TempFile;

// 100 frames, key frames at 0, 25, 50 and 75, with sound between them.
constexpr uint32_t kFrames = 100;

// A recording laid out byte by byte, with the place of every frame, so a
// damage case can change bytes and say which frames it left intact.
struct Laid {
  std::vector<uint8_t> bytes;
  struct Place {
    uint64_t at, end;
    bool video;
    uint32_t video_index;
  };
  std::vector<Place> places;
  std::vector<bool> intact;  // by video index: whether its header survived
  // Video frames whose header survived but whose payload did not, with the
  // payload as the file now holds it.
  std::map<uint32_t, std::vector<uint8_t>> damaged_payloads;
};

Laid Lay(const Recording &rec, const std::function<void(Laid &, size_t frame)> &before_frame) {
  Laid l;
  auto put = [&](const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    l.bytes.insert(l.bytes.end(), b, b + n);
  };
  put(&rec.sys, sizeof rec.sys);
  uint32_t video = 0;
  for (size_t i = 0; i < rec.frames.size(); ++i) {
    before_frame(l, i);
    const writer::Frame &f = rec.frames[i];
    const uint64_t at = l.bytes.size();
    put(&f.head, sizeof f.head);
    put(f.payload.data(), f.payload.size());
    const bool is_video = IsVideoFrame(f.head);
    l.places.push_back({at, l.bytes.size(), is_video, is_video ? video : 0});
    if (is_video) ++video;
  }
  l.intact.assign(video, true);
  return l;
}

// After bytes [from, to) were changed: a video frame whose header they meet
// is lost; one whose payload alone they meet is still found, and decoded
// from the payload as it now is.
void Touch(Laid &l, uint64_t from, uint64_t to) {
  for (const auto &p : l.places) {
    if (!p.video || p.end <= from || to <= p.at) continue;
    if (p.at < to && from < p.at + 36)
      l.intact[p.video_index] = false;
    else
      l.damaged_payloads[p.video_index].assign(l.bytes.begin() + static_cast<std::ptrdiff_t>(p.at + 36),
                                               l.bytes.begin() + static_cast<std::ptrdiff_t>(p.end));
  }
}

// The n-th frame of the given kind's place.
const Laid::Place &NthPlace(const Laid &l, bool video, uint32_t n) {
  for (const auto &p : l.places)
    if (p.video == video && n-- == 0) return p;
  ADD_FAILURE() << "no such frame";
  return l.places.front();
}

std::vector<uint8_t> Garbage(size_t n, uint32_t seed) {
  // Bytes 0x20..0x9F: never two zeros, so never a start code.
  std::vector<uint8_t> g(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    g[i] = static_cast<uint8_t>(0x20 + (seed >> 16) % 0x80);
  }
  return g;
}

struct DamageCase {
  const char *name;
  std::function<Laid(const Recording &)> make;
};

const DamageCase kCases[] = {
    {"5 foreign bytes after every 10th frame",
     [](const Recording &rec) {
       return Lay(rec, [](Laid &l, size_t i) {
         if (i > 0 && i % 10 == 0) {
           const auto g = Garbage(5, static_cast<uint32_t>(i));
           l.bytes.insert(l.bytes.end(), g.begin(), g.end());
         }
       });
     }},
    {"a cut payload (frame 30 keeps half its bytes)",
     [](const Recording &rec) {
       Laid l = Lay(rec, [](Laid &, size_t) {});
       const auto &p = NthPlace(l, true, 30);
       const uint64_t keep = p.at + 36 + (p.end - p.at - 36) / 2;
       l.bytes.erase(l.bytes.begin() + static_cast<std::ptrdiff_t>(keep),
                     l.bytes.begin() + static_cast<std::ptrdiff_t>(p.end));
       l.intact[30] = false;
       return l;
     }},
    {"a zeroed run of 4 KiB (from frame 40's header on)",
     [](const Recording &rec) {
       Laid l = Lay(rec, [](Laid &, size_t) {});
       const auto &p = NthPlace(l, true, 40);
       const uint64_t from = p.at;
       std::fill(l.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 l.bytes.begin() + static_cast<std::ptrdiff_t>(from + 4096), 0);
       Touch(l, from, from + 4096);
       return l;
     }},
    {"a start code inside a payload, met while resynchronising",
     [](const Recording &rec) {
       Laid l = Lay(rec, [](Laid &, size_t) {});
       // The sound frame after video frame 60 loses its start code and
       // carries a header of nonsense in its payload.
       const auto &v = NthPlace(l, true, 60);
       const auto *a = &v;
       for (const auto &p : l.places)
         if (!p.video && p.at > v.at) {
           a = &p;
           break;
         }
       l.bytes[a->at + 3] = 0x00;
       FrameHead fake = writer::MakeFrameHead(0, 0x5A5A5A5Au, 17, 0, 40);
       std::memcpy(l.bytes.data() + a->at + 36 + 16, &fake, sizeof fake);
       return l;
     }},
    {"a header with a huge length (frame 60)",
     [](const Recording &rec) {
       Laid l = Lay(rec, [](Laid &, size_t) {});
       const auto &p = NthPlace(l, true, 60);
       const uint32_t huge = 0x7FFFFFF0u;
       std::memcpy(l.bytes.data() + p.at + 20, &huge, 4);
       l.intact[60] = false;
       return l;
     }},
    {"3000 bytes of garbage before the first frame",
     [](const Recording &rec) {
       return Lay(rec, [](Laid &l, size_t i) {
         if (i == 0) {
           const auto g = Garbage(3000, 7);
           l.bytes.insert(l.bytes.end(), g.begin(), g.end());
         }
       });
     }},
};

// FFmpeg's pictures of the video frames whose headers the damage left
// intact, each from its payload as the file holds it.
std::vector<Picture> IntactPictures(const Recording &rec, const Laid &laid) {
  Recording kept = rec;
  kept.frames.clear();
  uint32_t video = 0;
  for (const auto &f : rec.frames) {
    if (!IsVideoFrame(f.head)) continue;
    const uint32_t i = video++;
    if (!laid.intact[i]) continue;
    kept.frames.push_back(f);
    const auto damaged = laid.damaged_payloads.find(i);
    if (damaged != laid.damaged_payloads.end()) kept.frames.back().payload = damaged->second;
  }
  return kept.FfmpegPictures();
}

class DamagedRecording : public PlaybackTest {};

TEST_F(DamagedRecording, PlaysEveryIntactFrameAndSeeksAcrossTheDamage) {
  writer::SynthOptions o = Small(kFrames, kStreamVideoAudio, 352, 288);
  const Recording rec(o);
  for (const DamageCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const Laid laid = c.make(rec);
    uint32_t intact = 0;
    for (bool i : laid.intact) intact += i;
    const std::vector<Picture> expected = IntactPictures(rec, laid);

    TempFile file("engine_damaged", ".rec");
    {
      std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(laid.bytes.data()),
                static_cast<std::streamsize>(laid.bytes.size()));
    }
    Log().decoded.clear();
    if (!window_) MakeWindow(rec.width, rec.height);
    TAVRO_MP4Play_SetFileEndMsg(port_, window_, kEndMsg);
    ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
    const uint32_t total_frames = TAVRO_MP4Play_GetFileTotalFrames(port_);
    const uint32_t total_s = TAVRO_MP4Play_GetFileTime(port_);
    TavroKeyFramePos last_key{};
    TAVRO_MP4Play_GetKeyFramePos(port_, kFrames - 1, TAVRO_BY_FRAMENUM, &last_key);
    TavroKeyFramePos by_time{};
    TAVRO_MP4Play_GetKeyFramePos(port_, 3500, TAVRO_BY_FRAMETIME, &by_time);

    ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(port_, &OnDecode), 1);
    ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
    EXPECT_TRUE(WaitForEnd());
    TAVRO_MP4Play_Stop(port_);
    TAVRO_MP4Play_CloseFile(port_);
    TAVRO_MP4Play_SetDecCallBack(port_, nullptr);

    size_t played = 0, equal = 0;
    {
      std::lock_guard<std::mutex> lock(Log().m);
      played = Log().decoded.size();
      for (size_t i = 0; i < played && i < expected.size(); ++i) {
        const bool same = Log().decoded[i].picture == expected[i];
        equal += same;
        if (!same) {
          const auto &got = Log().decoded[i].picture;
          int diffs = 0;
          for (size_t k = 0; k < got.size() && k < expected[i].size(); ++k) diffs += got[k] != expected[i][k];
          ADD_FAILURE() << "picture " << i << " differs in " << diffs << " bytes; sizes " << got.size() << " " << expected[i].size()
                        << " eq prev " << (i > 0 && got == expected[i - 1]) << " eq next " << (i + 1 < expected.size() && got == expected[i + 1]);
        }
      }
    }
    std::printf("[damage] %-58s intact %3u  totals %3u frames %2u s  played %3zu  equal %3zu  "
                "key at/before 99: %2u, at 3500 ms: %2u\n",
                c.name, intact, total_frames, total_s, played, equal, last_key.nFrameIndex,
                by_time.nFrameIndex);

    EXPECT_EQ(total_frames, kFrames - 1);
    EXPECT_EQ(total_s, (kFrames - 1) * 40 / 1000);
    EXPECT_EQ(expected.size(), intact);
    EXPECT_EQ(played, intact);
    EXPECT_EQ(equal, intact) << "pictures other than FFmpeg's of the intact frames";
    EXPECT_EQ(last_key.nFrameIndex, 75u);
    EXPECT_EQ(by_time.nFrameIndex, 75u);
  }
}

}  // namespace
}  // namespace tavro::enginetest
