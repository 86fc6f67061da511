// The lookup of samples of one constant size.
#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/msgclamp.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediacoreerror.h"
#include "mediaobj.h"
#include "mediaoffsetlookup.h"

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

}  // namespace

FixedMediaLookup::FixedMediaLookup(MediaOffsetSummary const& summary) : MediaOffsetLookup(summary) {}
FixedMediaLookup::~FixedMediaLookup() = default;

unsigned long long FixedMediaLookup::getNumSamples() const { return numSamples; }

OpResult FixedMediaLookup::update(MediaOffsetSummary const& summary) {
  MediaOffsetSummary::operator=(summary);
  return OpResult();
}

OpResult FixedMediaLookup::updateNumSamples(unsigned long long count) {
  numSamples = count;
  unsigned long long end = 0;
  endOffset = offsetOf(baseOffset, sampleSize, count, end) ? end : ~0ull;
  return OpResult();
}

bool FixedMediaLookup::refreshFromFile() const {
  MediaClipDesc const* clip = getClip();
  MediaObj const* obj = clip ? clip->getObj() : nullptr;
  if (!obj || sampleSize == 0) return false;
  OpResult result;
  AutoRefPtr<BasicFileIO> file = obj->open(clip->getMediaId(), MediaAgent(), MediaObj::readOnlyMode, result);
  if (!file.get()) return false;
  long long size = file->size();
  unsigned long long bytes = size > 0 && static_cast<unsigned long long>(size) > baseOffset
                                 ? static_cast<unsigned long long>(size) - baseOffset
                                 : 0;
  // The summary is a cache of the file's layout: a longer file extends it.
  const_cast<FixedMediaLookup*>(this)->updateNumSamples(bytes / sampleSize);
  return true;
}

bool FixedMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  result = OpResult();
  MediaClipDesc const* clip = getClip();
  unsigned size = sampleSize;
  unsigned k = request.count;
  // A request for no samples has no frame to round to (DV divides by k).
  if (size == 0 || request.sample < 0 || k == 0 || !clip) {
    result = fixedNote(OpResult::WarningType, "getMediaOffset", __LINE__,
                  size == 0 ? "fixed sample size is 0" : k == 0 ? "no samples requested" : "no such sample");
    return false;
  }
  unsigned long long n = static_cast<unsigned long long>(request.sample);
  bool dv = clip->getEncoding() == encodingDv;
  // Several samples of a DV clip make one frame: the nearest whole one.
  unsigned long long index = k == 1 || !dv ? n : ((n * 1000) / k + 500) / 1000;
  unsigned long long offset = 0;
  if (!offsetOf(baseOffset, size, index, offset)) {
    result = fixedNote(OpResult::WarningType, "getMediaOffset", __LINE__, "sample offset out of range");
    return false;
  }
  if (offset >= endOffset) {
    if (!refreshFromFile()) return false;
    if (!(n < numSamples && offset < endOffset)) {
      sample.set(k, n, offset, size, 0, false);
      return false;   // beyond the end of the media
    }
  }
  if (k == 1) {
    unsigned long long left = endOffset - offset;
    sample.set(1, n, offset, static_cast<unsigned>(left < size ? left : size), 0, false);
    return true;
  }
  if (dv) {
    sample.set(k, n, offset, size, 0, false);
    return true;
  }
  unsigned count = k;
  unsigned long long end = 0;
  if (!offsetOf(offset, size, k, end) || end > endOffset) {
    unsigned long long left = (endOffset - offset) / size;
    if (left < 3) return false;
    count = static_cast<unsigned>(left);
  }
  sample.set(count, n, offset, static_cast<unsigned>(static_cast<unsigned long long>(size) * count), 0, false);
  return true;
}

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
    long long gap = static_cast<long long>(offset - endOffset);
    unsigned long long magnitude = gap < 0 ? 0 - static_cast<unsigned long long>(gap) : static_cast<unsigned long long>(gap);
    // Small gaps and overlaps are absorbed into the present end.
    if (magnitude <= 6ull * size) offset = endOffset;
    unsigned long long bytes = wanted > offset ? wanted - offset : 0;
    sample.set(k, n, offset, static_cast<unsigned>(bytes), gap / static_cast<long long>(size), false);
  } else {
    sample.set(1, n, offset, request.info.getSize(), 0, false);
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
  if (n + k > numSamples) {
    numSamples = n + k;
    endOffset = sample.chunks[0].offset + sample.chunks[0].size;
  }
  return true;
}
