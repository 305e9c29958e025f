// What the recorded-file reader tells an observer about damage it meets.
//
// The reader copes with damage on its own (it resynchronises, drops frames
// over the limits, stops at a cut frame); the observer only learns where and
// how much, so that a tool can report it without parsing the file a second
// time. Playback never installs an observer.
#pragma once

#include <cstdint>

#include "file/format.h"

namespace tavro {

enum class FileDamageKind : uint32_t {
  ForeignBytes,   // bytes that begin no frame, skipped while resynchronising
  OversizeFrame,  // a frame whose payload is over the reader's limit
  CutFrame,       // the last frame, cut short by the end of the file
  IndexStopped,   // the index build met bytes that are no frame header
};

enum class FileReaderKind : uint32_t { Video, Audio, Index };

struct FileDamage {
  FileDamageKind kind;
  FileReaderKind reader;
  uint64_t position;  // file position where the damage begins
  // ForeignBytes: bytes skipped (up to the next frame header, or to the end
  // of the file when none follows). OversizeFrame: the payload length.
  // CutFrame: payload bytes missing. IndexStopped: bytes left after it.
  uint64_t bytes;
  FrameHead head;  // the frame concerned (OversizeFrame, CutFrame)
};

// Called on the reading thread, with the reader's lock held: it must not
// call back into the reader from another thread.
using FileDamageHook = void (*)(const FileDamage &damage, void *user);

}  // namespace tavro
