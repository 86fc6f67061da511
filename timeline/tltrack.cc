/*
 * Builds one timeline track as a sorted row of access segments and answers for it by time.
 * Provider tracks and filters both enter through addSegmentLokd, which splits the row at their
 * ends so that every access segment has one set of children over its whole length. assignClips
 * derives the clip list from the finished row, so it needs a row that is not empty and has to run
 * again after the row changes. Positions count samples; ticksPerSample and sampleRate, taken from
 * the first segment placed, turn them into seconds. Time lookups pick an access segment and leave
 * the answer to its children.
 */
#include "timeline/tltrack.h"

#include <cstdlib>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "timeline/tlclip.h"
#include "timeline/tlerrors.h"
#include "timeline/tltracksegment.h"
#include "timeline/tlviews.h"

namespace Timeline {

namespace {
bool fractionalFrameRate(MediaVideoRate rate) {
  return rate == videoRate2997 || rate == videoRate23976 || rate == videoRate5994;
}

// Subtracting as unsigned avoids signed overflow when the two values lie far apart. For 5 and -3
// the unsigned difference wraps round to 8.
unsigned long long absDistance(long long a, long long b) {
  return a > b ? static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b)
               : static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a);
}
}  // namespace

namespace {
MediaClipParam paramOfType(MediaDataType type) {
  MediaClipParam p;
  p.dataType = type;
  return p;
}
}  // namespace

MappedReadReq* TlTrackOwner::convertToMrrLokd(BasicIOTypes::ReadNotify const& notice) {
  // An owner without reads issued none.
  TL_CHECK(false, "convertToMrrLokd");
  internalErrorMethod();
  // No request record is returned that could take over the notice's buffer, so it is released
  // here.
  if (notice.obuf) obufFree(notice.obuf);
  return nullptr;
}

// Reports the record but does not free it.
void TlTrackOwner::leakMrrLokd(MappedReadReq& mrr) {
  errorMsg("TlMediaObj: leaked req@%p\n", static_cast<void*>(&mrr));
}

TlTrackDesc::TlTrackDesc(TlTrackOwner& movie, unsigned trackIndex, MediaDataType type)
    : MediaTrackDesc(paramOfType(type)), trackIndex(trackIndex), movie(movie), dataType(type) {
  // Both objects are handed this track, so they are made in the body, after the base and the
  // members are set up.
  userData = new TlTrackUserData(*this);
  properties = new TlTrackProperties(*this);
}

UserDataSet const* TlTrackDesc::getUserData() const {
  userData->synchronize();
  return userData->hasUserData() ? userData.get() : nullptr;
}

UserDataSet* TlTrackDesc::getUserData(bool create) {
  // The set is synchronized before it is asked whether it holds anything; the other way round, the
  // answer would describe the state before the update.
  userData->synchronize();
  // The set itself always exists. With create it is returned even when empty, so that the caller
  // can fill it; without, an empty set reads as null.
  return create || userData->hasUserData() ? userData.get() : nullptr;
}

MediaPropertyList const* TlTrackDesc::getProperties() const { return properties.get(); }

MediaPropertyList* TlTrackDesc::getPropertiesForUpd() { return properties.get(); }

// Clips cannot be added to a timeline track from outside, because assignClips derives them from
// the row.
MediaClipDesc* TlTrackDesc::createClip(MediaClipParam const&, OpResult& result) {
  result = tlWarning(TlUnsupported, "createClip");
  tlUnimplemented();
  return nullptr;
}

MediaClipDesc* TlTrackDesc::createClip(MediaClipDesc const&, MediaContainment, OpResult& result) {
  result = tlWarning(TlUnsupported, "createClip");
  tlUnimplemented();
  return nullptr;
}

OpResult TlTrackDesc::setParam(MediaTrackDesc const&) {
  tlUnimplemented();
  return tlWarning(TlUnsupported, "setParam");
}

OpResult TlTrackDesc::setParam(MediaClipParam const&) {
  tlUnimplemented();
  return tlWarning(TlUnsupported, "setParam");
}

FixedPoint<16u> TlTrackDesc::getMaxLength() const { return MediaTrackDesc::getMaxLength(); }

TlTrackDesc::~TlTrackDesc() {
  // The segments are dropped here and not left to member destruction, because a segment's
  // destructor calls back into this track through removeReferences and needs it whole.
  clips.clear();
  accessSegs.reset();
}

