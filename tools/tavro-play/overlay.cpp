#include "overlay.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <string>


namespace tavro::play {

namespace {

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

void PaintLines(cairo_t *cr, const std::string &first, const std::string &second, double size) {
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  cairo_text_extents_t a, b;
  cairo_text_extents(cr, first.c_str(), &a);
  cairo_text_extents(cr, second.c_str(), &b);
  const double pad = size * 0.4;
  const double width = std::max(a.x_advance, b.x_advance) + 2 * pad;
  const double height = 2 * font.height + 2 * pad;
  // An opaque box: the display reads the same over any picture.
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
  cairo_rectangle(cr, pad, pad, width, height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 2 * pad, pad + pad + font.ascent);
  cairo_show_text(cr, first.c_str());
  cairo_move_to(cr, 2 * pad, pad + pad + font.height + font.ascent);
  cairo_show_text(cr, second.c_str());
}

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
  view.picture_width = width;
  view.picture_height = height;
  cairo_surface_t *surface = cairo_image_surface_create_for_data(
      static_cast<unsigned char *>(context->bits), CAIRO_FORMAT_RGB24, context->width,
      context->height, context->pitch);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_t *cr = cairo_create(surface);
  const double size = std::max(12.0, height / 26.0);
  std::string first, second;
  OverlayLines(view, first, second);
  PaintLines(cr, first, second, size);
  PaintZoomChoice(cr, view, size);
  if (view.in_grid.load() && view.selected.load()) {
    cairo_set_source_rgb(cr, 1, 0.85, 0);
    cairo_set_line_width(cr, size / 3);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

// Every picture shown: a snapshot, when one was asked for.
void TAVRO_CALL TakeSnapshot(int32_t port, uint8_t *picture, int32_t size, int32_t width,
                             int32_t height, int32_t, int32_t type, int32_t) {
  PortView *view = ViewOf(static_cast<uint32_t>(port));
  if (!view || !view->snapshot_wanted.exchange(false)) return;
  const uint32_t clock = TAVRO_MP4Play_GetPlayedOSDTime(view->port);
  const uint32_t played = TAVRO_MP4Play_GetPlayedTimeEx(view->port);
  const std::string name = SnapshotName(*view, clock, played);
  // The library reports only a failed allocation; whether the file exists
  // is the truth.
  TAVRO_MP4Play_ConvertToBmpFile(picture, size, width, height, type, name.c_str());
  std::lock_guard<std::mutex> hold(view->written_lock);
  view->snapshot_written = name;
}

}  // namespace

void OverlayLines(const PortView &view, std::string &clock_line, std::string &state_line) {
  const uint32_t port = view.port;
  clock_line = ClockText(TAVRO_MP4Play_GetPlayedOSDTime(port));
  state_line = PlayedText(TAVRO_MP4Play_GetPlayedTimeEx(port));
  if (!view.stream) {
    const uint32_t total = TAVRO_MP4Play_GetFileTime(port);
    char text[32];
    std::snprintf(text, sizeof text, " / %02u:%02u", total / 60, total % 60);
    state_line += text;
  }
  int32_t speed = 0;
  if (TAVRO_MP4Play_GetPlaySpeed(port, &speed) && speed != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "  speed %+d", speed);
    state_line += text;
  }
  const char *mode = ModeText(view.mode.load());
  if (*mode) state_line += std::string("  ") + mode;
  if (view.choosing_zoom.load()) state_line += "  zoom: drag a region";
}

void AttachOverlay(PortView &view) {
  ViewOf(view.port) = &view;
  TAVRO_MP4Play_RigisterDrawFunEx(view.port, DrawOverlay, reinterpret_cast<TAVRO_USER>(&view));
  TAVRO_MP4Play_SetDisplayCallBack(view.port, TakeSnapshot);
}

}  // namespace tavro::play
