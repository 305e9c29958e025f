/*
 * Wraps a POSIX file descriptor with a position of its own. Opening drops any file already open;
 * read() and write() then work at pos_ through pread() and pwrite() and move it on, while seek()
 * just sets it. The kernel's file offset is not used, so pos_ alone says where the next transfer
 * goes.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::platform {

bool File::open_read(const char *path) {
  close();
  if (!path) return false;
  int fd;
  do fd = ::open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  pos_ = 0;
  return true;
}

bool File::create_write(const char *path) {
  close();
  if (!path) return false;
  int fd;
  do fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  pos_ = 0;
  return true;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
}

bool File::read(void *buf, uint32_t n, uint32_t *got) {
  if (got) *got = 0;
  if (fd_ < 0 || (!buf && n)) return false;
  uint32_t total = 0;
  while (total < n) {
    ssize_t r = ::pread(fd_, static_cast<char *>(buf) + total, n - total,
                        static_cast<off_t>(pos_ + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error before the first byte fails; a later one gives true with a short count. End of
      // file also gives true, with fewer bytes or 0.
      if (total == 0) return false;
      break;
    }
    if (r == 0) break;
    total += static_cast<uint32_t>(r);
  }
  pos_ += total;
  if (got) *got = total;
  return true;
}

bool File::write(const void *buf, uint32_t n) {
  if (fd_ < 0 || (!buf && n)) return false;
  uint32_t total = 0;
  while (total < n) {
    ssize_t w = ::pwrite(fd_, static_cast<const char *>(buf) + total, n - total,
                         static_cast<off_t>(pos_ + total));
    if (w < 0) {
      if (errno == EINTR) continue;
      // Keeps pos_ in step with the bytes that were written before the error.
      pos_ += total;
      return false;
    }
    total += static_cast<uint32_t>(w);
  }
  pos_ += total;
  return true;
}

uint32_t File::seek(int64_t distance, Origin origin) {
  if (fd_ < 0) return kInvalidPosition;
  int64_t base = 0;
  if (origin == Origin::Current) base = static_cast<int64_t>(pos_);
  if (origin == Origin::End) base = static_cast<int64_t>(size());
  const int64_t target = base + distance;
  // Positions are returned in 32 bits, with kInvalidPosition kept for failure. From the end of a
  // 100-byte file, -10 gives 90 and -101 fails; going past the end is allowed.
  if (target < 0 || target >= static_cast<int64_t>(kInvalidPosition)) return kInvalidPosition;
  pos_ = static_cast<uint64_t>(target);
  return static_cast<uint32_t>(pos_);
}

uint64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace tavro::platform
