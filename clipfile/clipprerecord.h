// The table of a clip's prerecord tracks: the samples a recorder queues
// per track before they can be written. Until recording into clips exists
// the table stays empty: no track is charging, closing and releasing have
// nothing to finish, and a transfer has nothing to move.
#pragma once

#include "media/playertypes.h"

class ClipFileImpl;

namespace ClipPrerecord {

class Track;

class Tracks {
public:
  Tracks() = default;
  Tracks(Tracks const&) = delete;
  Tracks& operator=(Tracks const&) = delete;

  // Tracks in the table, and those of them still charging (0 asks for
  // every track type).
  unsigned numTracks() const { return 0; }
  unsigned numChargingTracks(unsigned type) const {
    (void)type;
    return 0;
  }
  // The clip closes its writer: queued samples are flushed.
  void onClose(ClipFileImpl& clip) { (void)clip; }
  // Takes over the other table's queued samples.
  void transferFrom(Tracks& other) { (void)other; }
  // Drops every track and its queued samples.
  void release() {}
  // The track of a type and number; null when the table has none.
  Track* getTrack(VxPlrTrackType type, unsigned n) const {
    (void)type;
    (void)n;
    return nullptr;
  }
};

}  // namespace ClipPrerecord
