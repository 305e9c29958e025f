// Random use of the whole public interface from several threads at once,
// with a watchdog and the invariants a caller relies on, as a client of a
// video wall does all day: ports opened, played, seeked, stepped, stopped
// and closed, streams pushed in random cuts and recorded, windows made and
// destroyed under playing ports, sound switched on and off.
//
// Ports are owned: thread k starts and stops the ports p with
// p % threads == k, so it knows when a port has been stopped (and that no
// callback may then come for it) and exactly which blocks its recordings
// must hold. Every thread calls the exports that neither start nor end a
// thread on any shared port, and on bad port numbers.
//
// One owned port in four is private: its owner alone makes every kind of
// call on it, and keeps a model of the port (stress/port_model.h) from
// which it checks the exact result the interface defines for that state,
// and that only registered callbacks come.
//
// A run is reproducible in its call sequences from the seed (thread k draws
// from seed + k); the interleaving of the threads is the machine's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::test {

struct StressOptions {
  uint32_t threads = 8;
  double seconds = 10;
  uint64_t seed = 1;
  uint32_t ports = 64;        // ports 0 .. ports-1 are used
  bool windows = true;        // $DISPLAY must name a server
  // A call that has not returned after this long is a deadlock. The
  // longest wait of the interface is releasing all 64 renderers (40 ms
  // each, 2.56 s); a play pass waits at most 500 ms for a stream frame and
  // the sound thread as long for a permit.
  uint32_t watchdog_ms = 10000;
  std::string work_dir;       // fixtures and recordings go here (must exist)
};

struct StressReport {
  uint64_t calls = 0;
  double slowest_ms = 0;
  std::string slowest_call;
  uint64_t video_callbacks = 0;
  uint64_t audio_callbacks = 0;
  uint64_t recordings_checked = 0;
  // Results compared with the exact value the interface defines for the
  // state of a private port (one owned port in four, on which only its
  // owner calls), as its owner's model of the port tracks it.
  uint64_t model_checked = 0;
  std::vector<std::string> violations;  // empty when every invariant held
  size_t threads_at_rest = 0, threads_after = 0;
  size_t fds_at_rest = 0, fds_after = 0;
  std::string error;  // set when the run could not be set up
};

StressReport RunApiStress(const StressOptions &options);

// Resident memory of this process in KiB (VmRSS).
size_t ResidentKiB();

}  // namespace tavro::test
