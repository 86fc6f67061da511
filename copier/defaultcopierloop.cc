// The copier's default loop and its write-behind.
#include "copier/defaultcopierloop.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "copier/mediacopierimpl.h"
#include "copier/tailorder.h"
#include "fileio/basicfileio.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "media/mediaoffsetlookup.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "streams/obuf.h"

namespace {
char const* const kLoopSource = "defaultcopierloop";
long long const kReadTimeoutUs = 60000000LL;

OpResult loopNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return copierNote(type, code, function, line, kLoopSource, text);
}

// One sample whose read is issued and whose write is not yet done. The
// completion thread writes failed and buffer, then done; the copying thread
// reads them only after it saw done.
struct PendingWrite {
  void set(MediaSampleInMovie const& s) {
    sample = s;
    failed = false;
    buffer = nullptr;
    joined = 1;
    done.store(false, std::memory_order_relaxed);
  }
  bool timedOut(long long now) const { return now - issued > kReadTimeoutUs; }
  bool isDone() const { return done.load(std::memory_order_acquire); }

  std::atomic<bool> done{false};
  bool failed = false;
  MediaSampleInMovie sample;
  MediaSampleInMovie source;   // what the read asked for
  vendrix_OBUF* buffer = nullptr;
  long long issued = 0;
  // The records of one write: the first of a sample read in pieces counts
  // them all, the others 0; a sample read at once 1.
  unsigned joined = 1;
};

// What a track holds, for messages: its coding and kind, and for sound
// its channels, sample size and rate ("pcm sound, 2 channel(s) of 16 bits
// at 48000 Hz", "mpeg pictures").
std::string kind(MediaCopier::XferState const& st) {
  MediaClipDesc const* clip = st.xfer.srcClip;
  bool const sound = st.xfer.srcTrack && st.xfer.srcTrack->getType() == dataTypeAudio;
  std::string text =
      clip && clip->getEncoding() != encodingUnknown ? std::string(MediaNames::get(clip->getEncoding())) + " " : "";
  text += sound ? "sound" : "pictures";
  if (sound && clip) {
    // A sound clip's clock is its sample rate (an AAC clip's ticks are the
    // samples a frame holds).
    char layout[96];
    std::snprintf(layout, sizeof layout, ", %u channel(s) of %u bits at %u Hz", clip->getChannels(),
                  clip->getMaxBitsPerSample(), clip->getSampleRate());
    text += layout;
  }
  return text;
}

// What a destination whose tracks must be aligned takes, for its refusals.
std::string alignedTake(MediaCopier const& copier) {
  OpResult r;
  MediaObj::ScopeHold dst = copier.getDstObj(r);
  r.discard();
  char const* wrapper = dst.valid() ? MediaNames::get(dst->getDesc().fileType) : "the destination's";
  return std::string("; ") + wrapper + " files take tracks that start and end together";
}

// Sound whose samples are all of one size and stand on their own: any run
// of them is a sample of the destination.
bool uncompressedSound(MediaClipDesc const& clip) {
  MediaEncodingType const e = clip.getEncoding();
  return clip.getType() == dataTypeAudio && (e == encodingPcm || e == encodingAes3 || e == encodingALaw) &&
         clip.getTicksPerSample() <= 1;
}

// The error of a failed write behind the file the sample went to; 0 when
// none. The write-behind keeps it for the next flush or close: the copy
// asks at once, so that it ends with the cause while it happens rather
// than wait for buffers that a refused write never gives back.
int writeErrorOf(MediaSampleInMovie const& sample) {
  if (sample.pathId == OsPathId()) return 0;
  AutoReleasePtr<MediaObj> obj(MediaObj::getOpenObj(sample.pathId));
  if (!obj.get()) return 0;
  OpResult opened;
  AutoRefPtr<BasicFileIO> fp = obj->getFp(opened, sample.mediaId, true, MediaAgent());
  opened.discard();
  return fp.get() ? fp->peekWriteError() : 0;
}

OpResult writeFailure(MediaSampleInMovie const& sample, int error, char const* function, unsigned line) {
  AutoReleasePtr<MediaObj> obj(MediaObj::getOpenObj(sample.pathId));
  char const* path = obj.get() ? obj->getPath(sample.mediaId) : nullptr;
  return copierNotef(OpResult::ErrorType, MediaCopier::ioError, function, line, kLoopSource,
                     "DefaultCopierLoop: writing %s failed: %s", path ? path : "the destination",
                     BasicFileIO::getErrorName(error));
}

// Frees the buffer a read delivered, if any.
void dropBuffer(PendingWrite& pw) {
  if (pw.buffer) obufFree(pw.buffer);
  pw.buffer = nullptr;
}

// The reservation all copiers' reads allocate from, and the pool size that
// limits it.
std::mutex s_gLock;
std::atomic<vendrix_obAllocationId_t> m_gAllocId{0};
std::atomic<int> s_gObufUse{0};
std::atomic<long long> s_lastMemoryLog{0};

vendrix_obAllocationId_t sharedAllocId() {
  std::lock_guard<std::mutex> hold(s_gLock);
  vendrix_obSourceId_t const source = obufSourceChoose(5, 0xFFFFFFFFu);
  if (m_gAllocId.load() == 0) m_gAllocId.store(obufReserveMemory(source, 0));
  if (s_gObufUse.load() == 0) {
    unsigned total = 0;
    obufNGetPoolConfig(source, &total, nullptr, nullptr, nullptr, nullptr);
    s_gObufUse.store(static_cast<int>(total));
  }
  return m_gAllocId.load();
}
}  // namespace

class DefaultCopierLoopImpl {
public:
  explicit DefaultCopierLoopImpl(DefaultCopierLoop* owner)
      : loop(owner), readAnchor(std::make_unique<ReadAnchor>(*this, &DefaultCopierLoopImpl::readCb)) {}
  ~DefaultCopierLoopImpl() {
    clearPendingWrites();
    // Reads abandoned after their time-out may still complete; the anchor
    // dies first, so such a completion reaches nothing.
    readAnchor.reset();
    for (PendingWrite* pw : orphans) {
      if (pw->done.load(std::memory_order_acquire)) dropBuffer(*pw);
      delete pw;
    }
    for (PendingWrite* pw : pool) delete pw;
  }
  DefaultCopierLoopImpl(DefaultCopierLoopImpl const&) = delete;
  DefaultCopierLoopImpl& operator=(DefaultCopierLoopImpl const&) = delete;

  MediaCopier& copier() const { return loop->getCopier(); }
  MediaCopierImpl& copierImpl() const { return copier().getImpl(); }

