/*
 * Loads the player library as a program would, calls its exports at random from several threads,
 * and reports results, callbacks and leftover threads or descriptors that its rules do not allow.
 * RunApiStress hands options and fixtures to a Run, whose Go warms the library up, counts what is
 * open at rest, lets the workers run under a watchdog, then closes the ports and counts again.
 * Each port has one owner thread; on the private ones a PortModel predicts results exactly, while
 * elsewhere they are only checked against the values the interface allows. Callbacks meet the
 * workers through the atomics of g_watch.
 */
#include "stress/api_stress.h"

#include <dirent.h>
#include <filesystem>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "stress/port_model.h"
#include "stress/stress_fixtures.h"
#include "support/test_x_client.h"
#include "tavro_mp4play.h"

namespace tavro::test {

namespace {

using Clock = std::chrono::steady_clock;

// Valid ports are 0 to 63. The arrays indexed by port have this size, so a port number must be
// compared with it before it is used as an index; the bad ports below start at the first number
// beyond.
constexpr uint32_t kPorts = 64;
constexpr uint32_t kBadPorts[] = {64, 65, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};

// Gives 0 for a directory that cannot be opened. For /proc/self/fd the descriptor opendir itself
// holds is counted too, once in each count, so two counts can still be compared.
size_t CountEntries(const char *dir) {
  size_t n = 0;
  if (DIR *d = opendir(dir)) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// What the open descriptors are, by kind, for a report.
std::string DescribeFds() {
  std::map<std::string, int> kinds;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[512] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      // readlink does not end the text with a zero, so its length bounds the string. A link that
      // cannot be read is counted under "?" and not dropped.
      std::string kind = n > 0 ? std::string(target, size_t(n)) : "?";
      // Sockets and pipes carry a number of their own in the link, such as "socket:[4711]".
      // Cutting it off lets them add up under one name.
      if (kind.rfind("socket:", 0) == 0) kind = "socket";
      if (kind.rfind("pipe:", 0) == 0) kind = "pipe";
      if (kind.rfind("anon_inode:", 0) == 0) kind = kind.substr(0, kind.find(']') + 1);
      ++kinds[kind];
    }
    closedir(d);
  }
  std::string out;
  for (const auto &[kind, count] : kinds) out += " " + std::to_string(count) + " x " + kind;
  return out;
}

// ---- the library, as a program that loads it sees it ----

class Library {
 public:
  // RTLD_NOW resolves the library's symbols here, so an unresolved function fails the load and not
  // some later call in a worker. RTLD_LOCAL keeps its symbols out of the program's own lookups,
  // and RTLD_NODELETE keeps its code mapped after dlclose.
  Library() {
    const std::string path = std::string(TAVRO_BINARY_DIR) + "/libtavro_mp4play.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }
  // Null when the library did not load or does not export the name; the callers test for it and
  // skip the call.
  void *find(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

 private:
  void *handle_ = nullptr;
};

// ---- what the callbacks see ----

enum CallbackKind { kDisplayKind, kDecodeKind, kDrawKind, kFastBackEndKind, kCallbackKinds };
// Indexed by CallbackKind, so the order must follow the enum; Go uses these names in its reports.
const char *const kCallbackNames[kCallbackKinds] = {"display", "decode", "draw", "fast-backward end"};

// What one port's callbacks are held to, and how often they broke it. The owner's worker writes
// the rules while callbacks read them, possibly on the library's threads, hence the atomics. The
// two counters only collect; Go turns them into violations once the workers have ended.
struct PortWatch {
  // 1 from the moment the owner's Stop returned until it starts the port
  // again: no callback may come for the port meanwhile.
  std::atomic<int> stopped{1};
  std::atomic<uint64_t> late_callbacks{0};
  // Which kinds of callback may come: all on a shared port; on a private
  // port those its owner's model permits (PortModel::permits).
  std::atomic<int> permitted[kCallbackKinds] = {1, 1, 1, 1};
  std::atomic<uint64_t> unregistered[kCallbackKinds] = {0, 0, 0, 0};
};
PortWatch g_watch[kPorts];
std::atomic<uint64_t> g_video_callbacks{0};
std::atomic<uint64_t> g_audio_callbacks{0};

// Common end of the callbacks. It only counts and never blocks, so it does not hold up the library
// thread that calls it. The port number comes from the library and is checked before it indexes
// g_watch; a call with a bad one still counts in the totals.
void Seen(int32_t port, CallbackKind kind, bool audio) {
  (audio ? g_audio_callbacks : g_video_callbacks).fetch_add(1, std::memory_order_relaxed);
  if (port < 0 || port >= int32_t(kPorts)) return;
  PortWatch &w = g_watch[port];
  if (w.stopped.load() == 1) w.late_callbacks.fetch_add(1);
  if (w.permitted[kind].load() == 0) w.unregistered[kind].fetch_add(1);
}

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t) {
  Seen(port, kDisplayKind, false);
}
// This callback and OnDecodeEx mark audio with different constants, so each compares with its own.
// Both count as the decode kind, because the model keeps one decode registration for the two
// exports. A null info is taken as video.
void TAVRO_CALL OnDecode(int32_t port, const uint8_t *, int32_t, const TavroDecFrameInfo *info,
                         int32_t, int32_t) {
  Seen(port, kDecodeKind, info && info->nType == TAVRO_DECTYPE_AUDIO);
}
void TAVRO_CALL OnDecodeEx(int32_t port, const uint8_t *, int32_t, const TavroDecFrameInfo *info,
                           int32_t) {
  Seen(port, kDecodeKind, info && info->nType == TAVRO_DECTYPE_AUDIO_EX);
}
void TAVRO_CALL OnDraw(int32_t port, TavroDrawContext *, TAVRO_USER) { Seen(port, kDrawKind, false); }
void TAVRO_CALL OnFastBackEnd(int32_t port) { Seen(port, kFastBackEndKind, false); }

// ---- the watchdog ----

struct CallSlot {
  std::atomic<int64_t> since_ns{0};  // 0: not in a call
  // Stored before since_ns becomes non-zero, so a watchdog that sees a call in progress finds its
  // name here. The pointer is kept, not the text: the names are string literals and outlive the
  // call.
  std::atomic<const char *> name{nullptr};
};

// Taken from the steady clock, so setting the system time cannot make a call look stuck.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Lets gdb attach to this very process and print the stack of each thread, then aborts, because a
// thread that hangs could never be joined. In the command, gdb's output is sent to stderr first
// and only then is its own stderr discarded; the other order would lose the stacks.
void DumpStacksAndAbort(const std::string &what) {
  std::fprintf(stderr, "api stress: %s\n", what.c_str());
  if (access("/usr/bin/gdb", X_OK) == 0) {
    const std::string cmd = "/usr/bin/gdb -p " + std::to_string(getpid()) +
                            " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "api stress: gdb failed\n");
  }
  std::fflush(stderr);
  std::abort();
}

// ---- one run ----

// Results: a valid port may give any of `ok`; a bad port must give `bad`.
std::string Expect(int64_t got, uint32_t port, std::initializer_list<int64_t> ok, int64_t bad = 0) {
  // A bad port is judged first and ok does not matter for it: Expect(0, 64, {1}) is accepted,
  // Expect(1, 64, {1}) is not. Results are widened to 64 bits, so an unsigned 0xFFFFFFFF and a
  // signed -1 stay different values.
  if (port >= kPorts) return got == bad ? "" : "bad port gave " + std::to_string(got);
  for (int64_t v : ok)
    if (got == v) return "";
  return "gave " + std::to_string(got);
}

// Declared ahead because CallSpec's function takes a Run while Run itself holds a vector of
// CallSpec.
class Run;

// A call of the interface: its name, whether only a port's owner may make
// it, and how to make it. make returns a violation, or "" when the result
// is one the interface allows.
struct CallSpec {
  const char *name;
  // The worker sorts the table by this flag: such calls go only to ports the calling thread owns,
  // which are valid ports, so they need no answer for a bad port number.
  bool owner_only;
  std::function<std::string(Run &, uint32_t thread, uint32_t port)> make;
};

// The owner's own account of a port, used by no other thread and therefore without a lock.
// OpenFile sets only opened; opening a stream sets both flags. The bytes in accepted must stay in
// the order they were pushed, since EndRecording compares them with the file from its 29th byte
// on.
struct StreamState {
  bool opened = false;           // the port has a file or a stream open
  bool open = false;             // its source buffer takes blocks
  bool recording = false;
  size_t offset = 28;            // next byte of the stream fixture to push
  std::vector<uint8_t> accepted; // blocks accepted while recording
  std::string record_path;
};

struct ThreadState {
  // Seeded with the run's seed plus the thread number, so each thread draws its own sequence. How
  // the threads interleave is still up to the scheduler.
  std::mt19937_64 rng;
  std::unique_ptr<TestXClient> x;
  std::vector<uint32_t> windows;
  // Numbers of destroyed windows are kept on purpose: Window hands them out now and then, so the
  // library also meets windows that are gone.
  std::vector<uint32_t> dead_windows;
  StreamState stream[kPorts];
  std::optional<PortModel> model[kPorts];  // this thread's private ports
  std::string history[kPorts];             // their last calls, for a report
};

// One owned port in this many is private to its owner.
constexpr uint32_t kPrivateEvery = 4;

class Run {
 public:
  // Options, library and fixtures are held by reference and must outlive the Run. The slots and
  // thread states are made here at their final number, as the slots' atomics can be neither copied
  // nor moved.
  Run(const StressOptions &o, const Library &lib, const Fixtures &f)
      : o_(o), lib_(lib), fx_(f), slots_(o.threads), threads_(o.threads) {}

