// Player enumerations: names both ways, conversions to and from the media
// model, stream descriptions and their media parameters.
#include <gtest/gtest.h>

#include <string>

#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "codecs/dv/dvmediafile.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

// Checks the name tables, conversions and description records of the clip player against literal
// expected values. Most tests hold a local table of rows and one loop that compares each row, so a
// new case is usually a new row. The descriptions are filled by hand and then pushed through the
// conversions: to a file type, to a text and to media parameters. The last test differs in needing
// ffmpeg: it makes a short stream, opens it through the media model and writes description
// properties onto its clip.
TEST(ClipEnumNames, NamesAndValues) {
  // Both sides are std::string, so EXPECT_EQ compares the characters. With char const* it would
  // compare addresses.
  struct Case {
    std::string got;
    std::string want;
  } const cases[] = {
      {MediaSummaryName::get(static_cast<VxFrameRate>(6)), "?"},
      {MediaSummaryName::get(vxFrmRate23976), "?"},
      {MediaSummaryName::get(vxFrmRate2997), "29.97hz"},
      {MediaSummaryName::get(vxVsr422), "4:2:2"},
      {MediaSummaryName::get(static_cast<VxVideoSampleRatio>(5)), "?"},
      {MediaSummaryName::get(vxAspectRatio16x9), "16:9"},
      {MediaSummaryName::get(ziRozidTypeDvAudio), "dva"},
      {MediaSummaryName::get(static_cast<ZiRozidType>(13)), "?"},
      {MediaSummaryName::get(ziRozidTypeSoftel), "?"},
      {MediaSummaryName::get(vxStrTypeTs), "mts"},
      {MediaSummaryName::get(static_cast<VxStreamType>(2)), "?"},
      {ClipTypeName::get(vxStrTypeTc), "tc"},
      {ClipTypeName::get(ziRozidTypeAc3), "mpegac3"},
      {ClipTypeName::get(vxFrmRate25), "25hz"},
      {ClipTypeName::get(vxPlrTrackInvalid), "invalid type"},
      {ClipTypeName::get(vxPlrTrackVbi), "vbi"},
      {ClipTypeName::get(static_cast<VxPlrTrackType>(4)), "outOfRange"},
  };
  // The two name tables treat unknown values differently: MediaSummaryName answers "?" in these
  // rows, while ClipTypeName answers "outOfRange" for track type 4 and has a name of its own for
  // the invalid type.
  for (Case const& c : cases) EXPECT_EQ(c.got, c.want);

  // The results are kept as unsigned so that lookups returning different types fit one table. In
  // these rows 0 stands for a name that was not found, and a null name gives the same answer.
  struct Lookup {
    unsigned got;
    unsigned want;
  } const lookups[] = {
      {MediaSummaryName::getFrameRate("59.94hz"), 0},
      {MediaSummaryName::getFrameRate("25hz"), 2},
      {MediaSummaryName::getFrameRate(nullptr), 0},
      {MediaSummaryName::getVsr("422"), 3},
      {MediaSummaryName::getVsr("4:2:2"), 3},
      {MediaSummaryName::getVsr("4:4:4"), 4},
      {MediaSummaryName::getMediaType("mpegv"), 1},
      {MediaSummaryName::getMediaType("MPEGV"), 0},
      {MediaSummaryName::getMediaType("mpg1"), 22},
      {MediaSummaryName::getFileType(".mxf"), 3},
      {MediaSummaryName::getFileType(".mov"), 2},
      {MediaSummaryName::getFileType("mxf"), 0},
      {MediaSummaryName::getVar("other"), 3},
  };
  // Matching is exact: "MPEGV" fails where "mpegv" gives 1, and a file type needs its dot, so
  // ".mxf" gives 3 but "mxf" gives 0. The sample ratio is the exception with two spellings, "422"
  // and "4:2:2", both giving 3.
  for (Lookup const& l : lookups) EXPECT_EQ(l.got, l.want);
}

