// The property views of an MXF movie and its tracks: their user-data sets,
// reached through the media object and the track, under their locks.
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"

MxfMovieProperties::~MxfMovieProperties() = default;

UserDataSet* MxfMovieProperties::getUserData(bool create) { return obj_.getUserDataMovie(create); }

UserDataSet const* MxfMovieProperties::getUserData() const {
  return static_cast<MxfMediaObj const&>(obj_).getUserDataMovie();
}

VexmarPosix::JMultiLock<VexmarPosix::JMutex>& MxfMovieProperties::getLok() const { return obj_.getLok(); }

MxfTrackProperties::~MxfTrackProperties() = default;

UserDataSet* MxfTrackProperties::getUserData(bool create) { return track_.getUserData(create); }

UserDataSet const* MxfTrackProperties::getUserData() const {
  return static_cast<MxfTrackDesc const&>(track_).getUserData();
}

VexmarPosix::JMultiLock<VexmarPosix::JMutex>& MxfTrackProperties::getLok() const { return track_.getLok(); }
