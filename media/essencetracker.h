// Which recently added sample ranges of one track are on disk already, so
// that a file can be read while it is recorded. A lookup that records owns
// one tracker, tells it of every add and every completed write, and asks it
// before it gives out a sample's place. Only the newest ranges are kept
// (at most 8); everything before them counts as written.
//
// The tracker takes no lock: its owner serialises every call.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"

class MediaPlayReq;
class MediaRecordReq;
class MediaSampleDesc;

class EssenceTracker {
public:
  static constexpr unsigned kPoolItems = 8;

  // A run of samples; the default one starts at all bits set and is empty.
  struct Sample {
    Sample() : in(~uint64_t(0)), count(0) {}
    Sample(uint64_t in, uint64_t count) : in(in), count(count) {}
    explicit Sample(MediaRecordReq const& request);
    explicit Sample(MediaSampleDesc const& desc);
    explicit Sample(MediaPlayReq const& request);

    uint64_t out() const { return in + count; }
    bool contains(Sample const& s) const { return s.in >= in && s.out() <= out(); }
    // "%llds@%lld": count, then in.
    AutoPtr<char> toString() const;

    uint64_t in;
    uint64_t count;
  };

  struct SampleItem : Sample {
    // A built-in item: the default range, not written.
    SampleItem() : builtIn(true) {}
    // A heap item of the range, not written.
    explicit SampleItem(Sample const& s) : Sample(s), builtIn(false) {}
    SampleItem(SampleItem const&) = delete;
    // Takes the range; the item is not written any more.
    SampleItem& operator=(Sample const& s) {
      in = s.in;
      count = s.count;
      written = false;
      return *this;
    }
    // "%s%llds@%lld%sw": a comma after a predecessor, count, in, "!" while
    // not written.
    AutoPtr<char> toString() const;

    DLinkNode<SampleItem> node{*this};
    bool written = false;
    bool builtIn;
  };

  EssenceTracker(unsigned trackIndex, bool recording);
  ~EssenceTracker();
  EssenceTracker(EssenceTracker const&) = delete;
  EssenceTracker& operator=(EssenceTracker const&) = delete;

  // Recording trackers only; the others ignore both.
  void notifyAdd(MediaRecordReq const& request);
  void notifyWrite(MediaSampleDesc const& desc);
  // Whether the range may be read; always true when not recording.
  bool isAvailable(MediaSampleDesc const& desc) const;
  bool isAvailable(MediaPlayReq const& request) const;
  bool isAvailable(Sample const& range) const;

  bool isRecording() const { return recording_; }
  unsigned getHighWater() const { return highWater_; }
  unsigned getDropCount() const { return dropCount_; }
  unsigned getListLength() const { return inUse_.size(); }
  unsigned getFreeLength() const { return free_.size(); }
  // "trk %d: drop=%d,hiw=%d,list[%d]={...}, free[%d]".
  AutoPtr<char> toString() const;

private:
  void insert(Sample const& range, bool written);
  void markWritten(Sample const& range);
  SampleItem* take(Sample const& range);
  void discard(SampleItem& item);

  DLinkedList<SampleItem> inUse_{"CslAlloc", 0};
  DLinkedList<SampleItem> free_{"CslFree", 0};
  SampleItem pool_[kPoolItems];
  bool recording_;
  unsigned trackIndex_;
  unsigned highWater_ = 0;
  mutable unsigned dropCount_ = 0;
};

// The tracker's self-test; prints only failures.
void testEssenceTrack();
