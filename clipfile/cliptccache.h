// Two small memories of a clip's playout lookups.
//
// TcCache keeps the timecodes of the last few samples of each MPEG-family
// video track, so that the other tracks can be shown the timecode of the
// picture they play with (long-GOP video is delivered ahead of its display)
// without a second lookup each frame.
//
// ReqHistory keeps the last good lookup of every track; when a fresh
// reading of the movie replaces the clip's, the lookups are made once more
// on it before the player uses it.
//
// Both belong to one clip and are used from one thread at a time, except
// that the replay runs on the thread that replaces the movie (the media
// re-reader): the history has a small lock of its own, never held while the
// media layer is called.
#pragma once

#include <mutex>

#include "foundation/fixedminvector.h"
#include "foundation/fixedpoint.h"
#include "mediarecords.h"
#include "mediatimecode.h"

class MediaObj;

class TcCache {
public:
  struct Entry {
    long long sample = -1;   // -1: empty
    MediaTimecode timecode;
  };
  // Sample n lives in entry n mod 4.
  struct TrackCache {
    static constexpr unsigned kEntries = 4;
    Entry entries[kEntries];
    Entry& at(long long sample) { return entries[slot(sample)]; }
    Entry const& at(long long sample) const { return entries[slot(sample)]; }
    static unsigned slot(long long sample) {
      long long r = sample % static_cast<long long>(kEntries);
      return static_cast<unsigned>(r < 0 ? r + kEntries : r);
    }
  };

  // One track cache for each MPEG-family video track of the movie.
  void init(MediaObj const* movie);
  bool initialized() const { return m_map.size() != 0; }
  // The entry a sample of a track goes to; null for a track not cached.
  Entry* getCacheEntry(unsigned track, long long sample);
  Entry const* getCacheEntry(unsigned track, long long sample) const;
  void storeTc(MediaSampleInMovie const& sample);
  // The valid timecode kept for exactly this sample, or null.
  MediaTimecode const* getTimecode(unsigned track, long long sample) const;
  void reset();

  unsigned cachedTracks() const { return m_count; }

private:
  FixedMinVector<TrackCache, 1u> m_caches;
  unsigned m_count = 0;
  FixedMinVector<int, 18u> m_map;   // track index -> cache, -1 for none
};

class ReqHistory {
public:
  struct ReqEntry {
    FixedPoint<16u> ticks;   // the track position of the lookup
    MediaPlayReq request;    // the null agent marks an entry as invalid
    bool valid() const { return request.agent.getToken() != nullptr; }
  };

  ReqHistory() = default;
  ReqHistory(ReqHistory const&) = delete;
  // Takes the other's entries.
  ReqHistory& operator=(ReqHistory const& other);

  // Grows the list to the track (new entries invalid) and keeps the lookup.
  void add(unsigned track, MediaPlayReq const& request, FixedPoint<16u> const& ticks);
  void invalidate(unsigned track);
  // Empties the list.
  void invalidate();
  bool anyValid() const;
  // Makes every valid lookup again on movie (results are dropped).
  void replay(MediaObj& movie) const;
  // The entries' agent becomes agent (a clip taking over another's).
  void reassign(MediaAgent agent);

  unsigned size() const;
  // A copy of a track's entry; false when the list is shorter.
  bool entry(unsigned track, ReqEntry& out) const;

private:
  typedef FixedMinVector<ReqEntry, 8u> Entries;
  mutable std::mutex m_lock;
  Entries m_entries;
};
