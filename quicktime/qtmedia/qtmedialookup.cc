// The media lookup of a QuickTime clip: samples found through the read
// cache (and frame N of MPEG clips through the framework), the room the
// tables need before recorded samples are appended, the tables' capacity,
// the summary, the clip's sequence coding and the AVC-Intra handler.
#include <string>
#include "codecs/avc/avcibufhandler.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qtmedialookup_detail {

// The sync tables of a sample table that exist, "stss" first.
// The most chunks a second of a copied clip starts: one per picture at
// the highest picture rate, or per piece of sound written with it.
unsigned const maxChunksPerSecond = 120;

// The entries a table of the copy needs for what its source's lists over
// the part copied: scaled from the source's samples to the copy's (which
// have their slack), with 16 entries to spare (a copy cuts a chunk more
// where its tracks start, a trim starts on a key frame of its own), never
// above the copy's samples. 0 without the source's count.
unsigned long long fromSource(unsigned long long count, unsigned long long sourceSamples,
                              unsigned long long samples) {
  if (!count || !sourceSamples) return 0;
  long double const scaled = static_cast<long double>(count) * samples / sourceSamples;
  unsigned long long const n = static_cast<unsigned long long>(scaled) + 16;
  return n < samples ? n : samples;
}

struct SyncTables {
  explicit SyncTables(QtSampleTable const& table) : tables{table.getStss(), table.getStps()} {}
  QtAtomSampleSync const* tables[2];
};

// Holds a lookup's in-use count for a call.
class InUse {
public:
  explicit InUse(RefCount& count) : m_count(count) { m_count.preserve(); }
  ~InUse() { m_count.release(); }
  InUse(InUse const&) = delete;
  InUse& operator=(InUse const&) = delete;

private:
  RefCount& m_count;
};

// A lookup that failed for a reason the caller should hear: the movie,
// the track, the sample and why.
bool refused(QtMediaClipDesc const& clip, MediaPlayReq const& request, char const* why, OpResult& result) {
  char const* path = clip.getNativeObj().getPath(nullptr);
  FormatStr text("%s: track %u sample %lld: %s", path ? path : "", clip.getNativeTrack().indexOf(),
                 static_cast<long long>(request.sample), why);
  result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::outOfRange, qtOpSubsystem,
                    OpCodeLocation("qtmedialookup", "getMediaOffset", __LINE__), text.get());
  return false;
}

}  // namespace qtmedialookup_detail

// ---- Lifetime ----

QtMediaLookup::~QtMediaLookup() {
  if (mediaObjDbg.on(mediaObjBits::essenceStats) && m_essence.isRecording()) {
    AutoPtr<char> text = m_essence.toString();
    debugMsg("%s essnce: %s\n", m_clip.getNativeObj().getPath(nullptr), text.get() ? text.get() : "");
  }
  if (m_spspps) obufFree(m_spspps);
  m_spspps = nullptr;
  if (m_spsppsReservation) obufCancelReservation(m_spsppsReservation);
  if (m_inUse.getCount() != 0) {
    debugBkpt();
    warningMsg("QtMediaLookup::~dtor while in use!\n");
  }
}

// ---- Lookups ----

bool QtMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  return getMediaOffset(request, sample, true, result);
}

bool QtMediaLookup::getFrameInfo(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  return getMediaOffset(request, sample, false, result);
}