  StressReport Go();

  // ---- used by the call table ----
  template <typename Fn>
  Fn fn(const char *name) const {
    // The cast is only as good as Fn. Callers pass decltype of the header's declaration, so the
    // type follows the interface when it changes. Null when the name is not exported.
    return reinterpret_cast<Fn>(lib_.find(name));
  }
  uint64_t rnd(uint32_t t) { return threads_[t].rng(); }
  // A number from 0 to n - 1. With n of 0 it gives 0 instead of dividing by zero, so a caller that
  // uses the result as an index must check for an empty list itself.
  uint32_t pick(uint32_t t, uint32_t n) { return n ? uint32_t(rnd(t) % n) : 0; }
  TAVRO_HWND Window(uint32_t t);
  uint32_t AnyFile(uint32_t t) { return pick(t, uint32_t(fx_.files.size())); }
  // Thread t's model of the port when the port is private to it.
  PortModel *Model(uint32_t t, uint32_t port) {
    // Bad port numbers reach this method as well, so the bound is tested before the index. Null
    // for a shared port, for a port private to another thread, and until ResetPrivatePort has made
    // the model.
    return port < kPorts && threads_[t].model[port] ? &*threads_[t].model[port] : nullptr;
  }
  // Port p belongs to thread p % threads, and p / threads is its place among that owner's ports.
  // Places 3, 7, 11 and so on are private: with 4 threads, ports 12 to 15 are, one for each
  // thread, and 0 to 11 are shared.
  bool IsPrivate(uint32_t port) const {
    return port < o_.ports && (port / o_.threads) % kPrivateEvery == kPrivateEvery - 1;
  }
  // The result against the model's prediction on a private port, else
  // against what the interface allows (Expect).
  std::string Check(uint32_t t, uint32_t port, int64_t got, Predicted want,
                    std::initializer_list<int64_t> legal, int64_t bad = 0);
  // The callbacks the model of a private port permits, made known to them.
  void Publish(uint32_t port, const PortModel &m);
  void CountModelCheck() { model_checked_.fetch_add(1, std::memory_order_relaxed); }
  // The level GetPlaySpeed reads on a private port against the model's.
  std::string CheckSpeed(uint32_t t, uint32_t port);
  std::string ResetPrivatePort(uint32_t t, uint32_t port);
  std::string Feed(uint32_t t, uint32_t port);
  std::string EndRecording(uint32_t t, uint32_t port);
  // Call it only after the library's call has returned, because callbacks may still come while it
  // runs. MarkStarted is the reverse and goes before the call that starts the port, as a callback
  // may arrive before that call returns.
  void MarkStopped(uint32_t port) { g_watch[port].stopped = 1; }
  void MarkStarted(uint32_t port) { g_watch[port].stopped = 0; }
  ThreadState &state(uint32_t t) { return threads_[t]; }
  const Fixtures &fixtures() const { return fx_; }
  const StressOptions &options() const { return o_; }
  std::atomic<uint64_t> recordings_checked{0};

 private:
  void Worker(uint32_t t);
  void Watchdog();
  void MakeCall(uint32_t t, const CallSpec &c, uint32_t port);
  // Only the first 50 are kept, so one fault that repeats on each call does not flood the report.
  // The lock is needed because workers report at the same time.
  void Violation(const std::string &v) {
    std::lock_guard<std::mutex> lock(m_);
    if (violations_.size() < 50) violations_.push_back(v);
  }
  void Warm();
  void Settle();
  std::pair<size_t, size_t> RestCounts();

