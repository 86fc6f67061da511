/*
 * Shows a stretch of a provider's track as one segment of a timeline track and passes lookups and
 * reads on to that provider. The constructor fixes where the stretch sits on the timeline (range)
 * and where it begins in the provider (clipIdx0, clipS0), with clipIn samples of lead-in before
 * the zero point. Lookups turn a timeline sample into a provider sample and walk the provider's
 * clips from clipIdx0; reads do the same and travel in a MappedReadReq that comes back as the
 * completion's tag. subClip moves these fields together, since the mapping holds only while they
 * agree. ProviderLead::gather runs ahead of the constructor because asking for the audio cadence
 * may read a file.
 */
#include "timeline/tltracksegment.h"

#include <cmath>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaoffsetlookup.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "timeline/tlclip.h"
#include "timeline/tlerrors.h"
#include "timeline/tltrack.h"
#include "timeline/tluserdata.h"

namespace Timeline {

namespace {

// x rounded to the nearest integer, halves up.
long long nearest(double x) { return static_cast<long long>(std::floor(x + 0.5)); }

// The encodings a segment carries wrapped as they are.
unsigned wrapTypeOf(MediaEncodingType e, MediaDataType providerTrackType) {
  switch (e) {
    case encodingAes3:
    case encodingALaw:
    case encodingData:
    case encodingMpg1:
      return e;
    // DV is carried as it is only when the provider track is audio; DV video gives 0, as the
    // encodings not listed do.
    case encodingDv:
      return providerTrackType == dataTypeAudio ? static_cast<unsigned>(encodingDv) : 0u;
    default:
      return 0;
  }
}

// Subtracts as unsigned so that values of opposite sign cannot overflow: distance(-3, 4) wraps to
// 7.
unsigned long long distance(long long a, long long b) {
  return a > b ? static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b)
               : static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a);
}

// A token standing for the segment in the provider lookups it makes
// itself.
MediaAgent segmentAgent(void const* segment) { return MediaAgent(NullMediaAgent(segment)); }

// The provider sample a sound segment starts on: the cadence's first
// sample of the frame at clipStart when clipS0 is one sample away from it
// (the clip's start time lands between samples at the rates whose frames
// hold fractional samples), else clipS0. Asking the cadence may read the
// provider's file.
long long snapToCadence(MediaClipDesc const& clip, FixedPoint<16u> const& clipStart, double providerFps,
                        long long clipS0) {
  // Rounds to the frame nearest the clip start. If that frame's cadence begins at 1602, a clipS0
  // of 1601 becomes 1602, while 1600 is two samples off and stays. A negative frame number has no
  // cadence, so clipS0 is kept.
  long long const frame = nearest(clipStart.doubleValue() * providerFps);
  if (frame < 0) return clipS0;
  SampleAndCount const sc = clip.getSampleAndCount(static_cast<unsigned long long>(frame));
  return distance(static_cast<long long>(sc.sample), clipS0) <= 1 ? static_cast<long long>(sc.sample) : clipS0;
}

}  // namespace

// Fills what it can and returns early for the rest: the summary comes from the first clip's lookup
// for a track of any type, the cadence from the clip at provTime for audio alone. provTime must be
// the value later given to the constructor, or the clip indexes may differ and the cadence goes
// unused.
ProviderLead ProviderLead::gather(MediaTrackDesc& providerTrack, FixedPoint<16u> const* provTime) {
  ProviderLead lead;
  if (MediaClipDesc const* first = providerTrack.getNumClips() ? providerTrack.getClip(0u) : nullptr)
    if (MediaOffsetLookup const* lookup = first->getLookup()) lead.summary = lookup->getSummary();
  if (providerTrack.getType() != dataTypeAudio) return lead;
  MediaObj::ScopeHold hold(providerTrack.getObj());
  if (!hold.valid()) return lead;
  FixedPoint<16u> clipStart;
  MediaClipDesc* clip = providerTrack.clipAt(provTime ? *provTime : FixedPoint<16u>(0), clipStart);
  if (!clip) return lead;
  lead.clipIndex = clip->indexOf();
  lead.cadenceStart =
      snapToCadence(*clip, clipStart, hold->getRealVideoRate().doubleValue(), clip->getSampleAt(clipStart));
  // Set last, so the constructor takes cadenceStart only when a clip was found and asked.
  lead.cadenceKnown = true;
  return lead;
}

