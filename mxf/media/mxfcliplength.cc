// An MXF clip's length in clip samples, its final length, the duration the
// packages get while recording, and its precharge in samples (the
// precharge in edit units and the zero point it comes from are worked out
// on the lookups' floor, mxf/lookups/mxfclipdesc.cc, which asks the track
// whether the origin shifts: the inputs here answer).
//
// No single item holds a clip's length: the material package's source clip
// states a duration, the file package's track may start before the first
// playable sample (its origin), the index knows how many edit units were
// really written and the lookup how many samples it reaches. A file still
// being recorded has no footer, and releases before 6.2 wrote long-GOP
// durations one edit unit long. The rules below pick among them.
#include "mxf/media/mxfcliplength.h"

#include <algorithm>
#include <atomic>

#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfcliplength_detail {

using Rational = MxfTypes::Rational;
using Fixed = FixedPoint<16u>;

std::atomic<MxfClipLengthInputs const*> inputsInForce{nullptr};

MxfClipLengthInputs const& defaultInputs() {
  static MxfClipLengthInputs const inputs;
  return inputs;
}

char const* objPath(MxfMediaClip const& clip) {
  char const* p = clip.getNativeObj().getPath(nullptr);
  return p ? p : "";
}

OpResult lengthNote(OpResult::Type type, char const* function, unsigned line) {
  return OpResult(type, MediaCoreOpSubsystem::internalError, mxfOpSubsystem,
                  OpCodeLocation("mxfcliplength", function, line));
}

// The material-package track of the clip's track; for a track built
// directly, the one that holds the clip's material clip.
MxfTimeTrackNode const* materialTrack(MxfMediaClip const& clip) {
  if (MxfTimeTrackNode const* t = clip.getNativeTrack().getMatPkgTrk()) return t;
  MxfSourceClipNode* mat = clip.getMatPkgClip();
  return mat ? mat->getTrackOf() : nullptr;
}

Rational materialEditRate(MxfMediaClip const& clip) {
  MxfTimeTrackNode const* t = materialTrack(clip);
  return t ? t->getEditRate() : Rational();
}

// The edit rate durations count in: the material track's with a
// descriptor; the indexer's when that leaves it unknown (1/1).
Rational lengthEditRate(MxfMediaClip const& clip) {
  Rational e;
  if (clip.getMxfDesc()) e = materialEditRate(clip);
  if (e == Rational(1, 1))
    if (MxfIndexer* ix = clip.getIndex()) e = ix->getEditRate();
  return e;
}

bool isLongGop(MxfMediaClip const& clip) {
  return clip.getNativeObj().getVideoSequenceCoding() == sequenceLongGop;
}

// Edit units to clip samples when a clip sample is not an edit unit: the
// lookup's first sample of that edit unit (less what the last edit unit's
// element lacks of its cadence), or for AAC (whose lookup counts
// frames of its own) the media rate over the edit rate. A length that is
// not positive stays as it is.
long long toClipSamples(MxfMediaClip const& clip, long long len, Rational const& e) {
  if (len <= 0) return len;
  if (clip.getEncoding() != encodingAac) {
    unsigned long long const eus = static_cast<unsigned long long>(len);
    unsigned long long samples = clip.getSampleAndCount(eus).sample;
    // The last edit unit counts the samples its element holds.
    if (MxfMediaLookup const* lookup = clip.getMxfLookup())
      samples -= std::min(samples, lookup->unitShortfall(eus - 1));
    return static_cast<long long>(samples);
  }
  Fixed rate = e.getFixed16();
  if (rate == Fixed()) return len;
  return (clip.getMediaRate() * Fixed(len) / rate).int64Value();
}