bool QtMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool read,
                                   OpResult& result) const {
  result = OpResult();
  // The tracker and the tables grow under the writers' hold of the lock.
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(m_clip.getNativeObj().getLok());
  if (!m_essence.isAvailable(request)) return false;
  if (!m_table || !m_table->valid()) return qtmedialookup_detail::refused(m_clip, request, "the track has no sample table", result);
  if (m_cache.getRead().lookup(*m_table, request, sample, read)) {
    stampTimecode(request.sample, sample);
    return true;
  }
  char const* const why = QtReadCache::refusal();
  // The sample one past an MPEG clip's end (frame N) is the framework's.
  unsigned long long const frameN = m_clip.sampleEnd();
  // Past the clip's end the framework says so (it counts from the edit's
  // in-point; a clip that counts its priming says so itself); inside it,
  // the reason.
  bool const inside = request.sample >= 0 && static_cast<unsigned long long>(request.sample) < frameN;
  // A late track's frames before its media starts place no samples.
  if (request.sample < 0 && m_clip.getLeadGap())
    return qtmedialookup_detail::refused(
        m_clip, request,
        FormatStr("the frame lies before the track's media starts (an empty edit of %llu samples ahead of it)",
                  m_clip.getLeadGap())
            .get(),
        result);
  if (!inside && request.sample >= 0 && m_clip.countsPriming())
    return qtmedialookup_detail::refused(
        m_clip, request, FormatStr("past the end of the media (%llu samples)", frameN).get(), result);
  if (!isMpeg(m_clip.getEncoding()) || request.sample < 0 || static_cast<unsigned long long>(request.sample) != frameN)
    return why && inside ? qtmedialookup_detail::refused(m_clip, request, why, result) : false;
  return getMediaOffsetFrameN(m_clip, request, sample, result);
}

SampleAndCount QtMediaLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  SampleAndCount sc = MediaOffsetLookup::getSampleAndCount(clip, frame);
  MediaEditDesc const* edit = m_clip.getNumEdits() ? m_clip.getEdit(0) : nullptr;
  if (m_clip.countsPriming() && m_clip.getType() == dataTypeAudio && m_clip.getEncoding() == encodingPcm && edit &&
      !edit->isEmpty())
    sc.sample += edit->getIn();
  return sc;
}

void QtMediaLookup::stampTimecode(long long sampleNumber, MediaSampleDesc& sample) const {
  QtMediaTrackDesc const& track = m_clip.getNativeTrack();
  if (track.getType() != dataTypeVideo) return;
  // The start timecode labels the frame at the clip's in point; the clips
  // before it in the track came first.
  MediaEditDesc const* first = m_clip.getEdit(0);
  long long const frame = static_cast<long long>(m_clip.getQtOffset()) + sampleNumber -
                          static_cast<long long>(first ? first->getIn() : 0);
  MediaTimecode const tc = track.getTimecodeAt(frame);
  if (!tc.isValid()) return;
  sample.timecode = tc;
  sample.tcAvail = true;
}

bool QtMediaClipDesc::getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where,
                                     OpResult& result) const {
  result = OpResult();
  return MediaClipDesc::getMediaOffset(request, where, result);
}

bool QtMediaClipDesc::getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const {
  if (!m_edits.empty()) {
    // Frames past the clip's end are known only when frame N is played,
    // and then as far as the decode delay reaches.
    unsigned long long allowance = 0;
    if (getNativeObj().isMpegFrameNPlayable()) {
      unsigned const delay = getNativeTrack().get(MediaPropertyEnum::decodeDelay).value();
      allowance = delay ? delay : 1;
    }
    unsigned long long const end = sampleEnd() + allowance;
    if (request.sample < 0 || static_cast<unsigned long long>(request.sample) >= end) return false;
  }
  return MediaClipDesc::getFrameInfo(request, where, result);
}

