/*
 * Answers the questions of the user-data views and property lists by asking the movie or track
 * they are bound to, storing nothing but that reference. A track's view takes its mode and lock
 * from the track's owner. For a merge, getAllTargetUserData adds the providers' user data to the
 * caller's vector.
 */
#include "timeline/tlviews.h"

#include "foundation/formatstr.h"
#include "timeline/tlmediaobj.h"
#include "timeline/tltrack.h"

namespace Timeline {

bool TlMovieUserData::isWritable() const { return movie.getDesc().writable; }

AutoPtr<char> TlMovieUserData::getName() const {
  FormatStr s("TLUD:%s", movie.getPath(nullptr));
  return s.releaseString();
}

Mode TlMovieUserData::getMode() const { return movie.getMode(); }

TlLock& TlMovieUserData::getLok() { return movie.getLok(); }

void TlMovieUserData::getAllTargetUserData(UserDataVec& out) {
  MediaObjVec objs;
  movie.getAllObj(objs);
  for (AutoRefPtr<MediaObj> const& o : objs) out.addUds(UserData(o));
}

bool TlTrackUserData::isWritable() const {
  MediaObj const* obj = track.getObj();
  // A track without a media object counts as not writable.
  return obj && obj->getDesc().writable;
}

AutoPtr<char> TlTrackUserData::getName() const {
  MediaObj const* obj = track.getObj();
  char const* path = obj ? obj->getPath(nullptr) : "";
  FormatStr s("TLUD:%s:trk%d", path ? path : "", static_cast<int>(track.indexOf()));
  return s.releaseString();
}

Mode TlTrackUserData::getMode() const { return track.getOwner().getMode(); }

TlLock& TlTrackUserData::getLok() { return track.getOwner().getLok(); }

void TlTrackUserData::getAllTargetUserData(UserDataVec& out) {
  // Each target holds a reference to its movie, which keeps the provider alive once the lock is
  // released.
  TargetTrackVec targets;
  {
    VexmarPosix::ScopeLock<TlLock> hold(getLok());
    track.getAllTargetTracksLokd(targets);
  }
  // The providers answer without the timeline's lock: their files' I/O
  // completions take it while holding locks the providers' answers need.
  for (TargetTrack const& t : targets) {
    if (t.track >= t.obj->getNumTracks()) continue;
    if (MediaTrackDesc* d = t.obj->getTrack(t.track)) out.addUds(UserData(*d));
  }
}

UserDataSet* TlMovieProperties::getUserData(bool create) { return movie.getUserDataMovie(create); }

UserDataSet const* TlMovieProperties::getUserData() const {
  // The member reference stays non-const even in a const method, so the cast is what selects the
  // const overload, the one without a create flag.
  return static_cast<MediaObj const&>(movie).getUserDataMovie();
}

UserDataSet* TlTrackProperties::getUserData(bool create) { return track.getUserData(create); }

UserDataSet const* TlTrackProperties::getUserData() const {
  return static_cast<MediaTrackDesc const&>(track).getUserData();
}

}  // namespace Timeline