TlTrackSegment::TlTrackSegment(TlTrackDesc& track, MediaTrackDesc& providerTrack, FixedPoint<16u> const* provTime,
                               FixedPoint<16u> const* provDuration, FixedPoint<16u> const* tlTime,
                               FixedPoint<16u> const* tlDuration, ProviderLead const& lead)
    : TlSegment(track, Range(0, 0), "trkseg"), providerSummary(lead.summary) {
  MediaObj* obj = providerTrack.getObj();
  if (obj) obj->preserve();
  provider = obj;
  trackIdx = providerTrack.indexOf();
  // Without a given duration the segment follows its provider to the end; contains() relies on
  // this to accept samples just past range, and a right cut in subClip clears it.
  showsToEnd = !provDuration && !tlDuration;

  MediaObj::ScopeHold hold(provider);
  // This return and the one for a missing clip leave range at the empty Range(0, 0) given to the
  // base class.
  if (!hold.valid()) return;
  FixedPoint<16u> clipStart;
  MediaClipDesc* clip = providerTrack.clipAt(provTime ? *provTime : FixedPoint<16u>(0), clipStart);
  if (!clip) return;

  double const providerFps = hold->getRealVideoRate().doubleValue();
  clipIdx0 = clip->indexOf();
  // The in point of the first edit becomes the lead-in: samples that lie in range but before the
  // segment's zero point. A clip without edits has none.
  clipIn = clip->getNumEdits() > 0 ? clip->getEdit(0)->getIn() : 0;
  clipS0 = clip->getSampleAt(clipStart);
  ticksPerSample = clip->getTicksPerSample();
  sampleRate = clip->getSampleRate();
  essenceWrapType = wrapTypeOf(clip->getEncoding(), providerTrack.getType());

  bool const audio = track.getDataType() == dataTypeAudio;
  // The gathered cadence counts only if it was taken from this same clip; otherwise the provider
  // is asked here.
  if (audio) {
    // The timeline adds a track with its lock held: the cadence was asked
    // before it.
    clipS0 = lead.cadenceKnown && lead.clipIndex == clipIdx0 ? lead.cadenceStart
                                                             : snapToCadence(*clip, clipStart, providerFps, clipS0);
  }

  // A given duration is turned into samples and widened by the lead-in; a negative sum fails the
  // check and shows nothing.
  if (provDuration) {
    long long const e = clip->getSampleAt(*provDuration) + static_cast<long long>(clipIn);
    if (e < 0) {
      TL_CHECK(false, "TlTrackSegment");
      internalErrorMethod("?");
      provExtent = 0;
    } else {
      provExtent = static_cast<unsigned long long>(e);
    }
  } else {
    // Everything from clipS0 to the clip's end, plus the lead-in: length 1000, clipS0 200 and
    // clipIn 10 give 810. A start outside the clip gives 0, which also keeps the unsigned
    // subtraction from wrapping.
    unsigned long long const len = clip->getLength();
    provExtent = clipS0 >= 0 && static_cast<unsigned long long>(clipS0) < len
                     ? len - static_cast<unsigned long long>(clipS0) + clipIn
                     : 0;
  }

  // An audio track without rates yet aligns at the provider's rate: there
  // is nothing to snap to.
  auto alignment = [&](double seconds) {
    if (track.getNumAccess() == 0) return nearest(sampleRate * seconds);
    return track.findAudioAlignment(seconds);
  };
  bool const video = track.getDataType() == dataTypeVideo;
  long long start;
  if (tlTime) {
    start = video ? clip->getSampleAt(*tlTime) - static_cast<long long>(clipIn) : alignment(tlTime->doubleValue());
  } else if (track.getOwner().getNumTracks() == 0) {
    // While the timeline counts no tracks, the zero point is put at sample 0, so a clipIn of 12
    // starts the range at -12.
    start = -static_cast<long long>(clipIn);
  } else {
    // Seconds to samples, then back by the lead-in so that the zero point, not the range start,
    // meets the track's next one. At 30000/1001, 10 s is 299.7, rounded to 300; a clipIn of 12
    // starts the range at 288.
    start = nearest(track.calcNextZeroPoint() * sampleRate / (ticksPerSample ? ticksPerSample : 1)) -
            static_cast<long long>(clipIn);
  }
  range.start = start;

  if (tlDuration) {
    long long len;
    if (video) {
      len = clip->getSampleAt(*tlDuration);
    } else {
      // Without tlTime the end is measured from the start just found.
      double const from = tlTime ? tlTime->doubleValue()
                                 : static_cast<double>(start) * ticksPerSample / (sampleRate ? sampleRate : 1);
      // Aligns the end rather than the length, so that both edges sit on aligned samples. At 48000
      // without snapping, a start at 1 s and a duration of 0.5 s give 72000 - 48000 = 24000.
      len = alignment(from + tlDuration->doubleValue()) - start;
    }
    // An end that aligns at or before the start leaves an empty range instead of a huge unsigned
    // length.
    range.length = len > 0 ? static_cast<unsigned long long>(len) : 0;
  } else {
    range.length = provExtent;
  }

  if (tlObjDebug.on(TlDbgAddTrack)) {
    AutoPtr<char> text = clip->toString();
    debugMsg("  ==>%s\n", text.get());
  }
}