// The caller keeps i below the number of clips; getNativeClip is the accessor that checks it.
MediaClipDesc* TlTrackDesc::getClip(unsigned i) { return clips[i].get(); }

MediaClipDesc const* TlTrackDesc::getClip(unsigned i) const { return clips[i].get(); }

TlClipDesc* TlTrackDesc::getNativeClip(unsigned i) const {
  if (i >= clips.size()) {
    TL_CHECK(false, "getNativeClip");
    return internalErrorReturn<TlClipDesc*>(nullptr);
  }
  return clips[i].get();
}

// s counts from the clip's first sample: for a clip that starts at 300, sample 10 is 310 on the
// row.
long long TlTrackDesc::mediaTimelineToAccessTimeline(TlClipDesc const& clip, long long s) const {
  return clip.getTimelineRange().start + s;
}

OpResult TlTrackDesc::assignClips() {
  if (accessSegs.size() == 0) {
    TL_CHECK(false, "assignClips");
    return internalErrorResult("assignClips");
  }
  // Counts the clip objects from the last run that have been taken again. They are reset and
  // refilled in order, and new ones are made only when they run out. With three old clips and a
  // row that now needs two, reuse ends at 2 and the third is dropped after the loop.
  size_t reuse = 0;
  TlClipDesc* current = nullptr;
  TlSegment const* server = nullptr;
  for (unsigned i = 0; i < accessSegs.size(); ++i) {
    TlSegment& a = *accessSegs[i];
    IdMap const map = a.getIdMap();
    if (!map.isValid()) continue;
    // The value from allocIdMapLokd is carried in a pointer type and is only compared in this
    // function, never followed.
    MediaIdRec* id = reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(movie.allocIdMapLokd(map)));
    // A read is served whole by the stretch its first sample lies in, so a
    // filter starts a clip of its own: a clip running on into it from a
    // plain stretch of the same medium would read its samples unfiltered.
    TlSegment const* top = a.getNumChildren() > 0 ? a.getChild(0) : nullptr;
    TlSegment const* const filter = dynamic_cast<TlBaseFilter const*>(top) ? top : nullptr;
    bool const entersFilter = filter && filter != server;
    server = filter;
    // Neighbouring access segments with the same id join into one clip. Ids X, X, Y over 100, 50
    // and 30 samples give two clips, the first extended by 50 when the second X is met.
    if (current && current->getMediaId() == id && !entersFilter) {
      current->extendRange(a.getTimelineRange().length);
      continue;
    }
    if (reuse < clips.size()) {
      current = clips[reuse++].get();
      current->reset();
    } else {
      AutoRefPtr<MediaObj> obj;
      MediaClipDesc* provClip = a.getProviderClipAtTimeline(obj, a.getTimelineRange().start, NoRollout);
      if (!provClip) {
        TL_CHECK(false, "assignClips");
        return internalErrorResult("assignClips");
      }
      clips.push_back(AutoPtr<TlClipDesc>(
          new TlClipDesc(*this, static_cast<unsigned>(clips.size()), provClip->getContainer())));
      current = clips.back().get();
      // Keeps reuse level with the list, so the next clip needed is also made new and the resize
      // after the loop drops nothing.
      reuse = clips.size();
    }
    OpResult const r = current->configureWith(a);
    if (!r) return r;
  }
  // Clips left over from a longer row (a cut, a removed provider) go.
  if (reuse < clips.size()) clips.resize(reuse);
  // The track's duration in the movie's time units.
  unsigned long long total = 0;
  // total counts samples. With 1001 ticks per sample at a rate of 30000, 300 samples are 300300
  // ticks or 10.01 s, which a time scale of 90000 turns into 900900 units. The 0.5 rounds to the
  // nearest unit.
  for (AutoPtr<TlClipDesc> const& c : clips) total += c->getLength();
  MediaObj* obj = getObj();
  // Without a known rate the duration cannot be worked out, so the decoded length stays as it was.
  if (obj && sampleRate != 0 && ticksPerSample != 0xFFFFFFFFu) {
    unsigned long long const ticks = static_cast<unsigned long long>(ticksPerSample) * total;
    double const units = static_cast<double>(ticks) / sampleRate * obj->getDesc().timeScale + 0.5;
    updateDecodedLength(static_cast<unsigned long long>(units));
  }
  return OpResult();
}