  OpResult frameSetup(MediaCopier::XferState& st);
  OpResult frameSkip(MediaCopier::XferState& st);
  // A track that ended at a frame its source had when the copy started, and
  // has no longer: the failure that names the source and that frame.
  OpResult endedEarly(MediaCopier::XferState const& st, unsigned long long planned);
  // The size of the source's own file (-1 when it has none), taken as the
  // copy starts: a stream whose length came down while its file kept that
  // size never held the frames its first estimate promised (a transport
  // stream whose times jump ahead), and loses none.
  static long long sourceFileSize(MediaObj const& src);
  long long startSize = -1;
  void setFrameRequest(MediaCopier::XferState const& st, MediaClipDesc const& clip, FixedPoint<16u> t,
                       FixedPoint<16u> clipStart, MediaPlayReq& req) const;
  bool findFrame(MediaCopier::XferState const& st, MediaClipDesc const& clip, MediaPlayReq const& req,
                 MediaSampleInMovie& sample, bool& partial) const;
  bool rolloutFrameThere(MediaCopier::XferState const& st) const;
  // Whether a PCM sound track of a whole copy has samples from its next
  // frame on.
  bool soundGoesOn(MediaCopier::XferState const& st) const { return soundPast(st) != 0; }
  // How many: the samples of the track's clip from its next frame to the
  // clip's end (0 for a track copied by frames).
  unsigned long long soundPast(MediaCopier::XferState const& st) const;
  // Whether sound that runs over samples past the pictures' end is the
  // padding of its coding: less than one coded frame of sound a stream
  // reader decoded from frames (its clip's smallest unit; a transport
  // stream's MPEG audio and AC-3). Movies of PCM have none.
  bool isPadding(MediaCopier::XferState const& st, unsigned long long over) const;
  // Sound cut at the pictures' end: the samples each track lost, said in
  // the copy's note.
  void noteCut(MediaCopier::XferState const& st, unsigned long long samples) {
    cuts.emplace_back(st.xfer.srcTrackIndex, samples);
  }
  OpResult cutNote() const;
  std::vector<std::pair<int, unsigned long long>> cuts;
  // The shown order of each long-GOP picture clip's last pictures, made
  // dense for a destination whose index holds no empty place (found once a
  // clip, when the copy reaches them).
  std::map<MediaClipDesc const*, TailOrder> tailOrders;
  void denseShownOrder(MediaCopier::XferState const& st, MediaClipDesc const& clip, MediaObj const& dst,
                       MediaRecordReq& rec);
  // The failure of a copy into a destination whose tracks end together
  // when running goes on past frame end (the pictures' last frame when
  // pastPictures, else the frame where ended stopped).
  OpResult unequalTracks(MediaCopier::XferState const& running, int end, bool pastPictures,
                         MediaCopier::XferState const* ended = nullptr) const;
  // The same for a track that starts after another, which already runs.
  OpResult lateTrack(MediaCopier::XferState const& late, MediaCopier::XferState const& running) const;
  // The stated length in samples of a PCM sound clip that a whole copy
  // takes to its last sample; 0 for anything else (copied by frames).
  unsigned long long wholeSoundLength(MediaCopier::XferState const& st, MediaClipDesc const& clip) const {
    if (!copiesWholeSound(st, clip)) return 0;
    // Sound whose frames start at its edit ends where the edit does: what
    // a cut kept past it is not presented.
    if (soundFramesStartAtEdit(clip)) return clip.getEdit(0)->getOut();
    return clip.getLength();
  }
  // Whether the clip is such a clip (its stated length may be 0).
  bool copiesWholeSound(MediaCopier::XferState const& st, MediaClipDesc const& clip) const;
  void trimAllTracks(unsigned frame);
  // The destination track ends its real frames: what it held back for its
  // rollout counts, what follows does not. Once per track.
  void beginRollout(MediaCopier::XferState& st);
  OpResult writeSamples(MediaObj* dst, bool final);
  bool readCb(BasicIOTypes::ReadNotify const& notify);
  void clearPendingWrites();
  bool defaultMemoryUseExceeded(MediaObj const* dst);
  PendingWrite* allocate(MediaSampleInMovie const& s);
  void recycle(PendingWrite* pw) { pool.push_back(pw); }
  // A record whose read may still complete: kept apart until it does.
  void orphan(PendingWrite* pw) { orphans.push_back(pw); }

  // The destination of the last sample written: where a failed write of
  // the write-behind shows.
  MediaSampleInMovie lastWritten;
  OpResult failedWrite() const {
    int const error = writeErrorOf(lastWritten);
    return error ? writeFailure(lastWritten, error, "writeSamples", __LINE__) : OpResult();
  }

  // Moves the bytes of a frame placed in several pieces to its
  // destination sample, as one write of the pieces' bytes in order.
  OpResult xferPieces(MediaCopier::Xfer const& xfer, std::vector<MediaSampleInMovie> const& pieces);
  // Takes the last n records off pending: their reads are withdrawn.
  void withdrawLast(unsigned n);
  // The write of the oldest records of pending, which hold the pieces of
  // one sample: the pieces' bytes joined in order.
  OpResult writeJoined(unsigned n);

  // The pieces of the frame frameSetup is placing; kept for its capacity.
  std::vector<MediaSampleInMovie> framePieces;
  MediaIoBuf ioBuf;
  bool asyncWrites = true;
  bool realTime = false;
  std::list<PendingWrite*> pool;
  std::deque<PendingWrite*> pending;
  std::list<PendingWrite*> orphans;
  VexmarPosix::JLWSemaphore readSignal{1};
  DefaultCopierLoop* loop;
  typedef BridgeAnchor<DefaultCopierLoopImpl, BasicIOTypes::ReadNotify const&, bool> ReadAnchor;
  std::unique_ptr<ReadAnchor> readAnchor;
};

PendingWrite* DefaultCopierLoopImpl::allocate(MediaSampleInMovie const& s) {
  // Orphans whose late completion has arrived may be used again.
  for (auto it = orphans.begin(); it != orphans.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      dropBuffer(**it);
      pool.push_back(*it);
      it = orphans.erase(it);
    } else {
      ++it;
    }
  }
  PendingWrite* pw;
  if (pool.empty()) {
    pw = new PendingWrite;
  } else {
    pw = pool.front();
    pool.pop_front();
  }
  pw->set(s);
  pw->issued = copierclock::nowRelative();
  return pw;
}

bool DefaultCopierLoopImpl::readCb(BasicIOTypes::ReadNotify const& notify) {
  PendingWrite* pw = static_cast<PendingWrite*>(const_cast<void*>(notify.tag));
  if (!pw) return true;
  pw->failed = notify.error != 0;
  if (pw->failed) {
    MediaObj* obj = MediaObj::getOpenObj(pw->sample.pathId);
    char const* path = obj ? obj->getPath(nullptr) : nullptr;
    errorMsg("DefaultCopierLoop: read error, dst=%s, frame=%lld, track=%d\n", path ? path : "?",
             static_cast<long long>(pw->sample.sample), pw->sample.track);
    if (obj) obj->release();
  }
  pw->buffer = notify.obuf;
  pw->done.store(true, std::memory_order_release);
  readSignal.post();
  return true;
}

void DefaultCopierLoopImpl::clearPendingWrites() {
  while (!pending.empty()) {
    PendingWrite* pw = pending.front();
    long long const start = copierclock::nowRelative();
    // A read that never completes is waited for at most as long as a read
    // may take; its record is then kept out of the pool.
    while (!pw->done.load(std::memory_order_acquire) && copierclock::nowRelative() - start <= kReadTimeoutUs)
      copierclock::sleepMs(1);
    pending.pop_front();
    if (!pw->done.load(std::memory_order_acquire)) {
      orphan(pw);
      continue;
    }
    dropBuffer(*pw);
    recycle(pw);
  }
}

bool DefaultCopierLoopImpl::defaultMemoryUseExceeded(MediaObj const* dst) {
  long long const now = copierclock::nowRelative();
  bool trace = false;
  if (mediaCopierDbg.on(copierBits::memoryUsage) && now - s_lastMemoryLog.load() > 5000000) {
    trace = true;
    s_lastMemoryLog.store(now);
  }
  int const used = -obufReservationLeft(m_gAllocId.load());
  int const limit = s_gObufUse.load();
  if (used > limit) {
    if (trace) debugMsg("copier::memoryUse: resv(%d) > max(%d) --> exceeded\n", used, limit);
    return true;
  }
  if (trace) debugMsg("copier::memoryUse: resv(%d) <= max(%d) --> okay\n", used, limit);
  if (!dst) return false;
  MediaAgent agent{NullMediaAgent(this)};
  unsigned const cache = dst->getCacheSize(agent, true);
  unsigned const occupancy = dst->getTotalOccupancy(agent, true);
  return cache != 0 && 2u * cache < occupancy;
}

