// The DV, DNxHD and DV audio lookups without a file: the label parameters
// worked out from the clip, the labels made once, the DNxHD bit depth, the
// element and CDCI descriptor of a new file by raster, the sound
// descriptor of DV audio, the audio-sample to DV-frame conversion, and the
// refusals without an indexer, a video track or a master.
#include <gtest/gtest.h>

#include <string>

#include "mediaproperty.h"
#include "mxfdvlookup_testutil.h"
#include "vxtest.h"

namespace mxfdvlookup_test {

using M = MxfTypes;
using mxfdvlookuptest::AudioLookup;
using mxfdvlookuptest::DnxLookup;
using mxfdvlookuptest::DvLookup;
using mxfdvlookuptest::LineMap;
using mxfdvlookuptest::Movie;
using mxfdvlookuptest::NewFile;
using mxfdvlookuptest::Picture;
using mxfdvlookuptest::isNote;
using mxfdvlookuptest::lineMapOf;
using mxfdvlookuptest::noteOf;

// Local tags of single descriptor and track items. Reading by tag shows what was written into the
// set itself, and hasTag can tell an item that is absent from one whose value is 0, which a typed
// getter alone may not.
constexpr unsigned kSignalStdTag = 0x3215, kDepthTag = 0x3301, kBlackTag = 0x3304, kWhiteTag = 0x3305,
                   kRangeTag = 0x3306, kAlignTag = 0x3211, kSampledWidthTag = 0x3205, kSampledHeightTag = 0x3204,
                   kTrackNumTag = 0x4804, kLockedTag = 0x3D02, kSoundCodingTag = 0x3D06;

// Encoding, scan and frame size stay at Picture's defaults, so the descriptor test compares the
// element's size with pic.frameSize and not with a number of its own. Chroma has a default only
// for 25 Mb/s 4:2:0; it bears on the DV standard, so the rows for other formats pass it.
Picture dv(MediaVideoRate rate, unsigned width, unsigned height, unsigned bitrate,
           MediaChromaSample chroma = chroma420) {
  Picture p;
  p.rate = rate;
  p.width = width;
  p.height = height;
  p.bitrate = bitrate;
  p.chroma = chroma;
  return p;
}

// The frame size is part of the DNxHD coding label: the labels the tests expect repeat 606208, and
// a change here must be made there too.
Picture dnxhd(MediaVideoScanType scan, unsigned width, unsigned height) {
  Picture p;
  p.encoding = encodingDnxhd;
  p.width = width;
  p.height = height;
  p.bitrate = 120000000;
  p.chroma = chroma422;
  p.scan = scan;
  p.frameSize = 606208;
  return p;
}

}  // namespace mxfdvlookup_test

