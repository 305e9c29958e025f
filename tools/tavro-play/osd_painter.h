// Paints the on-screen display into a window of its own over the picture,
// at the window's resolution: zooming the picture does not magnify it and
// resizing does not stretch it. The library shows pictures in the port's
// window and leaves its child windows alone, so the display is never drawn
// into a picture (snapshots stay clean) and never flickers with them.
#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace tavro::play {

// What one display window shows and was last painted with.
struct OsdSurface {
  cairo_surface_t *surface = nullptr;
  int width = 0, height = 0;
  std::vector<std::string> painted;
  double painted_size = 0;
};

class OsdPainter {
 public:
  OsdPainter(xcb_connection_t *conn, xcb_screen_t *screen);
  ~OsdPainter();
  OsdPainter(const OsdPainter &) = delete;
  OsdPainter &operator=(const OsdPainter &) = delete;

  // The box that lines of text at font size `size` need, padding included.
  void Measure(const std::vector<std::string> &lines, double size, int &width, int &height);

  // Paints the lines into the window (of the given size) when they or the
  // size changed since the last paint, or when `force` (an expose).
  void Paint(xcb_window_t window, OsdSurface &osd, int width, int height,
             const std::vector<std::string> &lines, double size, bool force);

  // Paints a seek bar: the track, the part played (fraction 0..1) and the
  // text (times) over it, when any of them changed or when `force`.
  void PaintBar(xcb_window_t window, OsdSurface &bar, int width, int height, double fraction,
                const std::string &text, bool force);

  // Frees the window's surface (before the window goes).
  static void Release(OsdSurface &osd);

 private:
  // The surface of `osd` for the window at this size: made, or resized.
  void Fit(xcb_window_t window, OsdSurface &osd, int width, int height);
  xcb_connection_t *conn_;
  xcb_visualtype_t *visual_ = nullptr;
  cairo_surface_t *measure_surface_ = nullptr;
};

// The font size for a display over a picture area `height` pixels tall: it
// scales with the cell and stays readable in a small one.
double OsdFontSize(int height);

}  // namespace tavro::play
