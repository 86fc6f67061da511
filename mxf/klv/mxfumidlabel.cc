// The material type of a package UMID, folded from the kinds of tracks the
// package holds: pictures alone, sound alone, data alone, or a mix.
#include "mxf/klv/mxfumidlabel.h"

#include "mediaclipdesc.h"
#include "mediatrackdesc.h"

void MxfUmidLabel::add(MediaTrackDesc const& track) {
  switch (track.getType()) {
  case dataTypeVideo: label_ = label_ == KnownLabel(0) ? UmidMultiPicture : UmidMixed; break;
  case dataTypeAudio:
    if (label_ == KnownLabel(0)) {
      // A single channel is the only sound that counts as one; a track
      // without clips cannot tell, so it counts as several.
      MediaClipDesc const* first = track.getNumClips() ? track.getClip(0) : nullptr;
      label_ = first && first->getChannels() == 1 ? UmidSound : UmidMultiSound;
    } else {
      label_ = UmidMixed;
    }
    break;
  default:
    if (label_ == KnownLabel(0)) label_ = UmidSingleData;
    else if (label_ == UmidSingleData || label_ == UmidMultiData) label_ = UmidMultiData;
    else label_ = UmidMixed;
    break;
  }
}