// The DV label parameters from the clip's bit rate, video rate, height,
// chroma and the track's DvcPro property.
TEST(MxfDvLookupTest, LabelParametersFromTheClip) {
  using namespace mxfdvlookup_test;
  // The codes stand for ranges with an inclusive lower bound, not for exact rates: 24999999 still
  // gives 0, 25000000 gives 1, and 49999999 is still 1. Anything from 100 Mb/s, as tested, is 3.
  struct Bitrate {
    unsigned bitrate, code;
  } const bitrates[] = {{0, 0}, {24999999, 0}, {25000000, 1}, {49999999, 1}, {50000000, 2}, {99999999, 2},
                        {100000000, 3}};
  for (Bitrate const& c : bitrates) {
    SCOPED_TRACE(c.bitrate);
    Movie movie(dv(videoRate25, 720, 576, c.bitrate));
    EXPECT_EQ(c.code, movie.writer<DvLookup>().getDvBitrate());
  }
  // Rate and height decide together, and a pair that is not a DV format gives 0: 1080 lines at 24
  // Hz, or 480 lines at exactly 30 Hz, though 480 at 29.97 Hz gives 1. Both the active height and
  // the total line count of a standard-definition raster are taken, so 576 and 625 give the same
  // code. The width stays 720 in each row, since it has no part in the result.
  struct Framerate {
    MediaVideoRate rate;
    unsigned height, code;
  } const framerates[] = {{videoRate25, 576, 2},   {videoRate25, 625, 2},    {videoRate25, 1080, 6},
                          {videoRate2997, 480, 1}, {videoRate2997, 525, 1}, {videoRate2997, 1080, 5},
                          {videoRate50, 720, 4},   {videoRate5994, 720, 3}, {videoRate24, 1080, 0},
                          {videoRate30, 480, 0}};
  for (Framerate const& c : framerates) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.height));
    Movie movie(dv(c.rate, 720, c.height, 25000000));
    EXPECT_EQ(c.code, movie.writer<DvLookup>().getDvFramerate());
  }
  // At 25 Mb/s the chroma is weighed against the rate: IEC DV is 4:2:0 at 25 Hz but 4:1:1 at 29.97
  // Hz, so 4:1:1 gives 2 at 25 Hz and 1 at 29.97 Hz. At 29.97 Hz the chroma cannot tell the two
  // kinds apart, and the DvcPro property alone turns 1 into 2. The 50 and 100 Mb/s rows give 2
  // without that property.
  struct Standard {
    char const* what;
    MediaVideoRate rate;
    unsigned bitrate;
    MediaChromaSample chroma;
    bool dvcPro;
    unsigned code;
  } const standards[] = {
      {"25 Mb/s 4:2:0 25 Hz", videoRate25, 25000000, chroma420, false, 1},
      {"25 Mb/s 4:1:1 25 Hz", videoRate25, 25000000, chroma411, false, 2},
      {"25 Mb/s 4:1:1 29.97 Hz", videoRate2997, 25000000, chroma411, false, 1},
      {"25 Mb/s 4:1:1 29.97 Hz DvcPro", videoRate2997, 25000000, chroma411, true, 2},
      {"50 Mb/s 4:2:2 25 Hz", videoRate25, 50000000, chroma422, false, 2},
      {"100 Mb/s 4:2:2 29.97 Hz", videoRate2997, 100000000, chroma422, false, 2},
  };
  for (Standard const& c : standards) {
    SCOPED_TRACE(c.what);
    Movie movie(dv(c.rate, 720, c.rate == videoRate25 ? 576 : 480, c.bitrate, c.chroma));
    if (c.dvcPro) {
      // The property belongs to the track, not to the clip's picture parameters, and has to be
      // there before the lookup is asked for its standard.
      ASSERT_TRUE(movie.track->setLocalProperty(MediaPropertyList::DvcProProp(1)));
    }
    EXPECT_EQ(c.code, movie.writer<DvLookup>().getDvStandard());
  }
}

// The labels follow the parameters they were first made from, and DV-based
// 25 Mb/s differs from IEC DV in the coding label.
TEST(MxfDvLookupTest, LabelsAreMadeOnceFromTheParameters) {
  using namespace mxfdvlookup_test;
  // The two clips differ in chroma alone, so a difference between their coding labels can come
  // only from the DV standard worked out from it (1 for 4:2:0, 2 for 4:1:1).
  Movie iec(dv(videoRate25, 720, 576, 25000000, chroma420));
  Movie based(dv(videoRate25, 720, 576, 25000000, chroma411));
  DvLookup& a = iec.writer<DvLookup>();
  DvLookup& b = based.writer<DvLookup>();
  // These first calls fix the labels. They are copied by value here, so the comparisons further
  // down are with the labels as they were and not with the lookup's own objects.
  M::ULPair const map = a.getDvMap(), coding = a.getDvEsCoding();
  EXPECT_TRUE(map == MxfDvEsMap(MxfDvEsParam::fr625i, MxfDvEsParam::br25, MxfDvEsParam::iec61834, true));
  EXPECT_TRUE(coding == MxfDvEsCoding(MxfDvEsParam::fr625i, MxfDvEsParam::br25, MxfDvEsParam::iec61834));
  EXPECT_FALSE(coding == b.getDvEsCoding());
  // A 100 Mb/s 4:2:2 clip would get other labels if they were made now. That getDvBitrate goes
  // from 1 to 3 proves the lookup sees the change; without that check, unchanged labels could
  // merely mean that the new values never reached it.
  iec.clip->setBitrate(100000000);
  iec.clip->setChroma(chroma422);
  EXPECT_EQ(3u, a.getDvBitrate());
  EXPECT_TRUE(map == a.getDvMap());
  EXPECT_TRUE(coding == a.getDvEsCoding());

  Movie dnx(dnxhd(scanProgressive, 1920, 1080));
  DnxLookup& d = dnx.writer<DnxLookup>();
  M::ULPair const dnxCoding = d.getDnxHDEsCoding();
  EXPECT_TRUE(dnxCoding == MxfDnxHDEsCoding(MxfDnxHDEsCoding::progressive, MxfDnxHDEsCoding::res1920x1080,
                                            MxfDnxHDEsCoding::depth8, 606208));
  EXPECT_TRUE(d.getDnxHDMap() == MxfDnxHDEsMap(true));
  // Scan type and raster both change, and each is an argument of the coding label, so a label made
  // anew would differ from the one kept.
  dnx.clip->setParam(mxfdvlookuptest::pictureParam(dnxhd(scanInterlaced, 1280, 720)));
  EXPECT_TRUE(dnxCoding == d.getDnxHDEsCoding());
}

