// What the raw video essence media objects (MPEG-4 visual, ProRes, DNxHD)
// share: the raw-essence priority they register at, the video file-type
// list, rate checks, black-frame replication, and the recording path of
// formats whose lookup keeps the lengths itself; and the growth of the
// sample indexes that walks over a stream build.
#pragma once

#include <cstddef>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/autorefptr.h"
#include "foundation/debugger.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "media/mediaregistrarutil.h"
#include "media/mediaregistrar.h"
#include "mediatypes.h"

class BasicFileIO;
class MediaClipDesc;
class MediaRecordReq;
class MediaSampleInMovie;
class MediaTrackDesc;

namespace CodecMediaUtil {

// Raw essence formats are tried last, and created at the same priority.
int const kPriority = 10;

// True the first time it is asked, false after.
class OnceFlag {
public:
  bool first() {
    bool was = m_taken;
    m_taken = true;
    return !was;
  }

private:
  bool m_taken = false;
};

// Video and unspecified data take the one file type; other data none.
void videoFileTypes(MediaDataType data, MediaFileType type, std::vector<MediaFileType>& types);

// |a - b| is at most 1/1000.
bool nearRate(FixedPoint<16u> a, FixedPoint<16u> b);

// The first frameSize bytes of mem copied count - 1 times behind themselves.
void replicate(unsigned char* mem, unsigned frameSize, unsigned count);

// Records through a lookup that places the frame and sets the clip, track
// and movie lengths itself: the framework's own growth of the edit and
// lengths would count the frame twice.
bool recordThroughLookup(MediaTrackDesc& track, MediaClipDesc& clip, MediaRecordReq const& request,
                         MediaSampleInMovie& where, OpResult& result);

// An object that starts with a reference for the cache of open objects but
// never reached its opener's caller: both references go.
void discardUncached(class MediaObj* obj);

// The capacity a full sample index of n records grows to: room for the
// samples the file seems to hold (fileBytes at the mean of the indexedBytes
// indexed so far), at least twice and at most eight times n (and at most
// maxSize), so that indexing a whole file moves the records a few times
// rather than at every doubling, whatever a stream's first samples suggest.
size_t grownIndexCapacity(size_t n, unsigned long long indexedBytes, unsigned long long fileBytes, size_t maxSize);

// The largest elementary stream (MPEG-2 video, AVC) whose frames are all
// indexed when it opens, in MiB ("esCountAtOpenMiB"; 2048 by default).
// Counting at open reads the whole stream before the host reads it again;
// a copy needs the count before it starts, as a movie's tables are sized
// from it (a copy of an estimated length is written as of a growing
// source, a few per cent to several times larger). Above the bound, or
// with it at 0, a stream opens with an estimate from its first frames and
// the file's size (said to be one: getFinalFrameLength is false) and is
// indexed as it is read, each byte read once; the length comes down to the
// count, and is said to be final, when a read meets the end.
extern DebuggerOn esCountAtOpenMiB;
// Whether another reader serves the file under a URL (a transport
// stream's elementary stream, "tsfs:///..."): its size is then a bound
// rather than where its bytes end.
bool servedUnderUrl(BasicFileIO const& file);
// Whether a stream in this file is counted when it opens: a plain path
// within the bound (a stream served under a URL keeps to its first frames).
bool countAtOpen(BasicFileIO& file);

}  // namespace CodecMediaUtil
