// What the raw video essence media objects share.
#include "codecs/common/codecmediautil.h"

#include <algorithm>
#include <cstring>

#include "fileio/basicfileio.h"
#include "bufferio/fsfileio.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace CodecMediaUtil {

// Helpers that the codecs' media objects call separately, around one run-time setting. countAtOpen
// reads that setting afresh at each call, after servedUnderUrl has ruled out URL streams.
// recordThroughLookup passes one position record through the lookup and then the clip, while
// grownIndexCapacity only computes a size and allocates nothing.
DebuggerOn esCountAtOpenMiB("esCountAtOpenMiB", 2048, DebuggerTypes::Init());

bool servedUnderUrl(BasicFileIO const& file) {
  char const* path = file.getPath();
  return !path || std::strstr(path, "://") != nullptr;
}

bool countAtOpen(BasicFileIO& file) {
  if (servedUnderUrl(file)) return false;
  long long const bytes = file.size();
  // Widened before the shift: 2048 MiB is 2147483648 bytes, one more than a signed 32-bit int
  // holds.
  unsigned long long const bound = static_cast<unsigned long long>(esCountAtOpenMiB.get()) << 20;
  return bytes > 0 && static_cast<unsigned long long>(bytes) <= bound;
}

void videoFileTypes(MediaDataType data, MediaFileType type, std::vector<MediaFileType>& types) {
  types.clear();
  if (data == dataTypeUnknown || data == dataTypeVideo) types.push_back(type);
}

bool nearRate(FixedPoint<16u> a, FixedPoint<16u> b) {
  static FixedPoint<16u> const smallDiff = FixedPoint<16u>(1) / 1000;
  return (a - b).abs() <= smallDiff;
}

void replicate(unsigned char* mem, unsigned frameSize, unsigned count) {
  for (unsigned i = 1; i < count; ++i) memcpy(mem + static_cast<size_t>(i) * frameSize, mem, frameSize);
}

bool recordThroughLookup(MediaTrackDesc& track, MediaClipDesc& clip, MediaRecordReq const& request,
                         MediaSampleInMovie& where, OpResult& result) {
  result = OpResult();
  MediaObj* obj = track.getObj();
  MediaOffsetLookup* lookup = clip.getLookup();
  if (!obj || !obj->getDesc().writable || !lookup) return false;
  where.set(MediaAgent(), clip.getMediaId(), track.indexOf(), clip.indexOf(), obj->getPathId(), false);
  // The lookup goes first; if it refuses, the clip's slave samples are left alone.
  if (!lookup->addSamples(request, where, result)) return false;
  return clip.addSlaveSamples(request, where, result);
}

void discardUncached(MediaObj* obj) {
  if (!obj) return;
  // release returns the references left; at zero the object may be gone, so it must not be touched
  // again.
  if (obj->release() > 0) obj->release();
}

size_t grownIndexCapacity(size_t n, unsigned long long indexedBytes, unsigned long long fileBytes, size_t maxSize) {
  size_t low = std::max<size_t>(2 * n, 16), high = std::max<size_t>(8 * n, 16);
  // With 1000 records and 1000000 of 5000000 bytes indexed, the guess is 5328, between 2000 and
  // 8000; an empty index gets 16.
  size_t want = low;
  if (n != 0 && indexedBytes != 0 && fileBytes > indexedBytes) {
    // A little over the guess: the mean of the samples still to come is
    // seldom exactly that of the ones indexed.
    double guess = static_cast<double>(fileBytes) / static_cast<double>(indexedBytes) * static_cast<double>(n) * 1.0625 + 16;
    if (guess >= static_cast<double>(high))
      want = high;
    else if (guess > static_cast<double>(low))
      want = static_cast<size_t>(guess);
  }
  // maxSize wins over the doubling, so an index already that large gets no growth.
  return std::min(want, maxSize);
}

}  // namespace CodecMediaUtil