// The bit depth of DNxHD from the track's compression id.
TEST(MxfDvLookupTest, DnxHDBitDepthFromTheCompressionId) {
  using namespace mxfdvlookup_test;
  // Ids outside the known ones fall back to 8 bits, as does a missing property. The last row is
  // 1267, which is 32 above the 10-bit id 1235: a lookup that tests ids by shifting a 32-bit mask
  // without first checking the range could take the one for the other.
  struct Case {
    unsigned id;  // 0: no property
    unsigned depth;
  } const cases[] = {{0, 8},     {1234, 8},    {1235, 10}, {1237, 8},  {1238, 8},
                     {1241, 10}, {1250, 10},   {1251, 8},  {1300, 8},  {1235 + 32, 8}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.id);
    Movie movie(dnxhd(scanInterlaced, 1920, 1080));
    if (c.id) {
      ASSERT_TRUE(movie.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, c.id)));
    }
    DnxLookup& l = movie.writer<DnxLookup>();
    EXPECT_EQ(c.depth, l.getBitDepth());
    // The depth is checked a second time inside the coding label, since the label is what a file
    // carries. The property was set before this first request for the label; set later, it would
    // no longer alter it.
    MxfDnxHDEsCoding::bitDepth const code = c.depth == 8 ? MxfDnxHDEsCoding::depth8 : MxfDnxHDEsCoding::depth10;
    EXPECT_TRUE(l.getDnxHDEsCoding() == MxfDnxHDEsCoding(MxfDnxHDEsCoding::interlaced, MxfDnxHDEsCoding::res1920x1080,
                                                         code, 606208));
  }
}

