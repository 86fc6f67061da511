// STAND-IN for the clip-file layer's type conversions; replaced with the
// clip-file layer.
#include "clipfile_standin.h"

namespace {

// Converts two clip-file enumerations to the framework's own: sample types through a search of a
// table, chroma ratios through a switch. Input that neither knows gives encodingUnknown or
// chromaNone, not an error.
struct TypeEncoding {
  ZiRozidType type;
  MediaEncodingType encoding;
};

// The first matching row wins, so a type needs a single row here; a type without one converts to
// encodingUnknown.
TypeEncoding const kTypeEncodings[] = {
    {ziRozidTypeMpeg, encodingMpeg},        {ziRozidTypeAac, encodingAac},
    {ziRozidTypeAudio, encodingPcm},        {ziRozidTypeDv, encodingDv},
    {ziRozidType601, encodingRec601},       {ziRozidTypeHdcam, encodingHdcam},
    {ziRozidTypeVbi, encodingVbi},          {ziRozidTypeJpeg2000, encodingJpeg2000},
    {ziRozidTypeData, encodingData},        {ziRozidTypeGxfAnc, encodingGxfAnc},
    {ziRozidTypeDnxhd, encodingDnxhd},      {ziRozidTypeProRes, encodingProres},
    {ziRozidTypeAvc, encodingAvc},          {ziRozidTypeALaw, encodingALaw},
    {ziRozidTypeS436mVbi, encodingS436mVbi}, {ziRozidTypeS436mAnc, encodingS436mAnc},
    {ziRozidTypeMpg1, encodingMpg1},
};

}  // namespace

MediaEncodingType toMediaEncodingType(ZiRozidType t) {
  for (TypeEncoding const& te : kTypeEncodings)
    if (te.type == t) return te.encoding;
  return encodingUnknown;
}

MediaChromaSample toMediaChromaSample(VxVideoSampleRatio r) {
  // The switch is on the raw number: 3 gives chroma422, while 0 or anything above 4 gives
  // chromaNone.
  switch (static_cast<uint32_t>(r)) {
    case 1: return chroma420;
    case 2: return chroma411;
    case 3: return chroma422;
    case 4: return chroma444;
    default: return chromaNone;
  }
}
