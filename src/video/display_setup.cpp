// Setting up and releasing every port's window, sound buffer and renderer
// at once.
#include <mutex>

#include "engine/play_port.h"
#include "stream/stream_recorder.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

// Gives every port the window and a sound buffer made for it (the first one
// made also sets up the shared sound device). No renderer is made here:
// Play sets that up for the port's own window.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InitDDraw(TAVRO_HWND hWnd) {
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    PlayPort &port = Port(i);
    port.hWnd = hWnd;
    port.sound.Init(hWnd);
  }
  return 1;
}

// Releases every port's renderer and sound buffer and ends its stream
// recording; the window handles stay. A port that is still playing keeps
// its renderer: its play thread is drawing with it.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RealeseDDraw(void) {
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    PlayPort &port = Port(i);
    {
      std::lock_guard<std::recursive_mutex> draw(port.drawLock);
      if (port.bStop.load() != 0) port.draw.ReleaseAll();
    }
    port.sound.Close();
    StopStreamRecording(i);
  }
  return 1;
}

}  // extern "C"