// The DV element and CDCI descriptor of a new file by rate, raster and bit
// rate: the signal standard, the line map, the written height and the
// stored width of 100 Mb/s DV.
TEST(MxfDvLookupTest, DvDescriptorByRasterAndBitrate) {
  using namespace mxfdvlookup_test;
  // The heights are those of one field where the frame layout is 1: 1080 gives 540, 576 gives 288
  // and 480 gives 240, with a first line for each field in the line map. The 720-line rows are
  // progressive, keep the full height and have 0 as second line. At 100 Mb/s the stored width is
  // that of the subsampled raster DV codes, 1440, 1280 or 960, below the width displayed.
  struct Case {
    char const* name;
    Picture pic;
    unsigned signalStd, frameLayout;
    LineMap lines;
    unsigned height, storedWidth;
  } const cases[] = {
      {"100 Mb/s 1080 25 Hz", dv(videoRate25, 1920, 1080, 100000000, chroma422), 4, 1, {21, 584}, 540, 1440},
      {"100 Mb/s 1080 29.97 Hz", dv(videoRate2997, 1920, 1080, 100000000, chroma422), 4, 1, {21, 584}, 540, 1280},
      {"100 Mb/s 720 59.94 Hz", dv(videoRate5994, 1280, 720, 100000000, chroma422), 5, 0, {26, 0}, 720, 960},
      {"100 Mb/s 720 50 Hz", dv(videoRate50, 1280, 720, 100000000, chroma422), 5, 0, {26, 0}, 720, 960},
      {"25 Mb/s 625 lines", dv(videoRate25, 720, 576, 25000000), 1, 1, {23, 335}, 288, 720},
      {"25 Mb/s 525 lines", dv(videoRate2997, 720, 480, 25000000, chroma411), 1, 1, {23, 285}, 240, 720},
      {"50 Mb/s 625 lines", dv(videoRate25, 720, 576, 50000000, chroma422), 1, 1, {23, 335}, 288, 720},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    NewFile file;
    Movie movie(c.pic);
    DvLookup& l = movie.writer<DvLookup>();
    // createKlv depends on two things being in place: the element id that the writer lookup
    // already has here, and the indexer set next. It refuses with a warning when either is
    // missing.
    ASSERT_NE(nullptr, l.getElemIdInfo());
    l.setIndex(file.ix);
    MxfTrackSet set = file.trackSet(false);
    OpResult const res = l.createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);

    // A GC compound element, clip wrapped while it is the only one.
    M::ElemId const id = l.getElemId();
    EXPECT_EQ(M::gcCompoundItem, id.getItemType());
    EXPECT_EQ(0x02u, static_cast<unsigned>(id.getEsElemType()));
    M::ElemInfoXtra* info = file.ix->getElemInfo(id);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(M::alwaysCbe, info->affinity);
    EXPECT_TRUE(info->indexed);
    EXPECT_EQ(c.pic.bitrate, info->bitrate);
    // The summary names no frame size yet: the clip's largest frame.
    EXPECT_EQ(c.pic.frameSize, info->size());
    // createKlv fills in the track, sequence and clip of the set passed to it. The track number
    // must equal the one in the element's key, because that is how a reader of the file finds the
    // essence of a track.
    ASSERT_NE(nullptr, set.track);
    EXPECT_EQ(static_cast<unsigned>(id.getTrackNumber()), set.track->getUint32(kTrackNumTag));
    ASSERT_NE(nullptr, set.sequence);
    EXPECT_EQ(M::pictEssenceTrack, set.sequence->getDataDef());
    ASSERT_EQ(1u, set.clips.size());
    EXPECT_EQ(M::pictEssenceTrack, set.clips[0]->getKnownUL(0x0201u));

    // The descriptor is reached through the clip, where createKlv leaves it; with a track set made
    // by trackSet(false) the set's descriptor is that same node. The linked track id ties it to
    // the track just created.
    auto* d = dynamic_cast<MxfYcDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(d, set.descriptor);
    EXPECT_EQ(set.track->getTrackId(), d->getLinkedTrackId());
    EXPECT_EQ(set.track->getEditRate(), d->getSampleRate());
    ASSERT_NE(nullptr, d->getEsContainerUL());
    EXPECT_TRUE(*d->getEsContainerUL() == l.getDvMap());
    EXPECT_EQ(M::dvMap, d->getEsContainer());
    // The last octet of the DV container label tells the wrapping, 2 for clip wrapping, and so is
    // the same in each row whatever the rate or raster.
    EXPECT_EQ(0x02u, d->getEsContainerUL()->octet(15));
    ASSERT_NE(nullptr, d->getPictCodingUL());
    EXPECT_TRUE(*d->getPictCodingUL() == l.getDvEsCoding());
    EXPECT_EQ(c.signalStd, static_cast<unsigned>(d->getSignalStd()));
    EXPECT_EQ(c.frameLayout, static_cast<unsigned>(d->getFrameLayout()));
    EXPECT_EQ(c.lines, lineMapOf(*d));
    // Displayed and stored height agree, both counted per field for interlaced rows, whereas the
    // widths may part: 1920 displayed against 1440 stored for 1080 lines at 25 Hz.
    EXPECT_EQ(c.height, d->getDpyHeight());
    EXPECT_EQ(c.height, d->getStoredHeight());
    EXPECT_EQ(c.pic.width, d->getDpyWidth());
    EXPECT_EQ(c.storedWidth, d->getStoredWidth());
    EXPECT_EQ(l.getAspectRatio(), d->getAspectRatio());
    EXPECT_EQ(8u, d->getUint32(kDepthTag));
    EXPECT_EQ(16u, d->getUint32(kBlackTag));
    EXPECT_EQ(235u, d->getUint32(kWhiteTag));
    EXPECT_EQ(225u, d->getUint32(kRangeTag));
    EXPECT_TRUE(d->hasChromaSubH());
    EXPECT_TRUE(l.createComplete());
  }
}

