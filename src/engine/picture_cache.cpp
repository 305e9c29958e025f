/*
 * Holds the decoded pictures of one group of pictures in buffers that are reused, each found again
 * by its frame's header. Begin sets the size every buffer is made for, so it has to come before
 * Reserve, which returns nothing while the size is zero. The caller writes the picture into the
 * reserved buffer and then calls Commit; until that call Find passes the entry over, so a
 * half-written picture is never returned.
 */
#include "engine/picture_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace tavro {

namespace {

bool SameHead(const FrameHead &a, const FrameHead &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

#if TAVRO_TEST_SEAMS
namespace {
std::atomic<bool> g_enabled{true};
}  // namespace

void SetPictureCacheEnabled(bool on) { g_enabled = on; }
bool PictureCacheEnabled() { return g_enabled.load(); }
#endif

size_t PictureCache::PictureBytes() const {
  return size_t(width_) * size_t(height_) * 3 / 2;
}

size_t PictureCache::Capacity() const {
  const size_t each = PictureBytes();
  // Zero before the first Begin and after Clear, which also avoids the division. At 704 x 576 a
  // picture takes 608256 bytes, so 127 fit.
  return each == 0 ? 0 : kPictureCacheBytes / each;
}

size_t PictureCache::bytes() const { return entries_.size() * PictureBytes(); }

size_t PictureCache::pictures() const {
  size_t n = 0;
  for (const Entry &e : entries_) n += e.valid ? 1 : 0;
  return n;
}

void PictureCache::Begin(const FrameHead &key, int32_t width, int32_t height) {
  pending_ = nullptr;
  if (width <= 0 || height <= 0) {
    Clear();
    return;
  }
  if (width != width_ || height != height_) {
    // Buffers have no size of their own, so none may outlive a change of size.
    Clear();
  } else if (!SameHead(key, key_)) {
    // Another group at the same size: its pictures go, their memory is
    // used again (touching fresh pages costs about as much as a copy).
    for (Entry &e : entries_) e = Entry{FrameHead{}, 0, false, std::move(e.picture)};
    spare_ = true;
  }
  key_ = key;
  width_ = width;
  height_ = height;
}

const uint8_t *PictureCache::Find(const FrameHead &head) const {
  for (const Entry &e : entries_)
    if (e.valid && SameHead(e.head, head)) return e.picture.get();
  return nullptr;
}

uint8_t *PictureCache::Reserve(const FrameHead &head, uint32_t index, uint32_t target) {
  pending_ = nullptr;
  const size_t capacity = Capacity();
  if (capacity == 0) return nullptr;
  Entry *slot = nullptr;
  // Matches entries that are not valid too, so reserving a frame again overwrites its own slot
  // instead of adding a duplicate.
  for (Entry &e : entries_)
    if (SameHead(e.head, head)) slot = &e;
  if (!slot && spare_) {
    for (Entry &e : entries_)
      if (!e.valid) {
        slot = &e;
        break;
      }
    if (!slot) spare_ = false;
  }
  if (!slot && entries_.size() < capacity) {
    Entry e;
    // A failed allocation is no error: the code below then reuses an entry already held.
    e.picture.reset(new (std::nothrow) uint8_t[PictureBytes()]);
    if (e.picture) {
      entries_.push_back(std::move(e));
      slot = &entries_.back();
    }
  }
  if (!slot) {
    if (entries_.empty()) return nullptr;
    // Reuse the buffer of the entry least likely to be needed.
    auto past = std::max_element(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) {
      return a.index < b.index;
    });
    // With target 10 and entries 8 to 14 held, 14 goes. With entries 2 to 8 and a new index of 9,
    // the lowest, 2, goes.
    if (past->index > target) {
      slot = &*past;
    } else {
      slot = &*std::min_element(entries_.begin(), entries_.end(),
                                [](const Entry &a, const Entry &b) { return a.index < b.index; });
      if (slot->index >= index) return nullptr;  // everything kept is nearer the target
    }
  }
  slot->head = head;
  slot->index = index;
  // From here the buffer may be overwritten, so its old picture must not be found.
  slot->valid = false;
  pending_ = slot;
  return slot->picture.get();
}

void PictureCache::Commit() {
  if (pending_) pending_->valid = true;
  pending_ = nullptr;
}

void PictureCache::Clear() {
  pending_ = nullptr;
  spare_ = false;
  std::vector<Entry>().swap(entries_);
  key_ = FrameHead{};
  width_ = height_ = 0;
}

}  // namespace tavro
