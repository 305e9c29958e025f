/*
 * Draws text boxes and a progress bar into X windows through cairo. Measure tells the caller how
 * large a box its lines need, and Paint and PaintBar then draw into a window of the given size.
 * What was last painted is kept in the caller's OsdSurface, so a call that would change nothing
 * returns early. The painter owns only its measuring surface; each OsdSurface has to be given to
 * Release.
 */
#include "osd_painter.h"

#include <cairo-xcb.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace tavro::play {

namespace {

constexpr const char *kFont = "DejaVu Sans Mono";

// Cairo wants the description of a visual, but the screen names its root visual only by id, hence
// the search. Without a match the result is null, and both paint methods then do nothing.
xcb_visualtype_t *FindVisual(xcb_screen_t *screen) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) return v.data;
  return nullptr;
}

void SetFont(cairo_t *cr, double size) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
}

// Shared by Measure and Paint, so the measured box fits the painted text.
double Pad(double size) { return size * 0.4; }

}  // namespace

// A height of 520 gives size 20; below 312 the floor of 12 holds.
double OsdFontSize(int height) { return std::max(12.0, height / 26.0); }

OsdPainter::OsdPainter(xcb_connection_t *conn, xcb_screen_t *screen)
    : conn_(conn), visual_(FindVisual(screen)),
      measure_surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1)) {}

OsdPainter::~OsdPainter() { cairo_surface_destroy(measure_surface_); }

void OsdPainter::Measure(const std::vector<std::string> &lines, double size, int &width,
                         int &height) {
  cairo_t *cr = cairo_create(measure_surface_);
  SetFont(cr, size);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  double widest = 0;
  for (const std::string &line : lines) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, line.c_str(), &e);
    // The advance, unlike the ink width, also counts trailing spaces.
    widest = std::max(widest, e.x_advance);
  }
  cairo_destroy(cr);
  width = static_cast<int>(std::ceil(widest + 2 * Pad(size)));
  height = static_cast<int>(std::ceil(lines.size() * font.height + 2 * Pad(size)));
}

// The surface stays tied to the window of the first call; later calls only tell cairo the new
// size, which it does not learn by itself.
void OsdPainter::Fit(xcb_window_t window, OsdSurface &osd, int width, int height) {
  if (!osd.surface)
    osd.surface = cairo_xcb_surface_create(conn_, window, visual_, width, height);
  else if (osd.width != width || osd.height != height)
    cairo_xcb_surface_set_size(osd.surface, width, height);
  osd.width = width;
  osd.height = height;
}

void OsdPainter::Paint(xcb_window_t window, OsdSurface &osd, int width, int height,
                       const std::vector<std::string> &lines, double size, bool force) {
  if (!visual_ || width <= 0 || height <= 0) return;
  // This compares with what was last painted, not with what the window still shows; force is for
  // when the two may differ.
  if (!force && osd.surface && osd.width == width && osd.height == height && osd.painted == lines &&
      osd.painted_size == size)
    return;
  Fit(window, osd, width, height);
  osd.painted = lines;
  osd.painted_size = size;
  cairo_t *cr = cairo_create(osd.surface);
  // Painted off screen and shown at once: the text never blinks.
  cairo_push_group(cr);
  // An opaque box: the display reads the same over any picture.
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
  cairo_paint(cr);
  SetFont(cr, size);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  cairo_set_source_rgb(cr, 1, 1, 1);
  const double pad = Pad(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Cairo places text by its baseline, hence the ascent. With pad 8, height 24 and ascent 19 the
    // baselines are at 27 and 51.
    cairo_move_to(cr, pad, pad + i * font.height + font.ascent);
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(osd.surface);
}

void OsdPainter::PaintBar(xcb_window_t window, OsdSurface &bar, int width, int height,
                          double fraction, const std::string &text, bool force) {
  if (!visual_ || width <= 0 || height <= 0) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Comparing whole pixels spares repaints: on a bar 800 wide, 0.5 and 0.5001 both fill 400.
  const int filled = static_cast<int>(std::lround(fraction * width));
  // What is painted, as lines, so an unchanged bar is not painted again.
  const std::vector<std::string> state = {text, std::to_string(filled)};
  if (!force && bar.surface && bar.width == width && bar.height == height && bar.painted == state)
    return;
  Fit(window, bar, width, height);
  bar.painted = state;
  cairo_t *cr = cairo_create(bar.surface);
  cairo_push_group(cr);
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.2, 0.45, 0.85);
  cairo_rectangle(cr, 0, 2, filled, height - 4);
  cairo_fill(cr);
  const double size = std::max(10.0, height * 0.65);
  SetFont(cr, size);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Centres the line: height 20, font height 16 and ascent 12 put the baseline at 14.
  cairo_move_to(cr, size * 0.4, (height - font.height) / 2 + font.ascent);
  cairo_show_text(cr, text.c_str());
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(bar.surface);
}

// The remembered size may stay, because a null surface alone makes the next call paint.
void OsdPainter::Release(OsdSurface &osd) {
  if (osd.surface) cairo_surface_destroy(osd.surface);
  osd.surface = nullptr;
  osd.painted.clear();
}

}  // namespace tavro::play
