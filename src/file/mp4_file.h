// The recorded-file reader of one port.
//
// A recording is a system header and frames, with no index of its own; the
// reader builds a key-frame index when it opens the file, and then serves
// video frames to the play thread and audio frames to the sound thread from
// two independent read positions (two handles on the same file), so each
// consumer passes over the other's frames without disturbing it.
//
// Every operation holds the reader's recursive mutex for its whole run: the
// video reader, the audio reader and the callers' position queries take
// turns, and operations may call one another.
//
// Positions are unsigned 32-bit values in the interface, as in the file's
// own index. Every position the reader derives from a length in the file is
// computed in 64 bits and checked before use, so damaged lengths can neither
// wrap a position, nor send a walk backwards, nor read outside a buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "file/file_damage.h"
#include "file/format.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "tavro_mp4play.h"

namespace tavro {

inline constexpr uint32_t kMaxKeyFrames = 36000;
// Entries of the placeholder index of a file with fewer than two key frames.
inline constexpr uint32_t kShortOpenKeyFrames = 35999;
// Blocks of the header search and the key-frame probe.
inline constexpr uint32_t kSearchBlock = 256;
// Blocks of the search for the next frame after damage.
inline constexpr uint32_t kResyncBlock = 4096;
// Damage places the index keeps (the rest are counted only).
inline constexpr uint32_t kMaxIndexDamage = 4096;
// Largest tail read to find the file's last frame.
inline constexpr uint32_t kTailScanBytes = 512000;
inline constexpr uint32_t kAudioTailScanBytes = 1024;
// A lookup that cannot answer (nothing open) waits this long before it fails,
// so a caller polling it does not spin.
inline constexpr uint32_t kLookupFailWaitMs = 40;

// Lookup mode of the seek and key-frame operations: a frame index; any other
// value means a time in ms after the first key frame (callers pass 2).
inline constexpr uint32_t kLookupFrameIndex = 1;
inline constexpr uint32_t kLookupTime = 2;

class CMP4File {
 public:
  CMP4File();
  virtual ~CMP4File();
  CMP4File(const CMP4File &) = delete;
  CMP4File &operator=(const CMP4File &) = delete;

  // ---- opening (mp4_file.cpp) ----

  // Opens, checks and indexes the file, then calls the index-ready callback.
  // Returns 1 at once, keeping the open file, when a file is already open.
  TAVRO_BOOL Open(const char *name, uint32_t port);
  // Always 1.
  TAVRO_BOOL Close();
  // Copies the 28-byte system header; 0 when no file is open.
  TAVRO_BOOL GetSysHead(void *dest);

  // Registrations survive Close and the next Open.
  void SetFileRefCallBack(TavroFileRefCallBack callback, TAVRO_USER user);
  void SetFileEndMsg(TAVRO_HWND window, uint32_t message);
  // Tools only: an observer of the damage the reader meets (null: none).
  void SetDamageHook(FileDamageHook hook, void *user);

  // ---- frames and positioning (mp4_file_read.cpp) ----

  // Delivers the next video frame at the video read position: its header,
  // its payload (buffer of at least kMaxVideoPayload bytes) and the payload
  // length; a key frame also writes its picture size. 0 when no frame was
  // delivered; at the end of the file the end notice is posted once.
  TAVRO_BOOL ReadVideoFrame(uint32_t *width, uint32_t *height, uint8_t *buffer, uint32_t *length,
                            FrameHead *head);
  // The same for audio frames at the audio read position (buffer of at least
  // kMaxAudioPayload bytes).
  TAVRO_BOOL ReadAudioFrame(uint32_t *length, uint8_t *buffer, FrameHead *head);
  // Both read positions to the first byte after the system header (byte 28
  // of a file that starts with it), and the end notice armed again.
  void Rewind();
  // The video read position (and, for video with audio, the audio one) to
  // the key frame at or before the value; the next video frame read is that
  // key frame.
  TAVRO_BOOL SeekKeyFrame(uint32_t value, uint32_t mode);
  // The same for the video read position alone, whatever the stream type:
  // the play thread re-reads frames it has already passed without moving
  // the sound.
  TAVRO_BOOL SeekVideoKeyFrame(uint32_t value, uint32_t mode);
  // The audio read position to the video read position.
  void SyncAudioPos();
  // Posts the file-end message registered with SetFileEndMsg, if any, now:
  // backward play reaching the first frame. The end notice's own once-only
  // flag is neither asked nor changed.
  void PostEndMessage();
  // Held, the end of the file is noted (EndPosted) but its message is not
  // posted: a port played in step with others posts it once every one of
  // them has ended (PostEndMessage). Kept through Open and Close.
  void HoldEndNotice(bool hold);

