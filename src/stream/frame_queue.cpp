/*
 * Empties the queue, freeing payloads first because _frame has no destructor.
 */
#include "stream/frame_queue.h"

#include "stream/payload.h"

namespace tavro {

void FrameQueue::Clear() {
  for (_frame &f : frames_) FreePayload(f.payload);
  frames_.clear();
}

}  // namespace tavro
