// What the play thread owns for its lifetime and hands to every loop body:
// the compressed frame being processed, the picture for the decode
// callbacks, the counter frequency and the header of the frame taken last.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/burst_decoder.h"
#include "engine/deadline_clock.h"
#include "engine/group_ahead.h"
#include "engine/picture_cache.h"
#include "engine/reverse_play.h"
#include "file/format.h"

namespace tavro {

// 704 x 576 in YV12: the picture buffer's size until a larger picture
// arrives in decode-callback mode; it then grows to that picture.
inline constexpr uint32_t kInitialPictureBytes = 704 * 576 * 3 / 2;
inline constexpr uint32_t kFrameBufferBytes = kMaxVideoPayload;

struct PlayBuffers {
  std::vector<uint8_t> frame;    // kFrameBufferBytes
  uint32_t frame_length = 0;     // payload bytes of the frame taken last
  std::vector<uint8_t> picture;  // grows, never shrinks
  uint64_t frequency = 0;        // counter ticks per second
  FrameHead head{};              // header of the frame taken last, before acceptance

  // When the normal loop's next picture is due.
  DeadlineClock pacing;

  // A member of a group played in step: its frame read ahead.
  GroupAhead group;

  // The pieces of backward play (see reverse_play.h).
  ReversePlay reverse;

  // Pictures the step-back loop decoded (see picture_cache.h), and the
  // port's seek count they were made under.
  PictureCache pictures;
  uint32_t pictures_seek_count = 0;
  // The decoder that fills them a group at a time (see burst_decoder.h).
  BurstDecoder burst;

  // After a step back served from the cache the decoder has not decoded
  // the frame shown: the reader stands after frame `goal` (at `position`)
  // while the decoder holds the references of a later frame. Before the
  // next frame is decoded forward, the frames from the key frame to `goal`
  // are decoded again.
  struct DecoderLag {
    bool pending = false;
    uint32_t goal = 0;
    uint32_t position = 0;
  } lag;

  // False when either buffer cannot be allocated.
  bool Allocate();
  // Room for a YV12 picture of the size; false when it cannot be had.
  bool FitPicture(int32_t width, int32_t height);
};

struct PlayPort;

// Drops the play thread's pictures at a seek, and notes the port's seek
// count they are dropped under.
void DropPictures(PlayPort &port, PlayBuffers &buffers);

}  // namespace tavro
