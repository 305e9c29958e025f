// Live-stream control of one port: opening and closing the stream, feeding
// its source buffer, the buffer's callback and the stream open mode. Each
// returns the export's result; the play and sound threads act on what these
// leave in the port and its buffer.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// Closes what stream the port had open, takes the system header (`head`
// holds at least a whole one) and opens the source buffer. 0, with the
// header kept but the buffer left closed, when the header's start code is
// wrong.
TAVRO_BOOL OpenPortStream(PlayPort &port, const void *head);
// As OpenPortStream, but takes at most `head_length` bytes of header (none
// when `head` is null) over the port's current one, marks the stream as
// carrying video and audio and never refuses.
TAVRO_BOOL OpenPortStreamEx(PlayPort &port, const void *head, uint32_t head_length,
                            TAVRO_BOOL speed_control);
// A block of stream bytes cut anywhere, and exactly one whole frame. What
// the parser takes is recorded too while the port records its stream.
TAVRO_BOOL InputStreamBlock(PlayPort &port, const void *data, uint32_t length);
TAVRO_BOOL InputStreamFrame(PlayPort &port, const void *data, uint32_t length);
// The play and sound threads keep running: while the buffer is closed they
// get no frames and wait.
TAVRO_BOOL ClosePortStream(PlayPort &port);

uint32_t SourceBufferRemain(PlayPort &port);
TAVRO_BOOL ResetSourceBuffer(PlayPort &port);
TAVRO_BOOL SetSourceBufferCallBack(PlayPort &port, TavroSourceBufCallBack callback, TAVRO_USER user,
                                   TAVRO_USER user2);
TAVRO_BOOL ArmSourceBufferCallBack(PlayPort &port);

int32_t StreamOpenMode(const PlayPort &port);
int32_t SetStreamOpenMode(PlayPort &port, int32_t mode);

}  // namespace tavro
