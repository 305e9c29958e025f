// Taking the next video frame for the play thread: from the recording when
// the port reads its file, else from the stream's video queue.
#pragma once

namespace tavro {

struct PlayPort;
struct PlayBuffers;

// The next video frame into buffers.frame, its header into buffers.head
// and its payload length into buffers.frame_length; a key frame updates
// the port's picture size. False when no frame came: end of the
// recording, an empty stream (after the queue's own wait) or a closed one
// (after 40 ms). When a step back was served from the picture cache, the
// decoder is first put back in step with the reader.
bool TakeVideoFrame(PlayPort &port, PlayBuffers &buffers);

// The same from the recording only, as the loops that seek read it.
bool ReadFileVideoFrame(PlayPort &port, PlayBuffers &buffers);

// Decodes again, without output, the frames from the key frame to the one
// a cached step back showed, when the reader still stands after that frame
// (see PlayBuffers::DecoderLag). Leaves the reader where it was.
void CatchUpDecoder(PlayPort &port, PlayBuffers &buffers);

}  // namespace tavro
