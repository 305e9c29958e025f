#include "engine/play_requests.h"

#include <mutex>

#include "platform/kernel.h"

namespace tavro {

bool RequestPending(const PlayPort &port) {
  return port.bStepReq.load() || port.bStepBackReq.load() || port.bGotoFrameReq.load() ||
         port.bGotoTimeReq.load();
}

bool WaitForNoRequest(PlayPort &port) {
  for (int check = 0; check < kRequestWaitChecks; ++check) {
    if (!RequestPending(port)) return true;
    platform::sleep_ms(kRequestWaitMs);
  }
  return !RequestPending(port);
}

TAVRO_BOOL PostRequest(PlayPort &port, Word &flag, UWord *target, uint32_t value,
                       int wait_checks) {
  // The term is read before the thread is looked at: a thread seen running
  // belongs to this term or a later one, and a Stop of it ends this term.
  const uint32_t term = port.nRequestTerm.load();
  if (!port.hPlayThread.running()) return 0;
  for (int check = 0;; ++check) {
    {
      std::lock_guard<std::mutex> lock(port.requestLock);
      if (port.nRequestTerm.load() != term) return 0;  // stopped meanwhile
      if (!RequestPending(port)) {
        if (target) *target = value;
        flag = 1;
        port.stopSignal.Notify();  // a paused thread serves it now, not after its sleep
        return 1;
      }
    }
    if (check >= wait_checks) return 0;
    platform::sleep_ms(kRequestWaitMs);
  }
}

void EndRequests(PlayPort &port) {
  std::lock_guard<std::mutex> lock(port.requestLock);
  port.nRequestTerm.fetch_add(1);
  port.bStepReq = 0;
  port.bStepBackReq = 0;
  port.bGotoFrameReq = 0;
  port.bGotoTimeReq = 0;
}

}  // namespace tavro