TEST(ClipEnumConversions, BothWays) {
  // From the media model: the media kind and the stream kind differ for
  // aes3 (sound, but no stream of its own), mixed and jpeg2000.
  struct FromEncoding {
    // The last row casts 21 to this type, to show that both conversions answer "unknown" for such
    // a value instead of failing.
    MediaEncodingType encoding;
    char const* kind;
    char const* stream;
  } const fromEncoding[] = {
      {encodingAes3, "pcm", "unknown"},   {encodingMixed, "unknown", "mux"},
      {encodingJpeg2000, "jpeg2000", "jpeg2000"}, {encodingMpeg4, "unknown", "unknown"},
      {encodingALaw, "alaw", "alaw"},     {encodingRec601, "601", "601"},
      {static_cast<MediaEncodingType>(21), "unknown", "unknown"},
  };
  // Each encoding goes through both conversions and is compared by name, which makes a failure
  // readable. The encoding number streamed after the check tells which row failed.
  for (FromEncoding const& c : fromEncoding) {
    EXPECT_STREQ(MediaSummaryName::get(toZiRozidType(c.encoding)), c.kind) << c.encoding;
    EXPECT_STREQ(MediaSummaryName::get(toVxStreamType(c.encoding)), c.stream) << c.encoding;
  }
  // Kind and stream share the text "jpeg2000", so the names above cannot tell one enumerator from
  // another that prints the same. These two checks compare the values themselves.
  EXPECT_EQ(toVxStreamType(encodingJpeg2000), vxStrTypeJpeg2000);
  EXPECT_EQ(toZiRozidType(encodingJpeg2000), ziRozidTypeJpeg2000);

  // To the media model: encoding, file type and media extension of a kind.
  struct FromKind {
    // Held as a plain number and cast in the loop, so that a row can probe a value such as 23
    // without needing an enumerator for it.
    unsigned kind;
    char const* encoding;
    char const* extension;
  } const fromKind[] = {
      {0, "?encoding", "unknown"}, {1, "mpeg", "m2v"},      {2, "?encoding", "mp2"},
      {3, "?encoding", "ac3"},     {5, "pcm", "aiff"},      {7, "?encoding", "unknown"},
      {11, "jpeg2000", "jp2c"},    {13, "?encoding", "unknown"}, {14, "gxfAnc", "gxf"},
      {15, "?encoding", "unknown"}, {19, "a-law", "aiff"},   {21, "s436mAnc", "mxf"},
      {22, "mpg1", "mpg"},         {23, "?encoding", "unknown"},
  };
  // Encoding and extension are looked up independently, and one can be known without the other:
  // kind 3 has no encoding name but still gets the extension "ac3".
  for (FromKind const& c : fromKind) {
    ZiRozidType kind = static_cast<ZiRozidType>(c.kind);
    EXPECT_STREQ(MediaNames::get(toMediaEncodingType(kind)), c.encoding) << c.kind;
    EXPECT_STREQ(CClipFile::getMediaExtension(kind), c.extension) << c.kind;
  }

  // Enumerators of several types convert to unsigned here, which lets one table cover five
  // conversions. Some are not reversible: a VBI track becomes dataTypeVideo, so the way back could
  // not tell it from a video track.
  struct Small {
    unsigned got;
    unsigned want;
  } const small[] = {
      {toMediaDataType(vxPlrTrackVbi), dataTypeVideo},
      {toMediaDataType(static_cast<VxPlrTrackType>(4)), dataTypeUnknown},
      {toVxPlrTrackType(dataTypeAudio), vxPlrTrackAudio},
      {toVxPlrTrackType(static_cast<MediaDataType>(3)), vxPlrTrackInvalid},
      {toMediaChromaSample(vxVsr411), chroma411},
      {toMediaChromaSample(static_cast<VxVideoSampleRatio>(5)), chromaNone},
      {toVxVideoSampleRatio(chroma444), vxVsr444},
      {toMediaFileType(ziRozidFileMp4), fileTypeMp4},
      {toMediaFileType(ziRozidFileMpg), fileTypeMpg1},
      {toMediaFileType(ziRozidFileJp2c), fileTypeJp2c},
      {toMediaFileType(static_cast<ZiRozidFileType>(19)), fileTypeUnknown},
      {toMediaFileType(static_cast<ZiRozidFileType>(27)), fileTypeUnknown},
  };
  for (Small const& s : small) EXPECT_EQ(s.got, s.want);
}

