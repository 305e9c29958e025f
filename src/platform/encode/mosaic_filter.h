// Lays pictures of several cameras side by side with libavfilter: each
// input scaled to the cell size, a label (the clock) drawn into it with
// drawtext, and the cells stacked into a grid with xstack. Inputs and the
// result are I420 pictures; a missing picture is given as a black one.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/encode/h264_encoder.h"

namespace tavro::platform {

struct MosaicConfig {
  int grid = 2;              // grid x grid cells
  int cell_width = 0, cell_height = 0;
  std::vector<std::pair<int, int>> input_sizes;  // one a camera, at most grid * grid
  std::string font_file;     // empty: no labels
};

class MosaicFilter {
 public:
  MosaicFilter();
  ~MosaicFilter();
  MosaicFilter(const MosaicFilter &) = delete;
  MosaicFilter &operator=(const MosaicFilter &) = delete;

  bool open(const MosaicConfig &config);
  // pictures[i] is camera i's picture at its input size, or null for black;
  // labels[i] the text drawn in its cell. out is grid * cell in size.
  bool compose(const std::vector<const I420Picture *> &pictures, const std::vector<std::string> &labels,
               I420Picture &out);

  const std::string &error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform
