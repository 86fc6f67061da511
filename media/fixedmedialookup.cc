// The lookup of samples of one constant size.
#include <cstring>

#include "fileio/basicfileio.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/msgclamp.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"

namespace {

OpResult fixedNote(OpResult::Type type, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, MediaCoreOpSubsystem::internalError, mediaCoreOpSubsystem,
                  OpCodeLocation("mediautil", function, line), text);
}

// base + size x n, false when it does not fit 64 bits.
bool offsetOf(unsigned long long base, unsigned size, unsigned long long n, unsigned long long& out) {
  unsigned long long product;
  return !__builtin_mul_overflow(static_cast<unsigned long long>(size), n, &product) &&
         !__builtin_add_overflow(base, product, &out);
}

// The summary is the writer's record; other threads read it only through
// these (getSummary, getNumSamples).
uint64_t loadField(uint64_t const& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
void storeField(uint64_t& field, uint64_t value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }
void storeField(uint32_t& field, uint32_t value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// A refused query; kept out of line so that placing a sample stays short.
__attribute__((noinline, cold)) bool fixedRefused(OpResult& result, unsigned line, char const* why) {
  result = fixedNote(OpResult::WarningType, "getMediaOffset", line, why);
  return false;
}

}  // namespace

FixedMediaLookup::FixedMediaLookup(MediaOffsetSummary const& summary) : MediaOffsetLookup(summary) {
  Hold hold(publishLock_);
  publish(Layout{sampleSize, baseOffset, numSamples, endOffset});
}

FixedMediaLookup::~FixedMediaLookup() = default;

// ---- The readable layout ----

// A sequence count: the publisher makes it odd, stores the layout and makes
// it even again, each store releasing what came before; a reader that saw
// the same even count before and after its loads has one whole layout. The
// count shares its word with the sample size (the size is stored as the
// count turns even), so that a reader takes both with one load.
FixedMediaLookup::Layout FixedMediaLookup::readable() const {
  for (;;) {
    uint64_t before = stamp_.load(std::memory_order_acquire);
    Layout layout{sizeOf(before), base_.load(std::memory_order_acquire), count_.load(std::memory_order_acquire),
                  end_.load(std::memory_order_acquire)};
    if (!(before & 1) && stamp_.load(std::memory_order_relaxed) == before) return layout;
  }
}

void FixedMediaLookup::publish(Layout const& layout) const {
  uint64_t now = stamp_.load(std::memory_order_relaxed);
  uint32_t sequence = static_cast<uint32_t>(now) + 1;
  stamp_.store((now & ~uint64_t{0xFFFFFFFFu}) | sequence, std::memory_order_relaxed);
  base_.store(layout.base, std::memory_order_release);
  count_.store(layout.count, std::memory_order_release);
  end_.store(layout.end, std::memory_order_release);
  // How many samples start before the end (none without a size).
  unsigned long long starts = 0;
  if (layout.size != 0 && layout.end > layout.base) starts = (layout.end - layout.base - 1) / layout.size + 1;
  starts_.store(starts, std::memory_order_release);
  stamp_.store(uint64_t{layout.size} << 32 | static_cast<uint32_t>(sequence + 1), std::memory_order_release);
}

unsigned long long FixedMediaLookup::getBaseOffset() const { return base_.load(std::memory_order_acquire); }
unsigned FixedMediaLookup::getFixedSize() const { return sizeOf(stamp_.load(std::memory_order_acquire)); }

unsigned long long FixedMediaLookup::getNumSamples() const {
  unsigned long long recorded = loadField(numSamples);
  unsigned long long readableCount = readable().count;
  return recorded > readableCount ? recorded : readableCount;
}

MediaOffsetSummary FixedMediaLookup::getSummary() const {
  Layout r = readable();
  unsigned long long count = loadField(numSamples);
  unsigned long long end = loadField(endOffset);
  return MediaOffsetSummary(r.size, r.base, count > r.count ? count : r.count, end > r.end ? end : r.end, false);
}

// ---- Stating the layout ----

OpResult FixedMediaLookup::update(MediaOffsetSummary const& summary) {
  Hold hold(publishLock_);
  storeField(sampleSize, summary.sampleSize);
  storeField(baseOffset, summary.baseOffset);
  storeField(numSamples, summary.numSamples);
  storeField(endOffset, summary.endOffset);
  publish(Layout{summary.sampleSize, summary.baseOffset, summary.numSamples, summary.endOffset});
  return OpResult();
}

OpResult FixedMediaLookup::updateNumSamples(unsigned long long count) {
  Hold hold(publishLock_);
  unsigned long long end = 0;
  if (!offsetOf(baseOffset, sampleSize, count, end)) end = ~0ull;
  storeField(numSamples, count);
  storeField(endOffset, end);
  publish(Layout{sampleSize, baseOffset, count, end});
  return OpResult();
}

// Out of line: a query past the readable end is the rare one.
__attribute__((noinline)) bool FixedMediaLookup::refreshFromFile(Layout& layout) const {
  MediaClipDesc const* clip = getClip();
  MediaObj const* obj = clip ? clip->getObj() : nullptr;
  if (!obj || layout.size == 0) return false;
  OpResult result;
  AutoRefPtr<BasicFileIO> file = obj->open(clip->getMediaId(), MediaAgent(), MediaObj::readOnlyMode, result);
  if (!file.get()) return false;
  // Under the lock the size is taken after any publisher before: layouts
  // are published in the order of the sizes they come from.
  Hold hold(publishLock_);
  Layout now = readable();
  if (now.size == 0) return false;
  // A read handle sees the bytes on disk; a writer's handle in this process
  // may hold written bytes that are not there yet but that reads find.
  long long size = file->size();
  long long written = file->getPath() ? FsFileIO::size(file->getPath()) : -1;
  if (written > size) size = written;
  unsigned long long fileEnd = size > 0 ? static_cast<unsigned long long>(size) : 0;
  unsigned long long dataEnd = dataEnd_.load(std::memory_order_relaxed);
  if (fileEnd > dataEnd) fileEnd = dataEnd;
  unsigned long long bytes = fileEnd > now.base ? fileEnd - now.base : 0;
  // The summary is a cache of the file's layout: a longer file extends it.
  now.count = bytes / now.size;
  now.end = now.base + now.count * now.size;
  publish(now);
  layout = now;
  return true;
}

// ---- Reads ----

// One sample at offset, cut at the end when it would pass it.
static inline void placeOne(MediaSampleDesc& sample, unsigned long long n, unsigned long long offset, unsigned size,
                     unsigned long long end) {
  unsigned long long left = end - offset;
  sample.set(1, n, offset, static_cast<unsigned>(left < size ? left : size), 0, false);
}

// The common requests in placeCommon; every other request, or a layout
// being published meanwhile, goes on to placeAny. Started on a cache line,
// so that where the jumps of this short path fall against the processor's
// 32- and 64-byte windows does not move with unrelated code.
__attribute__((aligned(64))) bool FixedMediaLookup::getMediaOffset(MediaPlayReq const& request,
                                                                   MediaSampleDesc& sample, OpResult& result) const {
  if (placeCommon(request, sample, result)) return true;
  return placeAny(request, sample, result);
}

__attribute__((noinline)) bool FixedMediaLookup::placeAny(MediaPlayReq const& request, MediaSampleDesc& sample,
                                                          OpResult& result) const {
  // The clip is asked for once (a lookup belongs to one clip for its
  // life), so that placeCommon places the next run of samples reading its
  // encoding without a call.
  if (request.count > 1 && !ownClip_.load(std::memory_order_relaxed))
    ownClip_.store(getClip(), std::memory_order_relaxed);
  if (result.getNote()) result = OpResult();
  // A refusal names the media file, the sample and the cause.
  auto refuse = [&](unsigned line, char const* why) {
    MediaClipDesc const* own = getClip();
    MediaObj const* obj = own ? own->getObj() : nullptr;
    char const* path = obj ? obj->getPath(nullptr) : nullptr;
    AutoPtr<char> shown = PathParser::masked(path ? path : "");
    FormatStr text("%s: sample %lld: %s", shown.get(), static_cast<long long>(request.sample), why);
    return fixedRefused(result, line, text.get());
  };
  Layout layout = readable();
  unsigned size = layout.size;
  unsigned k = request.count;
  // A request for no samples has no frame to round to (DV divides by k).
  // Only a request for several samples needs the clip's encoding.
  MediaClipDesc const* clip = k > 1 ? getClip() : nullptr;
  if (size == 0 || request.sample < 0 || k == 0 || (k > 1 && !clip))
    return refuse(__LINE__, size == 0 ? "fixed sample size is 0" : k == 0 ? "no samples requested" : "no such sample");
  unsigned long long n = static_cast<unsigned long long>(request.sample);
  bool dv = k > 1 && clip->getEncoding() == encodingDv;
  // Several samples of a DV clip make one frame: the nearest whole one.
  unsigned long long index = dv ? ((n * 1000) / k + 500) / 1000 : n;
  unsigned long long offset = 0;
  if (!offsetOf(layout.base, size, index, offset)) return refuse(__LINE__, "sample offset out of range");
  if (offset >= layout.end) {
    if (!refreshFromFile(layout) || !(n < layout.count && offset < layout.end)) {
      sample.set(k, n, offset, size, 0, false);
      FormatStr why("past the end of the media (%llu samples)", static_cast<unsigned long long>(layout.count));
      return refuse(__LINE__, why.get());
    }
  }
  unsigned long long endOffset = layout.end;
  if (k == 1) {
    placeOne(sample, n, offset, size, endOffset);
    return true;
  }
  if (dv) {
    sample.set(k, n, offset, size, 0, false);
    return true;
  }
  unsigned count = k;
  unsigned long long end = 0;
  if (!offsetOf(offset, size, k, end) || end > endOffset) {
    // Near the end the whole samples that are left (a last one cut by the
    // end as a request for it alone gets it).
    unsigned long long left = (endOffset - offset) / size;
    if (left == 0) {
      placeOne(sample, n, offset, size, endOffset);
      return true;
    }
    count = static_cast<unsigned>(left);
  }
  // A run is placed only as long as one synchronous read can take it: a
  // host asking for more samples (a million of 8 channels of 32 bits) gets
  // fewer, and asks again from where the placement ends.
  if (static_cast<unsigned long long>(size) * count > MediaIoBuf::kMaxSize)
    count = size >= MediaIoBuf::kMaxSize ? 1 : MediaIoBuf::kMaxSize / size;
  sample.set(count, n, offset, static_cast<unsigned>(static_cast<unsigned long long>(size) * count), 0, false);
  return true;
}

// ---- Writes ----

bool FixedMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  unsigned size = sampleSize;
  unsigned long long n = request.sample;
  unsigned k = request.count;
  unsigned long long offset = 0;
  if (size == 0 || !offsetOf(baseOffset, size, n, offset)) {
    result = fixedNote(OpResult::WarningType, "addSamples", __LINE__,
                  size == 0 ? "fixed sample size is 0" : "sample offset out of range");
    return false;
  }
  if (k != 1) {
    unsigned long long wanted = 0;
    if (!offsetOf(offset, size, k, wanted)) {
      result = fixedNote(OpResult::WarningType, "addSamples", __LINE__, "sample offset out of range");
      return false;
    }
    // The present end, never ahead of the first sample's place: a summary
    // that states no end yet (0) has its samples end where they start.
    unsigned long long const present = endOffset > baseOffset ? endOffset : baseOffset;
    long long gap = static_cast<long long>(offset - present);
    unsigned long long magnitude = gap < 0 ? 0 - static_cast<unsigned long long>(gap) : static_cast<unsigned long long>(gap);
    // Small gaps and overlaps are absorbed into the present end.
    if (magnitude <= 6ull * size) offset = present;
    unsigned long long bytes = wanted > offset ? wanted - offset : 0;
    sample.set(k, n, offset, static_cast<unsigned>(bytes), gap / static_cast<long long>(size), false);
  } else {
    // One sample is one fixed size: a request that states no size (a
    // default SampleInfo) places the clip's size, not an empty sample.
    unsigned stated = request.info.getSize();
    sample.set(1, n, offset, stated ? stated : size, 0, false);
  }
  if (sample.gap < 0) {
    static MsgClamp rewrites;
    rewrites.error("%u samples @%llu rewritten! (end @%llu)\n", k, n,
                   n - static_cast<unsigned long long>(sample.gap));
  }
  if (request.hasByteOffset && request.byteOffset != sample.chunks[0].offset) {
    FormatStr text("FixedMediaLookup: req off=%lld calc off=%lld", static_cast<long long>(request.byteOffset),
                   static_cast<long long>(sample.chunks[0].offset));
    result = fixedNote(OpResult::ErrorType, "addSamples", __LINE__, text.get());
    return false;
  }
  // The writer's record grows; readers find the samples once the file
  // holds their bytes.
  if (n + k > numSamples) {
    storeField(numSamples, n + k);
    storeField(endOffset, sample.chunks[0].offset + sample.chunks[0].size);
  }
  return true;
}
