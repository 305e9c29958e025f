// The picture cache filled by a burst: the frames from a key frame to a
// target decoded on the port's burst decoder (frame threads), every picture
// kept, the target shown from the cache.
#pragma once

#include <cstdint>

namespace tavro {

// Bursts are always on. The test build (TAVRO_TEST_SEAMS) has a
// library-wide switch, on by default; off, the group is decoded on the
// port's own decoder, for the benchmarks that compare.
#if TAVRO_TEST_SEAMS
void SetBurstDecodeEnabled(bool on);
bool BurstDecodeEnabled();
#else
consteval bool BurstDecodeEnabled() { return true; }
#endif

struct PlayPort;
struct PlayBuffers;

// The reader stands on the key frame of the group. Reads and decodes up to
// the frame with index `goal`, keeps every picture the cache takes and shows
// the target's. The port's own decoder is left behind the reader, as after
// a step back served from the cache (PlayBuffers::DecoderLag). False when the
// target was not served this way (no burst decoder, or its picture is not
// one the cache takes): the caller seeks to the key frame again and decodes
// on the port's decoder. Otherwise *shown is what showing gave (1: Stop was
// seen).
bool FillPicturesByBurst(PlayPort &port, PlayBuffers &b, uint32_t goal, int32_t *shown);

}  // namespace tavro
