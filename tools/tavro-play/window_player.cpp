#include "window_player.h"

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osd_painter.h"
#include "overlay.h"
#include "sound_meter.h"
#include "sync_grid.h"
#include "transport.h"

namespace tavro::play {

namespace {

// The message the ports post to the top-level window at the end of their
// recording (wParam the port).
constexpr uint32_t kEndOfFileMessage = 0x0400 + 1;

constexpr int kGap = 2;                 // pixels between the windows of a grid
constexpr int kDefaultWidth = 704;      // a cell before the first picture
constexpr int kDefaultHeight = 576;
constexpr double kScreenShare = 0.9;    // the most of the screen a fitted window takes
constexpr int kMinZoom = 16;            // smallest zoom region, picture pixels
constexpr int kSeekBarHeight = 20;      // the seek bar along the bottom
constexpr int64_t kDragSeekNs = 100000000;  // a dragged seek bar seeks this often at most

constexpr int64_t kMessageNs = 2500000000;     // how long an OSD message stays
constexpr int64_t kDoubleClickNs = 400000000;  // two presses this close are a double-click
constexpr int64_t kStepTimeoutNs = 5000000000; // a step refused this long frees the queue
constexpr int kVolumeStep = 10;                // percent a volume key changes

// Keysyms the player knows (X11's keysymdef values).
enum Key : xcb_keysym_t {
  kSpace = 0x20, kPlus = 0x2b, kEqual = 0x3d, kMinus = 0x2d, kPeriod = 0x2e, kComma = 0x2c,
  kB = 0x62, kS = 0x73, kZ = 0x7a, kF = 0x66, kShiftF = 0x46, kQ = 0x71, kH = 0x68,
  kQuestion = 0x3f, kM = 0x6d, kO = 0x6f, kR = 0x72, k9 = 0x39, k0 = 0x30,
  kEscape = 0xff1b, kHome = 0xff50, kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54,
  kEnd = 0xff57, kKeypadAdd = 0xffab, kKeypadSubtract = 0xffad,
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

xcb_atom_t InternAtom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

struct Grid {
  int columns = 1, rows = 1;
};

Grid GridFor(size_t count) {
  Grid g;
  g.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  g.rows = static_cast<int>((count + g.columns - 1) / g.columns);
  return g;
}

}  // namespace

struct WindowPlayer::Impl {
  const Options &options;
  std::vector<std::unique_ptr<PortView>> &views;
  StreamFeeder *feeder;

  xcb_connection_t *conn = nullptr;
  xcb_screen_t *screen = nullptr;
  xcb_key_symbols_t *keys = nullptr;
  xcb_window_t top = 0;
  xcb_atom_t wm_protocols = 0, wm_delete = 0, port_message = 0;
  xcb_atom_t net_wm_state = 0, net_wm_fullscreen = 0, net_supporting_wm = 0;
  std::unique_ptr<OsdPainter> painter;
  std::vector<OsdSurface> osds;   // one a view
  std::vector<std::unique_ptr<SoundMeter>> meters;  // a view's, for sound-only recordings
  SyncGrid sync;                  // the recordings played in step (none: each on its own)
  // The seek bar along the bottom, under the grid (none for a live stream).
  xcb_window_t bar = 0;
  OsdSurface bar_surface;
  int bar_height = 0;
  bool bar_dragging = false;
  int64_t bar_seeked_ns = 0;
  Grid grid;
  int width = 0, height = 0;      // of the top-level window
  int cell_width = 0, cell_height = 0;
  size_t selected = 0;
  bool fitted = false;
  bool quit = false;
  int status = kExitOk;
  bool sound = false;             // the library plays sound
  bool muted = false;
  int volume = 100;               // percent
  OsdMode osd_mode = OsdMode::Full;
  bool help = false;
  bool fullscreen = false;
  int windowed_x = 0, windowed_y = 0, windowed_width = 0, windowed_height = 0;
  xcb_window_t last_press_cell = 0;
  int64_t last_press_ns = 0;

  // Where a port's picture sits in its cell (letterboxed), and the shape
  // it was laid out for.
  struct Box {
    int x = 0, y = 0, width = 1, height = 1;
    int shape_width = 0, shape_height = 0;
  };
  std::vector<Box> boxes;

  Impl(const Options &o, std::vector<std::unique_ptr<PortView>> &v, StreamFeeder *f)
      : options(o), views(v), feeder(f), osds(v.size()), boxes(v.size()) {}

  ~Impl() {
    for (OsdSurface &osd : osds) OsdPainter::Release(osd);
    OsdPainter::Release(bar_surface);
    painter.reset();
    if (keys) xcb_key_symbols_free(keys);
    if (conn) xcb_disconnect(conn);
  }

  PortView &Selected() { return *views[selected]; }

  // ---- windows ----------------------------------------------------------

  xcb_window_t NewWindow(xcb_window_t parent, uint32_t background, uint32_t events) {
    const xcb_window_t w = xcb_generate_id(conn);
    const uint32_t values[] = {background, events};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    return w;
  }

