// The timecode samples of a timecode track, which the track's sample sizes,
// sample-to-chunk runs and chunk offsets place: read from the media data on
// demand into the description's held timecodes, and written back from them
// (qttimecodesamples.cc, which installs the description's calls of them as it
// loads).
#pragma once

#include "quicktime/qtdesc/qttimecodedesc.h"
#include "quicktime/qtframes/qtsampletable.h"

class QtTimecodeSamples {
public:
  // The timecode of sample index, read from the file when not held; null
  // (logged) when it cannot be read.
  static QtTimeCode const* getTimecode(QtTimecodeSampleDesc const& desc, QtSampleTable const& tables, unsigned index);
  // The same through the tables of the description's own track.
  static QtTimeCode const* getTimecode(QtTimecodeSampleDesc const& desc, unsigned index);
  // The held timecodes written from the first chunk's offset on.
  static bool writeTimecodes(QtTimecodeSampleDesc const& desc, QtSampleTable const& tables);
  // The sample table of the description's own track.
  static QtSampleTable ownTables(QtTimecodeSampleDesc const& desc);
};
