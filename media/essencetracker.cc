// Which recently added sample ranges of a recorded track are written.
#include "media/essencetracker.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediarecords.h"

namespace {

// Tracks which sample ranges of a track being recorded have reached the file. An add puts an
// unwritten item into a list sorted by start, a completed write marks its item and drops the
// written items at the front, and a query merges neighbouring items into runs to see whether its
// range is covered. Items come from a built-in pool first and from the heap when that is empty. A
// tracker that is not recording skips all this and answers true.
char const kTrackerSource[] = "mediautil";

}  // namespace

// ---------------------------------------------------------------------------
// Ranges and items

EssenceTracker::Sample::Sample(MediaRecordReq const& request) : in(request.sample), count(request.count) {}

EssenceTracker::Sample::Sample(MediaSampleDesc const& desc) : in(desc.sample), count(desc.sampleCount) {}

EssenceTracker::Sample::Sample(MediaPlayReq const& request)
    : in(static_cast<uint64_t>(request.sample)), count(request.count) {}

AutoPtr<char> EssenceTracker::Sample::toString() const {
  FormatStr text("%llds@%lld", static_cast<long long>(count), static_cast<long long>(in));
  return text.releaseString();
}

// An unwritten first item of 3 samples at 10 prints as 3s@10!w; once written and with a
// predecessor it is ,3s@10w.
AutoPtr<char> EssenceTracker::SampleItem::toString() const {
  FormatStr text("%s%llds@%lld%sw", node.getPrev() ? "," : "", static_cast<long long>(count),
                 static_cast<long long>(in), written ? "" : "!");
  return text.releaseString();
}

// ---------------------------------------------------------------------------
// The tracker

EssenceTracker::EssenceTracker(unsigned trackIndex, bool recording) : recording_(recording), trackIndex_(trackIndex) {
  for (SampleItem& item : pool_) {
    logIfFalse(item.builtIn, "EssenceTracker", kTrackerSource, __LINE__);
    free_.append(item.node);
  }
}

EssenceTracker::~EssenceTracker() {
  // Built-in items are members of pool_ and must not be deleted; the free list needs no such loop
  // because discard puts only built-in items there.
  while (SampleItem* item = inUse_.popClient())
    if (!item->builtIn) delete item;
}

EssenceTracker::SampleItem* EssenceTracker::take(Sample const& range) {
  // Assigning a range also clears the written mark left from the item's last use.
  if (SampleItem* item = free_.popClient()) {
    *item = range;
    return item;
  }
  SampleItem* item = new SampleItem(range);
  logIfFalse(!item->builtIn, "alloc", kTrackerSource, __LINE__);
  return item;
}

void EssenceTracker::discard(SampleItem& item) {
  // Unlink first: the node is part of the item, and a built-in one moves to the other list.
  inUse_.isolate(item.node);
  if (item.builtIn) free_.append(item.node);
  else delete &item;
}

void EssenceTracker::insert(Sample const& range, bool written) {
  // The search starts at the newest item, so adds in ascending order find their place at once.
  SampleItem* found = inUse_.getTailClient();
  while (found && found->in > range.in) found = found->node.getPrevClient();
  SampleItem* item = take(range);
  if (found) {
    inUse_.append(item->node, found->node);
    // The new range replaces one that starts where it does.
    if (found->in == range.in) discard(*found);
  } else {
    inUse_.insert(item->node);
  }
  // Data that is in the file already: in ascending order the newest range.
  if (written) inUse_.getTailClient()->written = true;
  // The new item is taken before the oldest is dropped, so a ninth range comes from the heap while
  // all 8 built-in items are in use. The dropped range then counts as written, since it lies
  // before the new head.
  if (inUse_.size() > kPoolItems) discard(*inUse_.getHeadClient());
  if (inUse_.size() > highWater_) highWater_ = inUse_.size();
}

void EssenceTracker::markWritten(Sample const& range) {
  // Stays true while no unwritten item has been passed. With items 0, 1 and 2, a write of 1 only
  // marks it; a later write of 0 then drops both and leaves 2.
  bool allWritten = true;
  SampleItem* item = inUse_.getHeadClient();
  while (item) {
    // Fetched now because discard may free the item or move it to the other list.
    SampleItem* next = item->node.getNextClient();
    if (item->contains(range)) item->written = true;
    else if (!item->written) allWritten = false;
    // A written item goes once every item before it is written too; the
    // newest one stays.
    if (allWritten && inUse_.size() >= 2) discard(*item);
    item = next;
  }
}

