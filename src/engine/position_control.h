// Where playback of a port stands and moving it: totals, played time and
// frame, play position, the go-to requests and the key-frame lookups. Each
// function takes a valid port and returns the export's result; the
// failure value (0, or 0.0) when one of the export's conditions fails.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

uint32_t FileTotalFrames(PlayPort &port);
uint32_t FileTimeSeconds(PlayPort &port);
uint32_t PlayedTimeMs(PlayPort &port);
uint32_t PlayedOsdTime(PlayPort &port);
uint32_t CurrentFrameNum(PlayPort &port);
uint32_t CurrentFrameRate(PlayPort &port);
// 0.0 also when the recording's total frames are 0 (a short open); at
// most 1.0, also for frames past the totals found at open.
float PlayPosition(PlayPort &port);

// The frame index that a relative position of SetPlayPosition names.
uint32_t PositionToFrame(uint32_t total, float position);

// Seeks at once, also while the play thread runs.
TAVRO_BOOL SetPlayPosition(PlayPort &port, float position);
// Without a play thread these seek at once; with one they post a request.
TAVRO_BOOL SetPlayedTimeMs(PlayPort &port, uint32_t ms);
TAVRO_BOOL SetCurrentFrame(PlayPort &port, uint32_t frame_index);

// The key frame at or before, after (or at, by time), and after without
// the last one; the lookup mode is kLookupFrameIndex or a time. Null `out`
// fails.
TAVRO_BOOL KeyFrameBefore(PlayPort &port, uint32_t value, uint32_t mode, TavroKeyFramePos *out);
TAVRO_BOOL KeyFrameAfter(PlayPort &port, uint32_t value, uint32_t mode, TavroKeyFramePos *out);
TAVRO_BOOL KeyFrameAfterEx(PlayPort &port, uint32_t value, uint32_t mode, TavroKeyFramePos *out);

// The port's system header (28 bytes, even with nothing open); null
// pointers fail.
TAVRO_BOOL CopySysHead(PlayPort &port, void *head, uint32_t *length);

}  // namespace tavro