TlTrackSegment::~TlTrackSegment() = default;

// The time in seconds at which the lead-in ends. With range.start 288, clipIn 12, 1001 ticks and
// rate 30000 it is 300 * 1001 / 30000 = 10.01. subClip lowers range.start by the same clipIn it
// sets, so the lead-in it adds does not shift this point.
double TlTrackSegment::getZeroPoint() const {
  return static_cast<double>(range.start + static_cast<long long>(clipIn)) * ticksPerSample /
         (sampleRate ? sampleRate : 1);
}

// Common exit of the provider clip lookups: a failed check under the caller's name, then null.
MediaClipDesc* TlTrackSegment::failedLookup(char const* function) {
  TL_CHECK(false, function);
  return internalErrorReturn<MediaClipDesc*>(nullptr);
}

// Counts i from the segment's first clip, so 0 is clipIdx0. obj is filled before the checks, which
// gives the caller a reference on the provider to hold while it uses the raw clip pointer.
MediaClipDesc* TlTrackSegment::getProviderClipAtIndex(AutoRefPtr<MediaObj>& obj, unsigned i) {
  obj = provider.getRefPtr();
  if (!obj.get() || trackIdx >= obj->getNumTracks()) return failedLookup("getProviderClipAtIndex");
  MediaTrackDesc* t = obj->getTrack(trackIdx);
  unsigned const n = t ? t->getNumClips() : 0;
  // clipIdx0 is tested first so that n - clipIdx0 cannot wrap; with 5 clips and clipIdx0 2, i may
  // be 0 to 2.
  if (clipIdx0 >= n || i >= n - clipIdx0) return failedLookup("getProviderClipAtIndex");
  return t->getClip(clipIdx0 + i);
}

// Takes p as a count that runs on from clip to clip, starting in the first one at clipS0. The
// rollout usage plays no part here; getProviderClipAtTimeline applies that limit before calling.
MediaClipDesc* TlTrackSegment::getProviderClipAtProviderSample(AutoRefPtr<MediaObj>& obj, long long p,
                                                               RolloutUsage) {
  obj = provider.getRefPtr();
  if (!obj.get() || trackIdx >= obj->getNumTracks()) return failedLookup("getProviderClipAtProviderSample");
  MediaTrackDesc* t = obj->getTrack(trackIdx);
  unsigned const n = t ? t->getNumClips() : 0;
  if (clipIdx0 >= n || p < clipS0) return failedLookup("getProviderClipAtProviderSample");
  long long base = clipS0;
  long long pos = p;
  // With clipS0 100 and clips of 400 and 300 samples in a long enough range, p = 450 is 350 past
  // the base while the first span is 300. Taking off 100 + 300 leaves 50, which falls in the
  // second clip.
  for (unsigned k = clipIdx0; k < n; ++k) {
    MediaClipDesc* c = t->getClip(k);
    if (!c) return failedLookup("getProviderClipAtProviderSample");
    unsigned long long const in = c->getNumEdits() > 0 ? c->getEdit(0)->getIn() : 0;
    long long span = static_cast<long long>(c->getLength() + in) - base;
    // As unsigned, a negative span would look larger than the range; the test for span > 0 keeps
    // it from being replaced by the range length.
    if (static_cast<unsigned long long>(span) > range.length && span > 0) span = static_cast<long long>(range.length);
    if (pos >= base && pos - base < span) return c;
    // The last clip answers for samples past its end too, so a caller that allows rollout still
    // gets a clip there.
    if (k + 1 == n) return c;
    pos -= base + span;
    base = 0;
  }
  return nullptr;
}

