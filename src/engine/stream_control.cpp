/*
 * Applies a port's stream calls to its header, source buffer and recorder. Opening closes any
 * earlier stream, stores the header, opens the buffer and sets bOpened, which both feeding calls
 * test first. Fed bytes go to the buffer, and its answer decides both whether the recorder gets
 * them too and what the caller is told.
 */
#include "engine/stream_control.h"

#include <algorithm>
#include <cstring>

#include "engine/play_port.h"
#include "engine/sync_group_control.h"
#include "stream/buffer.h"

namespace tavro {

namespace {

void OpenBuffer(PlayPort &p) {
  p.buffer.SetCapacity(kSourceBufferCapacity);
  p.buffer.Open();
}

TAVRO_BOOL Recorded(PlayPort &p, InputResult r, const void *data, uint32_t length) {
  if (RecordsBlock(r)) p.recorder.Append(data, length);
  return InputResultValue(r);
}

}  // namespace

TAVRO_BOOL OpenPortStream(PlayPort &p, const void *head_bytes) {
  ClosePortStream(p);
  LeaveSyncGroup(p);  // a stream has no clock to play in step on
  SysHead head;
  std::memcpy(&head, head_bytes, kSysHeadSize);
  p.sysHead.set(head);
  // The earlier stream is closed by now, so a refusal leaves the port with no open stream instead
  // of the old one.
  if (head.nStartCode != kSysHeadStartCode) return 0;
  OpenBuffer(p);
  p.bOpened = 1;
  return 1;
}

TAVRO_BOOL OpenPortStreamEx(PlayPort &p, const void *head_bytes, uint32_t head_length,
                            TAVRO_BOOL speed_control) {
  ClosePortStream(p);
  LeaveSyncGroup(p);
  SysHead head = p.sysHead.get();
  // A short header changes only its own leading bytes, and a longer one is cut to kSysHeadSize.
  // The stream type is set after the copy, so the caller's value for it never survives.
  if (head_bytes) std::memcpy(&head, head_bytes, std::min<uint32_t>(head_length, kSysHeadSize));
  head.nStreamType = kStreamVideoAudio;
  p.sysHead.set(head);
  OpenBuffer(p);
  p.bOpened = 1;
  p.bSpeedCtrl = speed_control;
  return 1;
}

TAVRO_BOOL InputStreamBlock(PlayPort &p, const void *data, uint32_t length) {
  if (!p.bOpened) return 0;
  return Recorded(p, p.buffer.Feed(static_cast<const uint8_t *>(data), length), data, length);
}

TAVRO_BOOL InputStreamFrame(PlayPort &p, const void *data, uint32_t length) {
  if (!p.bOpened) return 0;
  return Recorded(p, p.buffer.FeedFrame(static_cast<const uint8_t *>(data), length), data, length);
}

TAVRO_BOOL ClosePortStream(PlayPort &p) {
  if (!p.bOpened) return 0;
  // A second close stops at the test above and returns 0; the open calls ignore that result.
  p.bOpened = 0;
  p.buffer.Close();
  p.recorder.Stop();
  return 1;
}

uint32_t SourceBufferRemain(PlayPort &p) {
  if (!p.bOpened || !p.buffer.IsOpen()) return 0;
  const int32_t queued = p.buffer.GetQueuedBytes();
  // Without the test, a count of -1 would be reported as 4294967295 bytes.
  return queued < 0 ? 0 : static_cast<uint32_t>(queued);
}

TAVRO_BOOL ResetSourceBuffer(PlayPort &p) {
  if (!p.bOpened || !p.buffer.IsOpen()) return 0;
  p.buffer.ResetVideo();
  p.buffer.ResetAudio();
  return 1;
}

TAVRO_BOOL SetSourceBufferCallBack(PlayPort &p, TavroSourceBufCallBack callback, TAVRO_USER user,
                                   TAVRO_USER user2) {
  p.buffer.SetSourceBufCallBack(p.nPort.load(), callback, user, user2, kSourceBufferCapacity);
  return 1;
}

TAVRO_BOOL ArmSourceBufferCallBack(PlayPort &p) {
  p.buffer.ArmCallbackIfOpen();
  return 1;
}

int32_t StreamOpenMode(const PlayPort &p) { return p.nOpenMode.load(); }

int32_t SetStreamOpenMode(PlayPort &p, int32_t mode) {
  p.nOpenMode = mode;
  return mode;
}

}  // namespace tavro