unsigned TlTrackDesc::getTicksPerSample() const {
  if (ticksPerSample == 0xFFFFFFFFu) {
    TL_CHECK(false, "getTicksPerSample");
    // The fallback is 1 and not 0 because getSecondsPerSample and getSamplesPerSecond divide by
    // these values.
    return internalErrorReturn(1u);
  }
  return ticksPerSample;
}

unsigned TlTrackDesc::getSampleRate() const {
  if (sampleRate == 0) {
    TL_CHECK(false, "getSampleRate");
    return internalErrorReturn(1u);
  }
  return sampleRate;
}

double TlTrackDesc::getSecondsPerSample() const {
  // With 1001 ticks per sample and a rate of 30000 this is about 0.0334 s, one frame at 29.97 per
  // second.
  return static_cast<double>(getTicksPerSample()) / getSampleRate();
}

double TlTrackDesc::getSamplesPerSecond() const {
  return static_cast<double>(getSampleRate()) / getTicksPerSample();
}

OpResult TlTrackDesc::addSegmentLokd(AutoRefPtr<TlSegment> seg) {
  if (!seg.get()) {
    TL_CHECK(false, "addSegmentLokd");
    return internalErrorResult("addSegmentLokd");
  }
  // The first segment placed sets the track's rate, and later ones must have the same ticks per
  // sample, because positions from both are compared as plain sample numbers.
  if (ticksPerSample == 0xFFFFFFFFu) {
    ticksPerSample = seg->getTicksPerSample();
    sampleRate = seg->getSampleRate();
  } else if (seg->getTicksPerSample() != ticksPerSample) {
    TL_CHECK(false, "addSegmentLokd");
    return internalErrorResult("addSegmentLokd");
  }
  Range r = seg->getTimelineRange();
  // Empty, or so long that its end does not fit: nothing sound to place.
  if (r.length == 0 || static_cast<unsigned long long>(r.end()) - static_cast<unsigned long long>(r.start) != r.length) {
    TL_CHECK(false, "addSegmentLokd");
    return internalErrorResult("addSegmentLokd");
  }
  // r is the part of seg still to be placed and shrinks from the left as the loop goes up the row.
  // Take one access segment 0:100 and seg 40:100. The first pass splits it into 0:40 and 40:60;
  // the second puts seg on top of 40:60 and leaves r as 100:40; the code after the loop then adds
  // a new access segment 100:40.
  for (unsigned i = 0; i < accessSegs.size() && r.length > 0; ++i) {
    AutoRefPtr<TlSegment> a = accessSegs[i];
    Range const c = a->getTimelineRange();
    if (c.end() <= r.start) continue;
    if (c.start >= r.end()) {
      // r lies in the gap before this access segment.
      AutoRefPtr<TlSegment> n(new TlSegment(*this, r));
      // Nothing else lies under this stretch, so the new access segment starts with seg as its
      // only child.
      n->insertSeg(seg);
      accessSegs.insertAt(i, n);
      r.length = 0;
      break;
    }
    if (c.start < r.start) {
      // Split at r's start; the new piece is visited next.
      Range const piece(r.start, static_cast<unsigned long long>(c.end() - r.start));
      AutoRefPtr<TlSegment> n(new TlSegment(*this, piece));
      n->copySegs(*a);
      a->trimRight(piece.length);
      accessSegs.insertAt(i + 1, n);
    } else if (c.start > r.start) {
      // Fill the gap before this access segment, then visit it again.
      unsigned long long const gap = static_cast<unsigned long long>(c.start - r.start);
      AutoRefPtr<TlSegment> n(new TlSegment(*this, Range(r.start, gap)));
      n->insertSeg(seg);
      accessSegs.insertAt(i, n);
      r.trimLeft(static_cast<long long>(gap));
    } else if (c.length <= r.length) {
      a->insertSeg(seg);
      r.trimLeft(static_cast<long long>(c.length));
    } else {
      // Split at r's end.
      Range const piece(r.end(), c.length - r.length);
      AutoRefPtr<TlSegment> n(new TlSegment(*this, piece));
      // The tail takes only the children that were there before: seg ends at r's end and so does
      // not cover it.
      n->copySegs(*a);
      accessSegs.insertAt(i + 1, n);
      a->insertSeg(seg);
      // After the trim this access segment ends where seg does, so seg covers it and trimRight
      // keeps it.
      a->trimRight(piece.length);
      r.length = 0;
    }
  }
  // Whatever is left reaches past the last access segment, or the row was empty.
  if (r.length > 0) {
    AutoRefPtr<TlSegment> n(new TlSegment(*this, r));
    n->insertSeg(seg);
    accessSegs.push_back(n);
  }
  if (accessSegs.size() == 0) {
    TL_CHECK(false, "addSegmentLokd");
    return internalErrorResult("addSegmentLokd");
  }
  return OpResult();
}

