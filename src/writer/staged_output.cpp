#include "writer/staged_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tavro::writer {

namespace {

std::string TempName(const std::string &final_path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path p(final_path);
  // A dot in front hides it from listings; the final extension stays last
  // so nothing mistakes it for a finished file of another kind.
  const std::string name = "." + p.filename().string() + ".partial-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1)) + p.extension().string();
  return (p.parent_path() / name).string();
}

}  // namespace

StagedOutput::StagedOutput(std::string final_path) : final_(std::move(final_path)), temp_(TempName(final_)) {}

StagedOutput::~StagedOutput() {
  if (!committed_) ::unlink(temp_.c_str());
}

bool StagedOutput::commit(std::string &error) {
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    error = "cannot flush " + temp_ + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    error = "cannot rename " + temp_ + " to " + final_ + ": " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace tavro::writer
