// The record log of a movie and the media object's record-tracking
// entry points.
#include "media/mediarecordtracker.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

// A clip without a track yields the largest unsigned value, which fails log's kTracks limit and is
// stored in an entry as 255.
unsigned trackIndexOf(MediaClipDesc const& clip) {
  MediaTrackDesc const* track = clip.getTrack();
  return track ? track->indexOf() : 0xFFFFFFFFu;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

char const* RecordLogEntry::getName(OpType op) {
  // Indexed by the enumerator's value, so the names must stay in OpType's order: opWrite, 2, gives
  // "wr".
  static char const* const kNames[] = {"nil", "as", "wr", "wes", "wkl", "wtc"};
  return op < sizeof(kNames) / sizeof(kNames[0]) ? kNames[op] : "?";
}

char const* RecordLogEntry::getName(SampleCodingType coding) {
  static char const* const kNames[] = {"unk", "I", "P", "B"};
  return coding < sizeof(kNames) / sizeof(kNames[0]) ? kNames[coding] : "?";
}

void RecordLogEntry::set(MediaClipDesc const& clip, MediaRecordReq const& request) {
  opType_ = opAddSamples;
  sampleNum_ = request.sample;
  fileOffset_ = request.hasByteOffset ? static_cast<int64_t>(request.byteOffset) : 0;
  nBytes_ = request.info.getSize();
  nSamples_ = static_cast<uint16_t>(request.count);
  nChunks_ = 1;
  trackIndex_ = static_cast<uint8_t>(trackIndexOf(clip));
  clipIndex_ = static_cast<uint8_t>(clip.indexOf());
  // The slot may hold an entry that was already listed; clearing the mark lets the new one be
  // printed.
  listed_ = 0;
  coding_ = request.info.getEncoding();
  timecode_ = request.timecode;
}

RecordLogEntry& RecordLogEntry::operator=(MediaSampleInMovie const& sample) {
  opType_ = opWrite;
  sampleNum_ = sample.sample;
  // Only the first chunk's position is kept; nChunks_ tells whether there were more.
  fileOffset_ = static_cast<int64_t>(sample.chunks[0].offset);
  nBytes_ = sample.info.getSize();
  nSamples_ = static_cast<uint16_t>(sample.sampleCount);
  nChunks_ = static_cast<uint8_t>(sample.numChunks);
  trackIndex_ = static_cast<uint8_t>(sample.track);
  clipIndex_ = static_cast<uint8_t>(sample.clip);
  listed_ = 0;
  coding_ = sample.info.getEncoding();
  timecode_ = sample.timecode;
  return *this;
}

AutoPtr<char> RecordLogEntry::toString() const {
  // Without a valid timecode the text ends in a comma, as in "wr,t0,c1,I,1s@30,5000b@4096,".
  AutoPtr<char> tc = timecode_.isValid() ? timecode_.toString() : AutoPtr<char>();
  FormatStr text("%s,t%d,c%d,%s,%ds@%lld,%db@%lld,%s", getName(opType_), static_cast<int>(trackIndex_),
                 static_cast<int>(clipIndex_), getName(coding_), static_cast<int>(nSamples_),
                 static_cast<long long>(sampleNum_), static_cast<int>(nBytes_), static_cast<long long>(fileOffset_),
                 tc.get() ? tc.get() : "");
  return text.releaseString();
}

// ---------------------------------------------------------------------------
// The ring

unsigned MediaRecordTracker::Logger::addEntry(MediaSampleInMovie const& sample) {
  // The count keeps rising and only its low 12 bits pick the slot, so entry 4096 lands in slot 0
  // again and replaces the oldest entry.
  unsigned slot = claim();
  entries_[slot] = sample;
  return slot;
}

unsigned MediaRecordTracker::Logger::addEntry(MediaClipDesc const& clip, MediaRecordReq const& request) {
  unsigned slot = claim();
  entries_[slot].set(clip, request);
  return slot;
}

RecordLogEntry* MediaRecordTracker::Logger::getEntry(unsigned slot) { return &entries_[slot < kSize ? slot : 0]; }

RecordLogEntry* MediaRecordTracker::Logger::getEntry(unsigned slot, unsigned track, RecordLogEntry::OpType op) {
  if (slot >= kSize) return nullptr;
  RecordLogEntry* e = &entries_[slot];
  // The stored index is eight bits wide, so the wanted track is cut the same way before comparing.
  // For a remembered slot, a mismatch means that the ring has since reused it.
  return e->getTrackIndex() == (track & 0xFF) && e->getOpType() == op ? e : nullptr;
}

void MediaRecordTracker::Logger::list(unsigned from, unsigned track, RecordLogEntry::OpType op) {
  // Starting one past from visits the oldest slot first: with from at 5 the walk runs 6 to 4095,
  // then 0 to 5. Slots not yet filled hold opNil and do not match a write.
  for (unsigned k = 1; k <= kSize; ++k) {
    RecordLogEntry* e = getEntry(wrapIndex(from + k), track, op);
    if (!e || e->wasListed()) continue;
    AutoPtr<char> text = e->toString();
    debugMsg("  %s\n", text.get());
    e->setListed();
  }
}

// ---------------------------------------------------------------------------
// Comparing with the track's previous operation

void MediaRecordTracker::log(MediaSampleInMovie const& sample) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock_);
  unsigned slot = logger_.addEntry(sample);
  RecordLogEntry const& entry = *logger_.getEntry(slot);
  if (mediaObjDbg.on(mediaObjBits::record2)) {
    AutoPtr<char> text = entry.toString();
    debugMsg("%s\n", text.get());
  }
  unsigned t = sample.track;
  if (t >= kTracks) return;
  uint32_t previous = last_[t].lastWrite;
  // Stored before the early returns below, so that the next write is compared with this one even
  // when this one has no predecessor.
  last_[t].lastWrite = slot;
  if (previous == kNone) return;
  // If another track or operation has taken the slot since, the comparison is dropped.
  RecordLogEntry const* prev = logger_.getEntry(previous, t, RecordLogEntry::opWrite);
  if (!prev) return;
  FormatStr message;
  // A write of 10 samples at 100 expects the next at 110; one at 115 is reported as "sgap
  // 110-115".
  unsigned long long expected = prev->getSampleNum() + prev->getNSamples();
  if (expected != sample.sample) message.format(",sgap %llu-%llu", expected, static_cast<unsigned long long>(sample.sample));
  long long offset = static_cast<long long>(sample.chunks[0].offset);
  // Both offsets must be above 0 to be compared. A previous write of 1000 bytes at 4096 ends at
  // 5096, so a write at 5000 is reported and one at 5096 is not.
  if (prev->getFileOffset() > 0 && offset > 0 && prev->getFileOffset() + prev->getNBytes() > offset)
    message.format(",boverlap? %llu - %llu", static_cast<unsigned long long>(prev->getFileOffset() + prev->getNBytes()),
                   static_cast<unsigned long long>(offset));
  if (message.empty()) return;
  debugMsg("write%s\n", message.get());
  logger_.list(slot, t, RecordLogEntry::opWrite);
}

