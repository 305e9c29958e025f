// One line for a place of damage the recording reader met, as tavro-info
// and tavro-mux describe print it, so both name the same places with the
// same byte counts. `who` names the readers that met it.
#pragma once

#include <cinttypes>
#include <cstdio>

#include "file/file_damage.h"

namespace tavro::tools {

inline void PrintDamagePlace(std::FILE *to, const FileDamage &d, const char *who) {
  switch (d.kind) {
    case FileDamageKind::ForeignBytes:
      std::fprintf(to, "  foreign bytes at %" PRIu64 ": %" PRIu64 " skipped (%s reader)\n", d.position,
                   d.bytes, who);
      break;
    case FileDamageKind::OversizeFrame:
      std::fprintf(to,
                   "  frame over the limit at %" PRIu64 ": type %" PRIu32 ", number %" PRIu32 ", %" PRIu64
                   " bytes, not delivered (%s reader)\n",
                   d.position, d.head.nFrameType, d.head.nFrameNum, d.bytes, who);
      break;
    case FileDamageKind::CutFrame:
      if (d.head.nStartCode != kFrameHeadStartCode) {
        std::fprintf(to, "  cut frame header at %" PRIu64 ": %" PRIu64 " bytes missing (%s reader)\n",
                     d.position, d.bytes, who);
        break;
      }
      std::fprintf(to,
                   "  cut frame at %" PRIu64 ": type %" PRIu32 ", number %" PRIu32 ", %" PRIu64
                   " bytes missing, not delivered (%s reader)\n",
                   d.position, d.head.nFrameType, d.head.nFrameNum, d.bytes, who);
      break;
    case FileDamageKind::IndexStopped:
      std::fprintf(to,
                   "  index ends at %" PRIu64 ": no frame header there, %" PRIu64
                   " bytes after it not indexed\n",
                   d.position, d.bytes);
      break;
  }
}

}  // namespace tavro::tools
