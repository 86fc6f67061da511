// The record log of a movie: while mediaObjDbg bit 18 ("record1") or 19
// ("record2") is set, every add of samples to a clip and every sample write
// is entered into a ring of 4096 entries; each track's operation is
// compared with the track's previous one of its kind, and a gap in sample
// numbers or an overlap in file bytes is logged with the track's write
// history. A diagnostic only: nothing reads it back. Slots are claimed
// with an atomic count; the entries are filled and compared under the
// tracker's own lock.
#pragma once

#include <cstdint>

#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "mediarecords.h"
#include "mediatimecode.h"

class MediaClipDesc;

class RecordLogEntry {
public:
  enum OpType : uint32_t { opNil = 0, opAddSamples = 1, opWrite = 2, opWes = 3, opWkl = 4, opWtc = 5 };

  RecordLogEntry() = default;

  // An "as" entry: samples added to a clip.
  void set(MediaClipDesc const& clip, MediaRecordReq const& request);
  // A "wr" entry: sample data written.
  RecordLogEntry& operator=(MediaSampleInMovie const& sample);

  OpType getOpType() const { return opType_; }
  uint64_t getSampleNum() const { return sampleNum_; }
  int64_t getFileOffset() const { return fileOffset_; }
  uint32_t getNBytes() const { return nBytes_; }
  uint16_t getNSamples() const { return nSamples_; }
  uint8_t getTrackIndex() const { return trackIndex_; }
  bool wasListed() const { return listed_ != 0; }
  void setListed() { listed_ = 1; }
  // "%s,t%d,c%d,%s,%ds@%lld,%db@%lld,%s".
  AutoPtr<char> toString() const;

  static char const* getName(OpType op);
  static char const* getName(SampleCodingType coding);

private:
  OpType opType_ = opNil;
  uint64_t sampleNum_ = 0;
  int64_t fileOffset_ = 0;
  uint32_t nBytes_ = 0;
  uint16_t nSamples_ = 0;
  uint8_t nChunks_ = 0;
  uint8_t trackIndex_ = 0;
  uint8_t clipIndex_ = 0;
  uint8_t listed_ = 0;
  SampleCodingType coding_ = codingUnknown;
  MediaTimecode timecode_;
};

class MediaRecordTracker {
public:
  static constexpr unsigned kTracks = 64;
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // The ring: 4096 entries and the count of entries ever added.
  class Logger {
  public:
    static constexpr unsigned kBits = 12;
    static constexpr unsigned kSize = 1u << kBits;

    static unsigned wrapIndex(unsigned i) { return i & (kSize - 1); }
    // Claims the next slot and fills it; the slot.
    unsigned addEntry(MediaSampleInMovie const& sample);
    unsigned addEntry(MediaClipDesc const& clip, MediaRecordReq const& request);
    // The entry of a slot (slot 0 for one beyond the ring).
    RecordLogEntry* getEntry(unsigned slot);
    // The entry when it is still of this track and operation, else null.
    RecordLogEntry* getEntry(unsigned slot, unsigned track, RecordLogEntry::OpType op);
    // Logs the track's entries of the operation that no listing printed
    // yet, oldest first, ending with slot from.
    void list(unsigned from, unsigned track, RecordLogEntry::OpType op);
    unsigned getCount() const { return static_cast<unsigned>(counter_.getCount()); }

  private:
    unsigned claim() { return wrapIndex(static_cast<unsigned>(counter_++)); }

    RecordLogEntry entries_[kSize];
    AtomicCounter counter_{0};
  };

  struct LastEntry {
    LastEntry() { reset(); }
    void reset() { lastAdd = lastWrite = kNone; }
    uint32_t lastAdd;
    uint32_t lastWrite;
  };

  MediaRecordTracker() = default;
  MediaRecordTracker(MediaRecordTracker const&) = delete;
  MediaRecordTracker& operator=(MediaRecordTracker const&) = delete;

  // Enters a write, or an add, and compares it with the track's previous.
  void log(MediaSampleInMovie const& sample);
  void log(MediaClipDesc const& clip, MediaRecordReq const& request);

  Logger& getLogger() { return logger_; }

private:
  Logger logger_;
  LastEntry last_[kTracks];
  // One log call at a time: the comparisons and listings read entries that
  // other calls write.
  VexmarPosix::JMutex lock_;
};