void MediaRecordTracker::log(MediaClipDesc const& clip, MediaRecordReq const& request) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock_);
  unsigned slot = logger_.addEntry(clip, request);
  if (mediaObjDbg.on(mediaObjBits::record2)) {
    AutoPtr<char> text = logger_.getEntry(slot)->toString();
    debugMsg("%s\n", text.get());
  }
  unsigned t = trackIndexOf(clip);
  if (t >= kTracks) return;
  uint32_t previous = last_[t].lastAdd;
  last_[t].lastAdd = slot;
  if (previous == kNone) return;
  RecordLogEntry const* prev = logger_.getEntry(previous, t, RecordLogEntry::opAddSamples);
  if (!prev) return;
  // Adds are compared by sample number alone; byte ranges are checked only for writes.
  unsigned long long expected = prev->getSampleNum() + prev->getNSamples();
  if (expected == request.sample) return;
  debugMsg("write,sgap %llu-%llu\n", expected, static_cast<unsigned long long>(request.sample));
  // The track's writes, not its adds.
  logger_.list(slot, t, RecordLogEntry::opWrite);
}

// ---------------------------------------------------------------------------
// The media object's side

IRecordTrain::~IRecordTrain() = default;

namespace {

// The object's tracker, made by the first caller; two first callers at
// once make one.
MediaRecordTracker& trackerOf(MediaObj& obj) {
  MediaRecordTracker*& slot = obj.getImpl().getRecordTracker();
  // Acquire pairs with the release half of the exchange below, so a thread that sees the pointer
  // also sees the constructed tracker.
  MediaRecordTracker* tracker = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (tracker) return *tracker;
  MediaRecordTracker* made = new MediaRecordTracker;
  MediaRecordTracker* expected = nullptr;
  // Only one exchange from null can succeed. The loser finds the winner's pointer in expected,
  // deletes its own tracker and returns the winner's.
  if (__atomic_compare_exchange_n(&slot, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return *made;
  delete made;
  return *expected;
}

}  // namespace

void MediaObj::log(MediaSampleInMovie const& sample) { trackerOf(*this).log(sample); }

void MediaObj::log(MediaClipDesc const& clip, MediaRecordReq const& request) { trackerOf(*this).log(clip, request); }

AutoReleasePtr<IRecordTrain> MediaObj::getRecordTrainInterface() {
  // The cast checks the concrete object at run time; one that does not implement IRecordTrain
  // gives an empty pointer.
  IRecordTrain* train = dynamic_cast<IRecordTrain*>(this);
  if (!train) return AutoReleasePtr<IRecordTrain>();
  static_cast<IBase*>(train)->preserve();
  return AutoReleasePtr<IRecordTrain>(train);
}

// Deleting null has no effect, so an object that never logged needs no test here.
void MediaObjImpl::destroy(MediaRecordTracker* tracker) { delete tracker; }