// A sample before the range, or past its end without rollout, gives a plain null with no failed
// check. Callers may therefore use it as a test.
MediaClipDesc* TlTrackSegment::getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long t,
                                                         RolloutUsage usage) {
  if (t < range.start) return nullptr;
  if (usage == NoRollout && t >= range.end()) return nullptr;
  return getProviderClipAtProviderSample(obj, timelineToProviderSample(t), usage);
}

// Without a clip at t the result is a default IdMap; both vaRead methods test isValid() before
// they use the media id.
IdMap TlTrackSegment::getIdMapAtTimeline(long long t, RolloutUsage usage) const {
  AutoRefPtr<MediaObj> obj;
  // This segment's own provider clip: under a filter, the segment on top
  // of the row is another one.
  MediaClipDesc* clip = nonConst()->getProviderClipAtTimeline(obj, t, usage);
  if (!clip) return IdMap();
  return IdMap(clip->getMediaId(), clip->indexOf(), *nonConst());
}

void TlTrackSegment::getAllObj(MediaObjVec& out) {
  AutoRefPtr<MediaObj> obj = provider.getRefPtr();
  if (obj.get()) out.addObj(obj);
}

AutoRefPtr<MediaObj> TlTrackSegment::getProviderObj() { return provider.getRefPtr(); }

void TlTrackSegment::getAllTargetTracksLokd(TargetTrackVec& out) {
  AutoRefPtr<MediaObj> obj = provider.getRefPtr();
  if (obj.get()) out.push_back(TargetTrack{obj, trackIdx});
}

// out is assigned only on success; when the provider, the track or its properties are missing it
// keeps what it held.
bool TlTrackSegment::getTrackPropertiesLokd(SimplePropertyList& out) {
  MediaObj::ScopeHold hold(provider);
  if (!hold.valid() || trackIdx >= hold->getNumTracks()) return false;
  MediaTrackDesc const* t = hold->getTrack(trackIdx);
  MediaPropertyList const* props = t ? t->getProperties() : nullptr;
  if (!props) return false;
  SimplePropertyList copy;
  copy = *props;
  out = copy;
  return true;
}

unsigned TlTrackSegment::getSegContainment() const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* clip = nonConst()->getProviderClip(obj);
  if (!clip) {
    TL_CHECK(false, "getSegContainment");
    return internalErrorReturn(0u);
  }
  return clip->getContainer();
}

// Goes from seconds to a track sample, a provider sample and the nearest video frame, then brings
// that frame's first sample back. With range.start 4800 and clipS0 0 at 48000 Hz and 29.97 fps,
// sample 6403 is provider sample 1603, nearest to frame 1; if that frame starts at 1602, the
// result is 6402.
long long TlTrackSegment::findAudioAlignment(double seconds) {
  TlTrackDesc& track = getTimelineTrack();
  long long const s = nearest(track.getSampleRate() * seconds);
  if (track.getDataType() != dataTypeAudio) return s;
  long long const p = clipS0 + (s - range.start);
  long long const f = nearest(static_cast<double>(p) / (sampleRate ? sampleRate : 1) *
                              track.getOwner().getRealVideoRate());
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* clip = getProviderClip(obj);
  if (!clip) {
    TL_CHECK(false, "findAudioAlignment");
    return internalErrorReturn(s);
  }
  // Before the provider's first frame there is no cadence to snap to, so the plain rounded sample
  // is returned.
  if (f < 0) return s;
  SampleAndCount const sc = clip->getSampleAndCount(static_cast<unsigned long long>(f));
  return static_cast<long long>(sc.sample) - clipS0 + range.start;
}

