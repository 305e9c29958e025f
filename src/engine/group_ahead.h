// What a member of a group played in step holds between the passes of its
// loop: the next picture, decoded ahead of the group's clock and shown when
// the clock reaches its time stamp, and where the reader stood after it, so
// that a seek or a step by another loop (which moves the reader) is seen
// and the picture dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "file/format.h"

namespace tavro {

struct GroupPicture {
  std::vector<uint8_t> yv12;  // tight YV12 at width x height
  FrameHead head{};
  int32_t width = 0, height = 0;
};

struct GroupAhead {
  GroupPicture next;      // due when the clock reaches next.head's stamp
  GroupPicture spare;     // the one after it, read while catching up
  bool valid = false;     // next holds a picture
  bool ended = false;     // the reader met the end of the recording
  FrameHead last_read{};  // the frame read last, for the frame-order rule
  uint32_t read_position = 0;
  uint32_t seek_count = 0;
  bool placed = false;  // read_position and seek_count are set
};

}  // namespace tavro
