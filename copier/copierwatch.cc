// Follow-behind of a recording source.
#include "copier/copierwatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "copier/mediacopierimpl.h"
#include "media/derivedmedia.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace copierclock {
namespace {
std::atomic<Seam const*> g_seam{nullptr};
}

void setSeam(Seam const* seam) { g_seam.store(seam); }

long long nowRelative() {
  Seam const* s = g_seam.load();
  return s && s->nowRelative ? s->nowRelative() : Clock::nowRelative();
}

long long now() {
  Seam const* s = g_seam.load();
  return s && s->now ? s->now() : Clock::now();
}

void sleepMs(unsigned ms) {
  Seam const* s = g_seam.load();
  if (s && s->sleepMs)
    s->sleepMs(ms);
  else
    waitMsec(ms);
}

bool waitFor(VexmarPosix::JLWSemaphore& signal, unsigned ms) {
  Seam const* s = g_seam.load();
  if (s && s->sleepMs) {
    s->sleepMs(ms);
    return signal.trylock();
  }
  return signal.waitFor(ms);
}

long long fileTime(long long stamp) {
  Seam const* s = g_seam.load();
  return s && s->fileTime ? s->fileTime(stamp) : stamp;
}

bool sourcesAreLocal() {
  Seam const* s = g_seam.load();
  return !(s && s->remoteSources);
}
}  // namespace copierclock

std::atomic<unsigned> CopierWatch::s_counter{0};

namespace {
long long statMicros(struct stat const& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000LL + st.st_mtim.tv_nsec / 1000;
}

std::string srcPathOf(MediaObj const* src) {
  char const* p = src ? src->getPath(nullptr) : nullptr;
  return p ? p : "";
}

// A path for messages: a URL's password is never shown.
std::string shownPath(std::string const& path) {
  AutoPtr<char> m = PathParser::masked(path.c_str());
  return m.get() ? m.get() : "";
}

// Formats whose own structure says when a file is finished: an MXF file
// with a closed footer, a QuickTime movie whose header lists what the file
// holds, a WAV or AIFF file whose sizes match it. Other files (elementary
// and transport streams, DV, GXF) may grow at any time.
bool statesItsEnd(MediaFileType type) {
  static MediaFileType const kTypes[] = {fileTypeMxf, fileTypeMov, fileTypeMp4, fileTypeWav, fileTypeAiff};
  for (MediaFileType t : kTypes)
    if (t == type) return true;
  return false;
}

bool saysFinished(MediaObj const* movie) {
  unsigned long long length = 0;
  return movie && !movie->isRecording() && statesItsEnd(movie->getDesc().fileType) &&
         movie->getFinalFrameLength(length);
}

// A source whose files all say they are finished: the movie itself, or
// every movie an assembly of tracks takes its clips from.
bool sourceIsFinished(MediaObj const* src) {
  if (!src) return false;
  if (saysFinished(src)) return true;
  if (statesItsEnd(src->getDesc().fileType)) return false;
  bool any = false;
  for (unsigned t = 0; t < src->getNumTracks(); ++t) {
    MediaTrackDesc const* track = src->getTrack(t);
    unsigned const clips = track ? track->getNumClips() : 0;
    for (unsigned c = 0; c < clips; ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      MediaClipDesc const* real = clip ? clip->getRealClip() : nullptr;
      MediaObj const* from = real ? real->getObj() : nullptr;
      if (!from || from == src || !saysFinished(from)) return false;
      any = true;
    }
  }
  return any;
}

std::string srcText(MediaObj const* src) {
  if (!src) return "?";
  AutoPtr<char> t = src->toString(true);
  return t.get() ? t.get() : "?";
}
}  // namespace

void CopierWatch::copyFrom(CopierWatch const& other) {
  maxAge_.store(other.maxAge_.load());
  length_ = other.length_;
  fileVersion_ = other.fileVersion_;
  warned_ = other.warned_;
  wasTooClose_ = other.wasTooClose_;
  followBehind_ = other.followBehind_;
  initialised_ = other.initialised_;
  sameHost_ = other.sameHost_;
  changeTime_ = other.changeTime_;
  lengthTime_ = other.lengthTime_;
  file_ = other.file_;
  lengthChanged_ = false;
}

// The framework's watch of each media object is the copier's, installed as
// this file loads.
namespace {

class CopierLengthWatch : public LengthWatch {
public:
  unsigned long long safeLength(MediaObj const* obj) override {
    std::lock_guard<std::mutex> hold(lock_);
    return watch_.safeLength(obj);
  }