  void CreateWindows() {
    grid = GridFor(views.size());
    if (std::any_of(views.begin(), views.end(),
                    [](const auto &v) { return !v->stream && v->stream_type != 2; }))
      bar_height = kSeekBarHeight;
    ChooseSize(kDefaultWidth, kDefaultHeight);
    top = xcb_generate_id(conn);
    const uint32_t top_values[] = {screen->black_pixel,
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, top, screen->root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, top_values);
    const std::string title =
        views.size() == 1 ? "tavro-play: " + views[0]->path
                          : "tavro-play: " + std::to_string(views.size()) + " recordings";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    static const char kClass[] = "tavro-play\0tavro-play";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, top, wm_protocols, XCB_ATOM_ATOM, 32, 1,
                        &wm_delete);
    // A cell takes the mouse; in it the port's window, letterboxed, where
    // the library shows the pictures; over that the display's window. The
    // pointer's events pass from the port's window up to its cell.
    for (auto &v : views) {
      v->in_grid = views.size() > 1;
      v->cell = NewWindow(top, screen->black_pixel,
                          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                              XCB_EVENT_MASK_BUTTON_1_MOTION);
      v->window = NewWindow(v->cell, screen->black_pixel, 0);
      v->osd = NewWindow(v->window, screen->black_pixel, XCB_EVENT_MASK_EXPOSURE);
    }
    if (bar_height) {
      bar = NewWindow(top, screen->black_pixel,
                      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_BUTTON_1_MOTION | XCB_EVENT_MASK_EXPOSURE);
      static const char kBarName[] = "seek bar";
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, bar, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          sizeof kBarName - 1, kBarName);
      xcb_map_window(conn, bar);
    }
    PlaceChildren();
    for (auto &v : views) {
      xcb_map_window(conn, v->window);
      xcb_map_window(conn, v->cell);
    }
    xcb_map_window(conn, top);
    if (options.fullscreen) SetFullscreen(true);
    // A round trip: the windows exist for the library's own connection.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  }

  // The top-level size for cells of the picture's size, shrunk to fit the
  // screen.
  void ChooseSize(int picture_width, int picture_height) {
    const double want_w = grid.columns * picture_width + (grid.columns - 1) * kGap;
    const double want_h = grid.rows * picture_height + (grid.rows - 1) * kGap;
    const double scale = std::min({1.0, kScreenShare * screen->width_in_pixels / want_w,
                                   kScreenShare * screen->height_in_pixels / want_h});
    width = std::max(64, static_cast<int>(want_w * scale));
    height = std::max(48, static_cast<int>(want_h * scale)) + bar_height;
  }

  // The shape a port's picture keeps in its cell: the zoomed region's when
  // zoomed, else the picture's; none before the first picture.
  static void ShapeOf(const PortView &v, int &w, int &h) {
    if (v.zoomed) {
      w = v.zoom_width;
      h = v.zoom_height;
      return;
    }
    w = v.picture_width.load();
    h = v.picture_height.load();
  }

  void PlaceChildren() {
    cell_width = std::max(1, (width - (grid.columns - 1) * kGap) / grid.columns);
    cell_height = std::max(1, (height - bar_height - (grid.rows - 1) * kGap) / grid.rows);
    if (bar) Configure(bar, 0, std::max(0, height - bar_height), width, bar_height);
    for (size_t i = 0; i < views.size(); ++i) {
      const int col = static_cast<int>(i) % grid.columns, row = static_cast<int>(i) / grid.columns;
      Configure(views[i]->cell, col * (cell_width + kGap), row * (cell_height + kGap), cell_width,
                cell_height);
      PlacePicture(i);
    }
    xcb_flush(conn);
  }

  // Letterboxes the port's window in its cell: the largest rectangle of the
  // picture's shape, centred.
  void PlacePicture(size_t i) {
    Box &box = boxes[i];
    int sw = 0, sh = 0;
    ShapeOf(*views[i], sw, sh);
    box.shape_width = sw;
    box.shape_height = sh;
    if (sw <= 0 || sh <= 0) {
      box = Box{0, 0, cell_width, cell_height, sw, sh};
    } else {
      const double scale = std::min(double(cell_width) / sw, double(cell_height) / sh);
      box.width = std::max(1, std::min(cell_width, static_cast<int>(std::lround(sw * scale))));
      box.height = std::max(1, std::min(cell_height, static_cast<int>(std::lround(sh * scale))));
      box.x = (cell_width - box.width) / 2;
      box.y = (cell_height - box.height) / 2;
    }
    Configure(views[i]->window, box.x, box.y, box.width, box.height);
  }

  void Configure(xcb_window_t w, int x, int y, int cw, int ch) {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                               static_cast<uint32_t>(std::max(1, cw)),
                               static_cast<uint32_t>(std::max(1, ch))};
    xcb_configure_window(conn, w,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
  }

