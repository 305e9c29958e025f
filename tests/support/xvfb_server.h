// A private X server for tests: an Xvfb child on a display nobody else uses.
//
// Xvfb picks a free display itself (-displayfd) and writes its number once it
// accepts connections, so a started server is ready without any sleeping.
// The child is told to die with the thread that started it, so a crashed test
// leaves no server behind.
//
//   tavro::test::XvfbServer server;
//   ASSERT_TRUE(server.Start()) << server.error();
//   ... connect to server.display() ...
//   server.Kill();   // the server dies abruptly, as in a crash
//
// Most window tests share one server per test program instead: derive the
// test from XServerTest (x_server_test.h) or call SharedXServer().
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace tavro::test {

// A display that no private server takes (they take the lowest free number).
// After killing a server, tests point DISPLAY here: the killed server's
// number is free at once and a test running beside this one may start its
// own server on it, with windows of the very same ids.
inline constexpr const char *kNeverServedDisplay = ":59999";

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  // Starts Xvfb with one 1280x1024x24 screen (or as many as set_screens
  // asked for, numbered from 0, of the depth set_depth asked for), no TCP, on a display it finds
  // free, and waits (bounded) until it accepts connections. False with
  // error() set when it did not come up. (A restarted server gets whatever
  // display is free then: with tests running in parallel, the old number may
  // already be someone else's.)
  bool Start();

  void set_screens(int screens) { screens_ = screens; }
  // Bits a pixel of every screen (24 unless set; 16 gives a 5-6-5
  // true-colour visual).
  void set_depth(int depth) { depth_ = depth; }
  // Without the MIT-SHM extension, as a server that cannot share memory
  // with its clients.
  void set_shared_memory(bool on) { shared_memory_ = on; }
  // In an IPC namespace of its own (through unshare, as in a container):
  // the server offers MIT-SHM but cannot attach its clients' segments.
  void set_own_ipc_namespace(bool on) { own_ipc_namespace_ = on; }
  // Whether this host lets an unprivileged user make that namespace.
  static bool OwnIpcNamespacePossible();

  // SIGTERM, a bounded wait, then SIGKILL. Safe to call when not running.
  void Stop();

  // SIGKILL now and reap: the server vanishes without closing its clients.
  void Kill();

  bool running() const { return pid_ > 0; }
  const std::string &display() const { return display_; }  // ":N"
  int display_number() const { return display_number_; }
  pid_t pid() const { return pid_; }
  const std::string &error() const { return error_; }

  // Sets DISPLAY for this process to this server.
  void ExportDisplay() const;

 private:
  bool StartOnce();
  void Reap(int timeout_ms);
  std::string LogTail() const;

  // Only the process that started the server stops it: a child that a test
  // forks, ending with exit(), leaves its parent's server running.
  bool OwnedHere() const { return owner_ == getpid(); }

  int screens_ = 1;
  int depth_ = 24;
  bool shared_memory_ = true;
  bool own_ipc_namespace_ = false;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  int display_number_ = -1;
  std::string display_;
  std::string error_;
  std::string log_path_;
};

// One server for the whole test program, started on first call, with DISPLAY
// set to it; stopped at process exit. Returns null (and fails the current
// test) when it cannot start. Call it from the main test thread.
XvfbServer *SharedXServer();

}  // namespace tavro::test
