/*
 * Draws the selected cell's frame and the dragged zoom region straight into the picture, takes
 * snapshots from the pictures shown, and builds the text lines of the on-screen display.
 * AttachOverlay hooks DrawOverlay and TakeSnapshot to a port; the first gets its PortView through
 * the user value, the second through ViewOf. Atomics in the view carry the picture size, the drag
 * corners and the snapshot request between the callbacks and the rest of the player, and
 * written_lock guards a snapshot's result. OverlayLines reads view and port afresh on each call
 * and keeps no state of its own.
 */
#include "overlay.h"

#include <cairo.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "png_snapshot.h"
#include "sound_meter.h"

namespace tavro::play {

namespace {

// Normal play gives an empty string, not null, so callers test the first character to decide
// whether to add anything.
const char *ModeText(Mode mode) {
  switch (mode) {
    case Mode::Paused: return "paused";
    case Mode::Stepping: return "stepping";
    case Mode::FastBackward: return "fast backward";
    case Mode::Ended: return "end";
    case Mode::Playing: break;
  }
  return "";
}

// The corners are in picture pixels and the drag may run in any direction, so the smaller
// coordinate becomes the origin and the absolute difference the size: from (300, 200) to (100, 50)
// gives a 200 x 150 box at (100, 50).
void PaintZoomChoice(cairo_t *cr, const PortView &view, double size) {
  if (!view.dragging.load()) return;
  const double l = view.drag_left.load(), t = view.drag_top.load();
  const double r = view.drag_right.load(), b = view.drag_bottom.load();
  cairo_set_source_rgb(cr, 1, 0.85, 0);
  cairo_set_line_width(cr, std::max(2.0, size / 8));
  cairo_rectangle(cr, std::min(l, r), std::min(t, b), std::abs(r - l), std::abs(b - t));
  cairo_stroke(cr);
}

void TAVRO_CALL DrawOverlay(int32_t, TavroDrawContext *context, int32_t width, int32_t height,
                            TAVRO_USER user) {
  PortView &view = *reinterpret_cast<PortView *>(user);
  if (!context || !context->bits || width <= 0 || height <= 0) return;
  // Stored before the early return below, so the picture size is known even while there is nothing
  // to paint.
  view.picture_width = width;
  view.picture_height = height;
  const bool frame = view.in_grid.load() && view.selected.load();
  if (!frame && !view.dragging.load()) return;
  // Cairo works directly on the picture's memory here, without a copy, so the strokes land in the
  // picture itself. The surface must not outlive this call.
  cairo_surface_t *surface = cairo_image_surface_create_for_data(
      static_cast<unsigned char *>(context->bits), CAIRO_FORMAT_RGB24, context->width,
      context->height, context->pitch);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_t *cr = cairo_create(surface);
  // The scale for line widths: a picture 1040 high gives 40, and anything under 312 stays at 12 so
  // the lines remain visible.
  const double size = std::max(12.0, height / 26.0);
  PaintZoomChoice(cr, view, size);
  if (frame) {
    cairo_set_source_rgb(cr, 1, 0.85, 0);
    // Cairo centres a stroke on its path, and this path is the picture's edge, so only the inner
    // half shows: at size 40 the line is 13.3 wide and about 6.7 pixels of it are seen.
    cairo_set_line_width(cr, size / 3);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  // Pending drawing has to reach the picture's memory before the surface goes.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

// Every picture shown: counted, and a snapshot when one was asked for.
void TAVRO_CALL TakeSnapshot(int32_t port, uint8_t *picture, int32_t size, int32_t width,
                             int32_t height, int32_t, int32_t type, int32_t) {
  // This callback carries no user value, so the view comes from the port table; a port without a
  // view is neither counted nor saved.
  PortView *view = ViewOf(static_cast<uint32_t>(port));
  if (!view) return;
  view->picture_width = width;
  view->picture_height = height;
  view->shown.fetch_add(1);
  // The exchange reads and clears the request in one step, so one request yields one file, and a
  // request made while this one is being written waits for a later picture.
  if (!view->snapshot_wanted.exchange(false)) return;
  const uint32_t clock = TAVRO_MP4Play_GetPlayedOSDTime(view->port);
  const uint32_t played = TAVRO_MP4Play_GetPlayedTimeEx(view->port);
  const std::string name = SnapshotName(*view, clock, played);
  std::string error;
  // The file is written before the lock is taken, so a thread reading the result never waits for
  // the conversion or the disk.
  const bool written = WriteSnapshot(view->snapshot_format, picture, size, width, height, type, name, error);
  std::lock_guard<std::mutex> hold(view->written_lock);
  if (written)
    view->snapshot_written = name;
  else
    view->snapshot_error = name + ": " + error;
}

}  // namespace

std::string SpeedText(int32_t level, uint32_t stream_type) {
  if (level == 0) return "";
  // Each slow level halves the speed, down to a sixteenth: -1 gives x1/2, -3 gives x1/8, and -4 or
  // lower gives x1/16.
  if (level < 0) return "x1/" + std::to_string(1 << std::min(-level, 4));
  // The frame interval of each fast level, on a 40 ms picture: 20, 5 or 4, 2
  // and 0 ms (as fast as it decodes).
  static const char *kVideoAndSound[] = {"x2", "x8", "x20", "max"};
  static const char *kVideoOnly[] = {"x2", "x9", "x20", "max"};
  // Fast levels start at 1, so level 1 is entry 0; levels above 4 share the last entry, "max".
  const int i = std::min(level, 4) - 1;
  return stream_type == 1 ? kVideoOnly[i] : kVideoAndSound[i];
}

namespace {

// In step, a recording the group's clock has not reached waits on its first
// picture, and one it has passed stays on its last: the display says so.
std::string InStepText(const PortView &view) {
  uint32_t second = 0, micro = 0, shown_second = 0, shown_micro = 0;
  if (!view.synced || !TAVRO_MP4Play_GetSyncClock(view.port, &second, &micro) ||
      !TAVRO_MP4Play_GetPlayedClock(view.port, &shown_second, &shown_micro))
    return "";  // nothing shown yet: the clock line says when it starts
  const uint64_t clock = ClockUs(second, micro);
  // Characters 11 to 18 of a date-first text are the time of day: "22:13:20" out of "2023-11-14
  // 22:13:20".
  if (clock < view.span.first_us) return "  starts " + ClockUsText(view.span.first_us).substr(11, 8);
  // An ended recording already gets "end" from ModeText, so it is left out here.
  if (clock > view.span.last_us && view.mode.load() != Mode::Ended) return "  at its end";
  return "";
}

// The recorder's clock of the picture shown. Before the first picture, in
// step, when the recording starts (the group's clock has not reached it);
// else its first picture's, about to show.
std::string ClockLine(const PortView &view) {
  uint32_t second = 0, micro = 0;
  // With no known span there is no first picture's time to offer, so ShownClockText is used then
  // too, with its own fallback to the OSD time.
  if (TAVRO_MP4Play_GetPlayedClock(view.port, &second, &micro) || !view.span.known)
    return ShownClockText(view.port);
  return (view.synced ? "starts " : "") + ClockUsText(view.span.first_us);
}

// A recording of sound only: the clock and time its sound has reached, and
// a level meter.
std::vector<std::string> SoundOnlyLines(const PortView &view, OsdMode mode, bool titles,
                                        int64_t now_ns) {
  std::vector<std::string> lines;
  const uint32_t played = view.meter->PlayedMs(now_ns);
  if (mode != OsdMode::Off) {
    if (titles) lines.push_back(view.path);
    // A first clock of 0 means it is not known, and the line is left out. Otherwise whole seconds
    // played are added to it.
    if (view.first_clock) lines.push_back(ClockText(view.first_clock + played / 1000));
  }
  if (mode == OsdMode::Full) {
    std::string state = PlayedText(played) + "  sound only";
    const char *what = ModeText(view.mode.load());
    if (*what) state += std::string("  ") + what;
    lines.push_back(state);
    // While paused the meter's time stands still and would keep returning the same loudness, so
    // the bar is emptied unless the recording plays.
    lines.push_back(LevelText(view.mode.load() == Mode::Playing ? view.meter->Level(now_ns) : 0));
  }
  // Outside the mode checks, so a message appears even with the display off.
  if (!view.message.empty() && now_ns < view.message_until_ns) lines.push_back(view.message);
  return lines;
}

}  // namespace

std::vector<std::string> OverlayLines(const PortView &view, OsdMode mode, bool titles,
                                      int64_t now_ns) {
  // A meter marks a recording of sound only; its time and clock come from the meter, as the port's
  // own position follows pictures.
  if (view.meter) return SoundOnlyLines(view, mode, titles, now_ns);
  std::vector<std::string> lines;
  if (mode != OsdMode::Off) {
    if (titles) lines.push_back(view.path);
    lines.push_back(ClockLine(view));
  }
  if (mode == OsdMode::Full) {
    const uint32_t port = view.port;
    std::string state = PlayedText(TAVRO_MP4Play_GetPlayedTimeEx(port));
    // A live stream has no total length to show.
    if (!view.stream) state += " / " + PlayedText(view.total_ms);
    int32_t speed = 0;
    if (TAVRO_MP4Play_GetPlaySpeed(port, &speed) && speed != 0)
      state += "  " + SpeedText(speed, view.stream_type);
    if (view.backward.load()) state += "  backward";
    // These parts bring their own leading spaces or are empty, so they can be appended without a
    // check.
    state += InStepText(view);
    const char *what = ModeText(view.mode.load());
    if (*what) state += std::string("  ") + what;
    if (view.choosing_zoom.load()) state += "  zoom: drag a region";
    lines.push_back(state);
  }
  if (!view.message.empty() && now_ns < view.message_until_ns) lines.push_back(view.message);
  return lines;
}

std::vector<std::string> HelpLines() {
  return {
      "keys                                    (h or ? again hides this)",
      "space       pause / resume        + -      faster / slower",
      ". ,         one frame fwd / back  b        fast backward",
      "left right  10 s back / forward   Home End first / last key frame",
      "m           mute / sound on       9 0      volume down / up (down up)",
      "s           snapshot (PNG)        z        zoom: drag a region",
      "f           fit the window        F        full screen (double-click)",
      "r           play backward / forward       o  display: full, clock, off",
      "q Escape    quit",
      "a click selects a recording of the grid",
  };
}

void AttachOverlay(PortView &view) {
  // The table entry comes before the callbacks, since TakeSnapshot ignores pictures of a port
  // whose view it cannot find. Both hooks keep the view's address, so it must stay in place while
  // they can run.
  ViewOf(view.port) = &view;
  TAVRO_MP4Play_RigisterDrawFunEx(view.port, DrawOverlay, reinterpret_cast<TAVRO_USER>(&view));
  TAVRO_MP4Play_SetDisplayCallBack(view.port, TakeSnapshot);
}

}  // namespace tavro::play