// What the length rules read of the file, the packages and the index.
struct LengthFacts {
  LengthFacts(MxfMediaClip const& clip, MxfSourceClipNode& mat, MxfPartPackNode const& part)
      : clip(clip),
        d(mat.getDuration()),
        x(static_cast<long long>(MxfClipLengthInputs::get().indexDuration(clip))),
        e(lengthEditRate(clip)) {
    MxfRootNode const* root = mat.getRoot();
    footer = root && root->hasFooter();
    closed = part.getStatus() == MxfPartPackNode::closedIncomplete ||
             part.getStatus() == MxfPartPackNode::closedComplete;
    MxfSourceClipNode* src = clip.getSrcPkgClip();
    long long srcDuration = src ? src->getDuration() : -1;
    MxfTimeTrackNode* srcTrack = src ? src->getTrackOf() : nullptr;
    origin = srcTrack ? srcTrack->getOrigin() : 0;
    MxfMediaObj const& obj = clip.getNativeObj();
    bool own = obj.isVexmarMovie();
    oldWriter = own && MxfClipLengthInputs::get().mediaLayerVersion(obj) < SwVersion(6, 2, 0, 0);
    originRule = (srcDuration > d || x > d || !own) && !oldWriter;
    longGop = isLongGop(clip);
    sameRate = e.getFixed16() == clip.getMediaRate();
    MxfIndexer const* ix = clip.getIndex();
    // Constant-size edit units are counted from the bytes there are.
    located = ix && (ix->countsLocated() || ix->isAllCbe());
  }
  // The samples of edit unit 0 when a clip sample is an edit unit's
  // worth, else one edit unit.
  long long correction() const { return sameRate ? clip.getSampleAndCount(0).count : 1; }

  MxfMediaClip const& clip;
  long long d, x, origin = 0;
  Rational e;
  bool footer = false, closed = false, oldWriter = false, originRule = false, longGop = false, sameRate = false;
  // x counts the edit units located whole: no estimate, no correction.
  bool located = false;
};

// The first video track's last clip, when that is an MXF clip.
MxfMediaClip const* videoClipOf(MxfMediaObj const& obj) {
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    MediaTrackDesc const* t = obj.getTrack(i);
    if (!t || t->getType() != dataTypeVideo || t->getNumClips() == 0) continue;
    if (auto const* c = dynamic_cast<MxfMediaClip const*>(t->getClip(t->getNumClips() - 1))) return c;
  }
  return nullptr;
}

// The constant edit-unit size of a clip-wrapped element without index,
// from what the file states: a sound sample's bytes when an edit unit is
// one sample, else the element's stated length over the file package's
// duration when that divides it. 0 when neither tells.
unsigned statedEditUnitSize(MxfMediaClip const& clip, MxfIndexer const& ix) {
  if (ix.getWrapType() != MxfTypes::clipWrap || ix.getEditUnitSize() != 0 || ix.getElemInfoVec().size() != 1) return 0;
  auto const* wave = dynamic_cast<MxfWaveDescNode const*>(clip.getMxfDesc());
  if (wave && wave->getBlockAlign() != 0 && wave->getAudioRate() == materialEditRate(clip))
    return wave->getBlockAlign();
  MxfSourceClipNode* src = clip.getSrcPkgClip();
  long long const d = src ? src->getDuration() : -1;
  unsigned long long const length = ix.getElemInfoVec()[0].size();
  if (d <= 0 || length == 0 || length % static_cast<unsigned long long>(d) != 0) return 0;
  unsigned long long const size = length / static_cast<unsigned long long>(d);
  return size <= 0xFFFFFFFFull ? static_cast<unsigned>(size) : 0;
}

}  // namespace mxfcliplength_detail

// ---- inputs ----

unsigned long long MxfClipLengthInputs::indexDuration(MxfMediaClip const& clip) const {
  return clip.getIndexDuration();
}

MxfTypes::Rational MxfClipLengthInputs::trackEditRate(MxfTrackDesc const& track) const { return track.getEditRate(); }

bool MxfClipLengthInputs::needOriginShift(MxfTrackDesc const& track) const { return track.needOriginShift(); }

SwVersion MxfClipLengthInputs::mediaLayerVersion(MxfMediaObj const& obj) const { return obj.getMediaLayerVersion(); }

MxfClipLengthInputs const& MxfClipLengthInputs::get() {
  MxfClipLengthInputs const* in = mxfcliplength_detail::inputsInForce.load(std::memory_order_acquire);
  return in ? *in : mxfcliplength_detail::defaultInputs();
}

MxfClipLengthInputs const* MxfClipLengthInputs::use(MxfClipLengthInputs const* inputs) {
  return mxfcliplength_detail::inputsInForce.exchange(inputs, std::memory_order_acq_rel);
}

// ---- lengths ----

