// One display object's X connection: watching the window it draws on,
// asking where that window is, and putting images in that window's own
// pixel layout on it (MIT-SHM when the server can attach our memory, plain
// image requests otherwise).
//
// Every answer from the server is awaited with a deadline; a server that
// stops answering counts as a broken connection.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/x11/window_place.h"
#include "tavro_mp4play.h"

namespace tavro::platform {

// The true-colour pixel layouts images are written in, as stored in the
// server's (least significant byte first) memory.
enum class WindowPixels : uint8_t {
  kNone,    // no layout we write: nothing can be shown in the window
  kBgrx32,  // depth 24 (or 32) in 32 bits: bytes B, G, R, unused
  kRgb565,  // depth 16: 5 bits red, 6 green, 5 blue
  kRgb555,  // depth 15 in 16 bits
};
int BytesPerPixel(WindowPixels pixels);

class DisplayConnection {
 public:
  // Null when no X server answers, or its screen has no true-colour visual
  // of a layout above.
  static std::unique_ptr<DisplayConnection> Open();
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection &) = delete;
  DisplayConnection &operator=(const DisplayConnection &) = delete;

  // Starts watching the window for its destruction and learns its pixel
  // layout; false when it does not exist, the connection is broken, or its
  // visual has no layout we write. The watch moves to this window.
  bool Watch(uint32_t window);
  // The layout of the watched window's pixels.
  WindowPixels pixels() const;
  // The watched window's size and depth as the server last reported them
  // (the watch brings every change), without asking: false when window is
  // not the watched one or the connection is lost.
  bool WatchedSize(uint32_t window, int *width, int *height, uint8_t *depth);
  // True once the connection broke or the watched window was destroyed.
  bool Lost();

  // Where the window is (window_place.h), asked in two steps so the caller
  // can work while the answer travels.
  using PlaceQuery = WindowPlaceQuery;
  PlaceQuery AskPlace(uint32_t window);
  bool AnswerPlace(const PlaceQuery &query, WindowPlace *place);
  bool Place(uint32_t window, WindowPlace *place) { return AnswerPlace(AskPlace(window), place); }

  // A buffer of at least width x height pixels of the watched window's
  // layout to render into; the rows are *pitch bytes apart. Waits until the server has finished reading
  // the previous image. Null when the size is unreasonable or memory runs out.
  uint8_t *Image(int width, int height, int *pitch);
  // Puts the part (src_x, src_y, width, height) of the image at (dst_x,
  // dst_y) of the window.
  bool Put(uint32_t window, uint8_t depth, int src_x, int src_y, int width, int height, int dst_x,
           int dst_y);

  struct State;

 private:
  explicit DisplayConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace tavro::platform