OpResult DefaultCopierLoopImpl::writeSamples(MediaObj* dst, bool final) {
  if (!asyncWrites) return OpResult();
  for (;;) {
    if (pending.empty()) {
      unsigned waited = 0;
      bool gaveUp = false;
      // The destination's write-behind usually drains within a millisecond
      // or two: the waits start short and double up to 32-63 ms, spread at
      // random so that copiers waiting together do not wake together.
      unsigned step = 1;
      while (loop->memoryUseExceeded(dst)) {
        // Buffers held by a write that failed never come back.
        if (OpResult failed = failedWrite(); failed.failure()) return failed;
        if (dst) dst->purge();
        unsigned const ms = step + static_cast<unsigned>(std::rand()) % step;
        if (step < 32) step *= 2;
        copierclock::sleepMs(ms);
        waited += ms;
        if (waited > 59999 || loop->isCancelled()) {
          gaveUp = true;
          break;
        }
      }
      if (!gaveUp) return OpResult();
      if (!loop->isCancelled()) {
        errorMsg("DefaultCopierLoop(%p): waited %ds for memory, aborting\n", static_cast<void*>(this), 60);
        clearPendingWrites();
        loop->cancel();
      }
      return loopNote(OpResult::WarningType, MediaCopier::copyCancelled, "writeSamples", __LINE__);
    }
    PendingWrite* pw = pending.front();
    if (pw->joined > 1) {
      // A sample read in pieces is written once all of them are in.
      unsigned const n = std::min<unsigned>(pw->joined, static_cast<unsigned>(pending.size()));
      PendingWrite* waiting = nullptr;
      for (unsigned i = 0; i < n && !waiting; ++i)
        if (!pending[i]->isDone()) waiting = pending[i];
      if (!waiting) {
        OpResult ret = writeJoined(n);
        if (ret.failure()) {
          clearPendingWrites();
          return ret;
        }
        continue;
      }
      pw = waiting;
    }
    if (pw->done.load(std::memory_order_acquire)) {
      OpResult ret;
      if (pw->failed) {
        dropBuffer(*pw);
        // The source is named: a read fails where a source was cut short
        // or went away under the copy.
        AutoReleasePtr<MediaObj> from(MediaObj::getOpenObj(pw->source.pathId));
        char const* path = from.get() ? from->getPath(pw->source.mediaId) : nullptr;
        ret = copierNotef(OpResult::ErrorType, MediaCopier::ioError, "writeSamples", __LINE__, kLoopSource,
                          "DefaultCopierLoop: read error, frame=%lld, track=%d: %s could not be read at sample %lld",
                          static_cast<long long>(pw->sample.sample), pw->sample.track,
                          path && *path ? path : copierImpl().getSrcPath(), static_cast<long long>(pw->source.sample));
      } else {
        vendrix_OBUF* buffer = pw->buffer;
        pw->buffer = nullptr;
        ret = loop->writeSample(pw->sample, buffer);
        if (ret.success()) {
          lastWritten = pw->sample;
          ret = failedWrite();
        }
      }
      pending.pop_front();
      recycle(pw);
      if (ret.failure()) {
        clearPendingWrites();
        return ret;
      }
      continue;
    }
    if (pw->timedOut(copierclock::nowRelative())) {
      PendingWrite const* head = pending.front();
      OpResult ret = copierNotef(OpResult::ErrorType, MediaCopier::ioError, "writeSamples", __LINE__, kLoopSource,
                                 "DefaultCopierLoop: read timeout error, frame=%lld, track=%d",
                                 static_cast<long long>(head->sample.sample), head->sample.track);
      // The read that did not come back is kept apart; the others of its
      // sample are waited for with the rest.
      pending.erase(std::find(pending.begin(), pending.end(), pw));
      orphan(pw);
      clearPendingWrites();
      return ret;
    }
    if (!final && pending.size() <= 9) {
      if (!loop->memoryUseExceeded(dst)) return OpResult();
      if (OpResult failed = failedWrite(); failed.failure()) {
        clearPendingWrites();
        return failed;
      }
      if (dst) dst->purge();
      if (pending.empty()) return OpResult();
    }
    // A completion posts the signal: wait for it rather than sleep the
    // whole 100 ms, so that each read's write follows as soon as it lands.
    if (!readSignal.trylock()) copierclock::waitFor(readSignal, 100);
  }
}

// ---- The loop ----

DefaultCopierLoop::DefaultCopierLoop(MediaCopier& copier, bool asyncWrites, bool realTime)
    : MediaCopierLoop(copier), impl_(new DefaultCopierLoopImpl(this)) {
  impl_->asyncWrites = asyncWrites;
  impl_->realTime = realTime;
}

DefaultCopierLoop::~DefaultCopierLoop() { delete impl_; }

unsigned DefaultCopierLoop::pendingCount() const { return static_cast<unsigned>(impl_->pending.size()); }

int DefaultCopierLoop::reservationInUse() {
  vendrix_obAllocationId_t const id = m_gAllocId.load();
  return id ? -obufReservationLeft(id) : 0;
}

OpResult DefaultCopierLoop::issueRead(MediaObj const& src, MediaReadReq const& request) { return src.vaRead(request); }

void DefaultCopierLoop::flushDestination(MediaObj& dst, bool essence) { dst.flush(nullptr, essence); }

OpResult DefaultCopierLoop::writeSample(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  return MediaObj::saWrite(sample, buffer);
}

bool DefaultCopierLoop::memoryUseExceeded(MediaObj const* dst) { return impl_->defaultMemoryUseExceeded(dst); }

OpResult DefaultCopierLoop::xferSample(MediaCopier::Xfer const& xfer) {
  unsigned const size = xfer.srcSample.info.getSize();
  if (size == 0) return OpResult();
  MediaObj* srcObj = xfer.srcTrack ? xfer.srcTrack->getObj() : nullptr;
  MediaObj* dstObj = xfer.dstTrack ? xfer.dstTrack->getObj() : nullptr;
  if (!srcObj || !dstObj)
    return loopNote(OpResult::ErrorType, MediaCopier::internalError, "xferSample", __LINE__, "no source or destination");
  if (!impl_->asyncWrites || mediaCopierDbg.on(copierBits::syncIo)) {
    if (impl_->ioBuf.size() < size && !impl_->ioBuf.resize(size, MediaIoBuf::discardContents))
      return copierNotef(OpResult::ErrorType, MediaCopier::ioError, "xferSample", __LINE__, kLoopSource,
                         "sample of %u bytes is too large", size);
    OpResult r = srcObj->vsRead(xfer.srcSample, impl_->ioBuf);
    if (r.failure()) return r;
    r = dstObj->vsWrite(xfer.dstSample, impl_->ioBuf);
    if (r.failure()) return r;
    impl_->lastWritten = xfer.dstSample;
    return impl_->failedWrite();
  }
  vendrix_obAllocationId_t const allocId = sharedAllocId();
  PendingWrite* pw = impl_->allocate(xfer.dstSample);
  pw->source = xfer.srcSample;
  impl_->pending.push_back(pw);
  MediaReadReq req(*impl_->readAnchor, allocId, pw, false, true, xfer.srcSample);
  OpResult r = issueRead(*srcObj, req);
  if (r.failure()) {
    impl_->withdrawLast(1);
    return r;
  }
  // A sample the destination sizes again at its write must be written
  // while it is still the last one its track recorded.
  return impl_->writeSamples(dstObj, dstObj->sizesSamplesOnWrite(*xfer.dstTrack));
}

void DefaultCopierLoopImpl::withdrawLast(unsigned n) {
  for (; n != 0 && !pending.empty(); --n) {
    PendingWrite* pw = pending.back();
    pending.pop_back();
    // A refused read may still have called back; only then is the record free.
    if (pw->isDone()) {
      dropBuffer(*pw);
      recycle(pw);
    } else {
      orphan(pw);
    }
  }
}

OpResult DefaultCopierLoopImpl::writeJoined(unsigned n) {
  PendingWrite* head = pending.front();
  OpResult ret;
  for (unsigned i = 0; i < n && ret.success(); ++i) {
    PendingWrite const& part = *pending[i];
    if (!part.failed) continue;
    AutoReleasePtr<MediaObj> from(MediaObj::getOpenObj(part.source.pathId));
    char const* path = from.get() ? from->getPath(part.source.mediaId) : nullptr;
    ret = copierNotef(OpResult::ErrorType, MediaCopier::ioError, "writeSamples", __LINE__, kLoopSource,
                      "DefaultCopierLoop: read error, frame=%lld, track=%d: %s could not be read at sample %lld",
                      static_cast<long long>(head->sample.sample), head->sample.track,
                      path && *path ? path : copierImpl().getSrcPath(), static_cast<long long>(part.source.sample));
  }
  vendrix_OBUF* joined = nullptr;
  if (ret.success()) {
    joined = head->buffer;
    head->buffer = nullptr;
    for (unsigned i = 1; i < n && joined; ++i) {
      PendingWrite& part = *pending[i];
      if (!part.buffer) continue;
      // The piece's buffer passes to the joined one.
      if (obufInsert(joined, part.buffer, -1)) {
        part.buffer = nullptr;
      } else {
        obufFree(joined);
        joined = nullptr;
      }
    }
    if (!joined)
      ret = copierNotef(OpResult::ErrorType, MediaCopier::ioError, "writeSamples", __LINE__, kLoopSource,
                        "DefaultCopierLoop: the %u pieces read of frame=%lld, track=%d could not be joined", n,
                        static_cast<long long>(head->sample.sample), head->sample.track);
  }
  if (ret.success()) {
    ret = loop->writeSample(head->sample, joined);
    if (ret.success()) {
      lastWritten = head->sample;
      ret = failedWrite();
    }
  }
  for (unsigned i = 0; i < n; ++i) {
    PendingWrite* part = pending.front();
    pending.pop_front();
    dropBuffer(*part);
    recycle(part);
  }
  return ret;
}

