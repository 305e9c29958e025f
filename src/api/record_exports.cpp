// The stream-recording exports.
#include "engine/play_port.h"
#include "engine/record_control.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

// Starts, stops and queries the recorder held in each port, testing the port number before the
// port is looked up and answering 0 for a bad one.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StartRecord(uint32_t nPort, const char *sFileName) {
  if (!ValidPort(nPort)) return 0;
  PlayPort &p = Port(nPort);
  return p.recorder.Start(sFileName, p.sysHead.get()) ? 1 : 0;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopRecord(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).recorder.Stop();
  // Says only that the port number was valid; nothing from Stop itself is passed on.
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetRecordState(uint32_t nPort,
                                                            TavroRecordState *pState) {
  if (!ValidPort(nPort)) return 0;
  return GetRecordState(Port(nPort), pState);
}

}  // extern "C"
