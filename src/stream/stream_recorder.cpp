#include "stream/stream_recorder.h"

#include <mutex>

#include "engine/play_port.h"
#include "platform/file.h"

namespace tavro {

namespace {

struct RecordSlot {
  std::mutex lock;
  platform::File file;
};
// Never destroyed: the unload routine still ends recordings while the
// process's static objects are being destroyed.
RecordSlot &g_hRecordFile(uint32_t port) {
  static RecordSlot *const slots = new RecordSlot[kMaxPorts];
  return slots[port];
}

void EndRecordingAtUnload(PlayPort &, uint32_t port) { StopStreamRecording(port); }

// Recording files are the last thing a port lets go of at unload.
struct UnloadRegistration {
  UnloadRegistration() { RegisterPortUnloadHook(EndRecordingAtUnload, 900); }
} g_unload_registration;

}  // namespace

bool StartStreamRecording(uint32_t port, const char *path) {
  if (!ValidPort(port)) return false;
  RecordSlot &slot = g_hRecordFile(port);
  std::lock_guard<std::mutex> lock(slot.lock);
  if (slot.file.is_open()) return true;
  if (!path) return false;
  if (!slot.file.create_write(path)) return false;
  slot.file.seek(0, platform::File::Origin::Begin);
  const SysHead head = Port(port).sysHead.get();
  slot.file.write(&head, kSysHeadSize);
  return true;
}

void StopStreamRecording(uint32_t port) {
  if (!ValidPort(port)) return;
  RecordSlot &slot = g_hRecordFile(port);
  std::lock_guard<std::mutex> lock(slot.lock);
  slot.file.close();
}

void AppendStreamRecording(uint32_t port, const void *block, uint32_t n) {
  if (!ValidPort(port) || !block) return;
  RecordSlot &slot = g_hRecordFile(port);
  std::lock_guard<std::mutex> lock(slot.lock);
  if (slot.file.is_open()) slot.file.write(block, n);
}

bool IsStreamRecording(uint32_t port) {
  if (!ValidPort(port)) return false;
  RecordSlot &slot = g_hRecordFile(port);
  std::lock_guard<std::mutex> lock(slot.lock);
  return slot.file.is_open();
}

}  // namespace tavro
