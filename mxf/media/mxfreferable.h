// Whether a new MXF file can refer to a clip's essence where it lies.
#pragma once

#include "foundation/opresult.h"

class MediaClipDesc;

// An MXF file refers to a track's essence as one run of bytes without
// gaps. Frame-wrapped MXF essence has a key and length in front of every
// frame, so no MXF file can refer to it: the answer is an unsupported
// operation naming the source's file, track and wrapping, and what a
// reference needs. OK for any other clip.
OpResult mxfReferenceRefusal(MediaClipDesc const& source);