OpResult DefaultCopierLoopImpl::xferPieces(MediaCopier::Xfer const& xfer,
                                           std::vector<MediaSampleInMovie> const& pieces) {
  unsigned long long total = 0;
  for (MediaSampleInMovie const& p : pieces) total += p.info.getSize();
  if (total == 0) return OpResult();
  MediaObj* srcObj = xfer.srcTrack ? xfer.srcTrack->getObj() : nullptr;
  MediaObj* dstObj = xfer.dstTrack ? xfer.dstTrack->getObj() : nullptr;
  if (!srcObj || !dstObj)
    return loopNote(OpResult::ErrorType, MediaCopier::internalError, "xferSample", __LINE__,
                    "no source or destination");
  unsigned const size = static_cast<unsigned>(total);
  if (!asyncWrites || mediaCopierDbg.on(copierBits::syncIo)) {
    if (ioBuf.size() < size && !ioBuf.resize(size, MediaIoBuf::discardContents))
      return copierNotef(OpResult::ErrorType, MediaCopier::ioError, "xferSample", __LINE__, kLoopSource,
                         "sample of %u bytes is too large", size);
    unsigned at = 0;
    for (MediaSampleInMovie const& p : pieces) {
      unsigned const n = p.info.getSize();
      MediaIoBuf part(ioBuf.getMem() + at, n);
      if (OpResult r = srcObj->vsRead(p, part); r.failure()) return r;
      at += n;
    }
    MediaIoBuf whole(ioBuf.getMem(), size);
    if (OpResult r = dstObj->vsWrite(xfer.dstSample, whole); r.failure()) return r;
    lastWritten = xfer.dstSample;
    return failedWrite();
  }
  vendrix_obAllocationId_t const allocId = sharedAllocId();
  unsigned const n = static_cast<unsigned>(pieces.size());
  for (unsigned i = 0; i < n; ++i) {
    PendingWrite* pw = allocate(xfer.dstSample);
    pw->source = pieces[i];
    pw->joined = i == 0 ? n : 0;
    pending.push_back(pw);
    MediaReadReq req(*readAnchor, allocId, pw, false, true, pieces[i]);
    if (OpResult r = loop->issueRead(*srcObj, req); r.failure()) {
      // The pieces issued before are withdrawn with it: none is written.
      withdrawLast(i + 1);
      return r;
    }
  }
  return writeSamples(dstObj, false);
}

void DefaultCopierLoopImpl::setFrameRequest(MediaCopier::XferState const& st, MediaClipDesc const& clip,
                                            FixedPoint<16u> t, FixedPoint<16u> clipStart, MediaPlayReq& req) const {
  long long f = st.state.cur;
  if (clipStart != FixedPoint<16u>() && st.xfer.frameDuration != FixedPoint<16u>())
    f = ((t - clipStart) / st.xfer.frameDuration).round().int64Value();
  // Past a lead gap the copy left out, the frames are the clip's own, from
  // its first media sample: sound keeps the destination's cadence from
  // there, not the one of the source's timeline, whose first frame after
  // the gap holds the samples of a part frame too.
  bool const gapLeftOut = st.leadLeftOut != 0 && clip.indexOf() == 0 && f >= static_cast<long long>(st.leadLeftOut);
  SampleAndCount const sc =
      gapLeftOut ? clip.MediaClipDesc::getSampleAndCount(static_cast<unsigned long long>(f - st.leadLeftOut))
                 : clip.getSampleAndCount(static_cast<unsigned long long>(f));
  req.sample = static_cast<long long>(sc.sample);
  req.count = sc.count;
  req.setFrameNumber(st.state.cur);
}

bool DefaultCopierLoopImpl::findFrame(MediaCopier::XferState const& st, MediaClipDesc const& clip,
                                      MediaPlayReq const& req, MediaSampleInMovie& sample, bool& partial) const {
  partial = false;
  OpResult where;
  bool const found = clip.getMediaOffset(req, sample, where);
  where.discard();
  if (!found) return false;
  if (st.xfer.dstTrack && st.xfer.dstTrack->getType() == dataTypeAudio &&
      static_cast<unsigned long long>(sample.sampleCount) + 2 < req.count) {
    if (sample.sampleCount == 0) return false;
    partial = true;
  }
  return true;
}

// A track that has copied its last frame goes on with the frames its
// decoder still holds back; whether the next of them is in the source.
bool DefaultCopierLoopImpl::rolloutFrameThere(MediaCopier::XferState const& st) const {
  if (st.state.out != MediaCopier::kToEnd && st.state.cur >= 0 && static_cast<unsigned>(st.state.cur) >= st.state.out)
    return false;
  if (!st.xfer.srcTrack || !st.xfer.srcClip) return false;
  FixedPoint<16u> const t = st.xfer.frameDuration * static_cast<long long>(st.state.cur);
  FixedPoint<16u> clipStart;
  MediaClipDesc const* clip = static_cast<MediaTrackDesc const*>(st.xfer.srcTrack)->clipAt(t, clipStart);
  if (clip != st.xfer.srcClip) return false;
  MediaPlayReq req(0, 1, st.xfer.srcSample.agent, false);
  setFrameRequest(st, *clip, t, clipStart, req);
  MediaSampleInMovie sample = st.xfer.srcSample;
  bool partial = false;
  return findFrame(st, *clip, req, sample, partial);
}

bool DefaultCopierLoopImpl::copiesWholeSound(MediaCopier::XferState const& st, MediaClipDesc const& clip) const {
  if (clip.getType() != dataTypeAudio || !st.xfer.dstTrack || st.xfer.dstTrack->getType() != dataTypeAudio)
    return false;
  // AAC runs on its frames, each a sample of the clip: the video frame
  // count the track's length rounds to may end before its short last one.
  bool const aac = clip.getEncoding() == encodingAac;
  if (!aac && clip.getEncoding() != encodingPcm && clip.getEncoding() != encodingAes3) return false;
  if (!aac && clip.getTicksPerSample() > 1) return false;
  // Trimmed sound needs no exception: the pictures' end ends every track.
  MediaCopier::CopyRange const* asked = copier().getXferList()->getRange();
  if (!asked || asked->out != MediaCopier::kToEnd) return false;
  return true;
}

unsigned long long DefaultCopierLoopImpl::soundPast(MediaCopier::XferState const& st) const {
  MediaClipDesc const* clip = st.xfer.srcClip;
  unsigned long long const length = clip && st.state.cur >= 0 ? wholeSoundLength(st, *clip) : 0;
  if (length == 0) return 0;
  MediaPlayReq req(0, 1, st.xfer.srcSample.agent, false);
  FixedPoint<16u> clipStart;
  FixedPoint<16u> const t = st.xfer.frameDuration * static_cast<long long>(st.state.cur);
  if (static_cast<MediaTrackDesc const*>(st.xfer.srcTrack)->clipAt(t, clipStart) != clip) return 0;
  setFrameRequest(st, *clip, t, clipStart, req);
  if (req.sample < 0 || static_cast<unsigned long long>(req.sample) >= length) return 0;
  return length - static_cast<unsigned long long>(req.sample);
}

bool DefaultCopierLoopImpl::isPadding(MediaCopier::XferState const& st, unsigned long long over) const {
  unsigned const frame = st.xfer.srcClip ? st.xfer.srcClip->getMinSamples() : 0;
  if (frame <= 1 || over >= frame) return false;
  MediaObj::ScopeHold src = copier().getSrcObj();
  return src.valid() && src->isStream() && !src->supportsEmptyEdits();
}

OpResult DefaultCopierLoopImpl::cutNote() const {
  if (cuts.empty()) return OpResult();
  std::string tracks;
  for (auto const& [track, samples] : cuts) {
    char one[96];
    std::snprintf(one, sizeof one, "%s%llu sample(s) of track %d", tracks.empty() ? "" : ", ", samples, track);
    tracks += one;
  }
  MediaObj::ScopeHold src = copier().getSrcObj();
  char const* path = src.valid() ? src->getPath(nullptr) : nullptr;
  return copierNotef(OpResult::InfoType, MediaCopier::unsupportedOperation, "run", __LINE__, kLoopSource,
                     "MediaCopier: %s: the sound past the pictures' end was cut: %s", path ? path : copierImpl().getSrcPath(),
                     tracks.c_str());
}

OpResult DefaultCopierLoopImpl::unequalTracks(MediaCopier::XferState const& running, int end, bool pastPictures,
                                              MediaCopier::XferState const* ended) const {
  std::string const takes = alignedTake(copier());
  if (pastPictures || !ended)
    return copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "run", __LINE__, kLoopSource,
                       "DefaultCopierLoop: destination clip format requires tracks to be aligned: track %d (%s) "
                       "goes on past frame %d, the pictures' last%s: copy the sound trimmed, or into a wrapper whose "
                       "tracks may differ in length",
                       running.xfer.srcTrackIndex, kind(running).c_str(), end, takes.c_str());
  return copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "run", __LINE__, kLoopSource,
                     "DefaultCopierLoop: destination clip format requires tracks to be aligned: track %d (%s) ends "
                     "before frame %d while track %d (%s) goes on%s: copy the sound trimmed, or into a wrapper whose "
                     "tracks may differ in length",
                     ended->xfer.srcTrackIndex, kind(*ended).c_str(), end, running.xfer.srcTrackIndex,
                     kind(running).c_str(), takes.c_str());
}