// The DNxHD element and CDCI descriptor by scan type and raster; no signal
// standard.
TEST(MxfDvLookupTest, DnxHDDescriptorByScanAndRaster) {
  using namespace mxfdvlookup_test;
  // With the scan type unknown, createKlv still succeeds and writes the widths, but it leaves out
  // what depends on scan: the heights then read as 0 and the line map as {-1, -1}. The compression
  // ids are chosen so that both bit depths occur, 8 for 1238 and 10 for 1241 and 1250.
  struct Case {
    char const* name;
    Picture pic;
    unsigned compressionId;
    bool layout;  // a frame layout and heights are written
    unsigned frameLayout;
    LineMap lines;
    unsigned height, depth;
  } const cases[] = {
      {"progressive 1080", dnxhd(scanProgressive, 1920, 1080), 1238, true, 0, {42, 0}, 1080, 8},
      {"progressive 720", dnxhd(scanProgressive, 1280, 720), 1250, true, 0, {26, 0}, 720, 10},
      {"interlaced 1080", dnxhd(scanInterlaced, 1920, 1080), 1241, true, 1, {21, 584}, 540, 10},
      {"unknown scan", dnxhd(scanUnknown, 1920, 1080), 0, false, 0, {-1, -1}, 0, 8},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    NewFile file;
    Movie movie(c.pic);
    if (c.compressionId) {
      ASSERT_TRUE(
          movie.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, c.compressionId)));
    }
    DnxLookup& l = movie.writer<DnxLookup>();
    l.setIndex(file.ix);
    MxfTrackSet set = file.trackSet(false);
    OpResult const res = l.createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);

    M::ElemId const id = l.getElemId();
    EXPECT_EQ(M::gcPictureItem, id.getItemType());
    EXPECT_EQ(0x0Du, static_cast<unsigned>(id.getEsElemType()));
    M::ElemInfoXtra* info = file.ix->getElemInfo(id);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(M::alwaysCbe, info->affinity);
    EXPECT_EQ(c.pic.frameSize, info->size());
    ASSERT_NE(nullptr, set.track);
    EXPECT_EQ(static_cast<unsigned>(id.getTrackNumber()), set.track->getUint32(kTrackNumTag));

    auto* d = dynamic_cast<MxfYcDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(M::DnxHDMap, d->getEsContainer());
    ASSERT_NE(nullptr, d->getPictCodingUL());
    EXPECT_TRUE(*d->getPictCodingUL() == l.getDnxHDEsCoding());
    EXPECT_FALSE(d->hasTag(kSignalStdTag));
    // Presence is checked by tag because the layout of a progressive picture is itself 0, so the
    // value alone could not show that the item was written.
    EXPECT_EQ(c.layout, d->hasTag(0x320C));
    if (c.layout) {
      EXPECT_EQ(c.frameLayout, static_cast<unsigned>(d->getFrameLayout()));
    }
    EXPECT_EQ(c.lines, lineMapOf(*d));
    EXPECT_EQ(c.height, d->getDpyHeight());
    EXPECT_EQ(c.height, d->getStoredHeight());
    EXPECT_EQ(c.height, d->getUint32(kSampledHeightTag));
    // Unlike 100 Mb/s DV, the stored and sampled widths are the full picture width.
    EXPECT_EQ(c.pic.width, d->getDpyWidth());
    EXPECT_EQ(c.pic.width, d->getStoredWidth());
    EXPECT_EQ(c.pic.width, d->getUint32(kSampledWidthTag));
    EXPECT_EQ(c.depth, d->getUint32(kDepthTag));
    EXPECT_EQ(8192u, d->getUint32(kAlignTag));
    EXPECT_EQ(16u, d->getUint32(kBlackTag));
    EXPECT_EQ(235u, d->getUint32(kWhiteTag));
    EXPECT_EQ(225u, d->getUint32(kRangeTag));
  }
}