OpResult TlTrackDesc::addTrackLokd(MediaTrackDesc& providerTrack, FixedPoint<16u> const* provTime,
                                   FixedPoint<16u> const* provDuration, FixedPoint<16u> const* tlTime,
                                   FixedPoint<16u> const* tlDuration, ProviderLead const& lead) {
  MediaObj* obj = providerTrack.getObj();
  if (!obj) {
    TL_CHECK(false, "addTrackLokd");
    return internalErrorResult("addTrackLokd");
  }
  if (accessSegs.size() > 0) {
    // From the second provider on, type and picture size must match what the first one set. A
    // different encoding gets an error with a text of its own just below, not a failed check.
    if (providerTrack.getType() != dataType || providerTrack.getWidth() != getWidth() ||
        providerTrack.getHeight() != getHeight()) {
      TL_CHECK(false, "addTrackLokd");
      return internalErrorResult("addTrackLokd");
    }
    if (providerTrack.getEncoding() != encoding)
      return tlResult(OpResult::ErrorType, TlUnsupported, "addTrackLokd", "cannot mix media types on track");
    // This applies only when the row already holds something: a long-GOP provider with precharge
    // is accepted as the first one.
    if (obj->getVideoSequenceCoding() == sequenceLongGop && providerTrack.getPrecharge() != 0)
      return tlResult(OpResult::ErrorType, TlUnsupported, "addTrackLokd", "mid-clip precharge is not supported");
  } else {
    dataType = providerTrack.getType();
    encoding = providerTrack.getEncoding();
    // The picture of the first provider; the rate stays the timeline's.
    OpResult const took = takeParams(dataType, providerTrack.getWidth(), providerTrack.getHeight(),
                                     providerTrack.getAspect(), videoRateUnknown, nullptr, "addTrackLokd");
    if (!took) return took;
  }

  AutoRefPtr<TlSegment> seg(new TlTrackSegment(*this, providerTrack, provTime, provDuration, tlTime, tlDuration, lead));

  MediaVideoRate const rate = movie.getVideoRate();
  MediaVideoRate v = obj->getVideoRate();
  // Only audio gets this second chance. The provider is given the movie's rate as its default and
  // its rate is read again, because the change may not have taken effect; the test below then
  // decides.
  if (dataType == dataTypeAudio && rate != v) {
    obj->setDefaultVideoRate(rate);
    v = obj->getVideoRate();
  }
  if (rate != v) {
    AutoPtr<char> name = getTlName();
    char const* path = obj->getPath(nullptr);
    FormatStr text("%s.addTrack(%s): provider's video rate (%s) doesn't match the object's current video rate (%s)%s",
                   name.get(), path ? path : "", MediaNames::get(v), MediaNames::get(rate),
                   dataType == dataTypeAudio ? ", nor can it be changed to match" : "");
    return tlResult(OpResult::ErrorType, TlUnknownError, "addTrackLokd", text.get());
  }

  // Placed only after the rate check, so a provider refused for its rate leaves the row of access
  // segments as it was.
  OpResult placed = addSegmentLokd(seg);
  if (!placed) return placed;
  // The provider's first media id as its first clip holds it: the
  // provider's own answer takes its file list's lock under the timeline's,
  // and the provider's I/O completions hold its files' locks while they
  // take the timeline's.
  MediaClipDesc const* first = providerTrack.getNumClips() > 0 ? providerTrack.getClip(0u) : nullptr;
  MediaIdRec* const providerId = first && first->getMediaId() ? first->getMediaId() : obj->getMediaId(0);
  movie.allocIdMapLokd(IdMap(providerId, 0, *seg));
  return OpResult();
}

