// What a member of a group played in step holds between the passes of its
// loop: the next frame, read ahead of the group's clock so that its time
// stamp is known, and decoded into the surface when the clock reaches it;
// and where the reader stood after it, so that a seek or a step by another
// loop (which moves the reader) is seen and the frame dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "file/format.h"

namespace tavro {

// A compressed frame as the reader gave it. Its buffer is swapped with the
// play thread's frame buffer (PlayBuffers::frame), never copied.
struct GroupFrame {
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
  FrameHead head{};
  int32_t width = 0, height = 0;  // the picture size the reader gave with it
};

struct GroupAhead {
  GroupFrame next;        // due when the clock reaches next.head's stamp
  GroupFrame spare;       // the one after it, read while catching up
  bool valid = false;     // next holds a frame, not decoded yet
  bool ended = false;     // the reader met the end of the recording
  FrameHead last_read{};  // the frame read last, for the frame-order rule
  uint32_t read_position = 0;
  uint32_t seek_count = 0;
  bool placed = false;  // read_position and seek_count are set
};

}  // namespace tavro