long long MxfMediaClip::getMxfClipLength() const {
  namespace D = mxfcliplength_detail;
  long long len = 0;
  char const* source = "?";
  MxfSourceClipNode* mat = getMatPkgClip();
  MxfPartPackNode const* part = mat ? mat->getThisPartition() : nullptr;
  if (mat && part) {
    D::LengthFacts f(*this, *mat, *part);
    bool exact = false;
    // A closed partition states the duration exactly; without a footer the
    // essence may end before it, and only what is located whole counts.
    bool const stated = f.closed && f.d >= 0 && (f.footer || f.located);
    // A long-GOP file still being recorded may hold an edit unit more
    // than it can play; one with a footer was finished, and its index and
    // lookup count what it holds (a streamed writer, which cannot seek
    // back, leaves the durations at -1 there).
    bool const growing = f.longGop && !f.footer;
    if (!stated && (f.d < 0 || !f.footer)) {
      len = f.x;
      source = "?-->indexer";
      if (growing && !f.located) {
        len -= f.correction();
        source = "?-->indexer-1";
      }
    } else if (f.closed) {
      len = f.d;
      exact = true;
      source = "closed/cmplt-->MP.tk.seq.dur";
      if (f.originRule) {
        if (f.origin != 0) {
          len = f.d + f.origin;
          source = "closed/cmplt-->MP.tk.seq.dur+SP.tk.seq.orig";
        }
      } else if (f.oldWriter && f.longGop) {
        len -= f.correction();
        source = "closed/cmplt-->MP.tk.seq.dur-1";
      }
      if (!f.footer && f.x < len) {
        len = f.x;
        source = "closed/cmplt-->located";
      }
    } else {
      len = f.d;
      source = "?-->MP.tk.seq.dur";
    }
    if (!exact && !f.located && !(f.x <= f.d && len > 0)) {
      MxfMediaLookup const* lookup = getMxfLookup();
      len = lookup ? static_cast<long long>(lookup->getSummary().numSamples) : 0;
      source = "?-->lookup.nSamples";
      if (growing) {
        len -= getSampleAndCount(0).count;
        source = "?-->lookup.nSamples-1f";
      }
    } else if (!f.sameRate) {
      len = D::toClipSamples(*this, len, f.e);
    }
  }
  // The length is stored unsigned: an index that holds nothing yet less
  // the long-GOP correction must give an empty clip, not 2^64 - 1 samples.
  if (len < 0) len = 0;
  if (mxfDebug.on(mxfDbgDuration))
    debugMsg("%s: track[%d].clip[%d].len=%lld,%s\n", D::objPath(*this), static_cast<int>(getNativeTrack().indexOf()),
             static_cast<int>(indexOf()), len, source);
  return len;
}

bool MxfMediaClip::getFinalMxfClipLength(unsigned long long& length) const {
  namespace D = mxfcliplength_detail;
  length = ~0ull;
  MxfSourceClipNode* mat = getMatPkgClip();
  MxfPartPackNode const* part = mat ? mat->getThisPartition() : nullptr;
  if (!mat || !part) return false;
  D::LengthFacts f(*this, *mat, *part);
  if (!f.closed || f.d < 0) return false;
  long long len = f.d;
  if (f.originRule) {
    if (f.origin != 0) len = f.d + f.origin;
  } else if (f.oldWriter && f.longGop) {
    len -= f.correction();
  }
  if (!f.sameRate) len = D::toClipSamples(*this, len, f.e);
  if (len < 0) return false;
  length = static_cast<unsigned long long>(len);
  return true;
}