OpResult TlTrackDesc::addFilterLokd(FilterFactory factory, FilterParam const& param, FixedPoint<16u> const* start,
                                    FixedPoint<16u> const* duration) {
  if (!factory) {
    TL_CHECK(false, "addFilterLokd");
    return internalErrorResult("addFilterLokd");
  }
  // Filters work on linear samples (PCM, or AES3 words, which they unpack);
  // coded AAC frames would need a decoder the timeline does not have.
  if (dataType == dataTypeAudio && encoding == encodingAac) {
    FormatStr const cause("addFilter on track %u: audio filters take PCM or AES3 samples, not AAC frames",
                          trackIndex);
    return tlUnsupported("addFilterLokd", cause.get());
  }
  bool const video = dataType == dataTypeVideo;
  double const s = start ? start->doubleValue() : 0.0;
  long long const first = !start ? 0
                          : video ? static_cast<long long>(static_cast<double>(sampleRate) * s + 0.5)
                                  : findAudioAlignment(s);
  long long last;
  // For audio the end is aligned by itself from start plus duration, so it snaps to nearby segment
  // edges just as the start does. Adding a length to the aligned start could miss such an edge by
  // a sample or two.
  if (duration) {
    double const d = duration->doubleValue();
    last = video ? first + static_cast<long long>(static_cast<double>(sampleRate) * d + 0.5)
                 : findAudioAlignment(s + d);
  } else {
    if (accessSegs.size() == 0) {
      TL_CHECK(false, "addFilterLokd");
      return internalErrorResult("addFilterLokd");
    }
    // Without a duration the filter runs to the end of the row, which must then hold at least one
    // segment.
    last = accessSegs.back()->getTimelineRange().end();
  }
  // A span before the origin or of no length names nothing to filter.
  if (first < 0 || last <= first) {
    TL_CHECK(false, "addFilterLokd");
    return internalErrorResult("addFilterLokd");
  }
  Range const r(first, static_cast<unsigned long long>(last - first));
  OpResult refused;
  AutoRefPtr<TlSegment> filter(factory(param, *this, r, refused));
  // A factory may refuse by returning null; its own cause is passed on when it gave one, and a
  // general warning otherwise.
  if (!filter.get()) return refused.failure() ? refused : tlWarning(TlUnknownError, "addFilterLokd");
  refused.discard();
  return placeFilterLokd(filter);
}

OpResult TlTrackDesc::placeFilterLokd(AutoRefPtr<TlSegment> filter) {
  if (!filter.get()) return tlWarning(TlUnknownError, "addFilterLokd");
  // Placing comes before init because the split leaves the filter on top of every access segment
  // in its range, which is where getParents, and through it absorbSegmentsBelowThis and
  // releaseToParents, looks for it.
  OpResult const placed = addSegmentLokd(filter);
  if (!placed) return tlReturnUserError(placed);
  // The cast is not checked, so the segment passed in must derive from TlBaseFilter.
  TlBaseFilter& f = static_cast<TlBaseFilter&>(*filter);
  bool const initOk = f.init();
  // finalize runs only after init has succeeded. If either fails, the filter is taken out again
  // below, but the splits made at its ends stay in the row.
  bool const ok = initOk && f.finalize();
  if (ok) return OpResult();
  // A refused filter would leave its range without a reader: it goes, and
  // its inputs take its place again.
  f.releaseToParents();
  // The filter's own cause when it gave one.
  OpResult const refused = f.getRefusal().failure() ? f.getRefusal() : tlWarning(TlUnknownError, "addFilterLokd");
  return initOk ? tlReturnUserError(refused) : refused;
}

void TlTrackDesc::listAccess(char const* prefix) const {
  AutoPtr<char> name = getTlName();
  infoMsg("%s%s: access[%u]\n", prefix ? prefix : "", name.get(), accessSegs.size());
  for (unsigned i = 0; i < accessSegs.size(); ++i) accessSegs[i]->list();
}

AutoPtr<char> TlTrackDesc::accessListText() const {
  FormatStr s;
  for (unsigned i = 0; i < accessSegs.size(); ++i) {
    AutoPtr<char> t = toString(accessSegs[i]->getTimelineRange(), nullptr);
    s.format("%s%s", i ? "," : "", t.get());
  }
  return s.releaseString();
}

TlSegment* TlTrackDesc::getAccessCovering(Range const& r, RolloutUsage usage) const {
  // Searched from the back because, with UseRollout, an earlier segment may claim samples past its
  // own end through a growing child; the later segment that really holds them must be asked first.
  // Overlap is enough, so for 90:20 over segments 0:100 and 100:100 the second is returned.
  for (unsigned i = accessSegs.size(); i-- > 0;)
    if (accessSegs[i]->contains(r, usage)) return accessSegs[i].get();
  // An empty row is not reported, only a range that misses an existing one.
  if (tlObjDebug.on(TlDbgErrors) && accessSegs.size() > 0) {
    AutoPtr<char> name = getTlName();
    AutoPtr<char> rt = toString(r, nullptr);
    AutoPtr<char> list = accessListText();
    errorMsg("%s: range %s not covered by: access[%u]={%s}\n", name.get(), rt.get(),
             accessSegs.size(), list.get());
  }
  return nullptr;
}

