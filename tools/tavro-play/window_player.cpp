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

#include "overlay.h"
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

// Keysyms the player knows (X11's keysymdef values).
enum Key : xcb_keysym_t {
  kSpace = 0x20, kPlus = 0x2b, kEqual = 0x3d, kMinus = 0x2d, kPeriod = 0x2e, kComma = 0x2c,
  kB = 0x62, kS = 0x73, kZ = 0x7a, kF = 0x66, kQ = 0x71,
  kEscape = 0xff1b, kHome = 0xff50, kLeft = 0xff51, kRight = 0xff53, kEnd = 0xff57,
  kKeypadAdd = 0xffab, kKeypadSubtract = 0xffad,
};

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
  Grid grid;
  int width = 0, height = 0;      // of the top-level window
  int cell_width = 0, cell_height = 0;
  size_t selected = 0;
  bool fitted = false;
  bool quit = false;
  int status = kExitOk;
  bool sound = false;             // the library plays sound

  Impl(const Options &o, std::vector<std::unique_ptr<PortView>> &v, StreamFeeder *f)
      : options(o), views(v), feeder(f) {}

  ~Impl() {
    if (keys) xcb_key_symbols_free(keys);
    if (conn) xcb_disconnect(conn);
  }

  PortView &Selected() { return *views[selected]; }

  // ---- windows ----------------------------------------------------------

  void CreateWindows() {
    grid = GridFor(views.size());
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
    for (auto &v : views) {
      v->window = xcb_generate_id(conn);
      v->in_grid = views.size() > 1;
      const uint32_t values[] = {screen->black_pixel,
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                     XCB_EVENT_MASK_BUTTON_1_MOTION};
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, v->window, top, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    }
    PlaceChildren();
    for (auto &v : views) xcb_map_window(conn, v->window);
    xcb_map_window(conn, top);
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
    height = std::max(48, static_cast<int>(want_h * scale));
  }

  void PlaceChildren() {
    cell_width = std::max(1, (width - (grid.columns - 1) * kGap) / grid.columns);
    cell_height = std::max(1, (height - (grid.rows - 1) * kGap) / grid.rows);
    for (size_t i = 0; i < views.size(); ++i) {
      const int col = static_cast<int>(i) % grid.columns, row = static_cast<int>(i) / grid.columns;
      const uint32_t values[] = {static_cast<uint32_t>(col * (cell_width + kGap)),
                                 static_cast<uint32_t>(row * (cell_height + kGap)),
                                 static_cast<uint32_t>(cell_width), static_cast<uint32_t>(cell_height)};
      xcb_configure_window(conn, views[i]->window,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           values);
    }
    xcb_flush(conn);
  }

  // Resizes the window so each cell shows its picture at its own size (or
  // as near as the screen allows).
  void Fit() {
    int pw = 0, ph = 0;
    PictureSize(*views[0], pw, ph);
    if (pw <= 0 || ph <= 0) return;
    ChooseSize(pw, ph);
    const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(conn, top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    PlaceChildren();
    fitted = true;
  }

  static void PictureSize(const PortView &v, int &w, int &h) {
    w = v.picture_width.load();
    h = v.picture_height.load();
  }

  // ---- ports ------------------------------------------------------------

  bool StartPorts() {
    for (auto &v : views) {
      AttachOverlay(*v);
      if (!TAVRO_MP4Play_Play(v->port, v->window)) {
        std::fprintf(stderr, "tavro-play: %s: the player could not start\n", v->path.c_str());
        return false;
      }
      if (!v->stream) TAVRO_MP4Play_SetFileEndMsg(v->port, top, kEndOfFileMessage);
    }
    Select(0);
    StartSound();
    return true;
  }

  void StartSound() {
    if (options.mute || options.silent) return;
    sound = true;
    TAVRO_MP4Play_PlaySound(Selected().port);
  }

  void Select(size_t index) {
    if (index >= views.size()) return;
    views[selected]->selected = false;
    selected = index;
    views[selected]->selected = true;
    if (sound) TAVRO_MP4Play_PlaySound(Selected().port);
  }

  void StopPorts() {
    if (feeder) feeder->Stop();
    if (sound) TAVRO_MP4Play_StopSound();
    for (auto &v : views) {
      TAVRO_MP4Play_Stop(v->port);
      TAVRO_MP4Play_RigisterDrawFunEx(v->port, nullptr, 0);
      TAVRO_MP4Play_SetDisplayCallBack(v->port, nullptr);
      TAVRO_MP4Play_SetFileEndMsg(v->port, 0, 0);
    }
  }

  // ---- input ------------------------------------------------------------

  template <typename F>
  void ForEachPort(F f) {
    for (auto &v : views) f(*v);
  }

  void OnKey(const xcb_key_press_event_t &e) {
    const int column = (e.state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
    xcb_keysym_t sym = xcb_key_symbols_get_keysym(keys, e.detail, column);
    if (sym == XCB_NO_SYMBOL) sym = xcb_key_symbols_get_keysym(keys, e.detail, 0);
    switch (sym) {
      case kSpace: ForEachPort(TogglePause); break;
      case kPlus: case kEqual: case kKeypadAdd: ForEachPort(Faster); break;
      case kMinus: case kKeypadSubtract: ForEachPort(Slower); break;
      case kPeriod: ForEachPort(StepForward); break;
      case kComma: ForEachPort(StepBack); break;
      case kB: ForEachPort(ToggleFastBackward); break;
      case kLeft: ForEachPort([](PortView &v) { SeekBy(v, -int64_t{kSeekStepMs}); }); break;
      case kRight: ForEachPort([](PortView &v) { SeekBy(v, kSeekStepMs); }); break;
      case kHome: ForEachPort(SeekToStart); break;
      case kEnd: ForEachPort(SeekToEnd); break;
      case kS: Selected().snapshot_wanted = true; break;
      case kZ: ToggleZoom(Selected()); break;
      case kF: Fit(); break;
      case kQ: case kEscape: quit = true; break;
      default: break;
    }
  }

  void ToggleZoom(PortView &v) {
    v.dragging = false;
    if (v.zoomed) {
      TAVRO_MP4Play_LocalZoom(v.port, 0, 0, 0, 0, 0);
      v.zoomed = false;
      v.choosing_zoom = false;
    } else {
      v.choosing_zoom = !v.choosing_zoom.load();
    }
  }

  size_t ViewAt(xcb_window_t window) const {
    for (size_t i = 0; i < views.size(); ++i)
      if (views[i]->window == window) return i;
    return views.size();
  }

  // Window pixels of a port's window to picture pixels of what it shows.
  void ToPicture(const PortView &v, int x, int y, int32_t &px, int32_t &py) const {
    int pw = 0, ph = 0;
    PictureSize(v, pw, ph);
    const double sx = v.zoomed ? v.zoom_left : 0, sy = v.zoomed ? v.zoom_top : 0;
    const double sw = v.zoomed ? v.zoom_width : pw, sh = v.zoomed ? v.zoom_height : ph;
    x = std::clamp(x, 0, cell_width);
    y = std::clamp(y, 0, cell_height);
    px = static_cast<int32_t>(sx + x * sw / cell_width);
    py = static_cast<int32_t>(sy + y * sh / cell_height);
  }

  void OnButton(const xcb_button_press_event_t &e, bool press) {
    const size_t i = ViewAt(e.event);
    if (i == views.size() || e.detail != 1) return;
    PortView &v = *views[i];
    if (press && i != selected) Select(i);
    if (!v.choosing_zoom.load()) return;
    int32_t px, py;
    ToPicture(v, e.event_x, e.event_y, px, py);
    if (press) {
      v.drag_left = v.drag_right = px;
      v.drag_top = v.drag_bottom = py;
      v.dragging = true;
      return;
    }
    v.drag_right = px;
    v.drag_bottom = py;
    ApplyZoom(v);
  }

  void OnMotion(const xcb_motion_notify_event_t &e) {
    const size_t i = ViewAt(e.event);
    if (i == views.size() || !views[i]->dragging.load()) return;
    int32_t px, py;
    ToPicture(*views[i], e.event_x, e.event_y, px, py);
    views[i]->drag_right = px;
    views[i]->drag_bottom = py;
  }

  // The dragged region, on even picture pixels (the renderer zooms on even
  // coordinates), becomes the port's zoom; a click without a drag does not.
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
      if (options.loop) {
        Restart(*v);
        if (sound && v.get() == &Selected()) TAVRO_MP4Play_PlaySound(v->port);
      } else {
        v->mode = Mode::Ended;
      }
    }
    quit = quit || std::all_of(views.begin(), views.end(),
                               [](const auto &v) { return v->mode.load() == Mode::Ended; });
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
    for (auto &v : views) {
      if (v->reached_start.exchange(false) && v->mode.load() == Mode::FastBackward) {
        ResumeForward(*v);
        TAVRO_MP4Play_Pause(v->port, 1);  // stand on the first picture
        v->mode = Mode::Paused;
      }
      std::string written;
      {
        std::lock_guard<std::mutex> hold(v->written_lock);
        written.swap(v->snapshot_written);
      }
      if (!written.empty()) std::printf("tavro-play: snapshot %s\n", written.c_str());
    }
    std::fflush(stdout);
    if (!fitted && views[0]->picture_width.load() > 0) Fit();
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
      poll(&p, 1, 40);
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
  if (!m.screen || !m.keys) {
    error = "the X server offers no screen";
    return false;
  }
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
  xcb_destroy_window(m.conn, m.top);
  xcb_flush(m.conn);
  return status;
}

}  // namespace tavro::play