  // Resizes the window so each cell shows its picture at its own size (or
  // as near as the screen allows).
  void Fit() {
    int pw = 0, ph = 0;
    PictureSize(*views[0], pw, ph);
    if (pw <= 0 || ph <= 0) return;
    fitted = true;
    if (fullscreen) return;
    ChooseSize(pw, ph);
    const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(conn, top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    PlaceChildren();
  }

  static void PictureSize(const PortView &v, int &w, int &h) {
    w = v.picture_width.load();
    h = v.picture_height.load();
  }

  // Full screen through the window manager where there is one; without one
  // the window takes the screen itself.
  bool HasWindowManager() {
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, screen->root, net_supporting_wm, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool has = r && xcb_get_property_value_length(r) >= 4;
    std::free(r);
    return has;
  }

  void SetFullscreen(bool on) {
    if (on == fullscreen) return;
    fullscreen = on;
    if (HasWindowManager()) {
      xcb_client_message_event_t e{};
      e.response_type = XCB_CLIENT_MESSAGE;
      e.format = 32;
      e.window = top;
      e.type = net_wm_state;
      e.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
      e.data.data32[1] = net_wm_fullscreen;
      e.data.data32[3] = 1;  // a normal application
      xcb_send_event(conn, 0, screen->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char *>(&e));
      xcb_flush(conn);
      return;
    }
    if (on) {
      xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, top), nullptr);
      if (g) {
        windowed_x = g->x;
        windowed_y = g->y;
        windowed_width = g->width;
        windowed_height = g->height;
      }
      std::free(g);
      Configure(top, 0, 0, screen->width_in_pixels, screen->height_in_pixels);
    } else {
      Configure(top, windowed_x, windowed_y, windowed_width > 0 ? windowed_width : width,
                windowed_height > 0 ? windowed_height : height);
    }
    xcb_flush(conn);
  }

  // ---- the on-screen display ----------------------------------------------

  void Say(PortView &v, const std::string &text) {
    v.message = text;
    v.message_until_ns = NowNs() + kMessageNs;
  }

  void PaintDisplays(bool force) {
    const int64_t now = NowNs();
    for (size_t i = 0; i < views.size(); ++i) {
      PortView &v = *views[i];
      const Box &box = boxes[i];
      std::vector<std::string> lines = help && i == selected ? HelpLines()
                                                              : OverlayLines(v, osd_mode, options.titles, now);
      if (lines.empty()) {
        if (!osds[i].painted.empty() || osds[i].width) {
          xcb_unmap_window(conn, v.osd);
          osds[i].painted.clear();
          osds[i].width = 0;
        }
        continue;
      }
      const double size = OsdFontSize(box.height);
      int w = 0, h = 0;
      painter->Measure(lines, size, w, h);
      const int pad = static_cast<int>(size * 0.4);
      w = std::min(w, std::max(1, box.width - 2 * pad));
      h = std::min(h, std::max(1, box.height - 2 * pad));
      const bool moved = osds[i].width != w || osds[i].height != h;
      if (moved) {
        Configure(v.osd, pad, pad, w, h);
        if (!osds[i].width) xcb_map_window(conn, v.osd);
      }
      painter->Paint(v.osd, osds[i], w, h, lines, size, force || moved);
    }
    PaintSeekBar(force);
    xcb_flush(conn);
  }

  // ---- the seek bar ---------------------------------------------------------

  // The recording the bar follows: the selected one, or the first that is
  // not a live stream.
  PortView *BarView() {
    auto has_time = [](const PortView &v) { return !v.stream && v.stream_type != 2; };
    if (has_time(Selected())) return &Selected();
    for (auto &v : views)
      if (has_time(*v)) return v.get();
    return nullptr;
  }

  // In step, the bar shows the group's time: the union of the members'
  // spans, the clock along it.
  bool BarShowsGroup() { return sync.active() && Selected().synced; }

  void PaintSeekBar(bool force) {
    PortView *v = BarView();
    if (!bar || !v) return;
    if (BarShowsGroup()) {
      const uint64_t first = sync.first_us(), length = sync.last_us() - sync.first_us();
      const uint64_t at = std::clamp(sync.Clock(), sync.first_us(), sync.last_us()) - first;
      const double fraction = length ? double(at) / length : 0;
      painter->PaintBar(bar, bar_surface, width, bar_height, fraction,
                        ClockUsText(first + at) + "   " + PlayedText(static_cast<uint32_t>(at / 1000)) +
                            " / " + PlayedText(static_cast<uint32_t>(length / 1000)) + "  in step",
                        force);
      return;
    }
    const uint32_t played = TAVRO_MP4Play_GetPlayedTimeEx(v->port);
    const double fraction = v->total_ms ? double(played) / v->total_ms : 0;
    painter->PaintBar(bar, bar_surface, width, bar_height, fraction,
                      PlayedText(played) + " / " + PlayedText(v->total_ms), force);
  }

