// The read side of a clip's lookup: the cursor kept between lookups so that
// sequential reads walk the tables only at chunk boundaries, and the small
// history of recent lookups that explains discontinuities when asked for.
#pragma once

#include <utility>
#include <vector>

#include <cstdint>
#include <memory>

#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "mediarecords.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"

class FileIoClientRec;
class MediaSampleDesc;
class QtAtomSampleChunkOff;
class QtAtomSampleSize;
class QtMediaClipDesc;
class QtSampleTable;
class QtVideoSampleDesc;

// Where the cache stands: the current chunk, the sample whose byte offset
// is known, and the chunk run that holds them.
class LookupState {
public:
  LookupState() { invalidate(true); }
  // Forgets the chunk and the cursor, and when asked the chunk run too.
  void invalidate(bool alsoChunkSet);
  bool hasCursor() const { return m_cursorSample != ~0ull; }
  AutoPtr<char> toString() const;

  int32_t m_chunk = -1;
  unsigned long long m_chunkFirstSample = 0;
  unsigned long long m_chunkOffset = 0;
  unsigned long long m_cursorSample = ~0ull;
  unsigned long long m_cursorOffset = 0;
  QtChunkSet m_chunkSet;
};

// The last eight lookups of one cache, recorded while the lookup debug
// variable asks for them.
class LookupHistory {
public:
  static constexpr unsigned ringSize = 8;
  // Bumped when the debug variable asks every history for a report.
  static AtomicCounter s_statSerial;

  struct Entry {
    void set(MediaPlayReq const& request, QtSampleOffset const& offset, LookupState const& state, bool reloaded);
    AutoPtr<char> toString() const;

    uint32_t m_time = 0;          // low 32 bits of the relative clock
    MediaPlayReq m_request;
    QtSampleOffset m_offset;
    LookupState m_state;
    bool m_reloaded = false;
  };

  // The span of indexes the lookups touched in one table.
  struct IndexRange {
    void set(uint32_t i) {
      if (i < m_min) m_min = i;
      if (i > m_max) m_max = i;
    }
    uint32_t m_min = ~0u;
    uint32_t m_max = 0;
    uint32_t m_count = 0;   // the table's entry count
  };

  LookupHistory();
  ~LookupHistory();
  LookupHistory(LookupHistory const&) = delete;
  LookupHistory& operator=(LookupHistory const&) = delete;

  static bool enabled();
  void add(QtSampleTable const& table, MediaPlayReq const& request, QtSampleOffset const& offset,
           QtAtomEditList::Phys const& span, LookupState const& state, bool reloaded);
  void init(QtSampleTable const& table);
  void dump() const;
  void status() const;
  unsigned getCount() const { return m_count; }
  unsigned getSerial() const { return m_serial; }

private:
  Entry m_entries[ringSize];
  uint32_t m_count = 0;
  unsigned m_serial;
  AutoPtr<char> m_name;
  IndexRange m_samples;   // "stsz" indexes (tables of variable sample size)
  IndexRange m_chunks;    // "stco" indexes
};

// The read half of a clip's lookup cache.
class QtReadCache {
public:
  QtReadCache() = default;
  QtReadCache(QtReadCache const&) = delete;
  QtReadCache& operator=(QtReadCache const&) = delete;

  void init(QtMediaClipDesc const& clip);
  unsigned long long getClipFileSize() const;
  bool lookup(QtSampleTable const& table, MediaPlayReq const& request, MediaSampleDesc& desc, bool read);
  bool lookup(QtSampleTable const& table, MediaPlayReq const& request, MediaSampleDesc& desc, bool read) const;
  // Both answer false: the next lookup reloads.
  bool invalidate();
  // Answers false like invalidate(), noting why for the caller on this
  // thread (a static text).
  bool refuse(char const* why);
  // Why the last lookup of this thread answered false, or null when it gave
  // no reason (it is cleared when a lookup starts).
  static char const* refusal();
  // The tables the cache has read are gone with their tree: nothing of
  // them is kept, not even the identity of the composition table counted.
  void dropTables() {
    m_state.invalidate(true);
    m_atomHeadsRoot = nullptr;
    m_atomHeads.clear();
    m_cttsTable = nullptr;
    m_sizesTable = nullptr;
    m_sizesCount = 0;
    m_offsetsTable = nullptr;
    m_offsetsCount = 0;
  }
  bool invalidateOnFailure(bool ok) { return ok ? ok : invalidate(); }
  bool reload(QtSampleTable const& table, QtAtomEditList::Phys& span, FileIoClientRec* agent);
  QtSampleLocation getInfo(QtSampleTable const& table, QtAtomEditList::Phys& span, FileIoClientRec* agent);
  bool getTemporalOffset(uint32_t sample, QtSampleTable const& table, FileIoClientRec* agent, int& out);