// Refusals: init of a clip that is not video, or of an invalid lookup;
// createKlv without indexer or registered element; reads without an
// indexer.
TEST(MxfDvLookupTest, RefusalsWithoutVideoIndexerOrElement) {
  using namespace mxfdvlookup_test;
  {
    SCOPED_TRACE("init of an audio clip");
    Movie movie(dv(videoRate25, 720, 576, 25000000));
    // The lookups made with new are handed to the clip by setLookup and not deleted here. The
    // second setLookup replaces the first lookup, so dvl is not touched after it.
    auto* dvl = new DvLookup(*movie.audio);
    movie.audio->setLookup(dvl);
    OpResult const res = dvl->init();
    EXPECT_TRUE(isNote(res, OpResult::WarningType, 1)) << noteOf(res);
    // A refused init leaves the video lookups usable as objects but without an element id. The DV
    // audio lookup behaves otherwise: on a video clip it ends up not ok.
    EXPECT_TRUE(dvl->isOk());
    EXPECT_EQ(nullptr, dvl->getElemIdInfo());
    auto* dnx = new DnxLookup(*movie.audio);
    movie.audio->setLookup(dnx);
    EXPECT_TRUE(isNote(dnx->init(), OpResult::WarningType, 1));
    EXPECT_TRUE(dnx->isOk());
  }
  {
    SCOPED_TRACE("createKlv without indexer");
    NewFile file;
    Movie movie(dv(videoRate25, 720, 576, 25000000));
    DvLookup& l = movie.writer<DvLookup>();
    MxfTrackSet set = file.trackSet(false);
    OpResult const res = l.createKlv(*movie.clip, set);
    EXPECT_TRUE(isNote(res, OpResult::WarningType, 1)) << noteOf(res);
    // A refusal must leave nothing half made: no element registered in the index and no descriptor
    // on the clip. The file does have an indexer, but the lookup was not given it, and the track
    // set does not make up for that.
    EXPECT_EQ(0u, file.ix->getElemInfoVec().size());
    EXPECT_EQ(nullptr, movie.clip->getMxfDesc());
  }
  {
    SCOPED_TRACE("createKlv without element");
    NewFile file;
    Movie movie(dnxhd(scanProgressive, 1920, 1080));
    DnxLookup& l = movie.writer<DnxLookup>();
    // The writer lookup comes with an element id, so it is taken away here. The indexer is set,
    // which leaves the missing element as the one reason for the warning.
    l.setElemIdInfo(nullptr);
    l.setIndex(file.ix);
    MxfTrackSet set = file.trackSet(false);
    EXPECT_TRUE(isNote(l.createKlv(*movie.clip, set), OpResult::WarningType, 1));
    EXPECT_EQ(nullptr, movie.clip->getMxfDesc());
  }
  {
    SCOPED_TRACE("reads without indexer");
    Movie movie(dv(videoRate25, 720, 576, 25000000));
    DvLookup& l = movie.writer<DvLookup>();
    MediaSampleDesc sample;
    OpResult res;
    EXPECT_FALSE(l.getMediaOffsetInt(MediaPlayReq(0, 1, MediaAgent(), false), sample, true, res, true));
    EXPECT_TRUE(isNote(res, OpResult::ErrorType, 1)) << noteOf(res);
    Movie other(dnxhd(scanProgressive, 1920, 1080));
    DnxLookup& d = other.writer<DnxLookup>();
    // Cleared so that the error of the DV read above cannot pass for the one expected of the DNxHD
    // read. The call that follows names the base class, which bypasses any override and any
    // overload hidden in the derived lookup.
    res = OpResult();
    EXPECT_FALSE(d.MxfMediaLookup::getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), sample, res));
    EXPECT_TRUE(isNote(res, OpResult::ErrorType, 1)) << noteOf(res);
  }
}