  // A click or drag on the bar: the group goes to that moment of its time
  // (through one member), every recording on its own to that share of its
  // length.
  void SeekFromBar(int x, bool final) {
    const int64_t now = NowNs();
    if (!final && now - bar_seeked_ns < kDragSeekNs) return;
    bar_seeked_ns = now;
    const double fraction = std::clamp(double(x) / std::max(1, width), 0.0, 1.0);
    if (sync.active())
      sync.SeekTo(sync.first_us() +
                  static_cast<uint64_t>(std::llround(fraction * double(sync.last_us() - sync.first_us()))));
    for (auto &v : views)
      if (!v->stream && !v->synced) SeekTo(*v, static_cast<uint32_t>(fraction * v->total_ms));
  }

  void OnBarButton(const xcb_button_press_event_t &e, bool press) {
    if (e.detail != 1) return;
    bar_dragging = press;
    SeekFromBar(e.event_x, !press);
  }

  // ---- ports ------------------------------------------------------------

  // Recordings whose clocks overlap play in step, in one group that every
  // member joins before it plays; the user is told which.
  void JoinGroup() {
    if (!options.sync || views.size() < 2) return;
    sync.Choose(views);
    std::string error;
    if (sync.active() && !sync.Join(error)) {
      std::fprintf(stderr, "tavro-play: %s; each recording plays on its own\n", error.c_str());
      return;
    }
    if (!sync.active()) {
      std::printf("tavro-play: the recordings' clocks do not overlap: each plays on its own\n");
      return;
    }
    std::printf("tavro-play: %zu of %zu recordings play in step on the recorders' clock (sync group %d), "
                "%s to %s\n",
                sync.size(), views.size(), SyncGrid::kGroup, ClockUsText(sync.first_us()).c_str(),
                ClockUsText(sync.last_us()).c_str());
  }

  // --start's played time counts, in step, from the start of the group's time.
  void GoToGroupStart(const StartAt &start) {
    if (start.kind == StartAt::Played)
      sync.SeekTo(sync.first_us() + start.played_ms * 1000);
    else if (start.kind == StartAt::Clock)
      sync.SeekTo(ClockUs(start.clock_seconds, start.clock_microseconds));
  }

  bool StartPorts() {
    // The display is there before the first picture is.
    PaintDisplays(true);
    JoinGroup();
    // With a start time a port starts paused, so no picture before it
    // shows, goes there, and plays on. A group starts in the state of its
    // first member to play: paused too.
    const bool go_to_start = options.start.kind != StartAt::None;
    for (auto &v : views) {
      AttachOverlay(*v);
      if (go_to_start && !v->stream) TAVRO_MP4Play_Pause(v->port, 1);
      if (!TAVRO_MP4Play_Play(v->port, v->window)) {
        std::fprintf(stderr, "tavro-play: %s: the player could not start\n", v->path.c_str());
        return false;
      }
      if (!v->stream) TAVRO_MP4Play_SetFileEndMsg(v->port, top, kEndOfFileMessage);
    }
    ForEachControlled([&](PortView &v) {
      if (options.speed != 0) TAVRO_MP4Play_SetPlaySpeed(v.port, options.speed);
      if (!go_to_start || v.stream) return;
      if (v.synced)
        GoToGroupStart(options.start);
      else
        GoToStart(v, options.start);
      TAVRO_MP4Play_Pause(v.port, 0);
    });
    Select(0);
    StartSound();
    StartMeters();
    return true;
  }

  // A sound-only recording gets a second port on a spare number (counted
  // down from the last) for its level and time; without a spare one it
  // plays without them.
  void StartMeters() {
    meters.resize(views.size());
    uint32_t spare = kMaxRecordings - 1;
    for (size_t i = 0; i < views.size(); ++i) {
      PortView &v = *views[i];
      if (v.stream || v.stream_type != 2 || spare < views.size()) continue;
      auto meter = std::make_unique<SoundMeter>();
      if (!meter->Start(spare--, v.path, NowNs())) continue;
      v.meter = meter.get();
      v.first_clock = FirstClock(v.path);
      meters[i] = std::move(meter);
    }
  }

  // The recorder's clock of a recording's first frame, from its first frame
  // header (right after the system header); 0 when it cannot be read.
  static uint32_t FirstClock(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    TavroSysHead sys{};
    TavroFrameHead head{};
    const bool read = std::fread(&sys, sizeof sys, 1, f) == 1 && std::fread(&head, sizeof head, 1, f) == 1;
    std::fclose(f);
    return read && head.nStartCode == 0xAB010000u ? head.nSecond : 0;
  }

  // PlaySound ends every other port's sound, the meters' too.
  void KeepMetersOn() {
    for (const auto &m : meters)
      if (m) m->KeepSoundOn();
  }