TEST(ClipMediaDescs, KindsAndFileTypes) {
  // Mux, transport stream, timecode and softel streams have no single media kind, and their
  // descriptions are expected to carry ziRozidTypeNone.
  struct Case {
    VxStreamType stream;
    ZiRozidType kind;
  } const kinds[] = {
      {vxStrTypeMux, ziRozidTypeNone},      {vxStrTypeTs, ziRozidTypeNone},
      {vxStrTypeTc, ziRozidTypeNone},       {vxStrTypeJpeg2000, ziRozidTypeJpeg2000},
      {vxStrTypeAudio, ziRozidTypeAudio},   {vxStrTypeSoftel, ziRozidTypeNone},
  };
  for (Case const& c : kinds) {
    // The constructor takes the stream type, the source id and the channel count. The count is
    // stored whatever the stream is, even for a timecode stream, and nameIndex starts at -1.
    ClipMediaDesc desc(c.stream, 7, 2);
    EXPECT_EQ(desc.type, c.kind) << c.stream;
    EXPECT_EQ(desc.srcId, 7u);
    EXPECT_EQ(desc.audio.channels, 2u);
    EXPECT_EQ(desc.audio.nameIndex, -1);
  }

  // For pcm the sample width wins over the audio file type: 32 bits with type 2 gives AES, while
  // 24 bits with the same type 2 gives WAV. AAC keeps its own file type even with the 32 and 2 of
  // the first row.
  struct Pcm {
    ZiRozidType kind;
    unsigned bits;
    int audioFileType;
    MediaFileType want;
  } const pcm[] = {
      {ziRozidTypeAudio, 32, 2, fileTypeAes}, {ziRozidTypeAudio, 24, 2, fileTypeWav},
      {ziRozidTypeAudio, 24, 1, fileTypeAiff}, {ziRozidTypeALaw, 16, 0, fileTypeAiff},
      {ziRozidTypeAac, 32, 2, fileTypeAac},
  };
  for (Pcm const& c : pcm) {
    // Built without arguments, then given its kind directly, so that the file type follows from
    // the three fields set here and not from a stream type.
    ClipMediaDesc desc;
    desc.type = c.kind;
    desc.audio.bits = c.bits;
    desc.audio.audioFileType = c.audioFileType;
    EXPECT_EQ(toMediaFileType(desc), c.want) << c.kind << " " << c.bits;
  }
}

