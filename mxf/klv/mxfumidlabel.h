// Picks the material type of a package UMID from the kinds of tracks the
// package holds: one picture track, sound alone, data alone, or a mix.
#pragma once

#include "mxf/klv/mxftypes.h"

class MediaTrackDesc;

class MxfUmidLabel : public MxfTypes {
public:
  MxfUmidLabel() = default;
  explicit MxfUmidLabel(MediaTrackDesc const& track) { add(track); }
  void add(MediaTrackDesc const& track);
  // 0 while no track was added.
  KnownLabel getLabel() const { return label_; }

private:
  KnownLabel label_ = KnownLabel(0);
};