  // A sound-only recording's time stops while it is paused, and it ends
  // with its sound (its port's end-of-file message comes at once: it has
  // no pictures to play).
  void FollowMeters() {
    const int64_t now = NowNs();
    bool ended = false;
    for (size_t i = 0; i < meters.size(); ++i) {
      if (!meters[i]) continue;
      PortView &v = *views[i];
      const Mode mode = v.mode.load();
      meters[i]->Pause(mode == Mode::Paused || mode == Mode::Stepping, now);
      if (mode == Mode::Playing && meters[i]->Ended(now)) {
        v.mode = Mode::Ended;
        ended = true;
      }
    }
    if (ended)
      quit = quit || std::all_of(views.begin(), views.end(),
                                 [](const auto &v) { return v->mode.load() == Mode::Ended; });
  }

  void StopMeters() {
    for (auto &v : views) v->meter = nullptr;
    for (auto &m : meters)
      if (m) m->Stop();
  }

  void StartSound() {
    volume = options.volume;
    if (options.mute || options.silent) {
      muted = true;
      return;
    }
    sound = true;
    TAVRO_MP4Play_PlaySound(Selected().port);
    ApplyVolume();
    KeepMetersOn();
  }

  void ApplyVolume() {
    if (sound) TAVRO_MP4Play_SetVolume(Selected().port, static_cast<uint32_t>(volume * 0xFFFF / 100));
  }

  void ToggleMute() {
    PortView &v = Selected();
    if (options.mute || options.silent) {
      Say(v, options.mute ? "muted (--mute opens no sound device)" : "no sound device");
      return;
    }
    muted = !muted;
    if (muted) {
      TAVRO_MP4Play_StopSound();
      sound = false;
      KeepMetersOn();
      Say(v, "muted");
    } else {
      sound = true;
      TAVRO_MP4Play_PlaySound(v.port);
      ApplyVolume();
      KeepMetersOn();
      Say(v, "sound on, volume " + std::to_string(volume) + "%");
    }
  }

  void ChangeVolume(int delta) {
    volume = std::clamp(volume + delta, 0, 100);
    ApplyVolume();
    Say(Selected(), "volume " + std::to_string(volume) + "%" + (muted ? " (muted)" : ""));
  }

  void Select(size_t index) {
    if (index >= views.size()) return;
    views[selected]->selected = false;
    selected = index;
    views[selected]->selected = true;
    if (sound) {
      TAVRO_MP4Play_PlaySound(Selected().port);
      ApplyVolume();
      KeepMetersOn();
    }
  }

  void StopPorts() {
    StopMeters();
    if (feeder) feeder->Stop();
    if (sound) TAVRO_MP4Play_StopSound();
    for (auto &v : views) {
      TAVRO_MP4Play_Stop(v->port);
      TAVRO_MP4Play_RigisterDrawFunEx(v->port, nullptr, 0);
      TAVRO_MP4Play_SetDisplayCallBack(v->port, nullptr);
      TAVRO_MP4Play_SetFileEndMsg(v->port, 0, 0);
    }
    sync.Leave();
  }

  // ---- input ------------------------------------------------------------

  // Runs a control on every port that plays on its own and on one member
  // of the group (it acts on all of them), whose state the others take.
  template <typename F>
  void ForEachControlled(F f) {
    for (auto &v : views)
      if (!v->synced) f(*v);
    if (!sync.active()) return;
    PortView &through = sync.Through(Selected());
    f(through);
    sync.FollowState(through);
  }

  // A key that does nothing on a live stream says so, on the streams'
  // displays; recordings in the same grid still take it.
  template <typename F>
  void ForEachRecording(const char *what, F f) {
    for (auto &v : views)
      if (v->stream) Say(*v, std::string("live stream: no ") + what);
    ForEachControlled([&](PortView &v) {
      if (!v.stream) f(v);
    });
  }

  // Keys that jump: in step the group's clock moves (through one member),
  // each other recording on its own.
  template <typename Own, typename Group>
  void Jump(Own own, Group group) {
    for (auto &v : views) {
      if (v->stream)
        Say(*v, "live stream: no jumps");
      else if (!v->synced)
        own(*v);
    }
    if (sync.active()) group();
  }

  // The member whose recording ends last: End goes to its last key frame.
  PortView &LastEnding() {
    PortView *last = sync.members().front();
    for (PortView *m : sync.members())
      if (m->span.last_us > last->span.last_us) last = m;
    return *last;
  }

  // Fast backward skims each port's key frames on its own: a group plays
  // backward in step with r instead.
  void FastBackwardKey() {
    for (auto &v : views) {
      if (v->stream)
        Say(*v, "live stream: no fast backward");
      else if (v->synced)
        Say(*v, "in step: r plays backward (fast backward needs --no-sync)");
      else
        ToggleFastBackward(*v);
    }
  }

  // Steps queue: each waits for the picture of the one before it, so ten
  // quick presses make ten steps.
  void QueueStep(int direction) {
    for (auto &v : views)
      if (direction < 0 && v->stream) Say(*v, "live stream: no step back");
    ForEachControlled([&](PortView &v) {
      if (direction > 0 || !v.stream) v.pending_steps += direction;
    });
    RunSteps();
  }