TEST(ClipMediaDescs, Texts) {
  ClipMediaDesc avc;
  avc.type = ziRozidTypeAvc;
  // Printed as "embed"; descriptions that leave it unset print "ref" in the same place.
  avc.embed = true;
  avc.srcId = 0x1234;
  avc.video.bits = 10;
  avc.video.width = 1920;
  avc.video.height = 1080;
  // A scan of 2 prints as "progressive". The other descriptions leave scan unset and their texts
  // have no word for it.
  avc.video.scan = 2;
  avc.video.bitrate = 100000000;
  avc.video.vsr = vxVsr422;

  ClipMediaDesc mpeg;
  mpeg.type = ziRozidTypeMpeg;
  mpeg.srcId = 5;
  mpeg.video.bits = 8;
  mpeg.video.width = 720;
  mpeg.video.height = 480;
  // Printed as 8mbps. The dv description below has exactly 1000000 and prints as 1000kbps, so the
  // two rows together fix where the unit changes.
  mpeg.video.bitrate = 8000000;
  mpeg.video.vsr = vxVsr420;
  mpeg.video.klv = true;
  mpeg.video.nP = 3;
  mpeg.video.nB = 2;

  ClipMediaDesc vbi;
  vbi.type = ziRozidTypeVbi;
  vbi.video.vbiMask = 0x3f;
  vbi.video.nP = 1;   // the line mask is shown instead

  ClipMediaDesc dv;
  dv.type = ziRozidTypeDv;
  dv.video.bitrate = 1000000;
  dv.video.dvcpro = true;
  dv.video.size = 144000;
  dv.audio.channels = 2;
  dv.audio.sampleRate = 48000;
  dv.audio.bits = 16;
  // Rates are cut, not rounded: 1536000 prints as 1mbps, and the 999 of the aiff description
  // prints as 0kbps.
  dv.audio.bitrate = 1536000;
  dv.audio.audioFileType = 2;
  dv.audio.nameIndex = 1;

  ClipMediaDesc pcm(vxStrTypeAudio, 0xabc, 4);
  // The audio file type is left as constructed, which the text shows as "filetype=?" followed by
  // the untouched name index "[-1]".
  pcm.audio.sampleRate = 48000;
  pcm.audio.bits = 24;

  ClipMediaDesc aiff(vxStrTypeAudio, 0, 1);
  aiff.audio.audioFileType = 1;
  aiff.audio.bitrate = 999;

  ClipMediaDesc unknown;
  unknown.srcId = 9;
  ClipMediaDesc mpg1;
  mpg1.type = ziRozidTypeMpg1;
  // Set to show that it is not printed: the text of an mpg1 description ends after the source id.
  mpg1.video.width = 352;

  struct Case {
    ClipMediaDesc const& desc;
    char const* text;
  } const cases[] = {
      {avc, "avc,embed,srcId=0x1234,10bit,1920x1080,progressive,100mbps,vsr=4:2:2,size=0"},
      {mpeg, "mpegv,ref,srcId=0x5,8bit,720x480,8mbps,vsr=4:2:0,size=0,klv,nP=3,nB=2"},
      {vbi, "vbi,ref,srcId=0x0,0bit,0x0,0kbps,vsr=unknown,size=0,vbi=0x3f"},
      {dv, "dv,ref,srcId=0x0,0bit,0x0,1000kbps,vsr=unknown,size=144000,dvcpro,2chan,48000hz,16bit,1mbps,wav,[1]"},
      {pcm, "pcm,ref,srcId=0xabc,4chan,48000hz,24bit,0kbps,filetype=?,[-1]"},
      {aiff, "pcm,ref,srcId=0x0,1chan,0hz,0bit,0kbps,aiff,[-1]"},
      {unknown, "unknown,ref,srcId=0x9"},
      {mpg1, "mpg1,ref,srcId=0x0"},
  };
  // The text is read inside the same full expression that calls toString(), so a temporary holding
  // it is still alive during the comparison.
  for (Case const& c : cases) EXPECT_STREQ(c.desc.toString().get(), c.text);
}