bool TlTrackDesc::getAccessWithin(Range const& r, TlSegmentVec& out) const {
  // Access segments that r covers only in part are left out. out is expected to come in empty,
  // since the test after the loop takes anything in it as a find.
  for (unsigned i = 0; i < accessSegs.size(); ++i)
    if (r.contains(accessSegs[i]->getTimelineRange())) out.push_back(accessSegs[i]);
  if (out.size() > 0) return true;
  if (tlObjDebug.on(TlDbgErrors)) {
    AutoPtr<char> name = getTlName();
    AutoPtr<char> rt = toString(r, nullptr);
    AutoPtr<char> list = accessListText();
    errorMsg("%s.track[%u]: for access[%u]={%s none are within %s}\n", name.get(), trackIndex,
             accessSegs.size(), list.get(), rt.get());
  }
  // Finding none counts as an internal error, not as an ordinary empty answer, so callers ask only
  // about ranges they have already placed.
  TL_CHECK(false, "getAccessWithin");
  return internalErrorReturn(false);
}

Range TlTrackDesc::getTimelineRange() const {
  if (accessSegs.size() == 0) return Range(0, 0);
  long long const start = accessSegs[0]->getTimelineRange().start;
  // Measured from the first start to the last end, so gaps inside the row count as part of the
  // range.
  long long const end = accessSegs.back()->getTimelineRange().end();
  return Range(start, end > start ? static_cast<unsigned long long>(end - start) : 0);
}

IdMap TlTrackDesc::getIdMapAtTimeline(long long t, RolloutUsage usage) const {
  // The ranges are tested without rollout, so a growing provider cannot claim a sample that a
  // later segment holds. A time before the first segment or in a gap matches nothing and ends in
  // the failed check.
  for (unsigned i = 0; i < accessSegs.size(); ++i)
    if (accessSegs[i]->getTimelineRange().contains(t)) return accessSegs[i]->getIdMapAtTimeline(t, usage);
  // A sample past the end is looked up in the last segment, where a
  // growing provider's rollout may serve it.
  if (accessSegs.size() > 0 && accessSegs.back()->getTimelineRange().end() <= t)
    return accessSegs.back()->getIdMapAtTimeline(t, usage);
  TL_CHECK(false, "getIdMapAtTimeline");
  return internalErrorReturn(IdMap());
}

MediaClipDesc* TlTrackDesc::getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long t,
                                                      RolloutUsage usage) const {
  // One sample is asked for, so the overlap test amounts to asking which segment holds t.
  TlSegment* a = getAccessCovering(Range(t, 1), usage);
  if (!a) {
    TL_CHECK(false, "getProviderClipAtTimeline");
    return internalErrorReturn<MediaClipDesc*>(nullptr);
  }
  return a->getProviderClipAtTimeline(obj, t, usage);
}

long long TlTrackDesc::findAudioAlignment(double seconds) {
  if (dataType != dataTypeAudio) {
    TL_CHECK(false, "findAudioAlignment");
    return internalErrorReturn(0LL);
  }
  long long const s = static_cast<long long>(sampleRate * seconds + 0.5);
  bool const fractional = fractionalFrameRate(movie.getVideoRate());
  for (unsigned i = 0; i < accessSegs.size(); ++i) {
    Range const c = accessSegs[i]->getTimelineRange();
    // Edges are tested before the inside: a start also lies inside its segment, and handing it
    // down could let the child move it off the edge.
    if (s == c.start || s == c.end()) return s;
    if (fractional) {
      // At 29.97 frames per second a frame lasts 1601.6 samples of 48 kHz audio, so two roundings
      // of one cut can differ slightly. If a segment starts at 1601 and the time gives 1602, the
      // result is 1601, which avoids a sliver one sample long.
      if (absDistance(c.start, s) <= 2) return c.start;
      if (absDistance(c.end(), s) <= 2) return c.end();
    }
    // Inside a segment its top child chooses the sample; the base segment falls back to plain
    // rounding at the track's rate.
    if (c.contains(s)) return accessSegs[i]->findAudioAlignment(seconds);
  }
  // Reached for times in a gap or off either end of the row, where there is no edge close enough
  // to snap to.
  return s;
}