  // The port takes one request at a time and refuses the next while one
  // is pending: a refused step stays queued and is asked for again. One
  // that stays refused (a port that stopped) frees the queue after a while.
  void RunSteps() {
    const int64_t now = NowNs();
    for (auto &v : views) {
      if (v->pending_steps == 0) continue;
      const int direction = v->pending_steps > 0 ? 1 : -1;
      const bool taken = direction > 0 ? StepForward(*v) : StepBack(*v);
      if (taken) {
        v->pending_steps -= direction;
        v->step_asked_ns = 0;
        if (v->synced) sync.FollowState(*v);
      } else if (v->step_asked_ns == 0) {
        v->step_asked_ns = now;
      } else if (now - v->step_asked_ns > kStepTimeoutNs) {
        v->pending_steps = 0;
        v->step_asked_ns = 0;
      }
    }
  }

  bool StepsPending() const {
    return std::any_of(views.begin(), views.end(), [](const auto &v) { return v->pending_steps != 0; });
  }

  void OnKey(const xcb_key_press_event_t &e) {
    const int column = (e.state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
    xcb_keysym_t sym = xcb_key_symbols_get_keysym(keys, e.detail, column);
    if (sym == XCB_NO_SYMBOL) sym = xcb_key_symbols_get_keysym(keys, e.detail, 0);
    switch (sym) {
      case kSpace: ForEachControlled(TogglePause); break;
      case kPlus: case kEqual: case kKeypadAdd: ForEachControlled(Faster); break;
      case kMinus: case kKeypadSubtract: ForEachControlled(Slower); break;
      case kPeriod: QueueStep(1); break;
      case kComma: QueueStep(-1); break;
      case kB: FastBackwardKey(); break;
      case kLeft:
        Jump([](PortView &v) { SeekBy(v, -int64_t{kSeekStepMs}); },
             [&] { sync.SeekTo(sync.Clock() - std::min<uint64_t>(sync.Clock(), kSeekStepMs * 1000ull)); });
        break;
      case kRight:
        Jump([](PortView &v) { SeekBy(v, kSeekStepMs); },
             [&] { sync.SeekTo(sync.Clock() + kSeekStepMs * 1000ull); });
        break;
      case kHome: Jump(SeekToStart, [&] { sync.SeekTo(sync.first_us()); }); break;
      case kEnd:
        Jump(SeekToEnd, [&] {
          PortView &last = LastEnding();
          SeekToEnd(last);
          sync.FollowState(last);
        });
        break;
      case kS: Selected().snapshot_wanted = true; break;
      case kZ: ToggleZoom(Selected()); break;
      case kF: Fit(); break;
      case kShiftF: SetFullscreen(!fullscreen); break;
      case kM: ToggleMute(); break;
      case k9: case kDown: ChangeVolume(-kVolumeStep); break;
      case k0: case kUp: ChangeVolume(kVolumeStep); break;
      case kR: ForEachRecording("playing backward", ToggleDirection); break;
      case kO: osd_mode = static_cast<OsdMode>((static_cast<int>(osd_mode) + 1) % 3); break;
      case kH: case kQuestion: help = !help; break;
      case kQ: case kEscape: quit = true; break;
      default: break;
    }
    PaintDisplays(false);
  }

  void ToggleZoom(PortView &v) {
    v.dragging = false;
    if (v.zoomed) {
      TAVRO_MP4Play_LocalZoom(v.port, 0, 0, 0, 0, 0);
      v.zoomed = false;
      v.choosing_zoom = false;
      PlacePicture(ViewIndex(v));
      xcb_flush(conn);
    } else {
      v.choosing_zoom = !v.choosing_zoom.load();
    }
  }

  size_t ViewIndex(const PortView &v) const {
    for (size_t i = 0; i < views.size(); ++i)
      if (views[i].get() == &v) return i;
    return 0;
  }

  size_t ViewAt(xcb_window_t window) const {
    for (size_t i = 0; i < views.size(); ++i)
      if (views[i]->cell == window || views[i]->window == window) return i;
    return views.size();
  }

  // Cell pixels to picture pixels of what the port's window shows.
  void ToPicture(size_t i, int x, int y, int32_t &px, int32_t &py) const {
    const PortView &v = *views[i];
    const Box &box = boxes[i];
    int pw = 0, ph = 0;
    PictureSize(v, pw, ph);
    const double sx = v.zoomed ? v.zoom_left : 0, sy = v.zoomed ? v.zoom_top : 0;
    const double sw = v.zoomed ? v.zoom_width : pw, sh = v.zoomed ? v.zoom_height : ph;
    x = std::clamp(x - box.x, 0, box.width);
    y = std::clamp(y - box.y, 0, box.height);
    px = static_cast<int32_t>(sx + x * sw / box.width);
    py = static_cast<int32_t>(sy + y * sh / box.height);
  }

  void OnButton(const xcb_button_press_event_t &e, bool press) {
    if (bar && e.event == bar) return OnBarButton(e, press);
    const size_t i = ViewAt(e.event);
    if (i == views.size() || e.detail != 1) return;
    PortView &v = *views[i];
    if (press && i != selected) Select(i);
    if (press && !v.choosing_zoom.load()) {
      const int64_t now = NowNs();
      if (last_press_cell == v.cell && now - last_press_ns < kDoubleClickNs) {
        SetFullscreen(!fullscreen);
        last_press_ns = 0;
      } else {
        last_press_cell = v.cell;
        last_press_ns = now;
      }
    }
    if (!v.choosing_zoom.load()) return;
    int32_t px, py;
    ToPicture(i, e.event_x, e.event_y, px, py);
    if (press) {
      v.drag_left = v.drag_right = px;
      v.drag_top = v.drag_bottom = py;
      v.dragging = true;
      return;
    }
    v.drag_right = px;
    v.drag_bottom = py;
    ApplyZoom(v);
    PlacePicture(i);
    xcb_flush(conn);
  }

  void OnMotion(const xcb_motion_notify_event_t &e) {
    if (bar && e.event == bar) {
      if (bar_dragging) SeekFromBar(e.event_x, false);
      return;
    }
    const size_t i = ViewAt(e.event);
    if (i == views.size() || !views[i]->dragging.load()) return;
    int32_t px, py;
    ToPicture(i, e.event_x, e.event_y, px, py);
    views[i]->drag_right = px;
    views[i]->drag_bottom = py;
  }

  // The dragged region, on even picture pixels (the renderer zooms on even
  // coordinates), becomes the port's zoom; a click without a drag does not.
  // The port's window then takes the region's shape, so it is not stretched.
  void ApplyZoom(PortView &v) {
    v.dragging = false;
    const int32_t l = std::min(v.drag_left.load(), v.drag_right.load()) & ~1;
    const int32_t t = std::min(v.drag_top.load(), v.drag_bottom.load()) & ~1;
    const int32_t w = (std::abs(v.drag_right.load() - v.drag_left.load())) & ~1;
    const int32_t h = (std::abs(v.drag_bottom.load() - v.drag_top.load())) & ~1;
    if (w < kMinZoom || h < kMinZoom) return;
    TAVRO_MP4Play_LocalZoom(v.port, 1, l, t, w, h);
    v.zoomed = true;
    v.zoom_left = l;
    v.zoom_top = t;
    v.zoom_width = w;
    v.zoom_height = h;
    v.choosing_zoom = false;
  }

  void OnEndOfFile(uint32_t port) {
    for (auto &v : views) {
      if (v->port != port) continue;
      if (v->meter) {
        continue;  // a sound-only recording ends with its sound (FollowMeters)
      } else if (v->backward.load()) {
        // Backward reached the first picture: the port stands on it. In
        // step the group's clock would run on below its start (and r
        // would wait that long): the group pauses there.
        if (v->synced && v->mode.load() != Mode::Paused) TAVRO_MP4Play_Pause(v->port, 1);
        v->mode = Mode::Paused;
        Say(*v, "at the start (r plays forward)");
      } else if (options.loop && !v->synced) {
        Restart(*v);
        if (sound && v.get() == &Selected()) TAVRO_MP4Play_PlaySound(v->port);
      } else {
        v->mode = Mode::Ended;  // in step: the group starts again once all ended (--loop)
      }
    }
    if (options.loop && sync.active() &&
        std::all_of(sync.members().begin(), sync.members().end(),
                    [](const PortView *m) { return m->mode.load() == Mode::Ended; }))
      RestartGroup();
    quit = quit || std::all_of(views.begin(), views.end(),
                               [](const auto &v) { return v->mode.load() == Mode::Ended; });
  }

  // Every member stops, then plays again: the first to play starts the
  // group's clock at the earliest first picture, the others take it.
  void RestartGroup() {
    for (PortView *m : sync.members()) TAVRO_MP4Play_Stop(m->port);
    for (PortView *m : sync.members()) Restart(*m);
    if (sound && Selected().synced) {
      TAVRO_MP4Play_PlaySound(Selected().port);
      ApplyVolume();
      KeepMetersOn();
    }
  }

  void OnEvent(xcb_generic_event_t *event) {
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS:
        OnKey(*reinterpret_cast<xcb_key_press_event_t *>(event));
        break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
        OnButton(*reinterpret_cast<xcb_button_press_event_t *>(event),
                 (event->response_type & 0x7f) == XCB_BUTTON_PRESS);
        break;
      case XCB_MOTION_NOTIFY:
        OnMotion(*reinterpret_cast<xcb_motion_notify_event_t *>(event));
        break;
      case XCB_EXPOSE:
        PaintDisplays(true);
        break;
      case XCB_CONFIGURE_NOTIFY: {
        const auto *e = reinterpret_cast<xcb_configure_notify_event_t *>(event);
        if (e->window == top && (e->width != width || e->height != height)) {
          width = e->width;
          height = e->height;
          PlaceChildren();
        }
        break;
      }
      case XCB_MAPPING_NOTIFY:
        xcb_refresh_keyboard_mapping(keys, reinterpret_cast<xcb_mapping_notify_event_t *>(event));
        break;
      case XCB_CLIENT_MESSAGE: {
        const auto *e = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (e->type == wm_protocols && e->format == 32 && e->data.data32[0] == wm_delete)
          quit = true;
        else if (e->type == port_message && e->format == 32 &&
                 e->data.data32[0] == kEndOfFileMessage)
          OnEndOfFile(e->data.data32[1]);
        break;
      }
      default:
        break;
    }
  }