  QtMediaClipDesc const* getClip() const { return m_clip; }
  LookupState const& getState() const { return m_state; }
  LookupHistory const& getHistory() const { return m_history; }

private:
  QtReadCache& write() const { return const_cast<QtReadCache&>(*this); }
  // Sample i's size in a table of per-sample sizes.
  unsigned sampleSize(QtAtomSampleSize const& stsz, unsigned long long i, FileIoClientRec* agent);
  // The offset of chunk c.
  unsigned long long chunkOffset(QtAtomSampleChunkOff const& stco, unsigned c, FileIoClientRec* agent);
  // An AAC frame's ADTS header as its placement's prefix; true, or a
  // refusal for a frame no header can describe.
  bool finish(MediaSampleDesc& desc, bool aac);
  // The ADTS header of the clip's AAC frames of frameLength bytes, header
  // included (less than kAdtsLengths). Made when a frame of that length is
  // first placed, under the track's lock, and kept as long as the cache:
  // placements point at it.
  unsigned char const* adtsHeader(unsigned frameLength);
  // Whether bytes [offset, offset + size) of the movie's own file cover the
  // header of one of its top-level atoms: no sample can lie there. Asked
  // only of a movie read, not one this object writes (its atoms move).
  bool overAtomHeader(QtSampleTable const& table, unsigned long long offset, unsigned long long size);
  // An IMX frame's KLV key and length stepped over.
  void unwrapKlv(QtSampleLocation& location, MediaAgent const& agent) const;
  // Whether the AVC key frame at [offset, offset + size) of the clip's file
  // carries an SPS ahead of its first slice: 1, 0, or -1 when its bytes do
  // not say (unreadable, or not 4-byte NAL lengths).
  int keyCarriesSets(unsigned long long offset, unsigned size, MediaAgent const& agent) const;
  // Whether the stored parameter sets go ahead of the clip's key frames:
  // always for another writer's movie, whose samples leave them to the
  // description; for this library's own movie only when its key frames do
  // not carry them (a copy of another writer's movie). unknown is the
  // answer for an own movie none of whose key frames has been looked at.
  bool setsAhead(bool unknown) const;
  // Video sample description 1 when it stores AVC parameter sets.
  static QtVideoSampleDesc const* storedSets(QtSampleTable const& table);
  // Whether the media sample is typed a key (I) frame, as the coding facts
  // of a placement that starts with it type it.
  bool typedKey(QtSampleTable const& table, unsigned long long sample, FileIoClientRec* agent);
  // Coding type, anchor and offsets of the sample at media sample start.
  void codingFacts(QtSampleTable const& table, MediaPlayReq const& request, unsigned long long start,
                   MediaSampleDesc& desc);
  // The samples the composition table describes (cached while its runs
  // stay as they are).
  unsigned cttsSamples(QtSampleTable const& table, FileIoClientRec* agent);
  // Whether another writer's sample at is shown before a sample decoded
  // earlier (a B picture, whatever its offset).
  bool shownBeforeEarlier(QtSampleTable const& table, unsigned at, int displayOffset, FileIoClientRec* agent);

  QtMediaClipDesc const* m_clip = nullptr;
  LookupState m_state;
  // The byte ranges of the top-level atoms' headers of the tree at
  // m_atomHeadsRoot, by offset.
  void const* m_atomHeadsRoot = nullptr;
  std::vector<std::pair<unsigned long long, unsigned long long>> m_atomHeads;
  unsigned long long m_fileSize = 0;
  bool m_warned = false;
  LookupHistory m_history;
  void const* m_cttsTable = nullptr;
  unsigned m_cttsEntries = 0;
  uint32_t m_cttsWrites = 0;
  unsigned m_cttsSamples = 0;
  // How many samples back an earlier-decoded sample may be shown later:
  // the spread of the composition offsets in samples.
  unsigned m_cttsReach = 0;
  // For this library's own AVC movie: whether its key frames carry their
  // parameter sets (1), not (0), or not yet looked at (-1).
  int m_ownKeysCarrySets = -1;
  // The sizes of the samples from m_sizesFirst on, copied from the size
  // table in one go: a walk reads the paged table once per window instead
  // of once per sample. Current while the table and its count of changes
  // are those it was copied at.
  static constexpr unsigned kSizeWindow = 64;
  void const* m_sizesTable = nullptr;
  uint32_t m_sizesWrites = 0;
  unsigned long long m_sizesFirst = 0;
  unsigned m_sizesCount = 0;
  unsigned m_sizes[kSizeWindow] = {};
  // The same for the chunk offsets from m_offsetsFirst on.
  static constexpr unsigned kOffsetWindow = 32;
  void const* m_offsetsTable = nullptr;
  uint32_t m_offsetsWrites = 0;
  unsigned m_offsetsFirst = 0;
  unsigned m_offsetsCount = 0;
  unsigned long long m_offsets[kOffsetWindow] = {};
  // ADTS headers by frame length, in blocks of kAdtsBlock lengths.
  static constexpr unsigned kAdtsLengths = 8192;   // a 13-bit frame length
  static constexpr unsigned kAdtsBlock = 256;
  std::unique_ptr<unsigned char[]> m_adts[kAdtsLengths / kAdtsBlock];
};