  const StressOptions &o_;
  const Library &lib_;
  const Fixtures &fx_;
  std::vector<CallSpec> calls_;
  std::vector<CallSlot> slots_;
  std::vector<ThreadState> threads_;
  // Two flags, because the watchdog must outlast the workers' loop: the Stop calls in their
  // clean-up are timed through the slots as well.
  std::atomic<bool> running_{false};
  std::atomic<bool> watching_{false};
  std::atomic<uint64_t> call_count_{0};
  std::atomic<uint64_t> model_checked_{0};
  // Guards violations_, slowest_ms_ and slowest_ while workers run. Go reads them without it at
  // the end, when the threads have been joined.
  std::mutex m_;
  std::vector<std::string> violations_;
  double slowest_ms_ = 0;
  std::string slowest_;
};

// One draw in eight gives no window, one a destroyed window and the other six a live one. Each
// falls back to 0 when its list is empty, as it is throughout for a thread without an X
// connection.
TAVRO_HWND Run::Window(uint32_t t) {
  ThreadState &s = threads_[t];
  switch (pick(t, 8)) {
    case 0: return 0;
    case 1: return s.dead_windows.empty() ? 0 : s.dead_windows[pick(t, uint32_t(s.dead_windows.size()))];
    default: return s.windows.empty() ? 0 : s.windows[pick(t, uint32_t(s.windows.size()))];
  }
}

// Pushes the next cut of the stream fixture; the block goes to the
// recording's log only when the library accepted it.
std::string Run::Feed(uint32_t t, uint32_t port) {
  StreamState &s = threads_[t].stream[port];
  auto input = fn<decltype(&TAVRO_MP4Play_InputData)>("TAVRO_MP4Play_InputData");
  if (!input) return "";
  // Starts over behind the 28-byte system header, which is handed over by opening the stream and
  // is not part of the pushed blocks.
  if (s.offset >= fx_.stream.size()) s.offset = 28;
  // From 1 to 9,000 bytes, or what is left of the fixture. The cut ignores frame limits, so a
  // frame may be spread over several blocks and one block may hold several.
  const size_t n = std::min<size_t>(1 + pick(t, 9000), fx_.stream.size() - s.offset);
  const uint8_t *block = fx_.stream.data() + s.offset;
  PortModel *m = Model(t, port);
  const TAVRO_BOOL r = input(port, block, uint32_t(n));
  const std::string v = Check(t, port, r, m ? m->InputData(uint32_t(n)) : Predicted(), {0, 1});
  if (!v.empty()) return std::to_string(n) + " bytes: " + v;
  // A refused block leaves the offset where it is, so the next Feed offers the same bytes again,
  // perhaps with another length. Moving on would leave a gap in the stream and in the account kept
  // of the recording.
  if (r == 1) {
    if (s.recording) s.accepted.insert(s.accepted.end(), block, block + n);
    s.offset += n;
  }
  return "";
}

// A recording that has ended holds the system header and exactly the
// blocks accepted since it started.
std::string Run::EndRecording(uint32_t t, uint32_t port) {
  StreamState &s = threads_[t].stream[port];
  // Does nothing when no recording is running, so the call table and the clean-up can both call it
  // without counting a recording twice.
  if (!s.recording) return "";
  s.recording = false;
  const std::vector<uint8_t> file = ReadAll(s.record_path);
  std::remove(s.record_path.c_str());
  recordings_checked.fetch_add(1);
  std::string why;
  // The size is compared first, which also keeps std::equal within the file. After accepted blocks
  // of 500 and 700 bytes the file must hold 28 + 1,200 = 1,228. The header's bytes are counted but
  // not compared.
  if (file.size() != 28 + s.accepted.size())
    why = "holds " + std::to_string(file.size()) + " bytes, expected " +
          std::to_string(28 + s.accepted.size());
  else if (!std::equal(s.accepted.begin(), s.accepted.end(), file.begin() + 28))
    why = "differs from the accepted blocks";
  s.accepted.clear();
  return why.empty() ? "" : "recording of port " + std::to_string(port) + " " + why;
}

std::string Run::Check(uint32_t t, uint32_t port, int64_t got, Predicted want,
                       std::initializer_list<int64_t> legal, int64_t bad) {
  PortModel *m = Model(t, port);
  // An empty prediction means that the model does not settle the result. Then, as on shared and
  // bad ports, only the allowed values count: on a shared port another thread may have changed the
  // state in between.
  if (!m || !want) return Expect(got, port, legal, bad);
  CountModelCheck();
  if (got != *want)
    return "gave " + std::to_string(got) + ", the port's state defines " + std::to_string(*want) +
           " (" + m->Describe() + ")";
  // A predicted 0 brings a second check: GetLastError must still give 0. It reads the port after
  // the call under test, which is conclusive because no other thread touches a private port.
  if (*want != 0) return "";
  // A failure sets no error code.
  auto last_error = fn<decltype(&TAVRO_MP4Play_GetLastError)>("TAVRO_MP4Play_GetLastError");
  if (!last_error) return "";
  CountModelCheck();
  const uint32_t code = last_error(port);
  return code == 0 ? "" : "GetLastError gave " + std::to_string(code) + " after it";
}

std::string Run::CheckSpeed(uint32_t t, uint32_t port) {
  PortModel *m = Model(t, port);
  auto get = fn<decltype(&TAVRO_MP4Play_GetPlaySpeed)>("TAVRO_MP4Play_GetPlaySpeed");
  if (!m || !get) return "";
  // No speed level has this value, so a GetPlaySpeed that leaves the variable untouched shows up
  // as a difference. Its own result is not looked at here.
  int32_t level = 99;
  get(port, &level);
  CountModelCheck();
  return level == m->speed() ? ""
                             : "the level is " + std::to_string(level) + ", not " +
                                   std::to_string(m->speed()) + " (" + m->Describe() + ")";
}

// The array follows the order of CallbackKind. A kind must be permitted before the call that may
// bring it; MakeCall publishes again after each call on a private port, which takes back what has
// ended.
void Run::Publish(uint32_t port, const PortModel &m) {
  const CallbackPermits &p = m.permits();
  const bool permitted[kCallbackKinds] = {p.display, p.decode, p.draw, p.fast_back_end};
  for (int k = 0; k < kCallbackKinds; ++k) g_watch[port].permitted[k] = permitted[k] ? 1 : 0;
}

// Brings a private port into the state PortModel::Reset describes, whatever
// an earlier run left on it.
std::string Run::ResetPrivatePort(uint32_t t, uint32_t p) {
// Leaves ResetPrivatePort with a message when an export is missing. The results are ignored, since
// the state the port was left in decides whether closing or stopping finds anything to do.
#define TAVRO_CALL_OR_FAIL(NAME, ...)                                                       \
  do {                                                                                      \
    auto f = fn<decltype(&TAVRO_MP4Play_##NAME)>("TAVRO_MP4Play_" #NAME);                  \
    if (!f) return "no " #NAME;                                                             \
    f(__VA_ARGS__);                                                                         \
  } while (0)
  // Stop goes first, so nothing plays on the port while the rest is undone.
  TAVRO_CALL_OR_FAIL(Stop, p);
  MarkStopped(p);
  // Opened only to give the port a known system header and speed control; the next line closes it
  // again. Reset is handed the same header, and the model and the library start out agreeing on
  // it.
  TAVRO_CALL_OR_FAIL(OpenStreamEx, p, &fx_.stream_head, 28, 500000, 1);
  TAVRO_CALL_OR_FAIL(CloseStream, p);
  TAVRO_CALL_OR_FAIL(CloseFile, p);
  TAVRO_CALL_OR_FAIL(StopRecord, p);
  TAVRO_CALL_OR_FAIL(SetStreamOpenMode, p, -1);
  TAVRO_CALL_OR_FAIL(SetPicQuality, p, 0);
  TAVRO_CALL_OR_FAIL(Pause, p, 0);
  TAVRO_CALL_OR_FAIL(SetDisplayCallBack, p, nullptr);
  TAVRO_CALL_OR_FAIL(SetDecCallBack, p, nullptr);
  TAVRO_CALL_OR_FAIL(RigisterDrawFun, p, nullptr, 7);
#undef TAVRO_CALL_OR_FAIL
  threads_[t].stream[p] = StreamState{};
  // From here on Model finds this port, and its results are checked exactly.
  threads_[t].model[p].emplace();
  threads_[t].model[p]->Reset(fx_.stream_head);
  // Published last: until now the port had the defaults from Go, which permit each kind, so a
  // callback registered by an earlier run is not held against this one while it is being removed.
  Publish(p, *threads_[t].model[p]);
  return "";
}

// Declared here because Go needs the table, while its entries are defined further down with the
// helpers they use.
std::vector<CallSpec> MakeCallTable();

// The one way a worker makes a checked call: it announces the call to the watchdog, runs it, files
// what it found and keeps the slowest time. The time covers the whole entry, so model checks and
// the reading of a recording count too.
void Run::MakeCall(uint32_t t, const CallSpec &c, uint32_t port) {
  CallSlot &slot = slots_[t];
  slot.name.store(c.name);
  const int64_t t0 = NowNs();
  // A non-zero time is what tells the watchdog that the call is in progress, so the name has to be
  // in place before this store.
  slot.since_ns.store(t0);
  const std::string v = c.make(*this, t, port);
  const int64_t took = NowNs() - t0;
  slot.since_ns.store(0);
  call_count_.fetch_add(1, std::memory_order_relaxed);
  std::string where = std::to_string(port);
  // Looked up after the call and not before, because ResetPrivatePort makes the model during it.
  // That way the reset is the first entry of the port's history.
  if (PortModel *m = Model(t, port)) {
    Publish(port, *m);
    std::string &h = threads_[t].history[port];
    h += std::string(h.empty() ? "" : " ") + c.name;
    // Cuts the front off at a space, so the history starts with a whole name. At 410 characters
    // the search starts at 110; with a space at 115, the first 116 characters go and 294 stay.
    if (h.size() > 400) h.erase(0, h.find(' ', h.size() - 300) + 1);
    where += ", private port after " + h;
  }
  if (!v.empty()) Violation(std::string(c.name) + "(" + where + "): " + v);
  const double ms = double(took) / 1e6;
  std::lock_guard<std::mutex> lock(m_);
  if (ms > slowest_ms_) {
    slowest_ms_ = ms;
    slowest_ = c.name;
  }
}

void Run::Watchdog() {
  const int64_t bound = int64_t(o_.watchdog_ms) * 1000000;
  while (watching_.load()) {
    // A hang is noticed at most about this much after the bound has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t now = NowNs();
    for (uint32_t t = 0; t < o_.threads; ++t) {
      const int64_t since = slots_[t].since_ns.load();
      // The time now was read before since, so a call that began in between gives a negative
      // difference and, the numbers being signed, is not taken for a long one.
      if (since != 0 && now - since > bound) {
        std::ostringstream what;
        what << "deadlock: thread " << t << " has been in " << slots_[t].name.load() << " for "
             << (now - since) / 1000000 << " ms; calls in progress:";
        // The other calls in progress are named as well, because a deadlock has at least two
        // sides. A slot may change while it is read; the list is only for the report.
        for (uint32_t u = 0; u < o_.threads; ++u)
          if (slots_[u].since_ns.load() != 0) what << " [" << u << "] " << slots_[u].name.load();
        DumpStacksAndAbort(what.str());
      }
    }
  }
}

// Resets the thread's private ports, makes random calls until running_ falls, then closes what it
// owns. Since each port has one owner, the stream accounts and models in ThreadState need no lock.
void Run::Worker(uint32_t t) {
  ThreadState &s = threads_[t];
  s.rng.seed(o_.seed + t);
  std::vector<uint32_t> owned;
  // With 4 threads and 16 ports, thread 1 owns 1, 5, 9 and 13, of which 13 is private. A thread
  // numbered beyond the ports owns none and makes only the calls open to any thread.
  for (uint32_t p = t; p < o_.ports; p += o_.threads) owned.push_back(p);
  // The calls any thread makes go to the shared ports, and one in four to
  // this thread's private ones: no other thread touches those.
  std::vector<uint32_t> shared, own_private;
  for (uint32_t p = 0; p < o_.ports; ++p) {
    if (!IsPrivate(p))
      shared.push_back(p);
    else if (p % o_.threads == t)
      own_private.push_back(p);
  }
  // Done before the loop, since the model's predictions hold only from a known state. The entry is
  // made on the spot and is not in the table, so it cannot be drawn at random later.
  for (uint32_t p : owned)
    if (IsPrivate(p))
      MakeCall(t, CallSpec{"ResetPrivatePort", true,
                           [](Run &r, uint32_t th, uint32_t port) { return r.ResetPrivatePort(th, port); }},
               p);
  std::vector<size_t> any_calls, owner_calls;
  for (size_t i = 0; i < calls_.size(); ++i) (calls_[i].owner_only ? owner_calls : any_calls).push_back(i);

  while (running_.load()) {
    // Of 100 throws, 3 change a window, the next 47 make an owner's call and the other 50 a call
    // open to any thread. Without an X connection the first 3 go to the owner's calls too.
    const uint32_t dice = pick(t, 100);
    if (dice < 3 && s.x) {
      // Windows come and go under the ports that play into them.
      if (s.windows.size() < 4 || pick(t, 2) == 0) {
        const uint32_t w = s.x->CreateWindow(int(pick(t, 600)), int(pick(t, 400)), 80 + int(pick(t, 300)),
                                             60 + int(pick(t, 200)));
        // A number of 0 means that no window was made, so it is not listed; Window has its own
        // case for handing out 0.
        if (w) s.windows.push_back(w);
      } else {
        const size_t i = pick(t, uint32_t(s.windows.size()));
        s.x->DestroyWindow(s.windows[i]);
        s.dead_windows.push_back(s.windows[i]);
        s.windows.erase(s.windows.begin() + long(i));
      }
      continue;
    }
    if (dice < 50 && !owned.empty()) {
      const uint32_t port = owned[pick(t, uint32_t(owned.size()))];
      // Streams are fed far more often than anything else is done to them.
      if (s.stream[port].open && pick(t, 3) != 0) {
        // Two of three turns on an open stream go to feeding. Drawn from the table as one call
        // among many, blocks would be too rare to fill the buffer or to give a recording much
        // content.
        MakeCall(t, CallSpec{"InputData", true,
                             [](Run &r, uint32_t th, uint32_t p) { return r.Feed(th, p); }},
                 port);
        continue;
      }
      MakeCall(t, calls_[owner_calls[pick(t, uint32_t(owner_calls.size()))]], port);
      continue;
    }
    // Port 0 is the first of its owner's ports and so always shared, which means the list chosen
    // here is never empty and the draw below has something to index.
    const bool mine = shared.empty() || (!own_private.empty() && pick(t, 4) == 0);
    const std::vector<uint32_t> &ports = mine ? own_private : shared;
    uint32_t port = ports[pick(t, uint32_t(ports.size()))];
    // One call in twenty goes to a number beyond the last port. Owner's calls never get one,
    // because their entries use the number as an index into the thread's stream states.
    if (pick(t, 20) == 0) port = kBadPorts[pick(t, std::size(kBadPorts))];
    MakeCall(t, calls_[any_calls[pick(t, uint32_t(any_calls.size()))]], port);
  }

  // Every owned port stopped and closed, its recording checked.
  for (uint32_t p : owned) {
    // The table must keep Stop as its first entry for this line. Going through MakeCall puts the
    // call under the watchdog and marks the port stopped.
    MakeCall(t, calls_[0], p);  // Stop
    if (auto stop = fn<decltype(&TAVRO_MP4Play_StopRecord)>("TAVRO_MP4Play_StopRecord")) stop(p);
    // Comes after StopRecord, so the file is complete when it is read, and before the next run
    // could use the same name.
    const std::string v = EndRecording(t, p);
    if (!v.empty()) Violation(v);
    if (auto close = fn<decltype(&TAVRO_MP4Play_CloseStream)>("TAVRO_MP4Play_CloseStream")) close(p);
    if (auto close = fn<decltype(&TAVRO_MP4Play_CloseFile)>("TAVRO_MP4Play_CloseFile")) close(p);
  }
  if (s.x)
    for (uint32_t w : s.windows) s.x->DestroyWindow(w);
  s.windows.clear();
  // Closes the connection and its descriptor. Go opened it after the count at rest, so one left
  // open would be reported as a leak of the library.
  s.x.reset();
}

// Brings into being what the library keeps for the life of the process
// (its X connection, the shared sound device), so the counts at rest are
// taken with them.
void Run::Warm() {
  auto open = fn<decltype(&TAVRO_MP4Play_OpenFile)>("TAVRO_MP4Play_OpenFile");
  auto play = fn<decltype(&TAVRO_MP4Play_Play)>("TAVRO_MP4Play_Play");
  auto sound = fn<decltype(&TAVRO_MP4Play_PlaySound)>("TAVRO_MP4Play_PlaySound");
  std::unique_ptr<TestXClient> x;
  uint32_t w = 0;
  if (o_.windows) {
    x = std::make_unique<TestXClient>();
    if (x->connected()) w = x->CreateWindow(0, 0, 160, 120);
  }
  // Callbacks an earlier run registered for port 0 are still in place and
  // may fire while it plays here.
  g_watch[0].stopped = 0;
  // A first file that does not open just skips the warm-up; the run goes on with whatever the
  // library has set up by then.
  if (open && play && open(0, fx_.files[0].c_str())) {
    play(0, w);
    if (sound) sound(0);
    // Play works on other threads, so they get time to start and to open what the library then
    // keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Settle();
  g_watch[0].stopped = 1;
  if (x && w) x->DestroyWindow(w);
}

// Every port stopped and closed, the sound ended, renderers released.
void Run::Settle() {
  auto stop = fn<decltype(&TAVRO_MP4Play_Stop)>("TAVRO_MP4Play_Stop");
  auto close_file = fn<decltype(&TAVRO_MP4Play_CloseFile)>("TAVRO_MP4Play_CloseFile");
  auto close_stream = fn<decltype(&TAVRO_MP4Play_CloseStream)>("TAVRO_MP4Play_CloseStream");
  auto stop_sound = fn<decltype(&TAVRO_MP4Play_StopSound)>("TAVRO_MP4Play_StopSound");
  auto release = fn<decltype(&TAVRO_MP4Play_RealeseDDraw)>("TAVRO_MP4Play_RealeseDDraw");
  // Covers all 64 ports and not only those of the options, since tests in the same process may
  // have left others open. Results are ignored: on an idle port there may be nothing to close.
  for (uint32_t p = 0; p < kPorts; ++p) {
    if (stop) stop(p);
    if (close_stream) close_stream(p);
    if (close_file) close_file(p);
  }
  if (stop_sound) stop_sound();
  if (release) release();
}

// The number of threads comes first and of descriptors second; both callers unpack the pair in
// that order.
std::pair<size_t, size_t> Run::RestCounts() {
  return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd")};
}

StressReport Run::Go() {
  StressReport report;
  // g_watch and the callback totals are global and outlive a Run, so the marks of an earlier run
  // in this process are cleared before anything plays.
  for (PortWatch &w : g_watch) {
    w.stopped = 1;
    w.late_callbacks = 0;
    for (int k = 0; k < kCallbackKinds; ++k) {
      w.permitted[k] = 1;
      w.unregistered[k] = 0;
    }
  }
  g_video_callbacks = 0;
  g_audio_callbacks = 0;
  calls_ = MakeCallTable();
  Warm();
  // Must come after Warm and before the connections and threads below, or the process's lasting
  // resources would look like leaks and the run's own would hide some.
  const auto [threads0, fds0] = RestCounts();
  report.threads_at_rest = threads0;
  report.fds_at_rest = fds0;

  // The threads' X connections are made here, one after the other, before
  // anything plays: connecting reads the authority file through a routine
  // with a static buffer, so connections must not be opened at the same
  // time as the library's own.
  if (o_.windows)
    for (ThreadState &s : threads_) {
      s.x = std::make_unique<TestXClient>();
      if (!s.x->connected()) s.x.reset();
    }

  // Both flags are raised before the threads exist; a worker or watchdog that found its flag down
  // would end at once.
  running_ = true;
  watching_ = true;
  std::thread watchdog([this] { Watchdog(); });
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < o_.threads; ++t) workers.emplace_back([this, t] { Worker(t); });
  std::this_thread::sleep_for(std::chrono::duration<double>(o_.seconds));
  // A worker looks at the flag only between calls, so the joins below wait for the calls in
  // progress and for the clean-up.
  running_ = false;
  for (auto &w : workers) w.join();
  Settle();  // still under the watchdog: unwinding must not hang either
  watching_ = false;
  watchdog.join();

  // Threads of the library end as their ports are stopped; give the
  // operating system a moment to take them off the list.
  for (int i = 0; i < 100; ++i) {
    const auto [threads, fds] = RestCounts();
    report.threads_after = threads;
    report.fds_after = fds;
    if (threads <= threads0 && fds <= fds0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Read only now, when workers have ended and ports are closed, so the counters no longer move.
  // Callbacks that came during the five seconds of waiting are included.
  for (uint32_t p = 0; p < kPorts; ++p) {
    if (uint64_t late = g_watch[p].late_callbacks.load())
      Violation(std::to_string(late) + " callbacks for port " + std::to_string(p) +
                " after its Stop had returned");
    for (int k = 0; k < kCallbackKinds; ++k)
      if (uint64_t n = g_watch[p].unregistered[k].load())
        Violation(std::to_string(n) + " " + kCallbackNames[k] + " callbacks for private port " +
                  std::to_string(p) + " while none was registered");
  }
  if (report.threads_after > threads0)
    Violation("threads at rest: " + std::to_string(threads0) + " before, " +
              std::to_string(report.threads_after) + " after");
  if (report.fds_after > fds0)
    Violation("file descriptors at rest: " + std::to_string(fds0) + " before, " +
              std::to_string(report.fds_after) + " after:" + DescribeFds());

  report.calls = call_count_.load();
  report.slowest_ms = slowest_ms_;
  report.slowest_call = slowest_;
  report.video_callbacks = g_video_callbacks.load();
  report.audio_callbacks = g_audio_callbacks.load();
  report.recordings_checked = recordings_checked.load();
  report.model_checked = model_checked_.load();
  report.violations = violations_;
  return report;
}

// ---- the call table ----

#define TAVRO_FN(NAME) auto f = r.fn<decltype(&TAVRO_MP4Play_##NAME)>("TAVRO_MP4Play_" #NAME); \
  if (!f) return std::string()

// Two findings of one call.
std::string Join(const std::string &a, const std::string &b) {
  // With one finding the other's empty text adds no separator; "; " appears only between two.
  return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// The model's prediction on a private port; nothing elsewhere.
#define TAVRO_MODEL(CALL) (m ? m->CALL : Predicted())

// The stream opens: both close what was open first, and that ends a recording.
std::string OpenStreamCall(Run &r, uint32_t th, uint32_t p, bool ex) {
  // Shared by both ways to open. It settles a running recording, makes the call with a good or an
  // odd header, brings the model along and then judges the result.
  PortModel *m = r.Model(th, p);
  StreamState &s = r.state(th).stream[p];
  // Only a port with something open is closed by the open, so a recording on an idle port runs on
  // and its account is kept. The file is read before the call is made, so it must by then hold
  // each block already accepted.
  const std::string end = s.opened ? r.EndRecording(th, p) : "";
  // Now and then the header is a frame's, which OpenStream refuses after
  // it closed the port, or OpenStreamEx is given only its first 16 bytes.
  TavroSysHead head = r.fixtures().stream_head;
  const bool odd = r.pick(th, 8) == 0;
  int32_t got = 0;
  Predicted want;
  int64_t legal = 1;
  if (ex) {
    auto f = r.fn<decltype(&TAVRO_MP4Play_OpenStreamEx)>("TAVRO_MP4Play_OpenStreamEx");
    if (!f) return std::string();
    const bool speed_ctrl = r.pick(th, 4) != 0;
    const uint32_t length = odd ? 16 : 28;
    got = f(p, &head, length, 500000, speed_ctrl);
    want = TAVRO_MODEL(OpenStreamEx(head, length, speed_ctrl));
  } else {
    auto f = r.fn<decltype(&TAVRO_MP4Play_OpenStream)>("TAVRO_MP4Play_OpenStream");
    if (!f) return std::string();
    if (odd) {
      // The 28 bytes behind the fixture's system header are the start of its first frame header.
      // They lack the start code, so 0 becomes the only allowed result. OpenStreamEx checks no
      // start code and stays at 1 even with 16 bytes.
      std::memcpy(&head, r.fixtures().stream.data() + 28, sizeof head);
      legal = 0;
    }
    got = f(p, &head, 28, 500000);
    want = TAVRO_MODEL(OpenStream(head));
  }
  // A refused open has closed the port before it failed, so both flags fall as well.
  s.open = s.opened = got == 1;
  s.offset = 28;
  // The recording's finding goes first and the result is then not judged. The model has already
  // taken the step above, so it stays in line with the library either way.
  if (!end.empty()) return end;
  return r.Check(th, p, got, want, {legal});
}

// Registrations: a callback switched on may come from the moment the call
// starts.
template <typename Fn, typename Callback>
std::string Register(Run &r, uint32_t th, uint32_t p, Fn f, Callback cb, CallbackKind kind) {
  PortModel *m = r.Model(th, p);
  const bool on = cb != nullptr;
  if (m) {
    // Widens what is permitted before the call, since the callback may fire before the
    // registration returns. Switching one off permits nothing new here; the kind is taken back by
    // MakeCall's Publish, so a callback that comes during the call is no violation.
    m->WillRegister(kind == kDisplayKind && on, kind == kDecodeKind && on, kind == kDrawKind && on);
    r.Publish(p, *m);
  }
  const int32_t got = f(p, cb);
  // The model takes over the new registration only after the library has returned. Both decode
  // exports arrive here with the decode kind and set the same entry.
  if (m && kind == kDisplayKind) m->SetDisplayCallBack(on);
  if (m && kind == kDecodeKind) m->SetDecCallBack(on);
  return Expect(got, p, {1});
}

// The key-frame lookups, by frame index or by time, of values up to a
// little beyond the recordings' ends.
std::string KeyFrameCall(Run &r, uint32_t th, uint32_t p, PortModel::Lookup lookup,
                         const std::function<int32_t(uint32_t, uint32_t, TavroKeyFramePos *)> &f) {
  PortModel *m = r.Model(th, p);
  // Mode 1 asks by frame index, from 0 to 99, and mode 2 by time, from 0 to 3,999 ms.
  const uint32_t mode = 1 + r.pick(th, 2);
  const uint32_t value = r.pick(th, mode == 1 ? 100 : 4000);
  TavroKeyFramePos pos{};
  const int32_t got = f(value, mode, &pos);
  // Without a model only the result can be judged: on a shared port the owner may open another
  // file at any moment, so no position is known to be right.
  if (!m) return Expect(got, p, {0, 1});
  const PortModel::KeyFrameAnswer want = m->KeyFrameLookup(value, mode, lookup);
  const std::string v = r.Check(th, p, got, want.result, {0, 1});
  // The position is compared only when the model predicts success; after a predicted failure, or
  // with no prediction, there is none to compare with.
  if (!v.empty() || want.result != Predicted(1)) return v;
  r.CountModelCheck();
  if (pos.nFrameIndex == want.index && pos.nTime == want.time_ms) return "";
  return "for " + std::to_string(value) + (mode == 1 ? " frames" : " ms") + " the key frame " +
         std::to_string(pos.nFrameIndex) + " at " + std::to_string(pos.nTime) + " ms, not " +
         std::to_string(want.index) + " at " + std::to_string(want.time_ms) + " ms";
}

std::vector<CallSpec> MakeCallTable() {
  std::vector<CallSpec> t;
  // Owner-only calls: they start or end threads, or decide what the
  // callbacks and recordings of the port will see. Stop comes first: the
  // workers' clean-up uses it as calls_[0].
  t.push_back({"Stop", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(Stop);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 // Set once Stop has returned. Setting it earlier would count callbacks that were
                 // still rightly under way during the call.
                 r.MarkStopped(p);
                 return r.Check(th, p, got, TAVRO_MODEL(Stop()), {1});
               }});
  t.push_back({"OpenFile", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(OpenFile);
                 PortModel *m = r.Model(th, p);
                 const uint32_t i = r.AnyFile(th);
                 const std::string &name = r.fixtures().files[i];
                 const FileFacts &facts = r.fixtures().facts[i];
                 const int32_t got = f(p, name.c_str());
                 r.state(th).stream[p].opened = got == 1;
                 const std::string file = std::filesystem::path(name).filename().string();
                 std::string v;
                 // The model is handed the actual result along with the file's facts, so it can
                 // follow a file that may open or not. On other ports the facts alone decide, and
                 // kMaybe leaves both results open.
                 if (m)
                   v = r.Check(th, p, got, m->OpenFile(facts, got), {0, 1});
                 else if (facts.opens == FileFacts::Opens::kMaybe)
                   v = Expect(got, p, {0, 1});
                 else
                   v = Expect(got, p, {facts.opens == FileFacts::Opens::kYes ? 1 : 0});
                 return v.empty() ? v : file + " " + v;
               }});
  t.push_back({"CloseFile", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(CloseFile);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 r.state(th).stream[p].opened = false;
                 // A CloseFile that gives 1 is held to the same rule as Stop: no callback after it
                 // returns. After a 0 the mark is left as it was.
                 if (got == 1) r.MarkStopped(p);
                 return r.Check(th, p, got, TAVRO_MODEL(CloseFile()), {0, 1});
               }});
  t.push_back({"Play", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(Play);
                 PortModel *m = r.Model(th, p);
                 // The play thread may call back before Play returns, so the port counts as
                 // started from before the call.
                 r.MarkStarted(p);
                 const int32_t got = f(p, r.Window(th));
                 return r.Check(th, p, got, TAVRO_MODEL(Play()), {1});
               }});
  t.push_back({"FastBack", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(FastBack);
                 PortModel *m = r.Model(th, p);
                 // As with a registration, the end callback handed over below may come while
                 // FastBack is still running, so it is permitted first.
                 if (m) {
                   m->WillFastBack();
                   r.Publish(p, *m);
                 }
                 r.MarkStarted(p);
                 const int32_t got = f(p, r.Window(th), TAVRO_BOOL(r.pick(th, 2)), OnFastBackEnd);
                 return r.Check(th, p, got, TAVRO_MODEL(FastBack()), {1});
               }});
  t.push_back({"PlaySound", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(PlaySound);
                 PortModel *m = r.Model(th, p);
                 r.MarkStarted(p);
                 const int32_t got = f(p);
                 return r.Check(th, p, got, TAVRO_MODEL(PlaySound()), {1});
               }});
  t.push_back({"PlaySoundShare", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(PlaySoundShare);
                 PortModel *m = r.Model(th, p);
                 r.MarkStarted(p);
                 const int32_t got = f(p);
                 return r.Check(th, p, got, TAVRO_MODEL(PlaySound()), {1});
               }});
  t.push_back({"SetDecCallBack", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetDecCallBack);
                 return Register(r, th, p, f, r.pick(th, 3) ? OnDecode : nullptr, kDecodeKind);
               }});
  t.push_back({"SetDecCallBackEx", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetDecCallBackEx);
                 return Register(r, th, p, f, r.pick(th, 3) ? OnDecodeEx : nullptr, kDecodeKind);
               }});
  t.push_back({"SetDisplayCallBack", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetDisplayCallBack);
                 return Register(r, th, p, f, r.pick(th, 2) ? OnDisplay : nullptr, kDisplayKind);
               }});
  // Does not go through Register, because this export takes a third argument, the user value. The
  // steps are the same: permit, call, then tell the model.
  t.push_back({"RigisterDrawFun", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(RigisterDrawFun);
                 PortModel *m = r.Model(th, p);
                 const bool on = r.pick(th, 2) != 0;
                 if (m) {
                   m->WillRegister(false, false, on);
                   r.Publish(p, *m);
                 }
                 const int32_t got = f(p, on ? OnDraw : nullptr, 7);
                 if (m) m->RigisterDrawFun(on);
                 return Expect(got, p, {1});
               }});
  t.push_back({"OpenStream", true, [](Run &r, uint32_t th, uint32_t p) {
                 return OpenStreamCall(r, th, p, false);
               }});
  t.push_back({"OpenStreamEx", true, [](Run &r, uint32_t th, uint32_t p) {
                 return OpenStreamCall(r, th, p, true);
               }});
  t.push_back({"CloseStream", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(CloseStream);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 const std::string v = r.Check(th, p, got, TAVRO_MODEL(CloseStream()), {0, 1});
                 // A 0 means that nothing was closed, so a recording on the port goes on and its
                 // account must stay as it is.
                 if (got != 1) return v;
                 StreamState &s = r.state(th).stream[p];
                 s.open = s.opened = false;
                 const std::string end = r.EndRecording(th, p);  // closing ends the recording
                 return end.empty() ? v : end;
               }});
  t.push_back({"SetStreamOpenMode", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetStreamOpenMode);
                 PortModel *m = r.Model(th, p);
                 const int32_t mode = int32_t(r.pick(th, 3));
                 const int32_t got = f(p, mode);
                 // The call gives back the mode it was handed, so 0 is a proper result here and
                 // not a failure.
                 return r.Check(th, p, got, TAVRO_MODEL(SetStreamOpenMode(mode)), {mode});
               }});
  t.push_back({"StartRecord", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(StartRecord);
                 StreamState &s = r.state(th).stream[p];
                 // A second start keeps the first file and ignores the name;
                 // a file that cannot be made is a failure.
                 if (s.recording) return Expect(f(p, "/nonexistent/dir/x.rec"), p, {1});
                 if (r.pick(th, 10) == 0) return r.Check(th, p, f(p, "/nonexistent/dir/x.rec"), {}, {0});
                 // One name for each port is enough: a port has one recording at a time, and
                 // EndRecording removes the file when it has checked it.
                 s.record_path = r.options().work_dir + "/record_" + std::to_string(p) + ".rec";
                 const int32_t got = f(p, s.record_path.c_str());
                 if (got == 1) {
                   s.recording = true;
                   // Only the owner feeds the port, so no block can slip in between the library's
                   // start and this line, and the account begins exactly with the file.
                   s.accepted.clear();
                 }
                 return Expect(got, p, {1});
               }});
  t.push_back({"StopRecord", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(StopRecord);
                 const int32_t got = f(p);
                 const std::string end = r.EndRecording(th, p);
                 if (!end.empty()) return end;
                 return Expect(got, p, {1});
               }});
  t.push_back({"ResetSourceBuffer", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(ResetSourceBuffer);
                 PortModel *m = r.Model(th, p);
                 // C++ leaves open which argument is evaluated first, the library's call or the
                 // model's step. Neither looks at the other, so the order does not matter.
                 return r.Check(th, p, f(p), TAVRO_MODEL(ResetSourceBuffer()), {0, 1});
               }});
  t.push_back({"StopSoundShare", true, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(StopSoundShare);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 return r.Check(th, p, got, TAVRO_MODEL(StopSoundShare()), {1});
               }});

  // Calls any thread may make on any shared port, and the owner on its
  // private ones.
  t.push_back({"Pause", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(Pause);
                 return Expect(f(p, TAVRO_BOOL(r.pick(th, 2))), p, {1});
               }});
  t.push_back({"Fast", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(Fast);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 const std::string v = r.Check(th, p, got, TAVRO_MODEL(Fast()), {1});
                 // Both findings are reported, since the result can be right while the level is
                 // wrong. On shared and bad ports CheckSpeed finds no model and adds nothing.
                 return Join(v, r.CheckSpeed(th, p));
               }});
  t.push_back({"Slow", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(Slow);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 const std::string v = r.Check(th, p, got, TAVRO_MODEL(Slow()), {1});
                 return Join(v, r.CheckSpeed(th, p));
               }});
  t.push_back({"OneByOne", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(OneByOne);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 return r.Check(th, p, got, TAVRO_MODEL(OneByOne()), {0, 1});
               }});
  t.push_back({"OneByOneBack", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(OneByOneBack);
                 PortModel *m = r.Model(th, p);
                 const int32_t got = f(p);
                 return r.Check(th, p, got, TAVRO_MODEL(OneByOneBack()), {0, 1});
               }});
  t.push_back({"SetPlaySpeed", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetPlaySpeed);
                 PortModel *m = r.Model(th, p);
                 // From -5 to 5, one step beyond the levels -4 to 4 on either side, the range in
                 // which GetPlaySpeed's answer must lie.
                 const int32_t level = int32_t(r.pick(th, 11)) - 5;
                 const int32_t got = f(p, level);
                 const std::string v = r.Check(th, p, got, TAVRO_MODEL(SetPlaySpeed(level)), {0, 1});
                 return Join(v, r.CheckSpeed(th, p));
               }});
  t.push_back({"GetPlaySpeed", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetPlaySpeed);
                 PortModel *m = r.Model(th, p);
                 int32_t level = 99;
                 const std::string v = Expect(f(p, &level), p, {1});
                 // A bad port has given its expected 0 by now and leaves no level to judge, so the
                 // value 99 must not reach the range check.
                 if (!v.empty() || p >= kPorts) return v;
                 if (m) return r.CheckSpeed(th, p);
                 return level < -4 || level > 4 ? "level " + std::to_string(level) : std::string();
               }});
  t.push_back({"ThrowBFrameNum", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(ThrowBFrameNum);
                 return Expect(f(p, r.pick(th, 8) == 0 ? 2 : 0), p, {1});
               }});
  t.push_back({"AutoSync", false, [](Run &r, uint32_t th, uint32_t) {
                 TAVRO_FN(AutoSync);
                 const TAVRO_BOOL on = TAVRO_BOOL(r.pick(th, 2));
                 const TAVRO_BOOL got = f(on);
                 return got == on ? std::string() : "gave " + std::to_string(got);
               }});
  t.push_back({"SetPlayPos", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetPlayPos);
                 PortModel *m = r.Model(th, p);
                 // Draws 0 to 999 over 999, so both ends, 0.0 and 1.0, can occur.
                 const int32_t got = f(p, float(r.pick(th, 1000)) / 999.0f);
                 return r.Check(th, p, got, TAVRO_MODEL(SetPlayPos(got)), {0, 1});
               }});
  t.push_back({"GetPlayPos", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetPlayPos);
                 PortModel *m = r.Model(th, p);
                 const float pos = f(p);
                 // NaN needs its own test, because both comparisons are false for it and it would
                 // pass as a position. The range holds for bad ports too.
                 if (std::isnan(pos) || pos < 0.0f || pos > 1.0f) return "position " + std::to_string(pos);
                 if (!m || !m->PlayPosIsZero()) return std::string();
                 r.CountModelCheck();
                 return pos == 0.0f ? std::string() : "position " + std::to_string(pos) + ", not 0 (" + m->Describe() + ")";
               }});
  t.push_back({"SetPlayedTimeEx", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetPlayedTimeEx);
                 PortModel *m = r.Model(th, p);
                 const uint32_t ms = uint32_t(r.pick(th, 4000));
                 const int32_t got = f(p, ms);
                 return r.Check(th, p, got, TAVRO_MODEL(SetPlayedTimeEx(ms, got)), {0, 1});
               }});
  t.push_back({"SetCurrentFrameNum", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetCurrentFrameNum);
                 PortModel *m = r.Model(th, p);
                 const uint32_t index = uint32_t(r.pick(th, 100));
                 const int32_t got = f(p, index);
                 return r.Check(th, p, got, TAVRO_MODEL(SetCurrentFrameNum(index, got)), {0, 1});
               }});
  // The readers of the play thread's frame: 0 without one; a bad port 0.
  const auto played = [](const char *name, uint32_t (*get)(Run &, uint32_t)) {
    return CallSpec{name, false, [get](Run &r, uint32_t th, uint32_t p) {
                      PortModel *m = r.Model(th, p);
                      const uint32_t got = get(r, p);
                      if (p >= kPorts) return got == 0 ? std::string() : "bad port gave " + std::to_string(got);
                      // The value itself is the list of allowed results, so on a shared port
                      // anything passes and only the model's prediction on a private one can fail.
                      // Bad ports are dealt with in the line before.
                      return r.Check(th, p, got, TAVRO_MODEL(PlayedValue()), {got});
                    }};
  };
