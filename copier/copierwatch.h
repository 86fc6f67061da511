// Follow-behind of a source that may still be recording: how many frames
// may be read now and whether a copy must wait for the recording to move
// ahead or to finish.
//
// A source recorded by this process on a local file ages by changes of its
// frame length; any other source by changes of its file (size or
// modification time), whose clock is learnt once through a short-lived
// probe file created beside it.
//
// The clock the copier reads is a seam: tests replace it (and the file
// system's clock, and whether a source counts as local) through
// copierclock::setSeam.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class MediaObj;
namespace VexmarPosix {
class JLWSemaphore;
}

namespace copierclock {
struct Seam {
  long long (*nowRelative)() = nullptr;   // monotonic microseconds
  long long (*now)() = nullptr;           // wall microseconds
  void (*sleepMs)(unsigned ms) = nullptr;
  // The file system's time of a wall time stamp read from a file.
  long long (*fileTime)(long long stamp) = nullptr;
  bool remoteSources = false;   // no source counts as local
};
// Null brings back the real clock. The seam is read, not copied: it must
// outlive its use.
void setSeam(Seam const* seam);
long long nowRelative();
long long now();
void sleepMs(unsigned ms);
// Waits at most ms for the semaphore and takes it when it comes (true); a
// seam's sleep stands in for the wait, so a test's clock runs as before.
bool waitFor(VexmarPosix::JLWSemaphore& signal, unsigned ms);
long long fileTime(long long stamp);
bool sourcesAreLocal();
}  // namespace copierclock

// The link anchor of this file, which installs the framework's length watch
// (media/derivedmedia.h): the copier's null media anchor calls it, so a
// static link that keeps the formats keeps the watch.
void forceLinkCopierWatch();

class CopierWatch {
public:
  CopierWatch() = default;
  CopierWatch(CopierWatch const&) = delete;
  CopierWatch& operator=(CopierWatch const&) = delete;

  // Takes over the other's ages, settings and watched file.
  void copyFrom(CopierWatch const& other);

  unsigned initFollowBehind(MediaObj const* src);
  // Whether the source's own files say they are finished (an MXF file with
  // a closed footer, a QuickTime movie whose header lists what the file
  // holds, a WAV or AIFF file whose sizes match it): such a source no
  // longer grows.
  static bool sourceIsFinished(MediaObj const* src);
  // At least 10 seconds.
  void setMaxRecordAge(unsigned seconds);
  long long getMaxAge() const { return maxAge_.load(); }
  void updateLength(MediaObj const* src);
  long long getSrcAge(MediaObj const* src);
  unsigned long long safeLength(MediaObj const* src);
  bool tooClose(MediaObj const* src, unsigned frame, MediaObj const* dst);
  // The probe path of the next priming for a file path (the counter is
  // not moved).
  static std::string probePath(std::string const& path, unsigned counter);
  static unsigned probeCounter() { return s_counter.load(); }

private:
  long long getSrcAgeByFrames(MediaObj const* src);
  long long getSrcAgeByFile(MediaObj const* src);
  void primeFsDelta(MediaObj const* src);
  bool fileVersion(unsigned long long& version, long long& modTime) const;

  std::atomic<long long> maxAge_{20000000};
  unsigned length_ = 0;
  unsigned long long fileVersion_ = 0;
  std::string file_;   // the watched file; empty for none
  bool warned_ = false;
  bool wasTooClose_ = true;
  std::mutex primeLock_;
  unsigned followBehind_ = 0;
  bool initialised_ = false;
  bool sameHost_ = false;
  long long changeTime_ = 0;
  long long lengthTime_ = 0;
  bool lengthChanged_ = false;

  static std::atomic<unsigned> s_counter;
};