// Beyond a plain fit, a segment that shows its provider to the end may accept samples just past
// range, provided the caller allows rollout and the provider clip can still be found.
bool TlTrackSegment::contains(Range const& r, RolloutUsage usage) {
  if (range.contains(r)) return true;
  // Only a segment that shows its provider to the end follows it while it
  // grows: past a cut end lie samples the timeline does not show.
  if (usage == NoRollout || !showsToEnd || range.start > r.end()) return false;
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* clip = getProviderClip(obj);
  if (!clip) {
    TL_CHECK(false, "contains");
    return internalErrorReturn(false);
  }
  // The one sample directly after the end is accepted before the frame rate is asked for, so it
  // works even when that rate is unknown.
  if (r.length == 1 && r.start == range.end()) return true;
  double const fps = getTimelineTrack().getOwner().getRealVideoRate();
  if (fps <= 0) return false;
  // One video frame in the clip's ticks, plus one.
  long long const n = nearest(1.0 / fps * clip->getSampleRate()) + 1;
  // Only where r starts is tested, not its length. At 48000 Hz and 29.97 fps, n is 1602 + 1 =
  // 1603, so a range ending at 48000 accepts starts up to 49603.
  return range.end() + n >= r.start;
}

// A request that starts exactly at the end shares no sample with range, so under rollout
// contains() decides by that first sample.
bool TlTrackSegment::intersects(Range const& r, RolloutUsage usage) {
  if (range.intersect(r).length > 0) return true;
  if (r.start == range.end() && usage != NoRollout) return contains(Range(r.start, 1), usage);
  return false;
}

// Cuts the left edge first, then the right. The left cut may put a lead-in back before r.start, so
// afterwards range can begin earlier than r. precharge is only ever raised, which lets one
// variable collect the longest lead-in over several segments.
OpResult TlTrackSegment::subClip(Range const& r, double& precharge) {
  if (range.intersect(r).length == 0) {
    // An empty range marks the segment as cut away; the track drops such access segments from its
    // row.
    range.length = 0;
    return OpResult();
  }
  AutoRefPtr<MediaObj> obj = provider.getRefPtr();
  MediaTrackDesc* t = obj.get() && trackIdx < obj->getNumTracks() ? obj->getTrack(trackIdx) : nullptr;
  if (!t || clipIdx0 >= t->getNumClips()) {
    TL_CHECK(false, "subClip");
    return internalErrorResult("subClip");
  }
  if (r.start > range.start) {
    unsigned long long const cut = static_cast<unsigned long long>(r.start - range.start);
    range.trimLeft(static_cast<long long>(cut));
    long long target = clipS0 + static_cast<long long>(cut);
    MediaClipDesc* clip = t->getClip(clipIdx0);
    // target is an index into the current clip and loses each clip's length as it is passed:
    // clipS0 100 and a cut of 350 give 450, which in clips of 400 and 300 is sample 50 of the
    // second. A following clip must exist and have an edit.
    for (;;) {
      if (!clip) {
        TL_CHECK(false, "subClip");
        return internalErrorResult("subClip");
      }
      long long const len = static_cast<long long>(clip->getLength());
      if (len > target) {
        clipS0 = target;
        break;
      }
      target -= len;
      unsigned const next = clipIdx0 + 1;
      MediaClipDesc* nc = next < t->getNumClips() ? t->getClip(next) : nullptr;
      if (!nc || nc->getNumEdits() == 0) {
        TL_CHECK(false, "subClip");
        return internalErrorResult("subClip");
      }
      clipIdx0 = next;
      clipS0 = 0;
      clip = nc;
    }
    // For intra coding the whole clip up to the cut becomes lead-in, and precharge stays as it
    // was. With clipS0 30 and range.start 100, clipIn is 30, clipS0 0 and range.start 70, while
    // the zero point remains 100.
    if (clip->getSequenceCoding() == sequenceIntra) {
      clipIn = static_cast<unsigned long long>(clipS0);
      clipS0 = 0;
      range.start -= static_cast<long long>(clipIn);
      range.length += clipIn;
    } else {
      // Search back for a sample decoding can start from: past B samples,
      // along the anchors, until an I sample with at least two non-B
      // samples counted.
      long long q = clipS0;
      long long candidate = clipS0;
      unsigned nonB = 0;
      MediaAgent const agent = segmentAgent(this);
      for (unsigned steps = 0; steps < 1000000; ++steps) {
        MediaSampleInMovie where;
        OpResult res;
        if (!clip->getMediaOffset(MediaPlayReq(q, 1, agent, false), where, res)) break;
        SampleCodingType const coding = where.info.getEncoding();
        if (coding != codingB) {
          ++nonB;
          candidate = q;
          if (coding == codingI && nonB >= 2) break;
        }
        long long const anchor = static_cast<long long>(where.dataSample);
        if (anchor < q) {
          q = anchor;
        } else if (nonB >= 2 || q == 0) {
          break;
        } else {
          --q;
        }
      }
      unsigned const leadIn = static_cast<unsigned>(clipS0 - candidate);
      clipIn = leadIn;
      clipS0 = static_cast<unsigned>(candidate);
      range.start -= static_cast<long long>(clipIn);
      range.length += clipIn;
      double const lead = static_cast<double>(clipIn) * getTimelineTrack().getSecondsPerSample();
      if (lead > precharge) precharge = lead;
    }
  }
  // Done after the left cut because the length is measured from a range.start that may have moved
  // back; it thus includes the lead-in.
  if (r.end() < range.end()) {
    range.length = static_cast<unsigned long long>(r.end() - range.start);
    provExtent = range.length;
    showsToEnd = false;
  }
  return OpResult();
}