double TlTrackDesc::calcFirstZeroPoint() {
  double z = 0.0;
  // The first access segment that knows a zero point decides; if none does, the result stays at
  // the 0.0 it started with.
  for (unsigned i = 0; i < accessSegs.size(); ++i)
    if (accessSegs[i]->calcZeroPoint(z)) break;
  return z;
}

double TlTrackDesc::calcNextZeroPoint() {
  // A track with nothing on it starts where the movie does.
  if (accessSegs.size() == 0) return movie.calcFirstZeroPoint();
  if (ticksPerSample == 0xFFFFFFFFu) {
    TL_CHECK(false, "calcNextZeroPoint");
    return internalErrorReturn(0.0);
  }
  // Seconds, as the first zero point is: the track segment turns either
  // back into samples with its ticks per sample and rate.
  return static_cast<double>(accessSegs.back()->getTimelineRange().end()) * ticksPerSample /
         static_cast<double>(sampleRate ? sampleRate : 1);
}

OpResult TlTrackDesc::subClip(Range const& r, double& precharge) {
  // The index moves on only when the segment stays, because erase pulls the next one into the same
  // place. A content segment shared by several access segments is cut once through each of them.
  for (unsigned i = 0; i < accessSegs.size();) {
    OpResult result = accessSegs[i]->subClip(r, precharge);
    if (!result) return result;
    if (accessSegs[i]->getTimelineRange().length == 0)
      accessSegs.erase(i);
    else
      ++i;
  }
  return OpResult();
}

void TlTrackDesc::getAllObjLokd(MediaObjVec& out) {
  for (unsigned i = 0; i < accessSegs.size(); ++i) accessSegs[i]->getAllObj(out);
}

void TlTrackDesc::getAllTargetTracksLokd(TargetTrackVec& out) {
  for (unsigned i = 0; i < accessSegs.size(); ++i) accessSegs[i]->getAllTargetTracksLokd(out);
}

AutoPtr<char> TlTrackDesc::getTlName() const {
  FormatStr s("%s.track[%u]", movie.getTlName(), trackIndex);
  return s.releaseString();
}

AutoPtr<char> TlTrackDesc::framesText(Range const& r) const {
  double const fps = movie.getRealVideoRate();
  double const rate = sampleRate ? static_cast<double>(sampleRate) : 1.0;
  // Samples become seconds and then frames, rounded to the nearest. At 48000 Hz and 25 frames per
  // second, 96000:1920 reads (50:1f).
  long long const f0 = static_cast<long long>(static_cast<double>(r.start) / rate * fps + 0.5);
  unsigned long long const fn =
      static_cast<unsigned long long>(static_cast<double>(r.length) / rate * fps + 0.5);
  FormatStr s("(%lld:%lluf)", f0, fn);
  return s.releaseString();
}

AutoPtr<char> TlTrackDesc::toString(Range const& r, Range const* within) const {
  bool const video = dataType == dataTypeVideo;
  char const unit = video ? 'f' : 's';
  FormatStr s("%lld:%llu%c", r.start, r.length, unit);
  // Other types count samples, so the frame position is added for the reader: the same range in
  // full is 96000:1920s(50:1f), while video prints just 50:1f.
  if (!video) s += framesText(r);
  if (within && *within != r) {
    s.format(" within %lld:%llu%c", within->start, within->length, unit);
    if (!video) s += framesText(*within);
  }
  return s.releaseString();
}

void TlTrackDesc::validateAccess() const {
  for (unsigned i = 1; i < accessSegs.size(); ++i) {
    TlSegment const& prev = *accessSegs[i - 1];
    TlSegment const& cur = *accessSegs[i];
    // Each segment must start exactly where the one before it ends, so both gaps and overlaps are
    // reported. The check only writes a message and changes nothing.
    if (cur.getTimelineRange().start == prev.getTimelineRange().end()) continue;
    AutoPtr<char> pt = prev.toString();
    AutoPtr<char> ct = cur.toString();
    debugMsg("*** error *** %s end(%lld) != %s start\n", pt.get(), prev.getTimelineRange().end(), ct.get());
  }
}

}  // namespace Timeline
