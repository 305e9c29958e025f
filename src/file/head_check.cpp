#include "file/head_check.h"

namespace tavro {

bool PlausibleHead(const FrameHead &c, const FrameHead *last) {
  if (c.nStartCode != kFrameHeadStartCode) return false;
  if (c.nFrameType > kHighestKnownFrameType) return false;
  if (c.nLength > (IsAudioFrame(c) ? kMaxAudioPayload : kMaxVideoPayload)) return false;
  if (c.nMicrosecond >= 1000000u) return false;
  if (!last) return true;
  // Wrapping differences: a number or a stamp a little before the last
  // one is a large unsigned value.
  const uint32_t frames = c.nFrameNum - last->nFrameNum;
  if (frames > kMaxFramesLostInDamage && -frames > kMaxFramesBackInDamage) return false;
  const uint32_t ms = FrameStampMs(c) - FrameStampMs(*last);
  if (ms > kMaxTimeLostInDamageMs && -ms > kMaxTimeBackInDamageMs) return false;
  return true;
}

}  // namespace tavro
