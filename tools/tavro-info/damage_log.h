// The damage the reader reports while tavro-info reads a recording, merged
// where the two readers meet the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "file/file_damage.h"

namespace tavro::info {

class DamageLog {
 public:
  // The hook to hand to CMP4File::SetDamageHook, with this log as user.
  static void Hook(const FileDamage &damage, void *user);

  // Frames dropped for their size so far: a reader returning 0 after one of
  // these has more frames to give.
  uint64_t oversize_reports() const { return oversize_reports_; }
  bool empty() const { return entries_.empty(); }
  // One line a place, in file order.
  void Print(std::FILE *to) const;

 private:
  struct Entry {
    FileDamage damage;
    bool video = false, audio = false, index = false;
  };
  void Add(const FileDamage &damage);

  std::vector<Entry> entries_;
  uint64_t oversize_reports_ = 0;
};

}  // namespace tavro::info
