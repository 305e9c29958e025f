// What the player keeps about one port: the recording's name, what the user
// made of it (paused, stepping, fast backward, zoom), and the requests that
// the port's play thread carries out in its callbacks (snapshots). Fields
// that the play thread reads are atomic; the rest belong to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "clock_span.h"
#include "options.h"

namespace tavro::play {

class SoundMeter;

enum class Mode : int { Playing, Paused, Stepping, FastBackward, Ended };

struct PortView {
  uint32_t port = 0;
  std::string path;  // as given on the command line
  std::string stem;  // file name without folder and extension, for snapshots
  bool stream = false;
  uint32_t stream_type = 3;  // of the system header: 1 video, 2 sound, 3 both
  uint32_t total_ms = 0;     // a recording's length, first picture to last
  ClockSpan span;            // a recording's first and last picture on the recorder's clock
  bool synced = false;       // plays in the grid's sync group (main thread)
  SoundMeter *meter = nullptr;   // a sound-only recording in a window: its level and time
  uint32_t first_clock = 0;      // the recorder's clock of the first frame (sound only)
  uint32_t cell = 0;    // the grid cell holding the port's window (0: headless)
  uint32_t window = 0;  // the window the port plays in, letterboxed in its cell
  uint32_t osd = 0;     // the on-screen display's window, over the picture

  std::atomic<Mode> mode{Mode::Playing};
  std::atomic<bool> backward{false};  // playing backward at full rate (r)
  std::atomic<bool> selected{false};
  std::atomic<bool> in_grid{false};

  // Zoom: choosing a region (z pressed), the region being dragged, in
  // picture pixels, and whether a region is shown now.
  std::atomic<bool> choosing_zoom{false};
  std::atomic<bool> dragging{false};
  std::atomic<int32_t> drag_left{0}, drag_top{0}, drag_right{0}, drag_bottom{0};
  bool zoomed = false;
  int32_t zoom_left = 0, zoom_top = 0, zoom_width = 0, zoom_height = 0;

  // The picture size the renderer last drew (0 until the first picture).
  std::atomic<int32_t> picture_width{0}, picture_height{0};

  // Pictures shown so far (the display callback counts them).
  std::atomic<uint32_t> shown{0};
  // Steps asked for and not yet taken by the port (main thread): + forward,
  // - back; and since when the port refuses the next (0: it does not).
  int pending_steps = 0;
  int64_t step_asked_ns = 0;

  // A message the display shows for a while (main thread only).
  std::string message;
  int64_t message_until_ns = 0;

  // Fast backward reached the first frame (set on the play thread).
  std::atomic<bool> reached_start{false};
  // Fast backward stands on the first picture (main thread): b plays forward.
  bool standing_at_start = false;

  // A snapshot asked for by the user, written by the display callback; the
  // main thread reports the file.
  std::atomic<bool> snapshot_wanted{false};
  std::string snapshot_dir = ".";
  SnapshotFormat snapshot_format = SnapshotFormat::Png;
  std::mutex written_lock;
  std::string snapshot_written;  // under written_lock; empty once reported
  std::string snapshot_error;    // under written_lock: why the last one failed
};

// The view of each port, for the callbacks that carry no user value.
PortView *&ViewOf(uint32_t port);

// The file a snapshot of the port's current picture goes to: the
// recording's name, the recorder's clock and the played time.
std::string SnapshotName(const PortView &view, uint32_t clock_seconds, uint32_t played_ms);

// A recording's length to the millisecond, from its key-frame index: the
// last key frame's time, and the pictures after it at the pace of the last
// two key frames (the frame rate is known only once pictures play).
uint32_t RecordingLengthMs(uint32_t port);

// "2023-11-14 22:13:20": a recorder's clock, shown as it is (no time zone).
std::string ClockText(uint32_t seconds);

// "2023-11-14 22:13:20.040": the recorder's clock of the picture the port
// shows, to the millisecond (to the second from the OSD time before the
// first picture's stamp is known).
std::string ShownClockText(uint32_t port);

// "01:02.345", or "1:02:03.456" from an hour on.
std::string PlayedText(uint32_t ms);

}  // namespace tavro::play
