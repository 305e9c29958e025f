// One queued stream frame: the header exactly as received and the payload
// block it owns. A _frame is moved between the parser and the queues by
// value; the payload itself is never copied until a consumer takes it.
#pragma once

#include <cstdint>

#include "file/format.h"

namespace tavro {

struct _frame {
  FrameHead header;
  uint8_t *payload;  // header.nLength bytes; owned by whoever holds the entry
};

}  // namespace tavro
