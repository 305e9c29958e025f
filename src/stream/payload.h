// Payload blocks of stream frames: one heap block of exactly the payload's
// length, obtained when its header is known and freed exactly once.
//
// In the test build (TAVRO_TEST_SEAMS) the allocator can be replaced so
// that tests can make an allocation fail; the parser must then keep its
// hands off memory it never obtained.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

// Null on failure. A zero-length payload still gets a (one-byte) block, so
// null always means failure.
uint8_t *AllocPayload(uint32_t bytes);
void FreePayload(uint8_t *payload);

#if TAVRO_TEST_SEAMS
using PayloadAllocFn = void *(*)(size_t bytes);
// Replaces the allocator (nullptr restores malloc). Returns the previous one.
PayloadAllocFn SetPayloadAllocator(PayloadAllocFn fn);
#endif

}  // namespace tavro