// loc is handed on unchanged, so it must already name the provider's own track, clip and sample.
OpResult TlTrackSegment::vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf, bool& handled) const {
  MediaObj::ScopeHold hold(provider);
  if (!hold.valid()) {
    TL_CHECK(false, "vsRead");
    return internalErrorResult("vsRead");
  }
  OpResult r = hold->vsRead(loc, buf);
  handled = r.success();
  if (tlObjDebug.on(TlDbgRead)) {
    AutoPtr<char> name = getTlName();
    AutoPtr<char> text = loc.toString(MediaSampleInMovie::brief);
    debugMsg("%s.vsRead: req={%s}==>%s\n", name.get(), text.get(), handled ? "ok" : "fail");
  }
  return r;
}

// Looks up the clip at r.start without rollout, so a start outside range prints "clip=0" instead
// of a path.
void TlTrackSegment::list(unsigned depth, Range const& r) const {
  AutoPtr<char> text = toString(r);
  FormatStr line("%*s%s ", static_cast<int>(depth * 2), "", text.get());
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* clip = nonConst()->getProviderClipAtTimeline(obj, r.start, NoRollout);
  if (clip) {
    MediaObj const* o = clip->getObj();
    MediaTrackDesc const* ct = clip->getTrack();
    char const* path = o ? o->getPath(clip->getMediaId()) : nullptr;
    line.format("%s,%s,trk%u,clp%u", path ? path : "", MediaNames::get(ct ? ct->getType() : dataTypeUnknown),
                ct ? ct->indexOf() : 0u, clip->indexOf());
  } else {
    line.cat("clip=0");
  }
  infoMsg("%s\n", line.get());
}

AutoPtr<char> TlTrackSegment::toString(Range const& r) const {
  AutoPtr<char> text = getTimelineTrack().toString(r, &range);
  FormatStr s("%s%u={%s", getName(), getSerial(), text.get());
  if (clipS0 != 0) s.format(",clipS0=%lld", clipS0);
  if (clipIn != 0) s.format(",clipIn=%llu", clipIn);
  s.cat("}");
  return s.releaseString();
}