unsigned long long MxfMediaClip::calcMxfDuration() const {
  namespace D = mxfcliplength_detail;
  unsigned long long total = getLength();
  if (indexOf() == 0 && getNumEdits() != 0) total += getEdit(0)->getIn();
  unsigned rate = getSampleRate();
  D::Fixed seconds = rate ? D::Fixed(total) * getTicksPerSample() / rate : D::Fixed();
  MxfTypes::Rational e = MxfClipLengthInputs::get().trackEditRate(getNativeTrack());
  D::Fixed units = e.getDenominator64() ? seconds * e.getNumerator64() / e.getDenominator64() : D::Fixed();
  if (getEncoding() == encodingAac && e.getFixed16() != getMediaRate()) {
    // AAC frames do not fall on edit units: embedded with video, the sound
    // lasts as long as the pictures.
    if (getNativeTrack().getContainment() == containmentEmbedded)
      if (MxfMediaClip const* video = D::videoClipOf(getNativeObj()); video && video != this)
        return video->calcMxfDuration();
    return units.uint64Value();
  }
  // Sound at a rate other than the edit rate counts every edit unit that
  // holds a sample of it, the last picture's that the sound ends inside
  // too (its element is in the file); counted exactly, as 16.16 would
  // round 0.9 s of 32 kHz at 25 Hz to 22 edit units of the 23 written.
  if (getType() == dataTypeAudio && e.getFixed16() != getMediaRate() && rate != 0 && e.getDenominator64() != 0) {
    unsigned __int128 const num =
        static_cast<unsigned __int128>(total) * getTicksPerSample() * e.getNumerator64();
    unsigned __int128 const den = static_cast<unsigned __int128>(rate) * e.getDenominator64();
    return static_cast<unsigned long long>((num + den - 1) / den);
  }
  // Anything else to the nearest edit unit, exactly: seconds in 16.16 lose
  // up to 2^-16 s, a sample of 48 kHz, and 24,960 samples at 48000/1
  // would come out as 24,959.
  if (rate != 0 && e.getDenominator64() != 0) {
    unsigned __int128 const num =
        static_cast<unsigned __int128>(total) * getTicksPerSample() * e.getNumerator64();
    unsigned __int128 const den = static_cast<unsigned __int128>(rate) * e.getDenominator64();
    return static_cast<unsigned long long>((2 * num + den) / (2 * den));
  }
  return units.round().uint64Value();
}

// ---- precharge ----

// What the precharge in edit units (mxf/lookups/mxfclipdesc.cc) asks of
// the track, through the inputs in force.
bool MxfTrackDesc::shiftsOrigin() const { return MxfClipLengthInputs::get().needOriginShift(*this); }

unsigned long long MxfMediaClip::calcMxfPrechargeSamples() const {
  namespace D = mxfcliplength_detail;
  unsigned long long p = getMxfPrecharge();
  auto const* sound = dynamic_cast<MxfSoundDescNode const*>(getMxfDesc());
  MxfTypes::Rational e = D::materialEditRate(*this);
  if (sound && p != 0 && sound->getAudioRate() != e) {
    if (getEncoding() != encodingAac) {
      p = getSampleAndCount(p).sample;
    } else {
      D::Fixed rate = e.getFixed16();
      D::Fixed samples = sound->MxfFileDescNode::getSampleRate().getFixed16() * D::Fixed(p);
      p = rate == D::Fixed() ? p : (samples / rate).uint64Value();
    }
  }
  cachedPrechargeSamples_ = p;
  return p;
}

unsigned long long MxfMediaClip::getMxfPrechargeSamples() const {
  if (cachedPrechargeSamples_ == ~0ull) return calcMxfPrechargeSamples();
  return cachedPrechargeSamples_;
}

void MxfMediaClip::invalidateCachedPrecharge() const {
  cachedPrecharge_ = ~0ull;
  cachedPrechargeSamples_ = ~0ull;
}

unsigned long long MxfMediaClip::getMxfStartPos() const {
  MxfSourceClipNode* mat = getMatPkgClip();
  long long start = mat ? mat->getStartPos() : 0;
  return static_cast<unsigned long long>(start) + getMxfPrechargeSamples();
}

// ---- assembly and recording ----

bool MxfMediaClip::assemblyDone() {
  invalidateCachedPrecharge();
  if (MxfMediaLookup* lookup = getMxfLookup())
    if (!lookup->assemblyDone()) return false;
  // The lookups have bound their elements and parsers: what is located
  // from now on is located as they read it.
  if (MxfIndexer* ix = getIndex()) {
    ix->takeClipEditUnitSize(mxfcliplength_detail::statedEditUnitSize(*this, *ix));
    ix->enableLocating();
  }
  if (!getFinalMxfClipLength(statedLength_)) statedLength_ = ~0ull;
  unsigned long long p = getMxfPrechargeSamples();
  long long len = getMxfClipLength();
  if (getNumEdits() == 0) edits_.resize(1);
  MediaEditDesc& edit0 = *getEdit(0);
  if (p != 0) {
    p = std::min<unsigned long long>(p, edit0.getOut());
    len -= static_cast<long long>(p);
    if (len < 0) len = 0;
  }
  edit0.setPrecharge(p, static_cast<unsigned long long>(len));
  setLength(static_cast<unsigned long long>(len));
  return true;
}