OpResult DefaultCopierLoopImpl::lateTrack(MediaCopier::XferState const& late,
                                          MediaCopier::XferState const& running) const {
  // The frames before the late track's first one, counted from where it
  // would start with the others.
  long long const behind = static_cast<long long>(running.state.cur) - late.state.cur;
  return copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "run", __LINE__, kLoopSource,
                     "DefaultCopierLoop: destination clip format requires tracks to be aligned: track %d (%s) starts "
                     "%lld frame(s) after track %d (%s)%s: copy into a wrapper whose tracks may start apart",
                     late.xfer.srcTrackIndex, kind(late).c_str(), behind, running.xfer.srcTrackIndex,
                     kind(running).c_str(), alignedTake(copier()).c_str());
}

void DefaultCopierLoopImpl::trimAllTracks(unsigned frame) {
  MediaCopier::CopyRange* range = copier().getMovieRange();
  range->out = frame;
  MediaCopier::XferList* list = copier().getXferList();
  OpResult r;
  MediaObj::ScopeHold dst = copier().getDstObj(r);
  r.discard();
  bool const aligned = dst.valid() && dst->tracksMustBeAligned();
  for (unsigned i = 0; i < list->size(); ++i) {
    MediaCopier::XferState& st = (*list)[i];
    if (!st.state.done) {
      unsigned long long const past = soundPast(st);
      // The last coded frame of sound the pictures end in is kept whole
      // where the tracks may end apart; the track ends with its samples.
      bool const padding = past != 0 && isPadding(st, past);
      if (padding && !aligned) continue;
      if (padding) noteCut(st, past);
    }
    st.state.done = true;
    // A track ended before its own last frame still holds back the
    // samples a long-GOP destination keeps for its rollout: they are its
    // last real ones.
    beginRollout(st);
  }
  loop->setProgressTotal(range->out - range->in);
}

OpResult DefaultCopierLoopImpl::endedEarly(MediaCopier::XferState const& st, unsigned long long planned) {
  if (st.state.cur < 0 || static_cast<unsigned long long>(st.state.cur) >= planned) return OpResult();
  MediaObj::ScopeHold src = copier().getSrcObj();
  MediaTrackDesc const* track = st.xfer.srcTrack;
  unsigned long long const now = src.valid() && track ? track->getFrameLength() : 0;
  if (src.valid() && track && now >= planned) return OpResult();
  if (src.valid() && track && src->isStream() && !src->supportsEmptyEdits() && startSize >= 0 &&
      sourceFileSize(*src.get()) == startSize)
    return OpResult();
  char const* path = src.valid() ? src->getPath(nullptr) : nullptr;
  return copierNotef(OpResult::ErrorType, MediaCopier::invalidSource, "run", __LINE__, kLoopSource,
                     "MediaCopier: the source %s ended at frame %d of track %d, before the %llu frames the copy "
                     "was to read",
                     path ? path : copierImpl().getSrcPath(), st.state.cur, st.xfer.srcTrackIndex, planned);
}

long long DefaultCopierLoopImpl::sourceFileSize(MediaObj const& src) {
  if (src.getMediaCount() == 0) return -1;
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = src.getFp(r, src.getMediaId(0), MediaAgent());
  r.discard();
  return fp.get() ? fp->size() : -1;
}

OpResult DefaultCopierLoopImpl::frameSkip(MediaCopier::XferState& st) {
  if (!st.xfer.dstClip || st.xfer.dstClip->isSlave()) return OpResult();
  // The tracks of a destination whose tracks must be aligned run without
  // a break from their first frame: a frame the source places nothing in
  // (the time ahead of a late track) cannot be kept apart, for sound or
  // pictures.
  OpResult r;
  MediaObj::ScopeHold dst = copier().getDstObj(r);
  r.discard();
  if (dst.valid() && dst->tracksMustBeAligned() && st.xfer.dstTrack) {
    clearPendingWrites();
    return copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "run", __LINE__, kLoopSource,
                       "DefaultCopierLoop: destination clip format requires tracks to be aligned: track %d (%s) "
                       "holds no samples at frame %d, where the other tracks run (it starts late)%s: copy into a "
                       "wrapper whose tracks may start apart",
                       st.xfer.srcTrackIndex, kind(st).c_str(), st.state.cur, alignedTake(copier()).c_str());
  }
  SampleAndCount const sc = st.xfer.dstClip->getSampleAndCount(st.state.frames);
  st.state.position += sc.count;
  st.state.frames += 1;
  return OpResult();
}

