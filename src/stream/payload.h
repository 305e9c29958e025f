// Payload blocks of stream frames: one heap block of exactly the payload's
// length, obtained when its header is known and freed exactly once.
//
// The allocator can be replaced so that tests can make an allocation fail;
// the parser must then keep its hands off memory it never obtained.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

using PayloadAllocFn = void *(*)(size_t bytes);

// Null on failure. A zero-length payload still gets a (one-byte) block, so
// null always means failure.
uint8_t *AllocPayload(uint32_t bytes);
void FreePayload(uint8_t *payload);

// Replaces the allocator (nullptr restores malloc). Returns the previous one.
PayloadAllocFn SetPayloadAllocator(PayloadAllocFn fn);

}  // namespace tavro