  // Frame-index mode: the last key frame at or below the value. Time mode:
  // the last key frame strictly before the value (the first at 0). Values
  // above the totals are lowered to them; past the index, the last entry.
  TAVRO_BOOL GetPrevKeyFrame(uint32_t value, uint32_t mode, KeyFramePos *out);
  // Frame-index mode: the first key frame after the value. Time mode: the
  // first at or after it. None: the last entry.
  TAVRO_BOOL GetNextKeyFrame(uint32_t value, uint32_t mode, KeyFramePos *out);
  // As GetNextKeyFrame, but never the last key frame: where that would be
  // the answer it fails. The caller has taken the lock (Lock()); this call
  // releases it on every path.
  TAVRO_BOOL GetKeyFrameEx(uint32_t value, uint32_t mode, KeyFramePos *out);

  // The reader's lock, for callers that combine several steps (GetKeyFrameEx).
  void Lock() { m_hMutex.lock(); }
  void Unlock() { m_hMutex.unlock(); }

  // ---- the recorder's clock (mp4_file_clock.cpp) ----

  // The frame index of the last video frame stamped at or before the clock
  // (the first frame's for a clock before it, the last one's for a clock
  // after it), found through the key-frame index and the headers of one
  // group of pictures. Neither read position moves. False when no file is
  // open and indexed.
  bool FrameAtClock(uint32_t second, uint32_t microsecond, uint32_t *frame_index);
  // The time stamp of the video frame with this frame index, found the same
  // way; a frame index past the last frame gives the last one's. False when
  // no file is open and indexed.
  bool ClockOfFrame(uint32_t frame_index, FrameHead *head);

  // ---- state for the position exports and the tools, read under the lock ----
  bool IsOpen();
  bool IsIndexed();
  uint32_t TotalFrames();
  uint32_t TotalTime();
  FrameHead FirstHead();
  SysHead SystemHead();
  uint32_t FileSize();
  uint32_t KeyFrameCount();
  // Entry i of the index; false outside 0 .. KeyFrameCount() - 1.
  bool KeyFrameAt(uint32_t i, KeyFramePos *out);
  bool EndPosted();
  uint32_t VideoReadPosition();
  uint32_t AudioReadPosition();
  // The damage the index build stepped over at open, in file order (at
  // most kMaxIndexDamage places), and how many places it met in all.
  std::vector<FileDamage> IndexDamage();
  uint32_t IndexDamageCount();

 private:
  enum class ProbeEnd { NoMoreBytes, CutHeader, TwoKeyFrames };
  struct ProbeResult {
    uint32_t key_frames = 0;
    uint64_t first_key_pos = 0;
  };

  // Opening steps.
  bool FindSysHead(uint64_t *data_start);
  ProbeResult ProbeKeyFrames(uint64_t data_start);
  bool ScanFirstLast(uint64_t data_start);
  // False when memory for the index ran out.
  bool BuildIndex(uint64_t data_start);
  void OpenShort(uint64_t data_start);
  TAVRO_BOOL FailOpen();
  void ClearIndexAndTotals();
  void CallFileRefCallBack();

  TAVRO_BOOL SeekToKeyFrame(uint32_t value, uint32_t mode, bool with_audio);