OpResult DefaultCopierLoopImpl::frameSetup(MediaCopier::XferState& st) {
  MediaCopierImpl& ci = copierImpl();
  if (loop->isCancelled()) {
    if (copierTraceLevel() >= 2) debugMsg("copier #%d: frameSetup: cancelled\n", ci.copierId);
    return loopNote(OpResult::WarningType, MediaCopier::copyCancelled, "frameSetup", __LINE__);
  }
  MediaObj::ScopeHold src = copier().getSrcObj();
  OpResult ret;
  MediaObj::ScopeHold dst = copier().getDstObj(ret);
  if (src.null() || dst.null()) {
    if (ret.success())
      ret = loopNote(OpResult::ErrorType, MediaCopier::internalError, "frameSetup", __LINE__, "no source or destination");
    return ret;
  }
  MediaPlayReq req(0, 1, st.xfer.srcSample.agent, false);
  MediaRecordReq rec;
  st.xfer.setSrcObj(src.get());

  FixedPoint<16u> const t = st.xfer.frameDuration * static_cast<long long>(st.state.cur);
  FixedPoint<16u> clipStart;
  MediaClipDesc* clip = st.xfer.srcTrack ? st.xfer.srcTrack->clipAt(t, clipStart) : nullptr;
  if (clip != st.xfer.srcClip && st.xfer.srcTrack) {
    // A source whose track has a hole where a frame should be is not
    // what it says it is: told as an invalid source, with the track.
    if (!clip) {
      char const* path = src->getPath(nullptr);
      return copierNotef(OpResult::ErrorType, MediaCopier::invalidSource, "frameSetup", __LINE__, kLoopSource,
                         "MediaCopier: %s track %d: clip containing frame %d is missing", path ? path : ci.getSrcPath(),
                         st.xfer.srcTrackIndex, st.state.cur);
    }
    if (st.xfer.srcClip) {
      OpResult closed = src->close(st.xfer.srcClip->getMediaId(), MediaAgent(NullMediaAgent(this)));
      closed.discard();
    }
    st.xfer.setSrcClip(clip);
    if (!(ci.copyType & 1u)) {
      dst->beginMorph();
      st.xfer.dstClip = st.xfer.dstTrack ? st.xfer.dstTrack->createClip(*clip, containmentByRef, ret) : nullptr;
      dst->endMorph();
      if (!st.xfer.dstClip) {
        char prefix[1200];
        char const* p = dst->getPath(nullptr);
        std::snprintf(prefix, sizeof prefix, "MediaCopier: can't create clip in %s: ", p ? p : "");
        if (ret.success())
          ret = loopNote(OpResult::ErrorType, MediaCopier::internalError, "frameSetup", __LINE__);
        ret.prefixNote(prefix);
        ret.deliverNote(true);
        return ret;
      }
    }
    dst->flush(nullptr, false);
  }
  if (st.xfer.dstClip && st.xfer.dstClip->isSlave()) return OpResult();
  if (!st.xfer.srcClip) {
    st.state.done = true;
    if (copierTraceLevel() >= 2)
      debugMsg("MC::frameSetup: srcClip==0, done@f%d,trk%d\n", st.state.frames, st.xfer.srcTrackIndex);
    if (st.state.out == MediaCopier::kToEnd) return OpResult();
    // The range asked for frames the source no longer has.
    char const* path = src->getPath(nullptr);
    return copierNotef(OpResult::WarningType, MediaCopier::invalidSource, "frameSetup", __LINE__, kLoopSource,
                       "MediaCopier: %s track %d has no clip at frame %d, before the end of the range at frame %u",
                       path ? path : ci.getSrcPath(), st.xfer.srcTrackIndex, st.state.cur, st.state.out);
  }
  clip = st.xfer.srcClip;
  MediaTrackDesc* srcTrack = st.xfer.srcTrack;

  setFrameRequest(st, *clip, t, clipStart, req);

  // A whole copy of PCM sound runs on its samples, not on its frame count,
  // which is rounded: the part frame of samples past the last whole frame
  // is the source's sound too. Nothing past the clip's stated length is
  // taken (a file may pad its last packet).
  unsigned long long const soundLength = wholeSoundLength(st, *clip);
  if (soundLength != 0 && req.sample >= 0 && static_cast<unsigned long long>(req.sample) < soundLength &&
      static_cast<unsigned long long>(req.sample) + req.count > soundLength) {
    req.count = static_cast<unsigned>(soundLength - static_cast<unsigned long long>(req.sample));
  }

  unsigned end = st.state.out;
  if (end == MediaCopier::kToEnd && src->getVideoSequenceCoding() == sequenceIntra && src->getMoviePrecharge() == 0 &&
      soundLength == 0)
    end = static_cast<unsigned>(srcTrack->getFrameLength());
  // An intra picture clip that holds pictures before and after its edit
  // (a trimmed movie's) is copied from its first shown picture to its
  // last: the pictures around them are no other picture's reference.
  else if (end == MediaCopier::kToEnd && src->getVideoSequenceCoding() == sequenceIntra &&
           clip->getType() == dataTypeVideo && soundLength == 0)
    end = static_cast<unsigned>(srcTrack->getPrecharge() + srcTrack->getFrameLength());

  bool tail = false;
  if (!st.rolloutStarted && src->getVideoSequenceCoding() == sequenceLongGop &&
      clip->indexOf() + 1 == srcTrack->getNumClips()) {
    unsigned const pre =
        clip->getSequenceCoding() == sequenceLongGop ? srcTrack->getPrecharge() : src->getMoviePrecharge();
    long long last = static_cast<long long>(pre) + static_cast<long long>(srcTrack->getFrameLength()) - 1;
    unsigned delay = 0;
    for (unsigned i = 0; i < src->getNumTracks(); ++i) {
      MediaTrackDesc const* tr = src->getTrack(i);
      unsigned d = tr ? tr->get(MediaPropertyEnum::decodeDelay).value() : 0;
      if (d == 0) d = 1;
      if (d > delay) delay = d;
    }
    // A stream's length may be an estimate that grows as its scan goes on
    // (a raw stream's): before its last frame is taken as such, the sample
    // after it is looked up, which makes the scan go on, and the length is
    // asked again. A file that states its length keeps it.
    if (end == MediaCopier::kToEnd && st.state.cur == last && req.sample >= 0) {
      MediaPlayReq next(req);
      next.sample = req.sample + static_cast<long long>(req.count ? req.count : 1);
      next.count = 1;
      MediaSampleInMovie probe;
      OpResult probed;
      if (clip->getMediaOffset(next, probe, probed))
        last = static_cast<long long>(pre) + static_cast<long long>(srcTrack->getFrameLength()) - 1;
      probed.discard();
    }
    if ((end == MediaCopier::kToEnd && st.state.cur == last) ||
        (end != MediaCopier::kToEnd && static_cast<long long>(st.state.cur) == static_cast<long long>(end) - 1)) {
      tail = true;
      st.state.out = end = static_cast<unsigned>(st.state.cur) + delay + 1;
    }
  }

  // Sound has no frames a decoder holds back: its copy ends with its own
  // last frame, whatever the file holds past it, unless the destination's
  // tracks must end together (the loop then ends them all at once).
  // PCM sound of a whole copy ends with its samples instead.
  if (tail && clip->getType() == dataTypeAudio && !dst->tracksMustBeAligned())
    st.state.out = end = soundLength != 0 ? MediaCopier::kToEnd : static_cast<unsigned>(st.state.cur) + 1;
  if (soundLength != 0) end = MediaCopier::kToEnd;
  bool const reached = st.state.cur >= 0 && end != MediaCopier::kToEnd && static_cast<unsigned>(st.state.cur) >= end;
  // Sound copied whole whose clip states no samples has none to copy,
  // whatever its file places past that (the header of a cut file).
  bool missing = (soundLength != 0 && (req.sample < 0 || static_cast<unsigned long long>(req.sample) >= soundLength)) ||
                 (soundLength == 0 && clip->getLength() == 0 && copiesWholeSound(st, *clip));
  bool lastSound = false;
  // Sound that ends inside this frame: the samples that are there are
  // copied, and the track ends with them; none are left behind.
  // A picture's share of coded sound may hold none of its frames (AAC
  // frames outlast pictures at low rates): the sound goes on when the
  // frame the next share starts with is there.
  if (!reached && !missing && req.count == 0 && clip->getType() == dataTypeAudio) {
    MediaPlayReq next(req);
    next.count = 1;
    MediaSampleInMovie probe = st.xfer.srcSample;
    bool probePartial = false;
    missing = !findFrame(st, *clip, next, probe, probePartial);
  } else if (!reached && !missing) {
    missing = !findFrame(st, *clip, req, st.xfer.srcSample, lastSound);
  }
  // Sound whose stated length ends here ends on the next pass, together
  // with tracks whose last frame is this pass's.
  if (soundLength != 0) lastSound = false;
  if (reached || missing) {
    long long const stop = reached ? static_cast<long long>(end) : static_cast<long long>(srcTrack->getFrameLength());
    long long const over = static_cast<long long>(st.state.cur) - stop;
    OpResult answer;
    // A clip whose lead gap the copy left out holds its media in one run
    // (a late track's one edit): a frame it misses after its first is
    // past its media's end, whatever the source's timeline counts there.
    bool const mediaEnded = st.leadLeftOut != 0 && req.sample >= 0;
    if (over >= 0 || !src->supportsEmptyEdits() || mediaEnded) {
      st.state.done = true;
      if (st.xfer.dstTrack && st.xfer.dstTrack->getType() == dataTypeVideo && copier().getTrimmedAudio())
        trimAllTracks(static_cast<unsigned>(st.state.cur));
      // Sound copied on its samples ends with its last one: what it
      // recorded past its rounded frame count is its own, not rollout.
      if (soundLength != 0) beginRollout(st);
      // Pictures whose media ends before the frames the track's timeline
      // counts (a late track's gap, rounded to frames, left out of the
      // copy) never met their last frame: every picture recorded is a
      // shown one, none is held back as rollout.
      if (over < 0 && clip->getType() == dataTypeVideo) beginRollout(st);
    } else {
      answer = frameSkip(st);
    }
    if (copierTraceLevel() >= 2)
      debugMsg("copier #%d: %s, %s@f%d,s%lld,n%d,trk%d\n", ci.copierId,
               missing ? "getMediaOffset failed" : "length reached", "done", st.state.frames,
               static_cast<long long>(req.sample), req.count, st.xfer.srcTrackIndex);
    return answer;
  }

  // Sound may be placed in pieces (an AAC frame at a time, at most two
  // byte ranges at once): the frame's other samples follow, so that none
  // is left out; the sound ends only where no more is placed.
  bool const soundDst = st.xfer.dstTrack && st.xfer.dstTrack->getType() == dataTypeAudio;
  // A picture's share of coded sound may hold none of its frames (AAC
  // frames outlast pictures at 50 Hz): nothing is recorded for it, as an
  // empty record would place the next frame apart from where its chunk's
  // table places it.
  if (soundDst && req.count == 0) {
    st.state.frames += 1;
    if (tail && (soundLength == 0 || dst->tracksMustBeAligned())) beginRollout(st);
    return OpResult();
  }
  // Uncompressed sound is one run of equal samples: the pieces of a frame
  // of a flattened copy are gathered into one sample, so that the frame
  // reaches the destination whole (a frame-wrapped destination holds
  // each frame's sound in one element, and takes no frame in pieces).
  std::vector<MediaSampleInMovie>& pieces = framePieces;
  pieces.clear();
  if (soundDst && (ci.copyType & 1u) && uncompressedSound(*clip)) {
    pieces.push_back(st.xfer.srcSample);
    for (unsigned long long got = st.xfer.srcSample.sampleCount; got < req.count && pieces.back().sampleCount != 0;) {
      MediaPlayReq rest(req);
      rest.sample = req.sample + static_cast<long long>(got);
      rest.count = static_cast<unsigned>(req.count - got);
      MediaSampleInMovie piece = st.xfer.srcSample;
      bool restPartial = false;
      if (!findFrame(st, *clip, rest, piece, restPartial) || piece.sampleCount == 0) break;
      lastSound = restPartial;
      got += piece.sampleCount;
      pieces.push_back(piece);
    }
  }
  for (unsigned long long placed = 0;;) {
    MediaSampleInMovie const& s = st.xfer.srcSample;
    rec.set(st.state.position, s.sampleCount, s.info, s.timecode, s.sampleSizes, false);
    if (pieces.size() > 1) {
      unsigned long long count = 0, bytes = 0;
      for (MediaSampleInMovie const& p : pieces) {
        count += p.sampleCount;
        bytes += p.info.getSize();
      }
      if (bytes > MediaIoBuf::kMaxSize)
        return copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "frameSetup", __LINE__,
                           kLoopSource, "MediaCopier: the sound of frame %d of track %d is %llu bytes, above the %u "
                           "a sample may hold", st.state.cur, st.xfer.srcTrackIndex, bytes, MediaIoBuf::kMaxSize);
      SampleInfo info = s.info;
      info.setSize(static_cast<unsigned>(bytes));
      rec.set(st.state.position, static_cast<unsigned>(count), info, s.timecode, s.sampleSizes, false);
    } else if (s.prefixSize > s.prefixHeld && s.sampleCount == 1) {
      // What the source keeps out of band and its reader set in ahead of
      // the sample (a key frame's parameter sets) the destination may keep
      // out of band too: the copy's sample is then the source's, byte for
      // byte. A destination that stores its samples whole keeps them.
      rec.outOfBandAt = s.prefixHeld;
      rec.outOfBandSize = s.prefixSize - s.prefixHeld;
    }
    if (ci.copyType == MediaCopier::reference) {
      rec.hasByteOffset = true;
      rec.byteOffset = s.chunks[0].offset;
      if (s.numChunks == 2)
        // Told as unsupported, which is what it is to the caller: the
        // flattened copy the text names takes such a sample.
        return copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "frameSetup", __LINE__, kLoopSource,
                           "MediaCopier: cannot create referenced clip from track #%d due to unexpected chunk "
                           "offsets at frame %d; please create a flattened copy to fix this clip.",
                           st.xfer.srcTrackIndex, st.state.cur);
    }
    denseShownOrder(st, *clip, *dst.get(), rec);
    st.state.position += rec.count;
    if (placed == 0) st.state.frames += 1;
    if (!st.xfer.dstTrack || !st.xfer.dstTrack->addSamples(rec, st.xfer.dstSample, ret)) {
      char text[64];
      std::snprintf(text, sizeof text, "addSamples failed @f=%d", static_cast<int>(st.state.frames) - 1);
      if (ret.success()) {
        // Every writer gives its reason; one that gives none is the
        // library's fault, told with what was refused.
        char const* path = dst->getPath(nullptr);
        int const dstIndex = st.xfer.dstTrack ? static_cast<int>(st.xfer.dstTrack->indexOf()) : -1;
        ret = copierNotef(OpResult::ErrorType, MediaCopier::internalError, "frameSetup", __LINE__, kLoopSource,
                          "%s: %s track %d (%s) refused samples %llu to %llu of source track %d without a reason", text,
                          path ? path : "the destination", dstIndex, MediaNames::get(clip->getEncoding()),
                          static_cast<unsigned long long>(rec.sample),
                          static_cast<unsigned long long>(rec.sample) + rec.count, st.xfer.srcTrackIndex);
      } else {
        std::string prefixed = std::string(text) + " ";
        ret.prefixNote(prefixed.c_str());
        ret.deliverNote(true);
      }
      return ret;
    }
    if (copierTraceLevel() >= 3) {
      MediaSampleInMovie const& d = st.xfer.dstSample;
      unsigned const dt = st.xfer.dstTrack->indexOf();
      int const frame = static_cast<int>(st.state.frames) - 1;
      bool const audio = clip->getType() == dataTypeAudio;
      long long const sv = audio ? static_cast<long long>(req.count) : static_cast<long long>(s.dataSample);
      long long const dv = audio ? static_cast<long long>(d.sampleCount) : static_cast<long long>(d.dataSample);
      if (mediaCopierDbg.on(copierBits::validateDebug))
        infoMsg(audio ? "track %d: f%d,src=s%lld,n%lld,%db dst=s%lld,n%lld,%db\n"
                      : "track %d: f%d,src=s%lld,a%lld,%db dst=s%lld,a%lld,%db\n",
                dt, frame, static_cast<long long>(s.sample), sv, s.info.getSize(), static_cast<long long>(d.sample),
                dv, d.info.getSize());
      else
        infoMsg(audio ? "track %d: f%d,src=s%lld,n%lld,%db@%lld dst=s%lld,n%lld,%db@%lld\n"
                      : "track %d: f%d,src=s%lld,a%lld,%db@%lld dst=s%lld,a%lld,%db@%lld\n",
                dt, frame, static_cast<long long>(s.sample), sv, s.info.getSize(),
                static_cast<long long>(s.chunks[0].offset), static_cast<long long>(d.sample), dv, d.info.getSize(),
                static_cast<long long>(d.chunks[0].offset));
    }
    if (ci.copyType & 1u) {
      ret = pieces.size() > 1 ? xferPieces(st.xfer, pieces) : loop->xferSample(st.xfer);
      if (ret.failure()) {
        char text[96];
        std::snprintf(text, sizeof text, "xferSample failed @ f%d,trk%d: ", static_cast<int>(st.state.frames) - 1,
                      st.xfer.srcTrackIndex);
        ret.prefixNote(text);
        ret.deliverNote(true);
        return ret;
      }
    }
    placed += rec.count;
    if (!soundDst || s.sampleCount == 0 || placed >= req.count || !pieces.empty()) break;
    MediaPlayReq rest(req);
    rest.sample = req.sample + static_cast<long long>(placed);
    rest.count = static_cast<unsigned>(req.count - placed);
    bool restPartial = false;
    if (!findFrame(st, *clip, rest, st.xfer.srcSample, restPartial)) break;
    lastSound = restPartial;
  }
  if (lastSound) {
    st.state.done = true;
    if (copierTraceLevel() >= 2)
      debugMsg("copier #%d: %s, %s@f%d,s%lld,n%d,trk%d\n", ci.copierId, "sound ends in frame", "done",
               st.state.frames, static_cast<long long>(req.sample), req.count, st.xfer.srcTrackIndex);
  }
  // Sound copied on its samples into a destination whose tracks may end
  // apart begins its rollout where its samples end (below).
  if (tail && (soundLength == 0 || dst->tracksMustBeAligned())) beginRollout(st);
  return OpResult();
}