void EssenceTracker::notifyAdd(MediaRecordReq const& request) {
  if (recording_) insert(Sample(request), request.hasByteOffset);
}

void EssenceTracker::notifyWrite(MediaSampleDesc const& desc) {
  if (recording_) markWritten(Sample(desc));
}

bool EssenceTracker::isAvailable(MediaSampleDesc const& desc) const { return isAvailable(Sample(desc)); }

bool EssenceTracker::isAvailable(MediaPlayReq const& request) const { return isAvailable(Sample(request)); }

bool EssenceTracker::isAvailable(Sample const& q) const {
  // The last item is kept even when written, because an empty list makes a recording tracker
  // refuse every range.
  if (!recording_) return true;
  if (mediaObjDbg.on(mediaObjBits::ignoreMissingMedia)) return true;
  SampleItem const* head = inUse_.getHeadClient();
  if (head) {
    if (head->in > q.in) return true;
    // Everything before the list is written.
    Sample w(0, head->in);
    // w and u are the current written and unwritten runs. An item that starts where its run ends
    // extends it, otherwise the run restarts at that item. With written items 5@20 and 5@25, w
    // grows from 0 up to 30, so 8 samples at 21 are available although neither item holds them
    // all.
    Sample u(head->in, 0);
    for (SampleItem const* item = head; item; item = item->node.getNextClient()) {
      Sample& run = item->written ? w : u;
      if (item->in == run.out()) run.count += item->count;
      else run = Sample(item->in, item->count);
      if (item->written && w.contains(q)) return true;
      // The range lies wholly in unwritten samples, so later items need no look. A range that is
      // part written and part unwritten matches neither run and is refused after the loop.
      if (!item->written && u.contains(q)) break;
    }
  }
  if (mediaObjDbg.on(mediaObjBits::essenceStats)) {
    AutoPtr<char> range = q.toString();
    AutoPtr<char> state = toString();
    debugMsg("get(%s) fail: %s\n", range.get(), state.get());
  }
  // A query changes this count although it is const, so queries need the owner's serialising as
  // much as adds do.
  ++dropCount_;
  return false;
}

AutoPtr<char> EssenceTracker::toString() const {
  FormatStr text("trk %d: drop=%d,hiw=%d,list[%d]={", static_cast<int>(trackIndex_), static_cast<int>(dropCount_),
                 static_cast<int>(highWater_), static_cast<int>(inUse_.size()));
  for (SampleItem const* item = inUse_.getHeadClient(); item; item = item->node.getNextClient()) {
    AutoPtr<char> t = item->toString();
    text.cat(t.get());
  }
  text.format("}, free[%d]", static_cast<int>(free_.size()));
  return text.releaseString();
}

// ---------------------------------------------------------------------------
// Self-test

void testEssenceTrack() {
  constexpr long long kSamples = 256;
  constexpr long long kReach = 32;
  {
    EssenceTracker recording(0, true);
    for (long long i = 0; i < kSamples; ++i) {
      recording.notifyAdd(MediaRecordReq(static_cast<unsigned long long>(i), 1, SampleInfo()));
      // Sample i is added but not yet written here, so everything below i must be available and i
      // and above must not.
      for (long long j = i < kReach ? 0 : i - kReach; j < i + kReach; ++j) {
        bool got = recording.isAvailable(EssenceTracker::Sample(static_cast<uint64_t>(j), 1));
        if (got && j >= i) errorMsg("pwr(j)=%d=true: wrong\n", static_cast<int>(j));
        if (!got && j < i) errorMsg("pwr(j)=%d=false: wrong\n", static_cast<int>(j));
      }
      MediaSampleDesc written;
      written.set(1, static_cast<unsigned long long>(i), 0, 1u, 0, false);
      recording.notifyWrite(written);
    }
  }
  // Nothing is ever added to this tracker, yet every query must succeed because it does not
  // record.
  EssenceTracker playing(0, false);
  for (long long i = 0; i < kSamples; ++i)
    for (long long j = i < kReach ? 0 : i - kReach; j < i + kReach; ++j)
      if (!playing.isAvailable(EssenceTracker::Sample(static_cast<uint64_t>(j), 1)))
        errorMsg("play(j)=%d=true: wrong\n", static_cast<int>(j));
}