SampleAndCount QtMediaClipDesc::getSampleAndCount(unsigned long long frame) const {
  SampleAndCount const sc = MediaClipDesc::getSampleAndCount(frame);
  if (!m_leadGap) return sc;
  // The frame's samples on the track's timeline, whose first m_leadGap
  // hold nothing; an AAC frame's include the frames ahead of the edit
  // (its precharge), which come with the first frame of media.
  MediaEditDesc const* edit = m_edits.empty() ? nullptr : &m_edits[0];
  unsigned long long const pre =
      getType() == dataTypeAudio && getEncoding() == encodingAac && edit && !edit->isEmpty() ? edit->getIn() : 0;
  auto startOf = [&](unsigned long long f) {
    if (f == 0) return 0ull;
    unsigned long long const at = f == frame ? sc.sample : MediaClipDesc::getSampleAndCount(f).sample;
    return at >= pre ? at - pre : 0ull;
  };
  unsigned long long const gap = m_leadGap;
  // The media starts with the frame whose start lies nearest the gap's
  // end, so that a copy's gap is the source's to half a frame; the frames
  // before it hold none.
  auto inGap = [gap](unsigned long long a, unsigned long long b) { return b <= gap || (a < gap && gap - a > b - gap); };
  unsigned long long const first = startOf(frame);
  unsigned long long const next = sc.sample + sc.count >= pre ? sc.sample + sc.count - pre : 0;
  // A frame in the gap is placed before the clip's first sample, where
  // nothing is found.
  if (inGap(first, next))
    return SampleAndCount(static_cast<unsigned long long>(-static_cast<long long>(gap > first ? gap - first : 1)),
                          sc.count, sc.cadence);
  bool const starts = frame == 0 || inGap(startOf(frame - 1), first);
  unsigned long long const from = starts ? 0 : pre + first - gap;
  unsigned long long const to = pre + next - gap;
  return SampleAndCount(from, static_cast<unsigned>(to > from ? to - from : 0), sc.cadence);
}

unsigned long long QtMediaClipDesc::sampleEnd() const {
  MediaEditDesc const* first = m_edits.empty() || m_countsPriming ? nullptr : &m_edits[0];
  return (first ? first->getIn() : 0) + getLength();
}

bool QuicktimeMediaObj::isMpegFrameNPlayable() const {
  if (m_frameNPlayableKnown) return m_frameNPlayable;
  bool playable = false;
  for (QtMediaTrackDesc const* track : m_tracks) {
    unsigned const n = track->getNumClips();
    MediaClipDesc const* last = n ? track->getClip(n - 1) : nullptr;
    if (!last || (last->getEncoding() != encodingMpeg && last->getEncoding() != encodingAvc)) continue;
    if (track->get(MediaPropertyEnum::pPictCount).value() && track->get(MediaPropertyEnum::bPictCount).value())
      playable = true;
  }
  m_frameNPlayable = playable;
  m_frameNPlayableKnown = true;
  return playable;
}

QtMediaLookup* QuicktimeMediaObj::getLookup(MediaSampleInMovie const& sample) const {
  QtMediaTrackDesc const* track = getNativeTrack(sample.track);
  MediaClipDesc const* clip = track ? track->getClip(sample.clip) : nullptr;
  MediaOffsetLookup const* lookup = clip ? clip->getLookup() : nullptr;
  return const_cast<QtMediaLookup*>(dynamic_cast<QtMediaLookup const*>(lookup));
}

// ---- Recording ----

void QtMediaLookup::notifyWrite(MediaSampleInMovie const& sample) {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(m_clip.getNativeObj().getLok());
  m_essence.notifyWrite(sample);
}