// The return value tells whether a provider clip was found to ask, handled whether that clip could
// answer. On false, handled and desc are left untouched.
bool TlTrackSegment::getMediaOffset(unsigned depth, TlClipDesc const& clip, MediaPlayReq const& req,
                                    MediaSampleDesc& desc, bool& handled, OpResult& result) {
  result = OpResult();
  TlTrackDesc& track = getTimelineTrack();
  long long const t = track.mediaTimelineToAccessTimeline(clip, req.sample);
  long long const p = timelineToProviderSample(t);
  bool const trace = tlObjDebug.on(TlDbgMediaOffset);
  FormatStr line;
  if (trace) {
    AutoPtr<char> name = getTlName();
    line.format("%*s%s.getOff(trk%d,clp%d,%ds@%lld)", static_cast<int>(depth * 2), "", name.get(),
                static_cast<int>(track.indexOf()), static_cast<int>(clip.indexOf()), static_cast<int>(req.count),
                static_cast<long long>(req.sample));
    Range const tl(t, req.count);
    if (tl != Range(req.sample, req.count)) {
      AutoPtr<char> text = track.toString(tl, nullptr);
      line.format("==>tl{%s}", text.get());
    }
    Range const local(p, req.count);
    if (local != tl) {
      AutoPtr<char> text = track.toString(local, nullptr);
      line.format("==>local{%s}", text.get());
    }
    // Serves the trace alone: it shows how much of the request lies in the provider's extent and
    // does not limit the lookup.
    Range const visible = local.intersect(Range(clipS0, provExtent + clipIn));
    if (visible.length < local.length) {
      AutoPtr<char> text = visible.toString();
      line.format(",clip^local=%s,", text.get());
    }
  }
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* provClip = getProviderClipAtProviderSample(obj, p, NoRollout);
  if (!provClip) {
    if (trace) debugMsg("%scan't get clip!\n", line.get() ? line.get() : "");
    return false;
  }
  MediaPlayReq const local(p, req.count, req.agent, req.wrapped);
  MediaSampleInMovie answer;
  handled = provClip->getMediaOffset(local, answer, result);
  desc = static_cast<MediaSampleDesc const&>(answer);
  // Keeps the distance between the sample and its data sample while moving both to the clip's
  // numbering: a request for 500 answered with sample 120 and data sample 117 gives 497.
  desc.dataSample = static_cast<unsigned long long>(req.sample) - (answer.sample - answer.dataSample);
  desc.sample = static_cast<unsigned long long>(req.sample);
  if (trace) {
    line.cat("==>{");
    if (!handled) {
      line.cat("lookup fail");
    } else {
      if (desc.sampleCount != 1)
        line.format("%ds@%lld", static_cast<int>(desc.sampleCount), static_cast<long long>(desc.sample));
      else
        line.format("%c%lld", sampleCodingType(desc.info.getEncoding()), static_cast<long long>(desc.sample));
      if (provClip->getSequenceCoding() == sequenceLongGop)
        line.format(",a=%lld", static_cast<long long>(desc.dataSample));
      unsigned const shown = desc.numChunks < 2 ? desc.numChunks : 2;
      for (unsigned i = 0; i < shown; ++i)
        line.format(",%db@%llu", static_cast<int>(desc.chunks[i].size),
                    static_cast<unsigned long long>(desc.chunks[i].offset));
      if (desc.tcAvail && desc.timecode.isValid()) {
        AutoPtr<char> tc = desc.timecode.toString();
        line.format(",tc=%s", tc.get());
      }
    }
    debugMsg("%s}\n", line.get());
  }
  return true;
}

// Finds the frame by the provider's own rates, then turns its first sample back into a timeline
// sample; the count stays the provider's. Provider sample 1603 at 48000 Hz and 29.97 fps gives
// about 1.501 after adding the half, so frame 1. Anything at or below zero asks for frame 0.
bool TlTrackSegment::getSampleAndCount(SampleAndCount& out, TlClipDesc const&, long long t) {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* provClip = getProviderClipAtProviderSample(obj, clipS0, NoRollout);
  if (!provClip) return tlReturnUserError(false);
  long long const p = timelineToProviderSample(t);
  double const fps = obj.get() ? obj->getRealVideoRate().doubleValue() : 0.0;
  unsigned const rate = provClip->getSampleRate();
  double const f = rate ? fps * (static_cast<double>(p) / rate) + 0.5 : 0.0;
  out = provClip->getSampleAndCount(f > 0 ? static_cast<unsigned long long>(f) : 0);
  out.sample = static_cast<uint64_t>(providerSampleToTimeline(static_cast<long long>(out.sample)));
  return true;
}

