/*
 * Gathers the places of damage a recording reader reports and merges reports of the same kind and
 * position into one entry. Hook gets the log back from the user pointer and passes the report to
 * Add, which also marks the reader that met the place. Print lists the entries by position with
 * the names of those readers.
 */
#include "damage_log.h"

#include <algorithm>
#include <string>

#include "common/damage_text.h"

namespace tavro::info {

void DamageLog::Hook(const FileDamage &damage, void *user) {
  static_cast<DamageLog *>(user)->Add(damage);
}

void DamageLog::Add(const FileDamage &damage) {
  // Counted before the merge: a second reader meeting the same frame must still raise the count,
  // or ReadEvery would take its 0 for the end.
  if (damage.kind == FileDamageKind::OversizeFrame) ++oversize_reports_;
  // A place is reported once however many readers meet it; a rewound or
  // repositioned reader meeting it again adds nothing.
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
    return e.damage.kind == damage.kind && e.damage.position == damage.position;
  });
  if (same == entries_.end()) {
    entries_.push_back({damage});
    // push_back may move the entries, so the iterator is taken anew.
    same = entries_.end() - 1;
  }
  switch (damage.reader) {
    case FileReaderKind::Video: same->video = true; break;
    case FileReaderKind::Audio: same->audio = true; break;
    case FileReaderKind::Index: same->index = true; break;
  }
}

void DamageLog::Print(std::FILE *to) const {
  std::vector<Entry> sorted = entries_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) {
    return a.damage.position < b.damage.position;
  });
  for (const Entry &e : sorted) {
    std::string who;
    for (auto [seen, name] : {std::pair{e.video, "video"}, std::pair{e.audio, "audio"},
                              std::pair{e.index, "index"}}) {
      if (!seen) continue;
      if (!who.empty()) who += ", ";
      who += name;
    }
    tools::PrintDamagePlace(to, e.damage, who.c_str());
  }
}

}  // namespace tavro::info
