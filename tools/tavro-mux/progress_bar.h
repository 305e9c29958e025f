// A one-line progress bar on standard error, shown only when standard output
// is a terminal, so scripts and logs get no carriage-return noise.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::mux {

class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  void update(uint64_t done, uint64_t total);
  void finish();

 private:
  std::string label_;
  bool shown_;
  int last_permille_ = -1;
  bool finished_ = false;
};

}  // namespace tavro::mux
