/*
 * Translates the port recorder's tally into the exported record.
 */
#include "engine/record_control.h"

#include "engine/play_port.h"

namespace tavro {

TAVRO_BOOL GetRecordState(PlayPort &port, TavroRecordState *out) {
  if (!out) return 0;
  // Taken once, so all four fields come from one tally.
  const CStreamRecorder::Tally t = port.recorder.GetTally();
  *out = TavroRecordState{t.offered, t.written, t.error, t.recording ? 1 : 0};
  return 1;
}

}  // namespace tavro
