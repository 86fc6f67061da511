// Editing a timeline: adding provider tracks, removing tracks, cutting the
// whole movie to a span and placing filters, with the bookkeeping every
// edit shares (clips, length, version).
#include <cmath>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediaproperty.h"
#include "mediatrackdesc.h"
#include "timeline/tlerrors.h"
#include "timeline/tlfilter.h"
#include "timeline/tlmediaobj.h"
#include "timeline/tltracksegment.h"

namespace Timeline {

namespace {

typedef VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> EdLock;

// The text of an optional time for the edit log: "0" when not given.
AutoPtr<char> timeText(FixedPoint<16u> const* t) {
  if (t) return t->toString(0);
  FormatStr s("0");
  return s.releaseString();
}

bool isVideoOrAudio(MediaDataType t) { return t == dataTypeVideo || t == dataTypeAudio; }

}  // namespace

// Resolves target to an existing or a new track, has it place the provider, then rebuilds clips
// and length through recalcTrackGeom. A failed placement returns before the track list or the
// version is changed here.
OpResult TlMediaObj::addTrack(MediaTrackDesc& providerTrack, MediaTrackEnum target, FixedPoint<16u> const* provTime,
                              FixedPoint<16u> const* provDuration, FixedPoint<16u> const* tlTime,
                              FixedPoint<16u> const* tlDuration) {
  MediaDataType const ptype = providerTrack.getType();
  MediaDataType ttype = decodeMteType(target);
  if (isVideoOrAudio(ttype) && ttype != ptype) {
    AutoPtr<char> tname = MediaNames::get(target);
    FormatStr text("%s.addTrack: attempt to put %s in a %s track", getTlName(), MediaNames::get(ptype), tname.get());
    return tlResult(OpResult::ErrorType, TlInternalError, "addTrack", text.get());
  }
  MediaObj* provider = providerTrack.getObj();
  if (!provider) {
    TL_CHECK(false, "addTrack");
    return internalErrorResult("addTrack");
  }

  // Finding these may read the provider's file, whose I/O completions take
  // the timeline's lock: they are gathered before that lock.
  ProviderLead const lead = ProviderLead::gather(providerTrack, provTime);

  EdLock hold(getLok());
  // Taken before anything is placed, because recalcTrackGeom compares it with the zero point after
  // the edit.
  double const oldZero = calcFirstZeroPoint();
  std::vector<AutoPtr<TlTrackDesc>>& tracks = members->getTracks();
  if (tracks.empty()) {
    members->copy(provider->getDesc());
    MediaVideoRate const rate = provider->getVideoRate();
    members->getMovie().setStandard(rate);
    MediaObj::setDefaultVideoRate(rate);
  }
  if (static_cast<unsigned>(ttype) == 3) {
    target = encodeMte(ptype, decodeMteOrdinal(target));
    ttype = ptype;
  }

  // A new track is held aside until the provider is placed on it.
  AutoPtr<TlTrackDesc> fresh;
  TlTrackDesc* track = nullptr;
  unsigned const index = static_cast<unsigned>(tracks.size());
  unsigned const ordinal = decodeMteOrdinal(target);
  bool const firstOfType = ordinal == 0 && isVideoOrAudio(ttype);
  if (static_cast<int32_t>(target) == 0 || (firstOfType && !getNativeTrack(target))) {
    fresh = new TlTrackDesc(*this, index, ptype);
  } else if (!(track = getNativeTrack(target))) {
    // Ordinals of a type may not leave a gap: with 0 and 1 present, ordinal 2 finds 1 below it and
    // makes a new track, while ordinal 3 misses 2 and is refused.
    if (ordinal == 0 || !getNativeTrack(encodeMte(ptype, ordinal - 1))) {
      TL_CHECK(false, "addTrack");
      return internalErrorResult("addTrack");
    }
    fresh = new TlTrackDesc(*this, index, ptype);
  }
  if (fresh.get()) track = fresh.get();

  if (tlObjDebug.on(TlDbgAddTrack)) {
    AutoPtr<char> name = track->getTlName();
    char const* path = provider->getPath(nullptr);
    AutoPtr<char> pname = MediaNames::get(provider->getTrackEnum(static_cast<unsigned short>(providerTrack.indexOf())));
    AutoPtr<char> tname = MediaNames::get(target);
    AutoPtr<char> pt = timeText(provTime), pd = timeText(provDuration), tt = timeText(tlTime),
                  td = timeText(tlDuration);
    debugMsg("%s.addTrack(prov={%s,%s,%s@%s},targ={%s,%s@%s})\n", name.get(), path ? path : "", pname.get(), pd.get(),
             pt.get(), tname.get(), td.get(), tt.get());
  }

  OpResult const r = track->addTrackLokd(providerTrack, provTime, provDuration, tlTime, tlDuration, lead);
  if (!r) return r;  // a new track dies with its holder
  // The index given to the new track is still its position, since the lock has been held since the
  // size was read. The track must be in the list before recalcTrackGeom walks it.
  if (fresh.get()) tracks.push_back(AutoPtr<TlTrackDesc>(fresh.forget()));
  recalcTrackGeom(*track, oldZero);
  return r;
}

// Adds the provider's tracks one at a time through addTrack, each call taking the lock for itself.
// The first failure ends the loop, and tracks added before it stay.
OpResult TlMediaObj::addTracks(AutoRefPtr<MediaObj> provider, Placement placement, FixedPoint<16u> const* provTime) {
  if (!provider.get()) {
    TL_CHECK(false, "addTracks");
    return internalErrorResult("addTracks");
  }
  unsigned const n = provider->getNumTracks();
  for (unsigned i = 0; i < n; ++i) {
    MediaTrackDesc* pt = provider->getTrack(i);
    if (!pt) {
      TL_CHECK(false, "addTracks");
      return internalErrorResult("addTracks");
    }
    MediaTrackEnum target = provider->getTrackEnum(static_cast<unsigned short>(i));
    if (placement == NewTracks) {
      // After the timeline's last track of the type, counting the tracks
      // added for earlier provider tracks.
      MediaDataType const type = decodeMteType(target);
      // Each track of the type at or above the target's ordinal pushes it one past. With video 0
      // and 1 present, target 0 becomes 1, then 2; met in the order 1, 0 it becomes 2 at once and
      // stays.
      for (unsigned j = 0; j < getNumTracks(); ++j) {
        MediaTrackEnum const have = getTrackEnum(static_cast<unsigned short>(j));
        if (decodeMteType(have) == type && decodeMteOrdinal(target) <= decodeMteOrdinal(have))
          target = encodeMte(type, decodeMteOrdinal(have) + 1);
      }
    }
    OpResult const r = addTrack(*pt, target, provTime, nullptr, nullptr, nullptr);
    if (!r) return r;
  }
  return OpResult();
}

OpResult TlMediaObj::removeTrack(MediaTrackEnum which) {
  EdLock hold(getLok());
  TlTrackDesc* track = getNativeTrack(which);
  if (!track) {
    AutoPtr<char> wname = MediaNames::get(which);
    FormatStr text("%s.removeTrack(%s): track does not exist", getTlName(), wname.get());
    return tlResult(OpResult::ErrorType, TlInternalError, "removeTrack", text.get());
  }
  // Read now because the erase below destroys the track.
  unsigned const index = track->indexOf();
  std::vector<AutoPtr<TlTrackDesc>>& tracks = members->getTracks();
  // The track dies with its segments, which drop their id maps.
  tracks.erase(tracks.begin() + static_cast<long>(index));
  // A track's index must equal its place in the list: removing index 1 of four gives the old 2 and
  // 3 the indices 1 and 2.
  for (unsigned i = index; i < tracks.size(); ++i) tracks[i]->setIndex(i);
  if (tlObjDebug.on(TlDbgErrors) || tlObjDebug.on(TlDbgAddTrack))
    debugMsg("%s.removeTrack(%u)==>%s\n", getTlName(), index, tlObjDebug.on(TlDbgAddTrack) ? "ok" : "");
  // Dropped id maps moved the later media ids down: the clips take the new
  // numbers.
  for (AutoPtr<TlTrackDesc> const& t : tracks) {
    if (t->getNumAccess() == 0) continue;
    // The track is already gone, so a failed reassignment is only reported and the removal goes on
    // to a success result.
    if (!t->assignClips()) {
      TL_CHECK(false, "removeTrack");
      internalErrorMethod("?");
    }
  }
  updateLength();
  members->incrementVersion();
  members->getMovie().setNumMedia(static_cast<unsigned>(members->getIdMapVec().size()));
  return OpResult();
}

// Checks the span against the whole movie first, so a refused request changes nothing, then cuts
// track by track and finally shifts selection, first frame and timecode to the new start. A
// failing track ends the edit at once.
OpResult TlMediaObj::subClip(FixedPoint<16u> const* start, FixedPoint<16u> const* duration) {
  std::vector<TlTrackDesc*> order;
  double end = 0.0;
  {
    EdLock hold(getLok());
    for (AutoPtr<TlTrackDesc> const& t : members->getTracks()) {
      if (t->getNumAccess() == 0) continue;
      double const e = static_cast<double>(t->getTimelineRange().end()) * t->getSecondsPerSample();
      if (e > end) end = e;
    }
    // Video first, then the rest, each in index order.
    for (AutoPtr<TlTrackDesc> const& t : members->getTracks())
      if (t->getDataType() == dataTypeVideo) order.push_back(t.get());
    for (AutoPtr<TlTrackDesc> const& t : members->getTracks())
      if (t->getDataType() != dataTypeVideo) order.push_back(t.get());
  }
  double const zero = calcFirstZeroPoint();
  double const from = start ? start->doubleValue() : 0.0;  // measured from the zero point
  double const s = from + zero;
  double const avail = end - zero;
  // Without a duration the cut runs to the end of the movie. With an end at 12 s, a zero point at
  // 2 s and a start of 3 s, avail is 10, s is 5 and d is 7.
  double const d = duration ? duration->doubleValue() : avail - from;
  // Start and end are checked where they lie after the zero point, against
  // the length after it.
  char const* refusal = nullptr;
  // The start is tested before the duration: a start past the end with no duration makes d
  // negative, and would otherwise be reported as a duration error. A start exactly at the end
  // passes.
  if (from < 0.0)
    refusal = "sub-clip start point less than track start point";
  else if (from > avail)
    refusal = "sub-clip start point greater than track end point";
  else if (d < 0.0)
    refusal = "sub-clip duration cannot be negative";
  else if (from + d > avail)
    refusal = "sub-clip end point greater than track duration";
  if (refusal) return tlResult(OpResult::ErrorType, TlOutOfRange, "subClip", refusal);

  // Segments that the cut empties drop their id maps under the lock.
  EdLock hold(getLok());
  // One value is shared by the whole loop rather than reset for each track, so the video-first
  // order decides which track gets it at 0.
  double precharge = 0.0;
  for (TlTrackDesc* t : order) {
    if (t->getNumAccess() == 0) continue;
    double const sps = t->getSamplesPerSecond();
    // Each track rounds the same seconds to its own nearest sample: at 30 samples per second, s =
    // 1.01 gives 30.8, cut to start 30, and d = 2.03 gives 61.4, cut to length 61.
    Range const r(static_cast<long long>(s * sps + 0.5), static_cast<unsigned long long>(d * sps + 0.5));
    OpResult res = t->subClip(r, precharge);
    if (!res) return res;
    res = t->assignClips();
    if (!res) return res;
    updateLength();
    if (tlObjDebug.on(TlDbgList)) t->listAccess("subClip ");
    if (tlObjDebug.on(TlDbgErrors)) t->validateAccess();
    // The version goes up once per track cut, not once per edit.
    members->incrementVersion();
  }

  double const fps = getRealVideoRate();
  // The cut's start in whole video frames, counted from timeline zero rather than from the zero
  // point. The first frame and the timecode below both move on by it.
  int const frames = static_cast<int>(fps * s + 0.5);

  TlMovieDesc& movie = members->getMovie();
  double const scale = static_cast<double>(movie.timeScale);
  unsigned long long const in = static_cast<unsigned long long>(scale * s + 0.5);
  unsigned long long const len = static_cast<unsigned long long>(scale * d + 0.5);
  // Selection points move back by the cut's start; the comparison keeps the subtraction from going
  // below zero. With scale 600, s = 5 and d = 7, in is 3000 and len 4200: a selectIn of 3600
  // becomes 600, one of 9000 lies past the end and becomes 0, and a selectOut of 9000 is held to
  // 4200.
  unsigned long long selIn = movie.selectIn > in ? movie.selectIn - in : 0;
  if (selIn > len) selIn = 0;
  unsigned long long selOut = movie.selectOut > in ? movie.selectOut - in : 0;
  if (selOut > len) selOut = len;
  movie.setSelectIn(selIn).discard();
  movie.setSelectOut(selOut).discard();

  // The first frame (a property of the merged view, which asks the
  // providers and takes the timeline's lock under its own) and the
  // provider's timecode are asked without the timeline's lock.
  hold.unlock();
  MediaPropertyList::FirstFrameProp ff = MediaObj::get(MediaPropertyEnum::firstFrame);
  if (ff.value() != 0) {
    ff.set(ff.value() + frames);
    MediaObj::setProperty(ff).discard();
  }
  MediaTimecode const tc = getTimecode();
  if (tc.isValid()) {
    OpResult r = setTimecode(tc + frames);
    r.discard();
  }
  return OpResult();
}

OpResult TlMediaObj::addFilter(FilterParam const& param, MediaTrackEnum which, FixedPoint<16u> const* start,
                               FixedPoint<16u> const* duration) {
  EdLock hold(getLok());
  double const oldZero = calcFirstZeroPoint();
  FilterFactory const factory = tlFilterRegistry.find(param.getName());
  // An unknown filter name leaves track null too, so it and a missing track end in the same
  // internal error.
  TlTrackDesc* track = factory ? getNativeTrack(which) : nullptr;
  if (!track) {
    TL_CHECK(false, "addFilter");
    return internalErrorResult("addFilter");
  }
  OpResult const r = track->addFilterLokd(factory, param, start, duration);
  if (!r) return r;
  if (tlObjDebug.on(TlDbgAddTrack)) {
    AutoPtr<char> wname = MediaNames::get(which);
    AutoPtr<char> dt = timeText(duration), st = timeText(start);
    debugMsg("addFilter(%s,,targ={%s,%s@%s})\n", param.getName(), wname.get(), dt.get(), st.get());
  }
  recalcTrackGeom(*track, oldZero);
  return OpResult();
}

// addTrack and addFilter call this with the lock held, so the lock must be one its holder can take
// again.
void TlMediaObj::recalcTrackGeom(TlTrackDesc& track, double oldZero) {
  EdLock hold(getLok());
  double const newZero = track.calcFirstZeroPoint();
  std::vector<AutoPtr<TlTrackDesc>>& tracks = members->getTracks();
  auto assign = [](TlTrackDesc& t) {
    if (!t.assignClips()) {
      TL_CHECK(false, "recalcTrackGeom");
      internalErrorMethod("?");
    }
  };
  // The comparison is exact, with no tolerance, and a NaN on either side counts as a change. When
  // the zero point has not moved, the other tracks keep their clips and only the edited one is
  // reassigned.
  if (newZero != oldZero || std::isnan(newZero) || std::isnan(oldZero)) {
    if (tlObjDebug.on(TlDbgAddTrack))
      debugMsg("movie 0pt changes %0.2f==>%0.2f%s\n", oldZero, newZero,
               tracks.size() > 1 ? ",reassigning all tracks..." : "");
    // A single track needs its clips as much as many do.
    for (AutoPtr<TlTrackDesc> const& t : tracks) assign(*t);
  } else {
    assign(track);
  }
  updateLength();
  members->incrementVersion();
  if (tlObjDebug.on(TlDbgList)) track.listAccess("");
  if (tlObjDebug.on(TlDbgErrors)) track.validateAccess();
}

// Collects the providers under the lock but flushes them after releasing it, so the flush does not
// run under the lock taken here. The references in objs keep the providers alive in between. A
// null track means every track.
void TlMediaObj::flush(MediaTrackDesc const* track, bool media) {
  if (isMorphing() || getMode() == VirtualMode) return;
  MediaObjVec objs;
  {
    EdLock hold(getLok());
    for (AutoPtr<TlTrackDesc> const& t : members->getTracks())
      if (!track || t.get() == track) t->getAllObjLokd(objs);
  }
  for (AutoRefPtr<MediaObj> const& o : objs) o->flush(nullptr, media);
}

}  // namespace Timeline
