// An output file written under a temporary name in its own folder and
// renamed to its final name only once it is complete, so a full disk, a
// failure or a kill never leaves a half-written file under the final name
// (and a file already there stays as it was until the new one replaces it).
#pragma once

#include <string>

namespace tavro::writer {

class StagedOutput {
 public:
  explicit StagedOutput(std::string final_path);
  // Removes the temporary file unless it was committed.
  ~StagedOutput();
  StagedOutput(const StagedOutput &) = delete;
  StagedOutput &operator=(const StagedOutput &) = delete;

  const std::string &temp_path() const { return temp_; }
  const std::string &final_path() const { return final_; }
  // Flushes the file to the disk and renames it; false with error set.
  bool commit(std::string &error);

 private:
  std::string final_, temp_;
  bool committed_ = false;
};

}  // namespace tavro::writer