OpResult TlTrackSegment::vaRead(MediaReadReq const& req, bool& handled) const {
  MediaObj::ScopeHold hold(provider);
  TlTrackDesc& track = getTimelineTrack();
  TlTrackOwner& owner = track.getOwner();
  ReadHook const* hook = owner.getReadCb();
  if (!hold.valid() || !hook) {
    TL_CHECK(false, "vaRead");
    return internalErrorResult("vaRead");
  }
  TlClipDesc const* clip = track.getNativeClip(req.sample.clip);
  if (!clip) return internalErrorResult("vaRead");
  long long const t = track.mediaTimelineToAccessTimeline(*clip, static_cast<long long>(req.sample.sample));
  // Rollout is allowed here, so a read just past the range of a growing provider still finds its
  // media id.
  IdMap const map = getIdMapAtTimeline(t, UseRollout);
  if (!map.isValid()) {
    TL_CHECK(false, "vaRead");
    return internalErrorResult("vaRead");
  }
  MappedReadReq* mrr = owner.allocReadReq();
  if (!mrr) {
    TL_CHECK(false, "vaRead");
    return internalErrorResult("vaRead");
  }
  // The record must carry the request and the hook before it is issued, because issue() builds the
  // provider's request from it.
  mrr->setReadPending(*this, req, *hook);
  issue(*hold.get(), *mrr, map.mediaId, handled);
  // Nobody hears of a read the provider refused.
  if (!handled) owner.recycleMrr(*mrr);
  // The OpResult reports only failures to set the read up; a read the provider refused shows in
  // handled alone.
  return OpResult();
}

// Issues a record that already exists, finding the media id again from the clip and sample first
// asked for. Failures come back as a good OpResult with handled false, and the record is not
// recycled here, so the caller still has it to deal with.
OpResult TlTrackSegment::vaRead(MappedReadReq& mrr, bool& handled) const {
  handled = false;
  MediaObj::ScopeHold hold(provider);
  TlTrackDesc& track = getTimelineTrack();
  TlClipDesc const* clip = track.getNativeClip(mrr.getOrigClipIndex());
  if (!hold.valid() || !mrr.getInternalCb() || !clip) {
    TL_CHECK(false, "vaRead");
    internalErrorMethod();
    return OpResult();
  }
  long long const t = track.mediaTimelineToAccessTimeline(*clip, mrr.getOrigSampleNum());
  IdMap const map = getIdMapAtTimeline(t, UseRollout);
  if (!map.isValid()) {
    TL_CHECK(false, "vaRead");
    internalErrorMethod();
    return OpResult();
  }
  issue(*hold.get(), mrr, map.mediaId, handled);
  return OpResult();
}

// Points the record's description at the provider by replacing media id, track and clip; the other
// fields stay as the record holds them. The record's own address goes along as the tag by which
// the completion finds it.
void TlTrackSegment::issue(MediaObj& obj, MappedReadReq& mrr, MediaIdRec* mediaId, bool& handled) const {
  MediaSampleInMovie& d = mrr.getDesc();
  d.mediaId = mediaId;
  d.track = static_cast<uint16_t>(trackIdx);
  d.clip = static_cast<uint16_t>(clipIdx0);
  // The text before the read: once issued, the record belongs to the thread
  // that completes it.
  AutoPtr<char> text;
  if (tlObjDebug.on(TlDbgRead)) text = d.toString(MediaSampleInMovie::brief);
  MediaReadReq const preq(*mrr.getInternalCb(), mrr.getAllocationId(), &mrr, mrr.getFragmentary(), mrr.getCacheL2R(),
                          d);
  // After this call mrr must not be touched, even for the trace, since the read may already have
  // completed on another thread.
  OpResult const r = obj.vaRead(preq);
  handled = r.success();
  if (text.get()) {
    AutoPtr<char> name = getTlName();
    debugMsg("%s.vaRead: req={%s}==>%s\n", name.get(), text.get(), handled ? "ok" : "fail");
  }
}

}  // namespace Timeline
