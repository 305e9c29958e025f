// Files as the readers and the recorder see them: a handle with its own
// position, unsigned 32-bit positions, and a size that may be 4 GiB or more
// (the reader refuses such files itself).
#pragma once

#include <cstdint>

namespace tavro::platform {

class File {
 public:
  enum class Origin { Begin, Current, End };
  static constexpr uint32_t kInvalidPosition = 0xFFFFFFFFu;

  File() = default;
  ~File() { close(); }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // Opens an existing file for reading; other readers and writers may have it
  // open at the same time (a recording can still be growing).
  bool open_read(const char *path);
  // Creates a file for writing, truncating one that exists.
  bool create_write(const char *path);
  void close();
  bool is_open() const { return fd_ >= 0; }

  // Reads up to n bytes at the current position; *got is what arrived (0 at
  // the end). False only for an error.
  bool read(void *buf, uint32_t n, uint32_t *got);
  // Writes all n bytes or fails.
  bool write(const void *buf, uint32_t n);
  // Moves the position; the new position must lie in 0 .. 2^32 - 2.
  // Returns it, or kInvalidPosition (position unchanged) when it would not.
  uint32_t seek(int64_t distance, Origin origin);
  uint32_t position() const { return static_cast<uint32_t>(pos_); }
  // The file's current size in bytes (not truncated to 32 bits); 0 on error.
  uint64_t size() const;

 private:
  int fd_ = -1;
  uint64_t pos_ = 0;
};

}  // namespace tavro::platform
