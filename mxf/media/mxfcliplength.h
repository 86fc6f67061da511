// What an MXF clip's length, precharge and duration rules take from their
// neighbours: the index duration of the clip, the edit rate and origin-shift
// answer of its track, and the software version that wrote the file. The
// rules ask them through one object so that a test can give a stand-in
// where it needs a fixed answer; by default the clip, track and object are
// asked.
#pragma once

#include "foundation/swversion.h"
#include "mxf/media/mxfmediafile.h"

class MxfClipLengthInputs {
public:
  virtual ~MxfClipLengthInputs() = default;
  virtual unsigned long long indexDuration(MxfMediaClip const& clip) const;
  virtual MxfTypes::Rational trackEditRate(MxfTrackDesc const& track) const;
  virtual bool needOriginShift(MxfTrackDesc const& track) const;
  virtual SwVersion mediaLayerVersion(MxfMediaObj const& obj) const;

  // The inputs in force.
  static MxfClipLengthInputs const& get();
  // Puts inputs in force (null: the default ones); answers those before.
  static MxfClipLengthInputs const* use(MxfClipLengthInputs const* inputs);
};