// Audio samples to DV frames: rounded to the nearest frame.
TEST(MxfDvLookupTest, AudioSamplesMapToTheNearestFrame) {
  using namespace mxfdvlookup_test;
  // At 25 Hz and 48 kHz a frame lasts 1920 samples, so the step from frame 0 to 1 lies around
  // sample 960: 950 gives 0 and 970 gives 1. Likewise 2879 / 1920 is just under 1.5 and gives 1,
  // while 3000 gives 2. At 29.97 Hz a frame lasts 1601.6 samples, no whole number; 8008 samples
  // are exactly 5 frames, and one hour at 25 Hz gives 90000 without drift.
  struct Case {
    MediaVideoRate rate;
    long long sample, frame;
  } const cases[] = {{videoRate25, 0, 0},         {videoRate25, 950, 0},      {videoRate25, 970, 1},
                     {videoRate25, 1920, 1},      {videoRate25, 3000, 2},     {videoRate25, 2879, 1},
                     {videoRate25, 48000 * 3600LL, 90000}, {videoRate2997, 1602, 1}, {videoRate2997, 8008, 5}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.sample));
    Movie movie(dv(c.rate, 720, c.rate == videoRate25 ? 576 : 480, 25000000));
    EXPECT_EQ(c.frame, movie.audioWriter().frameOf(c.sample));
  }
}

// Without a DV master: reads fail with an error, code 1; records fail with
// no note; createKlv warns, code 1. A master whose lookup is not DV counts
// as none.
TEST(MxfDvLookupTest, DvAudioWithoutDvMaster) {
  using namespace mxfdvlookup_test;
  enum Master { none, notDv };
  for (Master m : {none, notDv}) {
    SCOPED_TRACE(m == none ? "no master" : "DNxHD master");
    Movie movie(dv(videoRate25, 720, 576, 25000000));
    // The audio clip has the video clip as its master from the start. One case cuts that link; the
    // other keeps it but puts a DNxHD lookup on the master.
    if (m == none) movie.audio->setMasterClip(nullptr);
    else movie.writer<DnxLookup>();
    AudioLookup& a = movie.audioWriter();
    EXPECT_EQ(nullptr, a.getMasterLookup());
    // A missing master is no failure yet at init or at the end of assembly; it is refused only
    // when samples or a track are asked for.
    EXPECT_TRUE(a.init());
    EXPECT_TRUE(a.assemblyDone());
    MediaSampleDesc sample;
    OpResult res;
    EXPECT_FALSE(a.getMediaOffset(MediaPlayReq(0, 1920, MediaAgent(), false), sample, true, res));
    EXPECT_TRUE(isNote(res, OpResult::ErrorType, 1)) << noteOf(res);
    // A warning left over from elsewhere is put into res first. The text looked for below is not
    // in it, so finding that text shows that addSamples set its own reason and did not let the old
    // note stand.
    res = mxfLookupNote(OpResult::WarningType, 2, "test", __LINE__);
    // The record is refused with the reason, never as a success.
    EXPECT_FALSE(a.addSamples(MediaRecordReq(0, 1920, SampleInfo()), sample, res));
    EXPECT_FALSE(res.success());
    EXPECT_NE(vxtest::textOf(res).find("DV sound is recorded with the DV pictures it rides in"), std::string::npos)
        << vxtest::textOf(res);
    res.discard();
    NewFile file;
    MxfTrackSet set = file.trackSet(false);
    EXPECT_TRUE(isNote(a.createKlv(*movie.audio, set), OpResult::WarningType, 1));
    EXPECT_EQ(nullptr, movie.audio->getMxfDesc());
  }
  {
    SCOPED_TRACE("init of a video clip");
    Movie movie(dv(videoRate25, 720, 576, 25000000));
    auto* a = new AudioLookup(*movie.clip);
    movie.clip->setLookup(a);
    EXPECT_TRUE(isNote(a->init(), OpResult::WarningType, 1));
    EXPECT_FALSE(a->isOk());
  }
}

