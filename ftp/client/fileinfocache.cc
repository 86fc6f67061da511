/*
 * Keeps file records by path under each cache's own lock; nothing sweeps old entries, so one
 * leaves only by removal or when a lookup finds it stale.
 */
#include "ftp/client/fileinfocache.h"

#include <atomic>
#include <cstring>

#include "foundation/clock.h"

namespace {
// Atomic because all caches share it, while each lock covers one cache.
std::atomic<fileInfoCache::Now> s_infoClock{&Clock::nowRelative};
}

void fileInfoCache::setClockForTest(Now now) { s_infoClock = now ? now : &Clock::nowRelative; }

fileInfoCache::fileInfoValue_t::fileInfoValue_t(rwFtpStatInfo_t const& r) : stamp(s_infoClock.load()()), record(r) {}

bool fileInfoCache::fileInfoValue_t::isStillValid() const {
  // Whole seconds count: 3.9 s gives 3 and is valid, 4.0 s is not.
  return Clock::ticksToSeconds(s_infoClock.load()() - stamp) < kValiditySeconds;
}

bool fileInfoCache::bufferedFileExists(char const* path, rwFtpStatInfo_t* record) {
  if (!path) return false;
  if (record) memset(record, 0, sizeof *record);
  FtpRankedLock hold(lock_, kRankCache);
  auto it = entries_.find(path);
  if (it == entries_.end()) return false;
  if (!it->second.isStillValid()) {
    entries_.erase(it);
    return false;
  }
  if (record) *record = it->second.record;
  return true;
}

void fileInfoCache::bufferedFileAdd(char const* path, rwFtpStatInfo_t const& record) {
  if (!path) return;
  FtpRankedLock hold(lock_, kRankCache);
  // emplace keeps even a stale entry, so look up or remove the path first.
  entries_.emplace(path, fileInfoValue_t(record));
}

void fileInfoCache::bufferedFileRemove(char const* path) {
  if (!path) return;
  FtpRankedLock hold(lock_, kRankCache);
  entries_.erase(path);
}