void DefaultCopierLoopImpl::denseShownOrder(MediaCopier::XferState const& st, MediaClipDesc const& clip,
                                            MediaObj const& dst, MediaRecordReq& rec) {
  MediaSampleInMovie const& s = st.xfer.srcSample;
  if (!dst.tracksMustBeAligned() || clip.getType() != dataTypeVideo || clip.getSequenceCoding() == sequenceIntra ||
      s.sampleCount != 1 || !inTail(clip, static_cast<unsigned long long>(s.sample)))
    return;
  auto at = tailOrders.find(&clip);
  if (at == tailOrders.end()) at = tailOrders.emplace(&clip, denseTailOrder(clip, s.agent)).first;
  unsigned long long const sample = static_cast<unsigned long long>(s.sample);
  if (auto d = at->second.displayOffsets.find(sample); d != at->second.displayOffsets.end())
    rec.info.setDisplayOffset(d->second);
  if (auto t = at->second.temporalOffsets.find(sample); t != at->second.temporalOffsets.end())
    rec.info.setTemporalOffset(t->second);
}

void DefaultCopierLoopImpl::beginRollout(MediaCopier::XferState& st) {
  if (st.rolloutStarted) return;
  MediaObj* dobj = st.xfer.dstTrack ? st.xfer.dstTrack->getObj() : nullptr;
  if (MediaTrackDesc* dt = dobj ? dobj->getTrack(st.xfer.dstTrack->indexOf()) : nullptr) {
    OpResult r = dt->beginRollout();
    r.discard();
  }
  st.rolloutStarted = true;
}

