// The conversions between the player enumerations and the media model's:
// table lookups, each giving 0 for an input without an entry.
#include "media/playertypes.h"

namespace {

// The encoding of each media kind, indexed by ZiRozidType; the audio kinds
// of MPEG and AC-3, DV audio, 13 and 15 have none.
MediaEncodingType const kKindEncodings[] = {
    encodingUnknown, encodingMpeg,  encodingUnknown,  encodingUnknown,  encodingAac,      encodingPcm,
    encodingDv,      encodingUnknown, encodingRec601, encodingHdcam,    encodingVbi,      encodingJpeg2000,
    encodingData,    encodingUnknown, encodingGxfAnc, encodingUnknown,  encodingDnxhd,    encodingProres,
    encodingAvc,     encodingALaw,  encodingS436mVbi, encodingS436mAnc, encodingMpg1,
};

struct EncodingRow {
  ZiRozidType kind;
  VxStreamType stream;
};

// Indexed by MediaEncodingType.
EncodingRow const kEncodingRows[] = {
    /* 0 ?encoding */ {ziRozidTypeNone, vxStrTypeNone},
    /* 1 rec601 */    {ziRozidType601, vxStrType601},
    /* 2 dv */        {ziRozidTypeDv, vxStrTypeDv},
    /* 3 mpeg */      {ziRozidTypeMpeg, vxStrTypeMpeg},
    /* 4 mpeg4 */     {ziRozidTypeNone, vxStrTypeNone},
    /* 5 avc */       {ziRozidTypeAvc, vxStrTypeAvc},
    /* 6 pcm */       {ziRozidTypeAudio, vxStrTypeAudio},
    /* 7 aes3 */      {ziRozidTypeAudio, vxStrTypeNone},
    /* 8 a-law */     {ziRozidTypeALaw, vxStrTypeALaw},
    /* 9 hdcam */     {ziRozidTypeHdcam, vxStrTypeHdcam},
    /* 10 dnxhd */    {ziRozidTypeDnxhd, vxStrTypeDnxhd},
    /* 11 vbi */      {ziRozidTypeVbi, vxStrTypeVbi},
    /* 12 s436mVbi */ {ziRozidTypeS436mVbi, vxStrTypeS436mVbi},
    /* 13 s436mAnc */ {ziRozidTypeS436mAnc, vxStrTypeS436mAnc},
    /* 14 data */     {ziRozidTypeData, vxStrTypeData},
    /* 15 mpg1 */     {ziRozidTypeMpg1, vxStrTypeMpg1},
    /* 16 aac */      {ziRozidTypeAac, vxStrTypeAac},
    /* 17 mixed */    {ziRozidTypeNone, vxStrTypeMux},
    /* 18 gxfAnc */   {ziRozidTypeGxfAnc, vxStrTypeGxfAnc},
    /* 19 prores */   {ziRozidTypeProRes, vxStrTypeProRes},
    /* 20 jpeg2000 */ {ziRozidTypeJpeg2000, vxStrTypeJpeg2000},
};

EncodingRow const& encodingRowOf(MediaEncodingType e) {
  static EncodingRow const none = {ziRozidTypeNone, vxStrTypeNone};
  return e < sizeof(kEncodingRows) / sizeof(kEncodingRows[0]) ? kEncodingRows[e] : none;
}

// Indexed by ZiRozidFileType; 0, 19 and 20 have no media file type.
MediaFileType const kWrapperFileTypes[] = {
    fileTypeUnknown, fileTypeDv,     fileTypeMov,   fileTypeMxf,    fileTypeTs,     fileTypeMps,
    fileTypeMp4,     fileTypeM2v,    fileTypeMpa,   fileTypeMp2,    fileTypeMp3,    fileTypeHdcam,
    fileType601,     fileTypeDnxhd,  fileTypeAiff,  fileTypeWav,    fileTypeAc3,    fileTypeVbi,
    fileTypeData,    fileTypeUnknown, fileTypeUnknown, fileTypeProres, fileTypeAvc, fileTypeMpg1,
    fileTypeAac,     fileTypeGxf,    fileTypeJp2c,
};

}  // namespace

ZiRozidType toZiRozidType(MediaEncodingType e) { return encodingRowOf(e).kind; }
VxStreamType toVxStreamType(MediaEncodingType e) { return encodingRowOf(e).stream; }
MediaEncodingType toMediaEncodingType(ZiRozidType t) {
  return t < sizeof(kKindEncodings) / sizeof(kKindEncodings[0]) ? kKindEncodings[t] : encodingUnknown;
}

MediaDataType toMediaDataType(VxPlrTrackType t) {
  static MediaDataType const types[] = {dataTypeUnknown, dataTypeVideo, dataTypeAudio, dataTypeVideo};
  return t < sizeof(types) / sizeof(types[0]) ? types[t] : dataTypeUnknown;
}

VxPlrTrackType toVxPlrTrackType(MediaDataType t) {
  if (t == dataTypeVideo) return vxPlrTrackVideo;
  if (t == dataTypeAudio) return vxPlrTrackAudio;
  return vxPlrTrackInvalid;
}

MediaFileType toMediaFileType(ZiRozidFileType t) {
  return t < sizeof(kWrapperFileTypes) / sizeof(kWrapperFileTypes[0]) ? kWrapperFileTypes[t] : fileTypeUnknown;
}

MediaChromaSample toMediaChromaSample(VxVideoSampleRatio r) {
  return r >= vxVsr420 && r <= vxVsr444 ? static_cast<MediaChromaSample>(r) : chromaNone;
}

VxVideoSampleRatio toVxVideoSampleRatio(MediaChromaSample c) {
  return c >= chroma420 && c <= chroma444 ? static_cast<VxVideoSampleRatio>(c) : vxVsrUnknown;
}
