// Finding the parameter sets in an Annex B access unit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavro::writer {

struct NalUnit {
  int type = 0;                    // nal_unit_type, 0..31
  std::span<const uint8_t> bytes;  // from the NAL header on, start code excluded
};

// The NAL units of an access unit in order (3- and 4-byte start codes).
std::vector<NalUnit> SplitNalUnits(std::span<const uint8_t> access_unit);

// Every SPS (7) and PPS (8) of the access unit, each behind 00 00 00 01;
// empty when it has none.
std::vector<uint8_t> ParameterSets(std::span<const uint8_t> access_unit);

}  // namespace tavro::writer