bool QtMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> tracking(m_clip.getNativeObj().getLok());
  m_essence.notifyAdd(request);
  result = OpResult();
  if (m_clip.getNativeTrack().isLeftOut()) {
    result = m_clip.getNativeTrack().noDescriptionRefusal("addSamples", __LINE__);
    return false;
  }
  if (!m_clip.getNativeObj().getLostSample().empty()) {
    // A sample listed without its bytes: what follows would be recorded
    // into a movie that is already wrong.
    result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, qtOpSubsystem,
                      OpCodeLocation("qtmediafile", "addSamples", __LINE__),
                      m_clip.getNativeObj().getLostSample().c_str());
    return false;
  }
  if (!m_table || !m_table->valid()) {
    // A new movie's tables exist once its header has been built; refusing
    // without a note would pass the lost samples off as a success.
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, qtOpSubsystem,
                      OpCodeLocation("qtmediafile", "addSamples", __LINE__),
                      (std::string("Qt::addSamples: ") + m_clip.getNativeObj().getPath(nullptr) +
                       ": no sample table to record into (header not built)")
                          .c_str());
    return false;
  }
  MediaRecordReq copy(request);
  if (AvciBufHandler* avci = getAvciBufHandler()) {
    // A reference movie cannot leave out the parameter sets that every
    // frame of such essence carries.
    if (copy.hasByteOffset && AvciBufHandler::sampleHasSPS_PPS(copy.info.size) && copy.sample != 0) {
      result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, qtOpSubsystem,
                        OpCodeLocation("qtmediafile", "addSamples", __LINE__),
                        "cannot create Quicktime reference movie from AVCI essence containing SPS/PPS on all frames");
      return false;
    }
    unsigned size = copy.info.size;
    avci->adjustSampleSize(size, 1).discard();
    copy.info.size = size;
    if (copy.hasByteOffset && copy.sample == 0 && copy.byteOffset == 0) copy.byteOffset = 512;
  }
  if (!chainedAddSamples(copy, sample, result)) return false;

  qtmedialookup_detail::InUse hold(m_inUse);
  QuicktimeMediaObj& obj = m_clip.getNativeObj();
  {
    VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> lock(obj.getLok());
    QtSampleTable const& t = *m_table;
    QtResizeReq need;
    if (t.getElst()->getHeadroom() < 2) need.add(QtResizeReq::edts);
    if (!t.getStsc()->getHeadroom()) need.add(QtResizeReq::stsc);
    bool samplesFull = !t.getStco()->getHeadroom();
    if (!samplesFull && !t.getStsz()->isFixed()) {
      unsigned const wanted = m_clip.getNativeTrack().getType() == dataTypeAudio ? 2 : 1;
      samplesFull = t.getStsz()->getHeadroom() < wanted;
      for (QtAtomSampleSync const* sync : qtmedialookup_detail::SyncTables(t).tables)
        if (sync && !sync->getHeadroom()) samplesFull = true;
      if (t.getCtts() && t.getCtts()->getHeadroom() < 4) samplesFull = true;
      if (t.getSdtp() && !t.getSdtp()->getHeadroom()) samplesFull = true;
    }
    if (copy.hasByteOffset && (copy.byteOffset >> 32) && !t.getStco()->is64()) {
      // The 32-bit table hands the offset on when it grows to 64 bits.
      if (copy.sample != 0) t.getStco()->addOffset(copy.byteOffset);
      samplesFull = true;
    }
    if (samplesFull) need.add(QtResizeReq::smpl);
    if (need.any()) {
      if (quicktimeDbg.on(qtDbgChunkAllocator)) {
        AutoPtr<char> text = need.toString();
        debugMsg("%s: resize %s\n", obj.getPath(nullptr), text.get());
      }
      t.getElst()->addMovieResizeNeeded(static_cast<QtResizeReq::Type>(need.value()));
      result = obj.updateHeaderLocked(nullptr);
      if (!result) return false;
    } else if (obj.updateId()) {
      result = obj.updateHeaderLocked(nullptr);
      if (!result) return false;
    }
  }
  if (!m_cache.getWrite().addSamples(*m_table, copy, sample, result)) return false;
  m_recordedSamples += request.count;
  m_recordedBytes += copy.info.size;
  m_lastSamples = request.count;
  m_lastBytes = copy.info.size;
  return true;
}

OpResult QtMediaLookup::addEmptyEdit(unsigned long long sampleNumber) {
  QtMediaTrackDesc const& track = m_clip.getNativeTrack();
  if (track.isLeftOut()) return track.noDescriptionRefusal("addEmptyEdit", __LINE__);
  if (!m_table || !m_table->valid())
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, qtOpSubsystem,
                    OpCodeLocation("qtmediafile", "addEmptyEdit", __LINE__));
  qtmedialookup_detail::InUse hold(m_inUse);
  if (!m_table->getElst()->getHeadroom()) {
    m_table->getElst()->addMovieResizeNeeded(QtResizeReq::edts);
    if (!m_clip.getNativeObj().updateHeader(nullptr))
      return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, qtOpSubsystem,
                      OpCodeLocation("qtmediafile", "addEmptyEdit", __LINE__),
                      "QtMediaLookup::addEmptyEdit: can't resize");
  }
  return m_cache.getWrite().addEmptyEdit(*m_table, sampleNumber);
}

// ---- Capacity ----