  // What the main loop checks between events.
  void Tick(std::chrono::steady_clock::time_point started) {
    for (size_t i = 0; i < views.size(); ++i) {
      PortView &v = *views[i];
      if (v.reached_start.exchange(false) && v.mode.load() == Mode::FastBackward) {
        ResumeForward(v);
        TAVRO_MP4Play_Pause(v.port, 1);  // stand on the first picture
        v.mode = Mode::Paused;
        v.standing_at_start = true;
        Say(v, "at the start (b plays forward)");
      }
      std::string written, failed;
      {
        std::lock_guard<std::mutex> hold(v.written_lock);
        written.swap(v.snapshot_written);
        failed.swap(v.snapshot_error);
      }
      if (!written.empty()) {
        std::printf("tavro-play: snapshot %s\n", written.c_str());
        Say(v, "snapshot " + written.substr(written.find_last_of('/') + 1));
      }
      if (!failed.empty()) {
        std::fprintf(stderr, "tavro-play: snapshot %s\n", failed.c_str());
        Say(v, "snapshot failed: " + failed);
      }
      int sw = 0, sh = 0;
      ShapeOf(v, sw, sh);
      if (sw != boxes[i].shape_width || sh != boxes[i].shape_height) {
        PlacePicture(i);
        xcb_flush(conn);
      }
    }
    std::fflush(stdout);
    FollowMeters();
    RunSteps();
    if (!fitted && views[0]->picture_width.load() > 0) Fit();
    PaintDisplays(false);
    if (feeder && feeder->finished() && !options.loop) quit = true;
    if (options.quit_after > 0 &&
        std::chrono::steady_clock::now() - started > std::chrono::duration<double>(options.quit_after))
      quit = true;
    if (g_interrupted) quit = true;
  }