  LengthWatch* copy() override {
    CopierLengthWatch* made = new CopierLengthWatch;
    std::lock_guard<std::mutex> hold(lock_);
    made->watch_.copyFrom(watch_);
    return made;
  }

private:
  CopierWatch watch_;
  std::mutex lock_;
};

LengthWatch* makeCopierLengthWatch() { return new CopierLengthWatch; }

struct CopierLengthWatchInstall {
  CopierLengthWatchInstall() { LengthWatch::installMaker(makeCopierLengthWatch); }
} const copierLengthWatchInstall;

}  // namespace

void forceLinkCopierWatch() {}

unsigned CopierWatch::initFollowBehind(MediaObj const* src) {
  sameHost_ = src && src->isRecording() && copierclock::sourcesAreLocal();
  if (sameHost_) {
    followBehind_ = mediaCopierSameHostFollowBehind.get();
    maxAge_.store(static_cast<long long>(mediaCopierSameHostMaxAge.get()) * 1000000LL);
  } else {
    followBehind_ = mediaCopierFollowBehind.get();
    maxAge_.store(static_cast<long long>(mediaCopierMaxAge.get()) * 1000000LL);
  }
  initialised_ = true;
  return followBehind_;
}

void CopierWatch::setMaxRecordAge(unsigned seconds) {
  maxAge_.store(static_cast<long long>(seconds < 10 ? 10 : seconds) * 1000000LL);
}

void CopierWatch::updateLength(MediaObj const* src) {
  if (!src) return;
  unsigned const n = static_cast<unsigned>(src->getFrameLength());
  if (n != length_) {
    if (length_ != 0) lengthChanged_ = true;
    length_ = n;
    lengthTime_ = copierclock::nowRelative();
  }
}

long long CopierWatch::getSrcAge(MediaObj const* src) {
  return sameHost_ ? getSrcAgeByFrames(src) : getSrcAgeByFile(src);
}

long long CopierWatch::getSrcAgeByFrames(MediaObj const* src) {
  updateLength(src);
  return copierclock::nowRelative() - lengthTime_;
}

bool CopierWatch::fileVersion(unsigned long long& version, long long& modTime) const {
  struct stat st;
  if (file_.empty() || ::stat(file_.c_str(), &st) != 0) return false;
  modTime = copierclock::fileTime(statMicros(st));
  // The size and the modification time together: either moves on a write.
  version = static_cast<unsigned long long>(st.st_size) * 1000003ULL ^ static_cast<unsigned long long>(statMicros(st));
  return true;
}

long long CopierWatch::getSrcAgeByFile(MediaObj const* src) {
  if (changeTime_ == 0) {
    std::lock_guard<std::mutex> hold(primeLock_);
    if (changeTime_ == 0) primeFsDelta(src);
  }
  long long const nowRel = copierclock::nowRelative();
  unsigned long long version = 0;
  long long modTime = 0;
  if (fileVersion(version, modTime) && version != fileVersion_) {
    fileVersion_ = version;
    changeTime_ = nowRel;
  }
  return nowRel - changeTime_;
}

std::string CopierWatch::probePath(std::string const& path, unsigned counter) {
  size_t const slash = path.rfind('/');
  std::string const dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", counter % 10000u);
  return dir + "." + name + "." + digits + ".time";
}