SampleCapacity QtMediaLookup::getCapacity() const {
  SampleCapacity capacity;
  if (!m_table || !m_table->valid()) return capacity;
  QtSampleTable const& t = *m_table;
  unsigned long long const sizes = t.getStsz()->getSizeNeeded();
  unsigned long long const chunks =
      static_cast<unsigned long long>(t.getStco()->getSizeNeeded()) * t.getStsc()->getChunkSize().samplesPerChunk;
  capacity.samples = sizes > chunks ? sizes : chunks;
  capacity.needs64Bit = t.getStco()->need64BitChunkOff(t.getStsz());
  capacity.longestLength = m_clip.getNativeTrack().getMaxLength();
  return capacity;
}

void QtMediaLookup::setSampleCapacity(FixedPoint<16u> seconds) const {
  if (!m_table || !m_table->valid()) return;
  QtSampleTable const& t = *m_table;
  unsigned const ticks = m_clip.getTicksPerSample();
  // A clip without a rate asks for no samples.
  unsigned long long samples = ticks ? (seconds * m_clip.getSampleRate() / ticks).round().uint64Value() : 0;
  // A plan never holds less than the tables do: a capacity below their
  // entries would cut off the sample sizes and flags already recorded.
  if (samples < t.getStsz()->getNumEntries()) samples = t.getStsz()->getNumEntries();
  unsigned long long const perChunk = t.getStsc()->getChunkSize().samplesPerChunk;
  unsigned long long chunks = perChunk ? (samples + perChunk - 1) / perChunk : samples;
  if (chunks < t.getStco()->getNumEntries()) chunks = t.getStco()->getNumEntries();
  t.getStco()->setCapacity(chunks);
  unsigned long long entries = 0;
  unsigned lastSample = 0;
  qtmedialookup_detail::SyncTables const sync(t);
  for (QtAtomSampleSync const* s : sync.tables) {
    if (!s || !s->size()) continue;
    entries += s->size();
    if (s->getStblLastSample() > lastSample) lastSample = s->getStblLastSample();
  }
  unsigned const interval = entries ? static_cast<unsigned>(lastSample / entries) : 0;
  for (QtAtomSampleSync const* s : sync.tables)
    if (s) s->setCapacity(samples, interval);
  if (t.getCtts()) t.getCtts()->setCapacity(samples);
  t.getStsz()->setCapacity(samples);
  if (t.getSdtp()) t.getSdtp()->setCapacity(samples);
}

void QtMediaLookup::addChunkCapacity() const {
  if (m_table && m_table->valid()) m_table->getStsc()->addCapacity();
}

void QtMediaLookup::addEditCapacity() const {
  if (m_table && m_table->valid()) m_table->getElst()->addCapacity();
}

// A copy knows its length: its tables are sized for it before the first
// header is written, so the movie atom keeps its size, and its place,
// while the samples are written. A sample may start a chunk of its own;
// sound written in pieces starts a chunk no more often than a picture.
void QtMediaLookup::adviseCapacity(FixedPoint<16u> seconds) {
  m_capacityAdvice = seconds;
  applyCapacityAdvice();
}

