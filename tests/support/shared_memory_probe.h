// Whether an X server has attached shared memory of this process, seen
// from outside the library: the System V segments the kernel lists
// (/proc/sysvipc/shm) that this process made and that someone besides it
// has attached. A segment marked for removal stays listed while attached.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tavro::test {

// Segments made by this process and attached by two or more processes.
inline int SegmentsSharedWithAnotherProcess() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the column names
  int shared = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, perms = 0, size = 0, cpid = 0, lpid = 0, attached = 0;
    if (fields >> key >> id >> perms >> size >> cpid >> lpid >> attached && cpid == getpid() &&
        attached >= 2)
      ++shared;
  }
  return shared;
}

}  // namespace tavro::test
