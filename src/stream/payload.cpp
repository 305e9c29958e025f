/*
 * Payload blocks come from malloc and go back through free, so an allocator set in the test build
 * must return memory that free accepts.
 */
#include "stream/payload.h"

#include <atomic>
#include <cstdlib>

namespace tavro {

#if TAVRO_TEST_SEAMS
namespace {
std::atomic<PayloadAllocFn> g_alloc{nullptr};
}  // namespace

PayloadAllocFn SetPayloadAllocator(PayloadAllocFn fn) { return g_alloc.exchange(fn); }
#endif

uint8_t *AllocPayload(uint32_t bytes) {
  // malloc(0) may return null, which callers would take for failure.
  const size_t n = bytes ? bytes : 1;
#if TAVRO_TEST_SEAMS
  if (PayloadAllocFn fn = g_alloc.load(std::memory_order_relaxed))
    return static_cast<uint8_t *>(fn(n));
#endif
  return static_cast<uint8_t *>(std::malloc(n));
}

void FreePayload(uint8_t *payload) { std::free(payload); }

}  // namespace tavro