// Gives a function without captures, which converts to the plain pointer that played expects. A
// missing export reads as 0.
#define TAVRO_GETTER(NAME) \
  [](Run &r, uint32_t p) { auto f = r.fn<decltype(&TAVRO_MP4Play_##NAME)>("TAVRO_MP4Play_" #NAME); return f ? f(p) : 0u; }
  t.push_back(played("GetPlayedTimeEx", TAVRO_GETTER(GetPlayedTimeEx)));
  t.push_back(played("GetCurrentFrameNum", TAVRO_GETTER(GetCurrentFrameNum)));
  t.push_back(played("GetPlayedOSDTime", TAVRO_GETTER(GetPlayedOSDTime)));
  t.push_back(played("GetCurrentFrameRate", TAVRO_GETTER(GetCurrentFrameRate)));
#undef TAVRO_GETTER
  t.push_back({"GetFileTotalFrames", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetFileTotalFrames);
                 PortModel *m = r.Model(th, p);
                 const uint32_t got = f(p);
                 if (p >= kPorts) return got != 0 ? "bad port gave " + std::to_string(got) : std::string();
                 return r.Check(th, p, got, TAVRO_MODEL(GetFileTotalFrames()), {got});
               }});
  t.push_back({"GetFileTime", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetFileTime);
                 PortModel *m = r.Model(th, p);
                 const uint32_t got = f(p);
                 if (p >= kPorts) return got != 0 ? "bad port gave " + std::to_string(got) : std::string();
                 return r.Check(th, p, got, TAVRO_MODEL(GetFileTime()), {got});
               }});
  t.push_back({"GetKeyFramePos", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetKeyFramePos);
                 // The lambda may capture f and p by reference because KeyFrameCall uses it before
                 // it returns and does not keep it. The same holds for the two entries that
                 // follow.
                 return KeyFrameCall(r, th, p, PortModel::Lookup::kPrev,
                                     [&](uint32_t v, uint32_t mode, TavroKeyFramePos *pos) { return f(p, v, mode, pos); });
               }});
  t.push_back({"GetNextKeyFramePos", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetNextKeyFramePos);
                 return KeyFrameCall(r, th, p, PortModel::Lookup::kNext,
                                     [&](uint32_t v, uint32_t mode, TavroKeyFramePos *pos) { return f(p, v, mode, pos); });
               }});
  t.push_back({"GetKeyFramePosEx", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetKeyFramePosEx);
                 return KeyFrameCall(r, th, p, PortModel::Lookup::kNextEx, [&](uint32_t v, uint32_t mode, TavroKeyFramePos *pos) {
                   return f(p, v, mode, 0, pos);
                 });
               }});
  t.push_back({"GetSysHead", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetSysHead);
                 PortModel *m = r.Model(th, p);
                 TavroSysHead head{};
                 uint32_t length = 0;
                 const std::string v = Expect(f(p, &head, &length), p, {1});
                 if (!v.empty() || p >= kPorts) return v;
                 if (length != 28) return "length " + std::to_string(length);
                 // The bytes are compared only where the model knows the header; on a shared port
                 // the owner may open another stream at any time.
                 if (!m || !m->sys_head()) return std::string();
                 r.CountModelCheck();
                 const TavroSysHead want = *m->sys_head();
                 return std::memcmp(&head, &want, sizeof head) == 0
                            ? std::string()
                            : "header of stream type " + std::to_string(head.nStreamType) +
                                  " is not the one opened last, of type " + std::to_string(want.nStreamType);
               }});
  t.push_back({"GetPictureSize", false, [](Run &r, uint32_t, uint32_t p) {
                 TAVRO_FN(GetPictureSize);
                 // Starting at -1 makes a call that succeeds without writing the size fail the
                 // check below. A port with nothing open must give a positive size as well.
                 int32_t w = -1, h = -1;
                 const std::string v = Expect(f(p, &w, &h), p, {1});
                 if (v.empty() && p < kPorts && (w <= 0 || h <= 0))
                   return "size " + std::to_string(w) + "x" + std::to_string(h);
                 return v;
               }});
  t.push_back({"SetVolume", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetVolume);
                 return Expect(f(p, uint32_t(r.pick(th, 65536))), p, {0, 1});
               }});
  t.push_back({"GetVolume", false, [](Run &r, uint32_t, uint32_t p) {
                 TAVRO_FN(GetVolume);
                 const int32_t got = f(p);
                 if (p >= kPorts) return got == 0 ? std::string() : "bad port gave " + std::to_string(got);
                 return got <= 65535 ? std::string() : "volume " + std::to_string(got);
               }});
  t.push_back({"LocalZoom", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(LocalZoom);
                 // The numbers are drawn independently, so the last two may be smaller than the
                 // two before them; a valid port must give 1 all the same.
                 return Expect(f(p, TAVRO_BOOL(r.pick(th, 2)), int32_t(r.pick(th, 200)), int32_t(r.pick(th, 200)),
                                 int32_t(r.pick(th, 300)), int32_t(r.pick(th, 300))),
                               p, {1});
               }});
  t.push_back({"SetDisplayRegion", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetDisplayRegion);
                 const TavroRect rect{0, 0, 100 + int32_t(r.pick(th, 200)), 100 + int32_t(r.pick(th, 200))};
                 // Draws 0, 1 or 2, so about a third of the calls name a region that must be
                 // refused with 0.
                 const uint32_t region = r.pick(th, 3);
                 const int32_t got = f(p, region, &rect, r.Window(th), TAVRO_BOOL(r.pick(th, 2)));
                 return Expect(got, p, {region <= 1 ? 1 : 0});  // regions 0 and 1 only
               }});
  t.push_back({"SetPicQuality", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(SetPicQuality);
                 PortModel *m = r.Model(th, p);
                 const TAVRO_BOOL on = TAVRO_BOOL(r.pick(th, 2));
                 const int32_t got = f(p, on);
                 if (m) m->SetPicQuality(on);
                 return Expect(got, p, {1});
               }});
  t.push_back({"GetPictureQuality", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetPictureQuality);
                 PortModel *m = r.Model(th, p);
                 TAVRO_BOOL on = 99;
                 const std::string v = Expect(f(p, &on), p, {1});
                 if (!v.empty() || p >= kPorts) return v;
                 return r.Check(th, p, on, TAVRO_MODEL(pic_quality()), {0, 1});
               }});
  t.push_back({"InitDDraw", false, [](Run &r, uint32_t th, uint32_t) {
                 TAVRO_FN(InitDDraw);
                 // The window may be 0 or one already destroyed, and 1 is expected even then. The
                 // call takes no port, so the number drawn for it is ignored.
                 const TAVRO_BOOL got = f(r.Window(th));
                 return got == 1 ? std::string() : "gave " + std::to_string(got);
               }});
  t.push_back({"GetSourceBufferRemain", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetSourceBufferRemain);
                 PortModel *m = r.Model(th, p);
                 const uint32_t got = f(p);
                 if (p >= kPorts) return got != 0 ? "bad port gave " + std::to_string(got) : std::string();
                 return r.Check(th, p, got, TAVRO_MODEL(GetSourceBufferRemain()), {got});
               }});
  t.push_back({"GetStreamOpenMode", false, [](Run &r, uint32_t th, uint32_t p) {
                 TAVRO_FN(GetStreamOpenMode);
                 PortModel *m = r.Model(th, p);
                 // A bad port must give 0 here, Check's default, and not the -1 of a valid port
                 // whose mode was never set.
                 return r.Check(th, p, f(p), TAVRO_MODEL(GetStreamOpenMode()), {-1, 0, 1, 2});
               }});
  t.push_back({"StopSound", false, [](Run &r, uint32_t, uint32_t) {
                 TAVRO_FN(StopSound);
                 const TAVRO_BOOL got = f();
                 return got == 1 ? std::string() : "gave " + std::to_string(got);
               }});
  t.push_back({"GetLastError", false, [](Run &r, uint32_t, uint32_t p) {
                 TAVRO_FN(GetLastError);
                 // The only entry with its own answer for a bad port. The suffix makes the
                 // constant 64 bits wide, so it equals the unsigned result 4,294,967,295 and not
                 // -1.
                 return Expect(f(p), p, {0}, 0xFFFFFFFFll);
               }});
  return t;
}

#undef TAVRO_MODEL
#undef TAVRO_FN

}  // namespace

size_t ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The line reads like "VmRSS:   5120 kB". The label is 6 characters long, strtoull skips the
  // blanks behind it and stops at the unit, which gives 5120. Without such a line the result is 0.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return size_t(std::strtoull(line.c_str() + 6, nullptr, 10));
  return 0;
}

StressReport RunApiStress(const StressOptions &options) {
  StressReport report;
  static Library lib;  // loaded once: the library is not reloaded between runs
  if (!lib.loaded()) {
    report.error = "cannot load the shared library";
    return report;
  }
  // The thread count divides port numbers, so 0 would be a division by zero, and more than 64
  // ports would run past the arrays indexed by port.
  if (options.threads == 0 || options.ports == 0 || options.ports > kPorts) {
    report.error = "bad options";
    return report;
  }
  Fixtures fixtures;
  if (!MakeFixtures(options.work_dir, &fixtures, &report.error)) return report;
  // The Run refers to the fixtures and options and does not copy them. Go joins its threads before
  // it returns, so none of them can outlive these objects.
  Run run(options, lib, fixtures);
  return run.Go();
}

}  // namespace tavro::test