TEST(ClipMediaParams, FromDescriptions) {
  ClipMediaDesc avc;
  avc.type = ziRozidTypeAvc;
  avc.fileType = ziRozidFileMxf;
  // Given as 100 and expected as 100000000 in the parameters, a factor of one million.
  avc.video.bitrate = 100;
  avc.video.width = 1920;
  avc.video.height = 1080;
  avc.video.vsr = vxVsr422;
  avc.video.scan = 1;
  {
    MediaParam param(avc, videoRate2997);
    EXPECT_TRUE(param.ok);
    EXPECT_TRUE(param.hasVideo);
    EXPECT_FALSE(param.hasAudio);
    // The container named in the description is MXF, yet the parameters carry the file type of the
    // essence itself.
    EXPECT_EQ(param.fileType, fileTypeAvc);
    EXPECT_EQ(param.video.bitrate, 100000000u);
    EXPECT_EQ(param.video.aspect.get(), aspect16x9);
    EXPECT_EQ(param.video.chroma, chroma422);
    EXPECT_EQ(param.video.vscan, scanInterlaced);
    EXPECT_EQ(param.video.sequenceCoding, sequenceIntra);
  }

  ClipMediaDesc anc;
  anc.type = ziRozidTypeS436mAnc;
  anc.fileType = ziRozidFileMxf;
  {
    MediaParam param(anc, videoRate2997);
    EXPECT_FALSE(param.ok);
  }
  // An anc description without a size is refused above. With 1440 bytes it is complete, and the
  // size comes out in bits as 1440 * 8 = 11520, while sampleSize stays in bytes.
  anc.video.size = 1440;
  {
    MediaParam param(anc, videoRate2997);
    EXPECT_TRUE(param.ok);
    EXPECT_EQ(param.video.bitsPerUnit, 11520u);
    EXPECT_EQ(param.video.maxBitsPerSample, 11520u);
    EXPECT_EQ(param.video.offsetSummary.sampleSize, 1440u);
    EXPECT_EQ(param.video.bitrate, 0u);
  }

  // Sound on a kind that has no audio part leaves the parameters incomplete.
  ClipMediaDesc mpeg(vxStrTypeMpeg, 1, 2);
  mpeg.fileType = ziRozidFileMxf;
  {
    MediaParam param(mpeg, videoRate2997);
    EXPECT_FALSE(param.ok);
  }
  // A kind with neither part is complete and empty.
  ClipMediaDesc none;
  {
    MediaParam param(none, videoRate25);
    EXPECT_TRUE(param.ok);
    EXPECT_FALSE(param.hasVideo);
    EXPECT_FALSE(param.hasAudio);
  }
}

// Track-level properties of a description on the clip of an MPEG-2 stream
// that ffmpeg made: the GOP structure is taken, DVCPRO is refused; the
// stream has no movie properties, so its first frame cannot be set.
TEST(ClipMediaDescs, PropertiesOnAClip) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string path = dir.path() + "/gop.m2v";
  // Twelve pictures with a GOP length of 12 make a single GOP, and two B pictures between anchors
  // give the stream a structure that the cases below overwrite.
  vxtest::run("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 -c:v mpeg2video -g 12 "
              "-bf 2 -f mpeg2video " + path);
  OpResult result;
  AutoRefPtr<MediaObj> movie(MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result), PreReferenced());
  ASSERT_NE(movie.get(), nullptr) << path;
  MediaTrackDesc* track = movie->getTrack(0u);
  ASSERT_NE(track, nullptr);
  MediaClipDesc* clip = track->getClip(0);
  ASSERT_NE(clip, nullptr);

  // The rows run on the same clip, so each must replace what the row before it left. The second
  // row shows that zeros are stored too, and the third that nP and nB are taken even though DVCPRO
  // makes the call fail.
  struct Case {
    unsigned char nP, nB;
    bool dvcpro;
    bool ok;
  } const cases[] = {{5, 1, false, true}, {0, 0, false, true}, {2, 2, true, false}};
  for (Case const& c : cases) {
    ClipMediaDesc desc(vxStrTypeMpeg, 1, 0);
    desc.video.nP = c.nP;
    desc.video.nB = c.nB;
    desc.video.dvcpro = c.dvcpro;
    vxtest::LogCapture log;
    EXPECT_EQ(desc.setPropertiesOf(*clip), c.ok);
    // No row uses 9, so outputs that were left untouched would show up as a mismatch.
    unsigned char nP = 9, nB = 9;
    EXPECT_TRUE(getGopStructure(*track, nP, nB));
    EXPECT_EQ(nP, c.nP);
    EXPECT_EQ(nB, c.nB);
  }
  // A raw stream keeps no movie properties: the first frame is refused.
  vxtest::LogCapture log;
  EXPECT_FALSE(CClipFile::setFirstFrame(movie.get(), 100));
}

}  // namespace