void QtMediaLookup::applyCapacityAdvice() const {
  if (m_capacityAdvice == FixedPoint<16u>() || !m_table || !m_table->valid()) return;
  unsigned const ticks = m_clip.getTicksPerSample();
  if (!ticks) return;
  QtSampleTable const& t = *m_table;
  unsigned long long samples = (m_capacityAdvice * m_clip.getSampleRate() / ticks).round().uint64Value();
  // A few samples of slack: the frames a decoder starts from and holds back.
  samples += samples / 50 + 8;
  unsigned long long const chunkCap = (m_capacityAdvice * qtmedialookup_detail::maxChunksPerSecond).round().uint64Value() + 8;
  unsigned long long chunks = samples < chunkCap ? samples : chunkCap;
  // A copy's chunks follow its source's where nothing else cuts them, when
  // the source tells how many it has. Beside pictures they do not: the
  // copy writes its tracks a picture at a time, so a chunk of either kind
  // may end at every picture whatever the source's held (ffmpeg stores
  // 1024 PCM samples a chunk and one to three pictures between, a copy at
  // 59.94 Hz 800 or 801 samples and one picture), and the movie's
  // pictures bound the chunks as well.
  long double const pictures = m_clip.getNativeObj().getRealVideoRate().doubleValue();
  if (unsigned long long fromSrc = qtmedialookup_detail::fromSource(m_indexAdvice.chunks, m_indexAdvice.samples, samples)) {
    if (pictures > 0) {
      long double const atPictures = m_capacityAdvice.doubleValue() * pictures;
      unsigned long long const cut = static_cast<unsigned long long>(atPictures + atPictures / 50) + 16;
      if (cut > fromSrc) fromSrc = cut;
    }
    if (fromSrc < chunks) chunks = fromSrc;
  }
  if (chunks < t.getStco()->getNumEntries()) chunks = t.getStco()->getNumEntries();
  if (samples < t.getStsz()->getNumEntries()) samples = t.getStsz()->getNumEntries();
  if (chunks > t.getStco()->nArrayEntries()) t.getStco()->setCapacity(chunks);
  // What the source's index lists bounds the tables that follow it: key
  // frames, runs of composition offsets and of chunks. A run of chunks
  // starts where a chunk's sample count changes. A track of r samples a
  // picture, r above 1 (sound beside pictures), takes one of two counts in
  // each chunk whatever its source's chunks held: the whole or next whole
  // number of them, or counts two apart (the cadences of 1600 and 1602 at
  // 29.97 Hz and 48 kHz; 3202 and 3204 at 96 kHz). With f the fraction of
  // r / d for counts d apart, a share of 2 min(f, 1 - f) of its chunks
  // starts a run (every chunk of the rarer count stands alone); the larger
  // share of d = 1 and 2, and an eighth more, leaves room. Otherwise the
  // copy's chunks follow the source's; without the source's count, half
  // the chunks leaves room. A table that fills grows.
  using qtmedialookup_detail::fromSource;
  MediaClipDesc::IndexCounts const& src = m_indexAdvice;
  long double const perPicture =
      pictures > 0 ? static_cast<long double>(m_clip.getSampleRate()) / ticks / pictures : 0;
  unsigned long long runs = fromSource(src.chunkRuns, src.samples, samples);
  if (runs && perPicture > 1 && m_clip.getType() == dataTypeAudio) {
    long double share = 0;
    for (long double const apart : {1.0L, 2.0L}) {
      long double const r = perPicture / apart;
      long double const f = r - static_cast<unsigned long long>(r);
      long double const s = 2 * (f < 1 - f ? f : 1 - f);
      if (s > share) share = s;
    }
    runs = static_cast<unsigned long long>((share + 0.125L) * chunks) + 16;
  }
  if (!runs) runs = chunks / 2 + 16;
  if (runs > chunks) runs = chunks;
  if (runs > t.getStsc()->getCapacity()) t.getStsc()->setCapacity(runs);
  if (!t.getStsz()->isFixed() && samples > t.getStsz()->getCapacity()) t.getStsz()->setCapacity(samples);
  unsigned long long const keys = fromSource(src.keys, src.samples, samples);
  for (QtAtomSampleSync const* s : qtmedialookup_detail::SyncTables(t).tables) {
    if (!s) continue;
    if (!keys) {
      if (samples > s->getCapacity()) s->setCapacity(samples, 0);
    } else if (keys > s->getCapacity()) {
      // An interval between key frames rounded down: at least that many.
      unsigned long long const interval = samples / keys;
      s->setCapacity(samples, static_cast<unsigned>(interval ? interval : 1));
    }
  }
  if (QtAtomCompTime const* ctts = t.getCtts()) {
    unsigned long long const offsetRuns = fromSource(src.offsetRuns, src.samples, samples);
    if (offsetRuns)
      ctts->reserveRuns(offsetRuns);
    else if (samples > ctts->getCapacity())
      ctts->setCapacity(samples);
  }
  if (t.getSdtp() && samples > t.getSdtp()->getCapacity()) t.getSdtp()->setCapacity(samples);
  // A copied track may open with an empty edit (a late start), and the
  // writer keeps room for two more edits than it holds.
  t.getElst()->reserve(t.getElst()->size() + 3);
}