OpResult MxfMediaClip::acceptPrecharge() {
  namespace D = mxfcliplength_detail;
  invalidateCachedPrecharge();
  OpResult built = getNativeObj().generateKlv(false);
  if (!built) {
    built.deliverNote(true);
    return built;
  }
  unsigned long long p = getNumEdits() != 0 ? getEdit(0)->getIn() : 0;
  if (p == 0) return OpResult();
  MxfTrackDesc& track = getNativeTrack();
  if (getType() == dataTypeAudio && getContainer() == containmentEmbedded) {
    auto* sound = dynamic_cast<MxfSoundDescNode*>(track.getMxfDesc());
    if (!sound) return D::lengthNote(OpResult::WarningType, "MxfClipDesc::acceptPrecharge", __LINE__);
    MxfTypes::Rational r = getEncoding() == encodingAac ? sound->MxfFileDescNode::getSampleRate() : sound->getAudioRate();
    // Clip samples to edit units of the track.
    MxfTypes::Rational e = MxfClipLengthInputs::get().trackEditRate(track);
    D::Fixed perSample = r.getFixed16();
    D::Fixed units = perSample == D::Fixed() ? D::Fixed() : e.getFixed16() * D::Fixed(p) / perSample;
    p = units.round().uint32Value();
  }
  MxfTimeTrackNode* srcTrack = track.getSrcPkgTrk();
  if (!srcTrack) return D::lengthNote(OpResult::WarningType, "MxfClipDesc::acceptPrecharge", __LINE__);
  if (indexOf() == 0) {
    long long old = srcTrack->getOrigin();
    if (old != 0 && old != static_cast<long long>(p))
      errorMsg("%s: changing op1a precharge from %lld to %d\n", D::objPath(*this), old, static_cast<int>(p));
    srcTrack->setOrigin(static_cast<long long>(p));
    return OpResult();
  }
  MxfSourceClipNode* first = srcTrack->getSourceClip(0);
  if (!first) return D::lengthNote(OpResult::ErrorType, "MxfClipDesc::acceptPrecharge", __LINE__);
  first->setStartPos(static_cast<long long>(p));
  return OpResult();
}

namespace mxfcliplength_detail {

// The packages' durations after recording moved on: the material clip
// plays from the precharge on, the file package holds it too (except in the
// legacy RDD 9 layout, which counts as the material package does).
void updatePackageDurations(MxfMediaClip& clip) {
  // A flush on another thread lays out and writes these sets under the
  // object's lock.
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(clip.getNativeObj().getLok());
  long long d = static_cast<long long>(clip.calcMxfDuration());
  long long pre = static_cast<long long>(clip.getMxfPrecharge());
  if (MxfSourceClipNode* mat = clip.getMatPkgClip()) mat->setDuration(d - pre);
  if (MxfSourceClipNode* src = clip.getSrcPkgClip())
    src->setDuration(clip.getMxfStyle() == mxfStyleRdd9Legacy ? d - pre : d);
}

}  // namespace mxfcliplength_detail

bool MxfMediaClip::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  OpResult built = getNativeObj().generateKlv(true);
  if (!built) {
    built.deliverNote(true);
    result = built;
    return false;
  }
  if (!MediaClipDesc::addSamples(request, sample, result)) return false;
  mxfcliplength_detail::updatePackageDurations(*this);
  return true;
}

OpResult MxfMediaClip::beginRollout() {
  OpResult res = MediaClipDesc::beginRollout();
  if (!res) return res;
  mxfcliplength_detail::updatePackageDurations(*this);
  return OpResult();
}

bool MxfMediaClip::updateDecodedLength(unsigned long long length) {
  if (mxfDebug.on(mxfDbgDuration))
    debugMsg("%s: update track[%d].clip[%d].length=%lld-->%lld\n", mxfcliplength_detail::objPath(*this),
             static_cast<int>(getNativeTrack().indexOf()), static_cast<int>(indexOf()),
             static_cast<long long>(getLength()), static_cast<long long>(length));
  // A reader's length never passes the duration a closed partition
  // states, and only grows: what was located stays located.
  // The index counts the precharge too; the clip's samples start after it.
  unsigned long long const in = getNumEdits() != 0 ? getEdit(0)->getIn() : 0;
  MxfMediaObj const& obj = getNativeObj();
  if (!obj.getDesc().writable && !obj.isRecording()) {
    if (statedLength_ < length) length = statedLength_;
    if ((length > in ? length - in : 0) < getLength()) return true;
  }
  decodedLength_ = length;
  return MediaClipDesc::updateDecodedLength(length > in ? length - in : 0);
}
