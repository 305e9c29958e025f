#include "stream/payload.h"

#include <atomic>
#include <cstdlib>

namespace tavro {

namespace {
std::atomic<PayloadAllocFn> g_alloc{nullptr};
}  // namespace

uint8_t *AllocPayload(uint32_t bytes) {
  const size_t n = bytes ? bytes : 1;
  PayloadAllocFn fn = g_alloc.load(std::memory_order_relaxed);
  return static_cast<uint8_t *>(fn ? fn(n) : std::malloc(n));
}

void FreePayload(uint8_t *payload) { std::free(payload); }

PayloadAllocFn SetPayloadAllocator(PayloadAllocFn fn) { return g_alloc.exchange(fn); }

}  // namespace tavro