  int Loop() {
    const auto started = std::chrono::steady_clock::now();
    const int fd = xcb_get_file_descriptor(conn);
    while (!quit) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, StepsPending() ? 5 : 40);
      while (xcb_generic_event_t *event = xcb_poll_for_event(conn)) {
        OnEvent(event);
        std::free(event);
      }
      if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "tavro-play: the connection to the X server broke\n");
        status = kExitFailed;
        break;
      }
      Tick(started);
    }
    return status;
  }
};

WindowPlayer::WindowPlayer(const Options &options, std::vector<std::unique_ptr<PortView>> &views,
                           StreamFeeder *feeder)
    : impl_(std::make_unique<Impl>(options, views, feeder)) {}

WindowPlayer::~WindowPlayer() = default;

bool WindowPlayer::Connect(std::string &error) {
  Impl &m = *impl_;
  int screen_number = 0;
  m.conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(m.conn)) {
    const char *display = std::getenv("DISPLAY");
    error = std::string("cannot connect to the X server ") + (display ? display : "") +
            " (--headless plays without a window)";
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m.conn));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  m.screen = it.data;
  m.keys = xcb_key_symbols_alloc(m.conn);
  m.wm_protocols = InternAtom(m.conn, "WM_PROTOCOLS");
  m.wm_delete = InternAtom(m.conn, "WM_DELETE_WINDOW");
  m.port_message = InternAtom(m.conn, "TAVRO_MP4PLAY_MESSAGE");
  m.net_wm_state = InternAtom(m.conn, "_NET_WM_STATE");
  m.net_wm_fullscreen = InternAtom(m.conn, "_NET_WM_STATE_FULLSCREEN");
  m.net_supporting_wm = InternAtom(m.conn, "_NET_SUPPORTING_WM_CHECK");
  if (!m.screen || !m.keys) {
    error = "the X server offers no screen";
    return false;
  }
  m.painter = std::make_unique<OsdPainter>(m.conn, m.screen);
  return true;
}

int WindowPlayer::Run() {
  Impl &m = *impl_;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  m.CreateWindows();
  if (!m.StartPorts()) {
    m.StopPorts();
    return kExitFailed;
  }
  if (m.feeder) m.feeder->Start();
  const int status = m.Loop();
  m.StopPorts();
  for (OsdSurface &osd : m.osds) OsdPainter::Release(osd);
  OsdPainter::Release(m.bar_surface);
  xcb_destroy_window(m.conn, m.top);
  xcb_flush(m.conn);
  return status;
}

}  // namespace tavro::play
