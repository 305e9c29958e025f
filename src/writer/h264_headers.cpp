#include "writer/h264_headers.h"

namespace tavro::writer {

std::vector<NalUnit> SplitNalUnits(std::span<const uint8_t> au) {
  std::vector<NalUnit> units;
  const size_t n = au.size();
  size_t begin = 0;  // first byte of the current unit
  bool in_unit = false;
  // A unit never ends in a zero byte: zeros before a start code belong to it
  // (4-byte codes), and zeros at the end of the access unit are padding.
  auto close_unit = [&](size_t end) {
    while (end > begin && au[end - 1] == 0) --end;
    if (end > begin) units.push_back({au[begin] & 0x1F, au.subspan(begin, end - begin)});
  };
  for (size_t i = 0; i + 3 <= n;) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      if (in_unit) close_unit(i);
      begin = i + 3;
      in_unit = begin < n;
      i += 3;
    } else {
      ++i;
    }
  }
  if (in_unit) close_unit(n);
  return units;
}

std::vector<uint8_t> ParameterSets(std::span<const uint8_t> au) {
  std::vector<uint8_t> out;
  for (const NalUnit &unit : SplitNalUnits(au)) {
    if (unit.type != 7 && unit.type != 8) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.bytes.begin(), unit.bytes.end());
  }
  return out;
}

}  // namespace tavro::writer
