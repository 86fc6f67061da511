// The set of live transport-stream demultiplexers, with reader references.
#include "mpegts/tsdemuxset.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
  TsDemux* demux;
  unsigned users;
  // Set by leave(): new readers are turned away while those already counted finish.
  bool leaving;
};

struct LiveSet {
  std::mutex mutex;
  std::condition_variable idle;
  std::unordered_map<void const*, Entry> entries;
};

// Never destroyed, so that demultiplexers destroyed during process exit
// still find it.
LiveSet& liveSet() {
  static LiveSet* s = new LiveSet;
  return *s;
}

}  // namespace

void TsDemuxSet::enter(TsDemux* demux) {
  if (!demux) return;
  LiveSet& s = liveSet();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.entries[demux] = Entry{demux, 0, false};
}

void TsDemuxSet::leave(TsDemux* demux) {
  LiveSet& s = liveSet();
  std::unique_lock<std::mutex> guard(s.mutex);
  auto it = s.entries.find(demux);
  if (it == s.entries.end()) return;
  // Marked before the wait, which releases the mutex; otherwise new Refs could keep users above
  // zero and the wait might never end.
  it->second.leaving = true;
  s.idle.wait(guard, [&] {
    // Looked up afresh, since an enter() during the wait may rehash the map and invalidate the
    // iterator.
    auto e = s.entries.find(demux);
    return e == s.entries.end() || e->second.users == 0;
  });
  s.entries.erase(demux);
}

bool TsDemuxSet::contains(void const* address) {
  LiveSet& s = liveSet();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto it = s.entries.find(address);
  // Holds only for the moment of the call; a Ref is needed to keep the demultiplexer afterwards.
  return it != s.entries.end() && !it->second.leaving;
}

TsDemuxSet::Ref::Ref(void const* address) : demux(nullptr) {
  if (!address) return;
  LiveSet& s = liveSet();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto it = s.entries.find(address);
  if (it == s.entries.end() || it->second.leaving) return;
  // Counted under the same lock as the check, so leave() either waits for this reader or has
  // already shut it out.
  ++it->second.users;
  demux = it->second.demux;
}

TsDemuxSet::Ref::~Ref() {
  if (!demux) return;
  LiveSet& s = liveSet();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto it = s.entries.find(demux);
  // Waits for different demultiplexers share one condition variable, so notify_one could wake the
  // wrong one.
  if (it != s.entries.end() && --it->second.users == 0 && it->second.leaving) s.idle.notify_all();
}
