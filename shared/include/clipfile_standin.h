// STAND-IN for the clip-file layer's type conversions, which the clip
// parameters read from a public track summary. Replaced by the clip-file
// layer's own header when it lands.
#pragma once

#include "mediatypes.h"
#include "rozid_standin.h"
#include "streamchunk.h"

// 1 mpeg, 4 aac, 5 pcm, 6 dv, 8 rec601, 9 hdcam, 10 vbi, 11 jpeg2000,
// 12 data, 14 gxfAnc, 16 dnxhd, 17 prores, 18 avc, 19 a-law, 20 s436mVbi,
// 21 s436mAnc, 22 mpg1; anything else unknown.
MediaEncodingType toMediaEncodingType(ZiRozidType t);
// 1..4: 4:2:0, 4:1:1, 4:2:2, 4:4:4; anything else none.
MediaChromaSample toMediaChromaSample(VxVideoSampleRatio r);