// The DV audio track of a new file: no element of its own, the DV
// element's track number, a generic sound descriptor with the DV
// container label, DV audio coding and locked.
TEST(MxfDvLookupTest, DvAudioDescriptorNamesTheDvElement) {
  using namespace mxfdvlookup_test;
  NewFile file;
  Movie movie(dv(videoRate25, 720, 576, 25000000));
  DvLookup& v = movie.writer<DvLookup>();
  v.setIndex(file.ix);
  // Both tracks start from copies of one set, so they share its package and descriptor while each
  // createKlv fills in its own track, sequence and clips. The video must go first: the audio takes
  // its element id, track number and container label from the DV lookup's element.
  MxfTrackSet multi = file.trackSet(true);
  MxfTrackSet vset = multi;
  ASSERT_TRUE(v.createKlv(*movie.clip, vset));
  AudioLookup& a = movie.audioWriter();
  EXPECT_EQ(&v, a.getMasterLookup());
  ASSERT_TRUE(a.init());
  a.setIndex(file.ix);
  MxfTrackSet aset = multi;
  OpResult const res = a.createKlv(*movie.audio, aset);
  ASSERT_TRUE(res) << noteOf(res);
  EXPECT_TRUE(a.createComplete());

  // Still one element after both calls: the sound lies inside the DV frames, so registering a
  // second element would describe essence the file does not have.
  EXPECT_EQ(1u, file.ix->getElemInfoVec().size());
  EXPECT_TRUE(a.getElemId() == v.getElemId());
  EXPECT_EQ(v.getElemIdInfo(), a.getElemIdInfo());
  ASSERT_NE(nullptr, aset.track);
  ASSERT_NE(nullptr, vset.track);
  // The two tracks share a track number, since they point at the same element, but need distinct
  // track ids, because the descriptors are linked by id.
  EXPECT_NE(vset.track->getTrackId(), aset.track->getTrackId());
  EXPECT_EQ(static_cast<unsigned>(v.getElemId().getTrackNumber()), aset.track->getUint32(kTrackNumTag));
  ASSERT_NE(nullptr, aset.sequence);
  EXPECT_EQ(M::audioEssenceTrack, aset.sequence->getDataDef());
  ASSERT_EQ(1u, aset.clips.size());
  EXPECT_EQ(M::audioEssenceTrack, aset.clips[0]->getKnownUL(0x0201u));

  auto* d = dynamic_cast<MxfSoundDescNode*>(movie.audio->getMxfDesc());
  ASSERT_NE(nullptr, d);
  // The cast above would also succeed for a class derived from the sound descriptor, so a wave
  // descriptor is ruled out separately, and the key confirms the generic kind.
  EXPECT_EQ(nullptr, dynamic_cast<MxfWaveDescNode*>(d));
  EXPECT_TRUE(M::ULPair(M::GenericSoundEssenceDescriptor) == d->getKey());
  // The set's descriptor stays the one shared by the tracks; the new sound descriptor is found
  // through the clip. In the single-track tests the two are the same node.
  EXPECT_EQ(multi.descriptor, aset.descriptor);
  EXPECT_EQ(aset.track->getTrackId(), d->getLinkedTrackId());
  // Two rates are kept apart: the descriptor's sample rate follows the edit rate of the track,
  // while the audio sampling rate of 48000 has an item of its own.
  EXPECT_EQ(aset.track->getEditRate(), d->getRational(0x3001));
  EXPECT_EQ(M::Rational(48000, 1), d->getAudioRate());
  ASSERT_NE(nullptr, d->getEsContainerUL());
  EXPECT_TRUE(*d->getEsContainerUL() == v.getDvMap());
  // The coding label as the dictionary builds it (the DV audio key has no
  // row of its own in the built-in table yet).
  ASSERT_NE(nullptr, d->getUL(kSoundCodingTag));
  EXPECT_TRUE(M::ULPair(M::DvAudio) == *d->getUL(kSoundCodingTag));
  EXPECT_TRUE(d->getBool(kLockedTag));
  EXPECT_EQ(2u, d->getChannelCount());
  EXPECT_EQ(16u, d->getQuantBits());
}
