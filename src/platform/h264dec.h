// The H.264 decoder the video decoder wraps: create, feed whole frames,
// destroy. One decoder per playing port; a decoder is used by one thread.
// A burst decoder (work mode kH264WorkBurst) decodes on the machine's cores
// with frame threads: its pictures come out some units after their own, so
// each carries the time stamp of its unit, and a drain call hands out the
// rest at the end of a burst.
//
// H264DecFrame with input decodes that access unit and hands out the first
// picture it completed; calls with no input (null, length 0) hand out the
// pictures still held, one a call. Plane addresses in the picture record stay
// valid until the next call on the same decoder or its destruction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro::platform {

// Output picture formats (word 0 of the creation attributes).
inline constexpr uint32_t kH264OutputYuv420Tight = 0;  // planar 4:2:0, no row padding

// The creation attributes, six unsigned 32-bit words. The picture size is a
// hint only: the decoder takes the size each stream carries.
struct H264DecAttributes {
  uint32_t output_format;  // kH264OutputYuv420Tight, the only format
  uint32_t stream_type;    // 0: Annex B byte stream, the only type
  uint32_t width_mbs;      // picture width in 16-pixel macroblocks
  uint32_t height_mbs;     // picture height in 16-pixel macroblocks
  uint32_t buffers;        // picture buffers (the decoder keeps what it needs)
  uint32_t work_mode;      // 0, or kH264WorkBurst
};
inline constexpr uint32_t kH264WorkBurst = 1;
static_assert(sizeof(H264DecAttributes) == 24);

// A decoded picture: 4:2:0 planes, luma rows width bytes apart, chroma rows
// width / 2 (rounded down) bytes apart, chroma height height / 2 (rounded down)
// rows. Pointer-wide addresses on 64-bit builds; the sizes stay 32-bit.
struct H264DecPicture {
  const uint8_t *y;
  const uint8_t *u;  // Cb
  const uint8_t *v;  // Cr
  uint32_t width;
  uint32_t height;
  uint32_t key_frame;  // 1 for an IDR or intra picture
  uint32_t tag;        // the low 32 bits of its unit's time stamp
};

// Results of H264DecFrame.
inline constexpr int32_t kH264Picture = 0;        // a picture is in the record
inline constexpr int32_t kH264NoPicture = -1;     // nothing held; feed more input
inline constexpr int32_t kH264BadInput = -2;      // the input was refused as damaged
inline constexpr int32_t kH264UnusablePicture = 1;  // a picture came out in a form we
                                                    // do not hand out (not 8-bit 4:2:0);
                                                    // ask again for the next one

// Most pictures a decoder holds for the caller. One input normally holds one
// picture, but a damaged or hostile one can start thousands: past this many,
// the oldest held picture is dropped, so memory stays bounded by the
// picture size, not by the input's count of picture starts.
inline constexpr size_t kH264MostHeldPictures = 32;

using H264DecHandle = struct H264Decoder *;

// Null when the attributes are not supported or the decoder cannot be made.
H264DecHandle H264DecCreate(const H264DecAttributes *attributes);
// time_stamp comes back as the tag of the unit's picture. flags: 0, or, with
// no input, kH264Drain: every picture still inside the decoder comes out
// (the first now, the rest one a call with no input), and the decoder then
// takes new units as after a key frame.
inline constexpr uint32_t kH264Drain = 1;
int32_t H264DecFrame(H264DecHandle decoder, const uint8_t *input, uint32_t length, uint64_t time_stamp,
                     H264DecPicture *picture, uint32_t flags);
void H264DecDestroy(H264DecHandle decoder);

}  // namespace tavro::platform