void CopierWatch::primeFsDelta(MediaObj const* src) {
  // The path is kept as a copy of its own: the objects it came from may go.
  std::string path;
  if (src && src->getDesc().fileType != static_cast<MediaFileType>(27)) {
    std::string const p = srcPathOf(src);
    struct stat st;
    if (!p.empty() && ::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        char const* first = src->MediaObj::getPath(nullptr);
        if (first && ::stat(first, &st) == 0) path = first;
      } else {
        path = p;
      }
    }
  }
  for (unsigned i = 0; path.empty() && src && i < src->getDesc().numMedia; ++i) {
    char const* p = src->getPath(src->getMediaId(i));
    struct stat st;
    if (!p || ::stat(p, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      char const* base = src->MediaObj::getPath(src->getMediaId(i));
      if (!base || ::stat(base, &st) != 0) continue;
      p = base;
    }
    path = p;
  }
  long long const nowRel = copierclock::nowRelative();
  file_.clear();
  if (!path.empty()) {
    file_ = path;
    // The probe is created exclusively and never through a link: a name
    // planted beside the source cannot make the copier create or truncate
    // another file. A name in use is passed over for the next number.
    int fd = -1;
    std::string probe;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
      probe = probePath(path, s_counter.fetch_add(1));
      fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) break;
    }
    struct stat pst;
    if (fd >= 0 && ::fstat(fd, &pst) == 0) {
      long long modTime = 0;
      fileVersion(fileVersion_, modTime);
      long long const now = copierclock::now();
      long long const delta = now - copierclock::fileTime(statMicros(pst));
      long long modified = modTime + delta;
      if (modified > now) modified = now;
      changeTime_ = nowRel - (now - modified);
      if (mediaCopierDbg.on(copierBits::tooClose))
        debugMsg("copy src %s: fs time delta is (%ds)\n", srcText(src).c_str(), static_cast<int>(delta / 1000000));
    } else {
      infoMsg("Warning: filesystem of %s appears to be read-only; cannot accurately discern the file's age\n",
              path.c_str());
      file_.clear();
    }
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    }
  }
  struct stat st;
  if (file_.empty() || ::stat(file_.c_str(), &st) != 0) {
    changeTime_ = nowRel;
    file_.clear();
  }
  if (changeTime_ == 0) changeTime_ = nowRel ? nowRel : 1;
}

bool CopierWatch::sourceIsFinished(MediaObj const* src) { return ::sourceIsFinished(src); }

unsigned long long CopierWatch::safeLength(MediaObj const* src) {
  if (!initialised_) initFollowBehind(src);
  updateLength(src);
  // An object this process holds open for writing, and does not record
  // into, has the frames this process wrote: none of them is still on its
  // way, however recently its own flush changed the file.
  if (src && src->getDesc().writable && !src->isRecording()) return length_;
  long long const age = getSrcAge(src);
  if (maxAge_.load() > age) return followBehind_ < length_ ? length_ - followBehind_ : 0;
  return length_;
}

bool CopierWatch::tooClose(MediaObj const* src, unsigned frame, MediaObj const* dst) {
  if (!initialised_) initFollowBehind(src);
  bool const tooCloseBit = mediaCopierDbg.on(copierBits::tooClose);
  bool const validate = mediaCopierDbg.on(copierBits::validateDebug);
  bool const chatty = copierTraceLevel() >= 2 && !validate;
  if (followBehind_ + frame >= length_) updateLength(src);
  if (followBehind_ + frame < length_) {
    if ((wasTooClose_ && tooCloseBit) || chatty) debugMsg("copy @f%d src %s has room\n", frame, srcText(src).c_str());
    wasTooClose_ = false;
    return false;
  }
  long long const maxAge = maxAge_.load();
  long long age = maxAge;
  // A source whose own structure says it is finished is not waited for,
  // however recently it was written; one that may still grow is aged.
  if (!::sourceIsFinished(src) &&
      (maxAge == 0 || (src && src->getReadSafeFrameLength() != src->getFrameLength())))
    age = getSrcAge(src);
  if (age == 0 && src) BasicFileIO::forceFileChangeCb(src->getPathId());
  std::string const dstPath = dst && dst->getPath(nullptr) ? dst->getPath(nullptr) : "";
  if (maxAge > age) {
    if (!warned_) {
      if (!validate) {
        infoMsg("Warning: copy to %s slowed @ frame %d so recording %s finishes first\n", shownPath(dstPath).c_str(),
                frame, shownPath(srcPathOf(src)).c_str());
        warned_ = true;
      }
      wasTooClose_ = false;
    }
    if (!wasTooClose_ && tooCloseBit)
      debugMsg("copy src %s (%p): frame %d too close (%d), or too soon (%lldus)\n", shownPath(srcPathOf(src)).c_str(),
               static_cast<void const*>(src), frame, length_, age);
    wasTooClose_ = true;
    return true;
  }
  if (lengthChanged_ && src) {
    OpResult r = src->reread();
    r.discard();
    updateLength(src);
    lengthChanged_ = false;
  }
  if (warned_) {
    infoMsg("Warning: copy of %s continuing...\n", shownPath(dstPath).c_str());
    warned_ = false;
    wasTooClose_ = true;
  }
  if ((wasTooClose_ && tooCloseBit) || chatty)
    debugMsg("copy src %s: has time (%ds)\n", srcText(src).c_str(), static_cast<int>(age / 1000000));
  wasTooClose_ = false;
  return false;
}