void QtMediaLookup::fitTablesToEntries() const {
  if (!m_table || !m_table->valid()) return;
  QtSampleTable const& t = *m_table;
  if (t.getStco()->nArrayEntries() != t.getStco()->getNumEntries()) t.getStco()->setCapacity(t.getStco()->getNumEntries());
  t.getStsc()->setCapacity(t.getStsc()->getNumEntries());
  if (!t.getStsz()->isFixed() && t.getStsz()->getCapacity() != t.getStsz()->getNumEntries())
    t.getStsz()->setCapacity(t.getStsz()->getNumEntries());
  for (QtAtomSampleSync const* s : qtmedialookup_detail::SyncTables(t).tables)
    if (s) s->fitToEntries();
  if (t.getCtts()) t.getCtts()->fitToEntries();
  if (t.getSdtp() && t.getSdtp()->getCapacity() != t.getSdtp()->getNumEntries())
    t.getSdtp()->setCapacity(t.getSdtp()->getNumEntries());
  t.getElst()->fitToEntries();
}

void QtMediaLookup::adviseIndexCounts(MediaClipDesc::IndexCounts const& counts) {
  m_indexAdvice = counts;
  applyCapacityAdvice();
}

MediaClipDesc::IndexCounts QtMediaLookup::getIndexCounts() const {
  MediaClipDesc::IndexCounts counts;
  if (!m_table || !m_table->valid()) return counts;
  QtSampleTable const& t = *m_table;
  counts.samples = t.getStsz()->getNumEntries();
  counts.chunks = t.getStco()->getNumEntries();
  counts.chunkRuns = t.getStsc()->getNumEntries();
  // Without a sync table every sample is a key frame.
  QtAtomSampleSync const* stss = t.getStss();
  counts.keys = stss ? stss->size() : counts.samples;
  if (QtAtomSampleSync const* stps = t.getStps()) counts.keys += stps->size();
  counts.offsetRuns = t.getCtts() ? t.getCtts()->getNumEntries() : 1;
  return counts;
}

MediaClipDesc::IndexCounts QtMediaClipDesc::getIndexCounts() const {
  QtMediaLookup const* lookup = getNativeLookup();
  return lookup ? lookup->getIndexCounts() : IndexCounts();
}

void QtMediaClipDesc::adviseIndexCounts(IndexCounts const& counts) {
  if (QtMediaLookup* lookup = getNativeLookup()) lookup->adviseIndexCounts(counts);
}

void QtMediaClipDesc::adviseCapacity(unsigned long long ticks) {
  QtMediaLookup* lookup = getNativeLookup();
  if (!lookup || !getSampleRate()) return;
  lookup->adviseCapacity(FixedPoint<16u>(ticks) / getSampleRate());
}

// ---- Summary and sizes ----

OpResult QtMediaLookup::update(MediaOffsetSummary const& summary) {
  MediaOffsetSummary copy(summary);
  if (AvciBufHandler* avci = getAvciBufHandler()) {
    unsigned size = copy.sampleSize;
    avci->adjustSampleSize(size, 1).discard();
    copy.sampleSize = size;
  }
  MediaOffsetSummary::operator=(copy);
  return OpResult();
}

MediaOffsetSummary QtMediaLookup::getSummary() const {
  MediaOffsetSummary summary(*this);
  if (!summary.sampleSize && m_table && m_table->valid() && m_table->getStsz()->isFixed()) {
    summary.sampleSize = m_table->getStsz()->getFixedSampleSize();
    summary.baseOffset = getBaseOffset();
    summary.numSamples = m_table->getStsz()->getNumEntries();
  }
  return summary;
}

unsigned long long QtMediaLookup::getBaseOffset() const {
  if (m_table && m_table->valid() && m_table->getStco()->getNumEntries())
    return m_table->getStco()->getChunkOffset(0, nullptr);
  return baseOffset;
}

