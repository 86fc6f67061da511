// The implementation of the media query, which the copier also uses to
// describe its destination.
#pragma once

#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "media/mediapersist.h"
#include "vidfmt.h"
#include "zirozidquery.h"

// The call log shared by the query and the copier: an information message
// through the library's message functions, only while the API debug bit
// for calls is on.
void DebugLog(char const* format, ...) VX_PRINTF(1, 2);

class UserDataSet;
class MediaTrackDesc;

class ZiRozidQueryImpl {
public:
  explicit ZiRozidQueryImpl(MediaAPIVersion version) : version(version) {}
  // Version 2 over an open object, with a reference of its own; no tick
  // discovery.
  explicit ZiRozidQueryImpl(MediaObj* movie);
  ZiRozidQueryImpl(ZiRozidQueryImpl const&) = delete;
  ZiRozidQueryImpl& operator=(ZiRozidQueryImpl const&) = delete;
  ~ZiRozidQueryImpl();

  // First frame, time scale and ticks per frame of the held movie; false
  // without one.
  bool discoverMovieTicks();
  VxFrameRate getFrameRate() const { return frameRateOf(timeScale, ticksPerFrame); }
  // The rate whose frame duration in ticks of a clock of timeScale per
  // second is ticks; 0 when none.
  static VxFrameRate frameRateOf(unsigned timeScale, FixedPoint<16u> ticks);

  // The track an AFD call addresses (0xFFFFFFFF: the first video track);
  // null unless it exists and carries video.
  static MediaTrackDesc* videoTrack(MediaObj* movie, unsigned track);
  // A frame number turned into a select time, bounded by the first frame
  // and the movie's length in frames; false outside.
  bool selectTime(unsigned frame, unsigned long long& time) const;

  static bool setProperty(UserDataSet* set, ZiRozidProperty const& p);
  static bool deleteProperty(UserDataSet* set, ZiRozidProperty const& p);
  ZiRozidPropertyList* list() const;

  MediaAPIVersion version;
  mutable MediaObj::Persist movie;
  unsigned readMode = 0;
  FixedPoint<16u> ticksPerFrame;
  unsigned timeScale = 0;
  int firstFrame = 0;
  mutable ZiRozidPropertyList* properties = nullptr;
  // Made over another object's movie (the copier's destination): its end
  // leaves the cache of open objects alone.
  bool overObject = false;
};
