// A structure-aware mutator for inputs that are runs of H.264 access units
// (chunks, see chunks.h) after a target's control bytes. The decoder's own
// code is not instrumented, so the fuzzer cannot see how far into it a unit
// gets; raw flips mostly break the start codes and the NAL headers and end
// in the first check. These mutations keep the units' framing: they change
// the inside of one NAL unit (its header byte, the first bytes of its
// header fields, or its body), copy, drop, swap or cut units, and move a
// NAL unit from one access unit into another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace tavro::fuzz {

struct UnitParts {
  std::vector<uint8_t> prefix;
  std::vector<std::vector<uint8_t>> units;
};

inline UnitParts SplitUnits(const uint8_t *data, size_t size, size_t prefix) {
  UnitParts p;
  prefix = std::min(prefix, size);
  p.prefix.assign(data, data + prefix);
  for (size_t at = prefix; at < size;) {
    size_t n = data[at++];
    if (at < size) n |= size_t{data[at++]} << 8;
    n = std::min(n, size - at);
    p.units.emplace_back(data + at, data + at + n);
    at += n;
  }
  return p;
}

inline size_t JoinUnits(const UnitParts &p, uint8_t *data, size_t max_size) {
  size_t n = p.prefix.size();
  for (const auto &u : p.units) n += 2 + std::min<size_t>(u.size(), 0xFFFF);
  if (n > max_size) return 0;
  size_t at = 0;
  for (uint8_t b : p.prefix) data[at++] = b;
  for (const auto &u : p.units) {
    const size_t len = std::min<size_t>(u.size(), 0xFFFF);
    data[at++] = static_cast<uint8_t>(len);
    data[at++] = static_cast<uint8_t>(len >> 8);
    std::copy(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(len), data + at);
    at += len;
  }
  return at;
}

// Where the NAL units of an access unit begin: the byte after each
// 00 00 01, and the end of the unit.
inline std::vector<size_t> NalStarts(const std::vector<uint8_t> &u) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= u.size(); ++i)
    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) starts.push_back(i + 3);
  return starts;
}

class UnitMutator {
 public:
  explicit UnitMutator(unsigned seed) : rng_(seed) {}

  size_t Mutate(uint8_t *data, size_t size, size_t max_size, size_t prefix) {
    UnitParts p = SplitUnits(data, size, prefix);
    if (p.units.empty() || Below(16) == 0) return LLVMFuzzerMutate(data, size, max_size);
    auto &u = p.units[Below(p.units.size())];
    switch (Below(8)) {
      case 0:
      case 1:
      case 2:
        MutateInsideNal(u);
        break;
      case 3: {
        const auto copy = p.units[Below(p.units.size())];
        p.units.insert(p.units.begin() + static_cast<std::ptrdiff_t>(Below(p.units.size() + 1)), copy);
        break;
      }
      case 4:
        if (p.units.size() > 1) p.units.erase(p.units.begin() + static_cast<std::ptrdiff_t>(Below(p.units.size())));
        break;
      case 5:
        std::swap(u, p.units[Below(p.units.size())]);
        break;
      case 6:
        u.resize(Below(u.size() + 1));
        break;
      case 7:
        MoveNal(p);
        break;
    }
    if (!p.prefix.empty() && Below(8) == 0) p.prefix[Below(p.prefix.size())] = static_cast<uint8_t>(rng_());
    const size_t n = JoinUnits(p, data, max_size);
    return n ? n : LLVMFuzzerMutate(data, size, max_size);
  }

 private:
  size_t Below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }

  // One NAL unit: its header byte (type and reference flag), the first
  // bytes of its fields (where the slice and parameter-set headers are), or
  // any stretch of its body, mutated as raw bytes in place.
  void MutateInsideNal(std::vector<uint8_t> &u) {
    const std::vector<size_t> starts = NalStarts(u);
    if (starts.empty()) {
      RawMutate(u, 0, u.size());
      return;
    }
    const size_t k = Below(starts.size());
    const size_t begin = starts[k];
    const size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : u.size();
    if (begin >= end) return;
    switch (Below(3)) {
      case 0: {
        static const uint8_t kTypes[] = {0x65, 0x41, 0x01, 0x67, 0x68, 0x06, 0x09, 0x0C, 0x45, 0x21};
        u[begin] = Below(2) ? kTypes[Below(sizeof kTypes)] : static_cast<uint8_t>(rng_());
        break;
      }
      case 1:
        RawMutate(u, begin + 1, std::min(end, begin + 1 + 8));
        break;
      default:
        RawMutate(u, begin + 1, end);
        break;
    }
  }

  // Mutates u[begin, end) in place; it may grow or shrink by a little.
  void RawMutate(std::vector<uint8_t> &u, size_t begin, size_t end) {
    if (begin > end || end > u.size()) return;
    std::vector<uint8_t> part(u.begin() + static_cast<std::ptrdiff_t>(begin), u.begin() + static_cast<std::ptrdiff_t>(end));
    const size_t n = part.size();
    part.resize(n + 16);
    part.resize(LLVMFuzzerMutate(part.data(), n, part.size()));
    u.erase(u.begin() + static_cast<std::ptrdiff_t>(begin), u.begin() + static_cast<std::ptrdiff_t>(end));
    u.insert(u.begin() + static_cast<std::ptrdiff_t>(begin), part.begin(), part.end());
  }

  // A NAL unit (with its start code) of one access unit put into another,
  // or the same one, at one of its NAL boundaries.
  void MoveNal(UnitParts &p) {
    auto &from = p.units[Below(p.units.size())];
    const std::vector<size_t> starts = NalStarts(from);
    if (starts.empty()) return;
    const size_t k = Below(starts.size());
    const size_t begin = starts[k] - 3;
    const size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : from.size();
    const std::vector<uint8_t> nal(from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end));
    auto &to = p.units[Below(p.units.size())];
    const std::vector<size_t> to_starts = NalStarts(to);
    const size_t at = to_starts.empty() ? to.size() : to_starts[Below(to_starts.size())] - 3;
    to.insert(to.begin() + static_cast<std::ptrdiff_t>(at), nal.begin(), nal.end());
  }

  std::minstd_rand rng_;
};

}  // namespace tavro::fuzz

// Defines the custom mutator of a target whose input is access units after
// PREFIX control bytes.
#define TAVRO_FUZZ_UNIT_MUTATOR(PREFIX)                                                  \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, \
                                            unsigned int seed) {                         \
    return tavro::fuzz::UnitMutator(seed).Mutate(data, size, max_size, (PREFIX));       \
  }