OpResult DefaultCopierLoop::run() {
  MediaCopier& c = getCopier();
  MediaObj::ScopeHold src = c.getSrcObj();
  if (src.null())
    return loopNote(OpResult::WarningType, MediaCopier::internalError, "run", __LINE__, "DefaultCopierLoop: no source");
  unsigned const interval = mediaCopierFlushInterval.get();
  long long lastFlush = copierclock::nowRelative();
  FixedPoint<16u> const rate = src->getRealVideoRate();
  long long nextFlush = (rate * interval).round().int64Value();
  bool const flushEssence = mediaCopierDbg.on(copierBits::flushEssence);
  long long const start = copierclock::nowRelative();
  Bitset const& mask = *c.getSrcMask();
  MediaCopier::XferList& list = *c.getXferList();
  MediaCopier::CopyRange const range = *c.getMovieRange();

  unsigned checkEvery = c.initFollowBehind() / 5;
  if (checkEvery == 0) checkEvery = 50;
  unsigned const nTracks = src->getNumTracks();
  auto takesPart = [&](unsigned m) { return mask.get(m) && m < list.size(); };
  unsigned initialDone = 0;
  for (unsigned m = 0; m < nTracks; ++m)
    if (!takesPart(m) || list[m].state.done) ++initialDone;
  setProgress(getProgress().total, 0);
  // The progress counts the frames the caller asked for: a long-GOP copy
  // also moves the pictures before them that decoding starts from and the
  // ones the decoder still holds back after them, and a pass whose tracks
  // are all before their first frame moves nothing.
  std::vector<long long> firstAsked(nTracks, 0);
  for (unsigned m = 0; m < nTracks; ++m)
    if (takesPart(m)) firstAsked[m] = static_cast<long long>(list[m].state.cur) + range.precharge;
  // The frames each track's source holds as the copy starts: a source that
  // loses frames under the copy (cut short, removed) ends it with a failure,
  // never with a shorter copy reported whole.
  std::vector<unsigned long long> planned(nTracks, 0);
  for (unsigned m = 0; m < nTracks; ++m)
    if (takesPart(m) && list[m].xfer.srcTrack) planned[m] = list[m].xfer.srcTrack->getFrameLength();
  impl_->startSize = DefaultCopierLoopImpl::sourceFileSize(*src.get());
  MediaCopier::CopyRange const asked = *list.getRange();
  long long const askedLength = asked.out == MediaCopier::kToEnd
                                    ? -1
                                    : static_cast<long long>(asked.out) - static_cast<long long>(asked.in);

  OpResult result;
  for (unsigned k = 0; result.success(); ++k) {
    if (k % checkEvery == 0) {
      for (;;) {
        MediaObj::ScopeHold fresh = c.getSrcObj();
        if (!c.tooClose(static_cast<int>(k))) break;
        if (isCancelled()) break;
        copierclock::sleepMs(100);
      }
    }
    // Past their last frames the tracks copy what their decoders still hold
    // back. A destination whose tracks must be aligned has them all end at
    // the first of those frames that one of them does not have, rather than
    // on different passes.
    bool pastLast = false, rolloutMissing = false;
    int rolloutFrame = 0;
    for (unsigned m = 0; m < nTracks; ++m) {
      if (!takesPart(m) || list[m].state.done) continue;
      MediaCopier::XferState const& st = list[m];
      if (!st.rolloutStarted || st.state.cur < 0) {
        pastLast = false;
        break;
      }
      if (!pastLast) rolloutFrame = st.state.cur;
      pastLast = true;
      if (!rolloutMissing && !impl_->rolloutFrameThere(st)) rolloutMissing = true;
    }
    if (pastLast && rolloutMissing) {
      OpResult r;
      MediaObj::ScopeHold dst = c.getDstObj(r);
      r.discard();
      if (dst.valid() && dst->tracksMustBeAligned()) {
        // Sound the pictures do not reach is not dropped unasked: trimmed
        // sound ends with them, and so does the padding of a coding's last
        // frame, which the copy's note counts.
        for (unsigned m = 0; m < nTracks; ++m) {
          if (!takesPart(m) || list[m].state.done) continue;
          unsigned long long const past = impl_->soundPast(list[m]);
          if (past == 0) continue;
          if (impl_->isPadding(list[m], past)) {
            impl_->noteCut(list[m], past);
          } else if (!c.getTrimmedAudio()) {
            impl_->clearPendingWrites();
            return impl_->unequalTracks(list[m], rolloutFrame, true);
          }
        }
        for (unsigned m = 0; m < nTracks; ++m)
          if (takesPart(m)) list[m].state.done = true;
        if (copierTraceLevel() >= 2)
          debugMsg("copier #%d: %s, %s@f%d\n", impl_->copierImpl().copierId, "rollout ends together", "done",
                   rolloutFrame);
        break;
      }
    }
    unsigned doneCount = 0, early = 0, running = 0;
    bool askedFrame = false;
    // A whole copy counts the frames its source holds; the pictures a
    // long-GOP copy takes on past them for decoding are not counted.
    long long askedFrames = askedLength;
    if (askedFrames < 0) {
      MediaObj::ScopeHold now = c.getSrcObj();
      askedFrames = static_cast<long long>((now.valid() ? now.get() : src.get())->getFrameLength()) - asked.in;
    }
    for (unsigned m = 0; m < nTracks; ++m) {
      if (!takesPart(m)) {
        ++doneCount;
        continue;
      }
      MediaCopier::XferState& st = list[m];
      if (!st.state.done) {
        ++running;
        if (st.state.cur < 0) {
          ++early;
        } else {
          unsigned const framesBefore = st.state.frames;
          long long const at = static_cast<long long>(st.state.cur) - firstAsked[m];
          result &= impl_->frameSetup(st);
          if (st.state.done && result.success()) result &= impl_->endedEarly(st, planned[m]);
          if (st.state.frames != framesBefore && at >= 0 && at < askedFrames) askedFrame = true;
        }
        ++st.state.cur;
      }
      if (st.state.done) ++doneCount;
    }
    // The frames of the pass count before the loop ends: the pass that
    // copies the last frame is counted too.
    if (askedFrame) {
      MediaCopier::Progress p = getProgress();
      unsigned const done = p.framesDone + 1;
      unsigned total = p.total;
      if (total < done && asked.out == MediaCopier::kToEnd)
        total = static_cast<unsigned>(src->getFrameLength()) - asked.in;
      setProgress(total, done);
    }
    if (doneCount >= nTracks) break;
    // Tracks left out of the copy are not before their first frame: only
    // the tracks still running this pass are weighed against the early ones.
    if (doneCount > initialDone || (early != 0 && early < running)) {
      OpResult r;
      MediaObj::ScopeHold dst = c.getDstObj(r);
      r.discard();
      if (dst.valid() && dst->tracksMustBeAligned()) {
        // Reads issued for earlier frames are completed or withdrawn first.
        impl_->clearPendingWrites();
        // The track that goes on past the others' end is named, with the
        // frame where they ended.
        for (unsigned m = 0; m < nTracks && early == 0; ++m)
          if (takesPart(m) && !list[m].state.done)
            for (unsigned e = 0; e < nTracks; ++e)
              if (takesPart(e) && list[e].state.done && list[e].state.cur >= 0)
                return impl_->unequalTracks(list[m], list[e].state.cur - 1, false, &list[e]);
        // A track that starts after the others.
        for (unsigned m = 0; m < nTracks; ++m)
          if (takesPart(m) && !list[m].state.done && list[m].state.cur <= 0)
            for (unsigned e = 0; e < nTracks; ++e)
              if (takesPart(e) && !list[e].state.done && list[e].state.cur > 0)
                return impl_->lateTrack(list[m], list[e]);
        return loopNote(OpResult::ErrorType, MediaCopier::unsupportedOperation, "run", __LINE__,
                        "DefaultCopierLoop: destination clip format requires tracks to be aligned\n");
      }
    }

    long long const now = copierclock::nowRelative();
    if (static_cast<long long>(k) >= nextFlush && now - lastFlush > static_cast<long long>(interval) * 1000000LL) {
      OpResult r;
      MediaObj::ScopeHold dst = c.getDstObj(r);
      r.discard();
      if (dst.valid()) flushDestination(*dst.get(), flushEssence);
      lastFlush = now;
      nextFlush = (rate * interval + static_cast<long long>(k)).round().int64Value();
    }
    if (mediaCopierDbg.on(copierBits::realTime) || impl_->realTime) {
      double const due = static_cast<double>(k) * 1000.0 / (rate.doubleValue() + 1.0);
      double const elapsed = static_cast<double>(copierclock::nowRelative() - start) / 1000.0;
      long long const wait = static_cast<long long>(due - elapsed + 0.5);
      if (wait > 0) copierclock::sleepMs(static_cast<unsigned>(wait));
    }
  }
  OpResult r;
  MediaObj::ScopeHold dst = c.getDstObj(r);
  r.discard();
  result &= impl_->writeSamples(dst.get(), true);
  // A whole copy that found no frame in any track copied nothing: the
  // source says it holds none (a cut file whose header promised none).
  bool copiedNone = result.success() && asked.out == MediaCopier::kToEnd;
  for (unsigned m = 0; m < nTracks && copiedNone; ++m)
    if (takesPart(m) && (list[m].state.frames != 0 || !list[m].xfer.srcTrack ||
                         list[m].xfer.srcTrack->getFrameLength() != 0))
      copiedNone = false;
  if (copiedNone) {
    char const* path = src->getPath(nullptr);
    return copierNotef(OpResult::ErrorType, MediaCopier::invalidSource, "run", __LINE__, kLoopSource,
                       "MediaCopier: %s holds no frames to copy: the length of every track is 0; nothing is copied",
                       path ? path : impl_->copierImpl().getSrcPath());
  }
  if (result.success() && !result.getNote()) result = impl_->cutNote();
  return result;
}
