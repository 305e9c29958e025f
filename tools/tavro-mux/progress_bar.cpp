#include "progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "common/terminal.h"

namespace tavro::mux {

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), shown_(tools::stdout_is_terminal()) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t done, uint64_t total) {
  if (!shown_ || finished_ || total == 0) return;
  const int permille = static_cast<int>(std::min<uint64_t>(done, total) * 1000 / total);
  // Never backward: a caller's measure may step back (the sound and the
  // pictures of a conversion arrive a little out of order), the bar does not.
  if (permille <= last_permille_) return;
  last_permille_ = permille;
  const int columns = tools::stderr_columns();
  const int width = std::clamp(columns - static_cast<int>(label_.size()) - 32, 10, 60);
  const int filled = permille * width / 1000;
  std::fprintf(stderr, "\r%s [%s%s] %3d%% %llu/%llu", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(width - filled, ' ').c_str(), permille / 10, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (!shown_ || finished_) return;
  finished_ = true;
  if (last_permille_ >= 0) std::fputc('\n', stderr);
}

}  // namespace tavro::mux
