#include "sync_grid.h"

#include <algorithm>

#include "tavro_mp4play.h"

namespace tavro::play {

void SyncGrid::Choose(std::vector<std::unique_ptr<PortView>> &views) {
  members_.clear();
  std::vector<PortView *> candidates;
  for (auto &v : views)
    if (!v->stream && v->stream_type != 2 && v->span.known) candidates.push_back(v.get());
  std::stable_sort(candidates.begin(), candidates.end(), [](const PortView *a, const PortView *b) {
    return a->span.first_us < b->span.first_us;
  });
  // Runs of overlapping spans, in order of their start; the largest wins,
  // the earliest of equal ones.
  std::vector<PortView *> run;
  uint64_t run_last = 0;
  auto close_run = [&] {
    if (run.size() >= 2 && run.size() > members_.size()) members_ = run;
    run.clear();
  };
  for (PortView *v : candidates) {
    if (!run.empty() && v->span.first_us > run_last) close_run();
    if (run.empty()) run_last = v->span.last_us;
    run.push_back(v);
    run_last = std::max(run_last, v->span.last_us);
  }
  close_run();
  // Port order, so the first member is the first of the grid.
  std::sort(members_.begin(), members_.end(),
            [](const PortView *a, const PortView *b) { return a->port < b->port; });
  span_ = ClockSpan{};
  for (PortView *m : members_) {
    if (!span_.known) {
      span_ = m->span;
      continue;
    }
    span_.first_us = std::min(span_.first_us, m->span.first_us);
    span_.last_us = std::max(span_.last_us, m->span.last_us);
  }
}

bool SyncGrid::Join(std::string &error) {
  for (PortView *m : members_) {
    if (TAVRO_MP4Play_SetSyncGroup(m->port, kGroup)) {
      m->synced = true;
      continue;
    }
    error = m->path + ": the library refused to play it in step";
    Leave();
    return false;
  }
  return true;
}

void SyncGrid::Leave() {
  for (PortView *m : members_) {
    if (m->synced) TAVRO_MP4Play_SetSyncGroup(m->port, 0);
    m->synced = false;
  }
  members_.clear();
}

PortView &SyncGrid::Through(PortView &selected) const {
  return selected.synced ? selected : *members_.front();
}

uint64_t SyncGrid::Clock() const {
  uint32_t second = 0, micro = 0;
  if (!members_.empty() && TAVRO_MP4Play_GetSyncClock(members_.front()->port, &second, &micro))
    return ClockUs(second, micro);
  return span_.first_us;
}

void SyncGrid::SeekTo(uint64_t us) {
  if (members_.empty()) return;
  us = std::clamp(us, span_.first_us, span_.last_us);
  // A member names its latest picture at or before the time: the time
  // itself inside its span, its last picture after it; before its first
  // picture it names that first one, later than the time, so it is taken
  // only when every member starts later.
  PortView *through = nullptr;
  uint64_t best = 0;
  for (PortView *m : members_) {
    if (m->span.first_us > us) continue;
    const uint64_t named = std::min(us, m->span.last_us);
    if (!through || named > best) {
      through = m;
      best = named;
    }
  }
  if (!through)
    through = *std::min_element(members_.begin(), members_.end(), [](const PortView *a, const PortView *b) {
      return a->span.first_us < b->span.first_us;
    });
  TAVRO_MP4Play_SetPlayedClock(through->port, static_cast<uint32_t>(us / 1000000),
                               static_cast<uint32_t>(us % 1000000));
  for (PortView *m : members_) {
    m->standing_at_start = false;
    if (m->mode.load() == Mode::Ended) m->mode = Mode::Playing;
  }
}

void SyncGrid::FollowState(const PortView &from) {
  for (PortView *m : members_) {
    if (m == &from) continue;
    m->mode = from.mode.load();
    m->backward = from.backward.load();
    m->standing_at_start = from.standing_at_start;
  }
}

}  // namespace tavro::play