unsigned QtMediaLookup::getFixedSize() const {
  // A KLV packet's size is known only once it is read.
  if (m_clip.getKlvPacked()) return 0;
  if (m_table && m_table->valid()) return m_table->getStsz()->getFixedSampleSize();
  return sampleSize;
}

unsigned QtMediaLookup::getBytesPerSample() const {
  if (!m_table || !m_table->valid()) return 0;
  if (unsigned const fixed = m_table->getStsz()->getFixedSampleSize()) return fixed;
  if (m_recordedSamples && m_recordedBytes > m_recordedSamples)
    return static_cast<unsigned>(m_recordedBytes / m_recordedSamples);
  // Bits to bytes, in 64 bits: 50 Mb/s at 1001 ticks a sample does not fit
  // 32 bits.
  unsigned long long const rate = m_clip.getSampleRate();
  if (m_clip.getBitrate() && rate)
    return static_cast<unsigned>(static_cast<unsigned long long>(m_clip.getBitrate()) * m_clip.getTicksPerSample() /
                                 (rate * 8));
  return 1;
}

// ---- Sequence coding ----

SequenceCodingType QtMediaLookup::getSequenceCoding() const {
  if (!m_table || !m_table->valid()) return sequenceIntra;
  QtAtomSampleSync const* stss = m_table->getStss();
  QtAtomSampleSize const* stsz = m_table->getStsz();
  // Intra only when every sample is a key frame: frequent keys (a GOP of
  // two or four frames) are still long GOP, whose other frames need the
  // frames before them.
  if (!stss || !stsz || stss->size() >= stsz->getNumEntries()) return sequenceIntra;
  return sequenceLongGop;
}

SequenceCodingType QtMediaClipDesc::getSequenceCoding() const {
  QtMediaLookup const* lookup = getNativeLookup();
  if (getLength() > 1 && !getNativeObj().getDesc().writable && lookup) return lookup->getSequenceCoding();
  QtMediaTrackDesc const& track = getNativeTrack();
  if (track.get(MediaPropertyEnum::bPictCount).value() && track.get(MediaPropertyEnum::pPictCount).value())
    return sequenceLongGop;
  return MediaClipDesc::getSequenceCoding();
}

bool QtMediaClipDesc::isAvcIntraEssence() const {
  if (getEncoding() != encodingAvc || m_otherIntraAvc || getSequenceCoding() != sequenceIntra) return false;
  MediaProperty const* prefix = getNativeTrack().getProperty(MediaPropertyEnum::propAvcNalUnitPrefix);
  return !prefix || prefix->uintValue() == 0 || prefix->uintValue() == ~0u;
}

// ---- Edits ----

void QtMediaClipDesc::setNumEdits(unsigned count) {
  if (!getNativeObj().ensureMorphing("setNumEdits")) return;
  m_edits.resize(count);
  getNativeObj().markModified();
}

// ---- Handlers and allocators ----

AvciBufHandler* QtMediaLookup::getAvciBufHandler() {
  if (!m_clip.isAvcIntraEssence()) return nullptr;
  if (!m_avci.get()) {
    // Every frame this movie writes lands where its own allocator placed it,
    // by reference too (in a media file of its own, beside the movie), and
    // is stored as the sample table lists it: the parameter-set block goes
    // as for embedded essence. A first frame that kept its block at offset
    // 0, as a raw file's does, would run over the next frame's place.
    m_avci = AutoPtr<AvciBufHandler>(new AvciBufHandler(AvciBufHandler::StyleEmbedded, m_clip.getVscan()));
  }
  return m_avci.get();
}

QtSlaveSampleAllocator* QtMediaLookup::getSlaveAllocator() {
  QtWriteCache& write = m_cache.getWrite();
  QtSampleAllocator* allocator = write.getAllocator();
  if (!allocator && m_clip.isSlave() && m_table && m_table->valid()) allocator = write.getAllocator(*m_table, 0);
  return dynamic_cast<QtSlaveSampleAllocator*>(allocator);
}