  // Reading steps (one implementation for both readers).
  // The last header a reader delivered, which the search after damage
  // compares candidates with; forgotten when the reader is moved.
  struct ReaderMemory {
    bool known = false;
    FrameHead head{};
  };
  // What tells the video reader from the audio reader: its handle (whose
  // position is its read position), the frames it delivers and their limit.
  struct ReaderSide {
    platform::File *file;
    FileReaderKind kind;
    bool audio;
    uint32_t payload_limit;
    uint32_t other_limit;  // the payload limit of the frames passed over
    ReaderMemory *memory;
  };
  TAVRO_BOOL ReadFrame(const ReaderSide &side, uint32_t *width, uint32_t *height, uint8_t *buffer,
                       uint32_t *length, FrameHead *head);
  bool ReadHeadAt(platform::File &file, uint64_t pos, FrameHead *head);
  // ---- after damage (mp4_file_resync.cpp) ----
  bool Resynchronise(const ReaderSide &side, uint64_t pos, uint64_t search_from,
                     const FrameHead *last, uint64_t *head_pos, FrameHead *head);
  // The first header at or after `from`, beginning before `until`, that
  // PlausibleHead accepts after `last`.
  bool SearchHead(platform::File &file, uint64_t from, uint64_t until, const FrameHead *last,
                  uint64_t *at, FrameHead *head);
  // Whether the frame at head_pos ends where no header begins and a
  // plausible header begins inside it: its length runs over the frame that
  // follows, which begins at *next_head.
  bool RunsOverNextFrame(platform::File &file, uint64_t head_pos, const FrameHead &frame,
                         uint64_t *next_head);
  void RecordIndexDamage(FileDamageKind kind, uint64_t position, uint64_t bytes,
                         const FrameHead *head = nullptr);
  void ForgetReaderMemory();
  TAVRO_BOOL EndReached();
  bool PastEnd(platform::File &file, uint64_t pos);
  void Report(FileDamageKind kind, FileReaderKind reader, uint64_t position, uint64_t bytes,
              const FrameHead *head = nullptr);

  // Index search shared by the three lookups: the first entry (of the
  // first `entries`) that lies beyond the value in the mode's sense, or
  // `entries` when there is none.
  uint32_t FindKeyEntry(uint32_t value, uint32_t mode, uint32_t entries) const;
  // Entry i of the first m_nKeyCount; those not stored are zeros.
  KeyFramePos KeyEntry(uint32_t i) const;
  // The lookup behind GetPrevKeyFrame (previous) and GetNextKeyFrame: the
  // first entry past the value, or the one before it, or the last entry.
  TAVRO_BOOL LookupKeyFrame(uint32_t value, uint32_t mode, bool previous, KeyFramePos *out);

  // ---- fields, in the reader's declared order ----
  uint32_t m_nHeadLen;
  uint32_t m_nFrameHeadLen;
  TavroFileRefCallBack m_pFileRefCallBack;
  TAVRO_USER m_nFileRefUser;
  uint32_t m_nPort;
  TAVRO_BOOL m_bOpen;
  TAVRO_BOOL m_bIndexed;
  int32_t m_nKeyCount;
  // The entries found at open, at most kMaxKeyFrames. Only the entries a
  // file has take memory: a reader of every port exists from the library's
  // load on, most of them never open a file, and a short open's
  // placeholder entries are all zeros and not stored.
  std::vector<KeyFramePos> m_KeyIndex;
  uint32_t m_nTotalFrames;
  uint32_t m_nTotalTime;
  FrameHead m_FirstHead;
  SysHead m_SysHead;
  TAVRO_HWND m_hEndWnd;
  uint32_t m_nEndMsg;
  TAVRO_BOOL m_bEndPosted;
  bool m_bEndHeld = false;
  platform::File m_hVideoFile;
  platform::File m_hAudioFile;
  platform::File m_hIndexFile;
  uint32_t m_nFileSize;
  platform::RecursiveMutex m_hMutex;

  // Position of the first key frame's header (or, without key frames, of
  // the first byte after the system header): where a seek through a
  // placeholder entry of zeros goes.
  uint32_t m_nDataStart = 0;
  // First byte after the system header: where Rewind puts the readers.
  uint32_t m_nSysHeadEnd = 0;
  ReaderMemory m_VideoMemory, m_AudioMemory;
  std::vector<FileDamage> m_IndexDamage;
  uint32_t m_nIndexDamageCount = 0;
  // Not part of the reader's state proper: the tools' damage observer.
  FileDamageHook m_pDamageHook = nullptr;
  void *m_pDamageUser = nullptr;
};

}  // namespace tavro
