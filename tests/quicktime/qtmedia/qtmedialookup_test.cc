// The media lookup of QuickTime clips on tables built from bytes: frame N
// of MPEG clips, the frame-information allowance, sequence coding, sizes,
// capacities and the room checks before recorded samples are appended.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framenclient.h"
#include "../qtframes/qtframes_testutil.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "qtmediaobj_testutil.h"
#include "vxtest.h"

namespace qtmedialookup_test_detail {

using qtframestest::full;
using qttest::atom;
using qttest::be;

struct Tables {
  unsigned samples = 100;
  unsigned fixedSize = 100;   // 0: sizes vary (each 100 bytes)
  int stss = -1;              // key entries; -1: no table
  int stps = -1;
  bool ctts = false;          // one run over all samples
  bool sdtp = false;          // one flag byte a sample
  char const* handler = "vide";
};

// A movie of one track: n samples in one chunk at offset 100, one edit
// over them, and the sync tables asked for.
std::string movieOf(Tables const& t) {
  std::string tkhd = full("tkhd", be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(t.samples * 24, 4) +
                                      std::string(52, '\0') + be(720u << 16, 4) + be(576u << 16, 4));
  std::string elst = full("elst", be(1, 4) + be(t.samples * 24, 4) + be(0, 4) + be(0x10000, 4));
  std::string mdhd = full("mdhd", be(0, 4) + be(0, 4) + be(600, 4) + be(t.samples * 24, 4) + be(0, 4));
  std::string hdlr = full("hdlr", std::string("mhlr") + t.handler + std::string(13, '\0'));
  std::string stsz = full("stsz", be(t.fixedSize, 4) + be(t.samples, 4));
  if (!t.fixedSize)
    for (unsigned i = 0; i < t.samples; ++i) stsz += be(100, 4);
  stsz = atom("stsz", stsz.substr(8));
  std::string sync;
  auto keys = [](int n) {
    std::vector<unsigned> v;
    for (int i = 0; i < n; ++i) v.push_back(1 + 4 * static_cast<unsigned>(i));
    return v;
  };
  if (t.stss >= 0) sync += qtframestest::syncOf("stss", keys(t.stss));
  if (t.stps >= 0) sync += qtframestest::syncOf("stps", keys(t.stps));
  if (t.ctts) sync += qtframestest::cttsOf({{t.samples, 0}});
  if (t.sdtp) sync += full("sdtp", std::string(t.samples, '\0'));
  std::string stbl = atom("stbl", qtframestest::stsdOfOne(std::string(t.handler) == "soun") +
                                      qtframestest::sttsOf(t.samples, 24) +
                                      full("stsc", be(1, 4) + be(1, 4) + be(t.samples, 4) + be(1, 4)) + stsz +
                                      full("stco", be(1, 4) + be(100, 4)) + sync);
  std::string mdia = atom("mdia", mdhd + hdlr + atom("minf", stbl));
  std::string mvhd = atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0'));
  return atom("moov", mvhd + atom("trak", tkhd + atom("edts", elst) + mdia));
}

// A memory writer (or, writable, a file writer over an empty file)
// holding the tree of one track, with one clip over it whose length is the
// table's.
struct Movie {
  explicit Movie(Tables const& t, MediaDataType type = dataTypeVideo, bool writable = false) {
    OpResult r;
    obj = static_cast<QuicktimeMediaObj*>(
        writable ? QuicktimeMediaObj::openFileWriter((dir.path() + "/m.mov").c_str(), r, containmentEmbedded,
                                                     fileTypeMov, true, BasicIOTypes::noStripe, nullptr)
                 : QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    root = qttest::readBytes(movieOf(t)).release();
    track = qtmediaobjtest::trackOverTree(*obj, root, type, t.samples);
    clip = track->getQtClip(0);
    lookup = clip->getNativeLookup();
    obj->beginMorph();
    clip->setNumEdits(1);
    obj->endMorph();
    clip->getEdit(0)->set(0, t.samples, false);
  }
  ~Movie() {
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;

  QtSampleTable const& table() const { return *lookup->getTable(); }

  vxtest::TempDir dir;
  QuicktimeMediaObj* obj = nullptr;
  QtAtomRoot* root = nullptr;   // the object's
  QtMediaTrackDesc* track = nullptr;
  QtMediaClipDesc* clip = nullptr;
  QtMediaLookup* lookup = nullptr;
};

using FrameNAgent = vxtest::FrameNClient;

bool resultHas(OpResult const& r, char const* text) {
  char const* s = r.getNote() ? r.getNote()->getText() : nullptr;
  return s && std::string(s).find(text) != std::string::npos;
}

}  // namespace qtmedialookup_test_detail

// The sample after the end of an MPEG-2, MPEG-4 or AVC clip that the read
// cache does not find goes to the framework, which serves it as the last
// anchor frame again; other encodings and other samples just answer not
// found. The fixture's media are not in the file: with samples past its
// end counted as there the last frame is found, without they are not and
// the framework says why it cannot serve frame N.
TEST(QtMediaLookupFind, FrameNOnlyForMpegClips) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    MediaEncodingType encoding;
    long long sample;
    bool framework;
  } const rows[] = {
      {encodingMpeg, 100, true},  {encodingMpeg4, 100, true}, {encodingAvc, 100, true},
      {encodingDnxhd, 100, false}, {encodingDv, 100, false},  {encodingPcm, 100, false},
      {encodingMpeg, 101, false}, {encodingMpeg, 102, false},
  };
  FrameNAgent client;
  // Media past the end of the file are reported as such.
  vxtest::LogCapture log;
  for (bool const media : {true, false}) {
    vxtest::DebugValue bits(quicktimeDbg, media ? 1u << qtDbgAllowMissingSamples : 0u);
    for (Row const& r : rows) {
      SCOPED_TRACE(std::to_string(r.encoding) + "@" + std::to_string(r.sample) + (media ? " with media" : ""));
      Movie m(Tables{});
      m.clip->setEncoding(r.encoding);
      MediaPlayReq request(r.sample, 1, MediaAgent(&client), false);
      MediaSampleDesc desc;
      OpResult result;
      EXPECT_EQ(r.framework && media, m.lookup->getMediaOffset(request, desc, result));
      if (r.framework && media) {
        // Frame N carries the last frame's data under its own number.
        EXPECT_EQ(100u, desc.sample);
        EXPECT_EQ(99u, desc.dataSample);
        EXPECT_FALSE(desc.synthesized);
        EXPECT_TRUE(result.success());
      } else if (r.framework) {
        // The last frame is not in the file: the framework passes that on.
        EXPECT_TRUE(resultHas(result, "sample 99: the sample lies past the end of the media file"))
            << vxtest::textOf(result);
      } else {
        EXPECT_TRUE(result.success()) << vxtest::textOf(result);
      }
      result.discard();
      // The sample before is the table's, whatever the encoding.
      EXPECT_EQ(media, m.lookup->getMediaOffset(MediaPlayReq(99, 1, MediaAgent(&client), false), desc, result));
      result.discard();
    }
  }
}

// Frame information past the clip's end is asked of the lookup only while
// the movie plays frame N (some MPEG track counts P and B pictures), and
// then as far as the decode delay reaches (1 when it is 0). The clip
// (in point 2, length 95) ends 3 samples before its table does, so a
// sample that is let through is found there, and one that is refused is
// refused by the clip.
TEST(QtMediaLookupFind, FrameInfoAllowanceNeedsPlayableFrameN) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    char const* what;
    bool pictureCounts;
    unsigned decodeDelay;
    long long lastFound;   // the last sample past the clip's end that is found (96: none)
  } const rows[] = {
      {"frame N not playable", false, 0, 96},
      {"frame N playable, decode delay 2", true, 2, 98},
      {"frame N playable, no decode delay", true, 0, 97},
      {"frame N playable, decode delay 3", true, 3, 99},
  };
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgAllowMissingSamples);
  FrameNAgent client;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    // Track properties are kept in the track's user data: writable.
    Movie m(Tables{}, dataTypeVideo, true);
    m.clip->setEncoding(encodingMpeg);
    m.clip->setLength(95);
    m.clip->getEdit(0)->set(2, 97, false);
    if (r.pictureCounts) {
      ASSERT_TRUE(m.track->getPropertiesForUpd()->set(MediaProperty(MediaPropertyEnum::propPPictCount, 3u)).success());
      ASSERT_TRUE(m.track->getPropertiesForUpd()->set(MediaProperty(MediaPropertyEnum::propBPictCount, 2u)).success());
      ASSERT_TRUE(m.track->getPropertiesForUpd()
                      ->set(MediaProperty(MediaPropertyEnum::propDecodeDelay, r.decodeDelay))
                      .success());
    }
    EXPECT_EQ(r.pictureCounts, m.obj->isMpegFrameNPlayable());
    for (long long s = 96; s <= 99; ++s) {
      SCOPED_TRACE(s);
      MediaSampleInMovie where;
      OpResult result;
      EXPECT_EQ(s <= r.lastFound, m.clip->getFrameInfo(MediaPlayReq(s, 1, MediaAgent(&client), false), where, result))
          << vxtest::textOf(result);
      result.discard();
    }
  }
}

// Intra only when every sample is a key frame: a key every second or
// fourth frame is still long GOP.
TEST(QtMediaLookupCoding, IntraOnlyWhenEverySampleIsAKey) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    char const* what;
    int stss, stps;
    bool strict;
    SequenceCodingType coding;
  } const rows[] = {
      {"24 of 100 keys", 24, -1, false, sequenceLongGop},
      {"25 of 100 keys (a key every fourth frame)", 25, -1, false, sequenceLongGop},
      {"50 of 100 keys (a key every second frame)", 50, -1, false, sequenceLongGop},
      {"99 of 100 keys", 99, -1, false, sequenceLongGop},
      {"24 keys and one partial key", 24, 1, false, sequenceLongGop},
      {"every sample a key", 100, -1, false, sequenceIntra},
      {"no sync table: every sample a key", -1, -1, false, sequenceIntra},
      {"strict: any sample that is not a key", 99, -1, true, sequenceLongGop},
      {"strict, but every sample a key", 100, -1, true, sequenceIntra},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue bits(quicktimeDbg, r.strict ? 1u << qtDbgStrictLgop : 0u);
    Tables t;
    t.stss = r.stss;
    t.stps = r.stps;
    Movie m(t);
    EXPECT_EQ(r.coding, m.lookup->getSequenceCoding());
    // The clip of a movie that is read asks its lookup.
    EXPECT_EQ(r.coding, m.clip->getSequenceCoding());
  }
}

TEST(QtMediaLookupSizes, FixedSizesBytesPerSampleAndSummary) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    char const* what;
    unsigned fixed;
    bool klv;
    unsigned bitrate;
    unsigned ticks;   // 0: one tick a sample at 25
    unsigned fixedSize, bytesPerSample;
  } const rows[] = {
      {"fixed sizes", 100, false, 0, 0, 100, 100},
      {"KLV-packed frames", 100, true, 0, 0, 0, 100},
      {"varying sizes, by the bit rate", 0, false, 8000000, 0, 0, 40000},
      {"varying sizes, 50 Mb/s at 29.97 Hz", 0, false, 50000000, 1001, 0, 208541},
      {"varying sizes without a bit rate", 0, false, 0, 0, 0, 1},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Tables t;
    t.fixedSize = r.fixed;
    Movie m(t);
    m.clip->setKlvPacked(r.klv);
    m.clip->setBitrate(r.bitrate);
    if (r.ticks) {
      m.clip->setSampleRate(30000);
      m.clip->setTicksPerSample(r.ticks);
    }
    EXPECT_EQ(r.fixedSize, m.lookup->getFixedSize());
    EXPECT_EQ(r.bytesPerSample, m.lookup->getBytesPerSample());
    EXPECT_EQ(100u, m.lookup->getBaseOffset());
    MediaOffsetSummary const s = m.lookup->getSummary();
    EXPECT_EQ(r.fixed, s.sampleSize);
    EXPECT_EQ(r.fixed ? 100u : 0u, s.baseOffset);
    EXPECT_EQ(r.fixed ? 100u : 0u, s.numSamples);
  }
}

// Samples of varying sizes that were recorded give their mean size, but
// only when they hold more bytes than samples; else the bit rate does
// (8 Mb/s at 25 samples a second).
TEST(QtMediaLookupSizes, BytesPerSampleOfRecordedSamples) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    char const* what;
    unsigned size;   // of each of 10 recorded samples
    unsigned bytesPerSample;
  } const rows[] = {
      {"10 samples of 1 byte: by the bit rate", 1, 40000},
      {"10 samples of 2 bytes", 2, 2},
      {"10 samples of 4000 bytes", 4000, 4000},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Tables t;
    t.fixedSize = 0;
    Movie m(t);
    m.clip->setBitrate(8000000);
    // Room for the samples in one chunk, so that the header need not grow.
    ASSERT_TRUE(m.table().valid());
    m.table().getStsc()->setChunkSize(10, 10, 0);
    m.lookup->setSampleCapacity(FixedPoint<16u>(60));
    m.lookup->addChunkCapacity();
    m.lookup->addEditCapacity();
    m.lookup->addEditCapacity();
    EXPECT_EQ(40000u, m.lookup->getBytesPerSample());
    for (unsigned i = 0; i < 10; ++i) {
      MediaSampleDesc desc;
      OpResult result;
      ASSERT_TRUE(m.lookup->addSamples(MediaRecordReq(100 + i, 1, SampleInfo(codingI, 0, r.size)), desc, result))
          << vxtest::textOf(result);
    }
    EXPECT_EQ(10u, m.lookup->getRecordedSamples());
    EXPECT_EQ(10ull * r.size, m.lookup->getRecordedBytes());
    EXPECT_EQ(r.bytesPerSample, m.lookup->getBytesPerSample());
  }
}

// Seconds of capacity become room in every table the samples go into:
// 60 s at 25 samples a second are 1500 samples, 375 chunks of 4 (or 1500
// chunks while no chunk size is chosen); the two sync tables share one key
// interval, the table's 100 samples over all 15 keys (6), so each has room
// for 1500 / 6 keys.
TEST(QtMediaLookupCapacity, SampleCapacitySizesTheTables) {
  using namespace qtmedialookup_test_detail;
  Tables t;
  t.fixedSize = 0;
  t.stss = 10;
  t.stps = 5;
  t.ctts = true;
  t.sdtp = true;
  Movie m(t);
  SampleCapacity before = m.lookup->getCapacity();
  EXPECT_EQ(100u, before.samples);
  EXPECT_FALSE(before.needs64Bit);
  EXPECT_EQ(m.track->getMaxLength(), before.longestLength);
  QtSampleTable const& tab = m.table();
  ASSERT_TRUE(tab.getStps() && tab.getCtts() && tab.getSdtp());
  m.lookup->setSampleCapacity(FixedPoint<16u>(60));
  EXPECT_EQ(1499u, tab.getStco()->getHeadroom());
  tab.getStsc()->setChunkSize(4, 4, 0);
  m.lookup->setSampleCapacity(FixedPoint<16u>(60));
  EXPECT_EQ(1500u, tab.getStsz()->getCapacity());
  EXPECT_EQ(374u, tab.getStco()->getHeadroom());
  EXPECT_EQ(250u, tab.getStss()->getCapacity());
  EXPECT_EQ(250u, tab.getStps()->getCapacity());
  // About two runs of composition offsets for every three samples.
  EXPECT_EQ(1000u, tab.getCtts()->getCapacity());
  EXPECT_EQ(1500u, tab.getSdtp()->getCapacity());
  EXPECT_EQ(1500u, m.lookup->getCapacity().samples);
  unsigned const edits = tab.getElst()->getHeadroom();
  m.lookup->addEditCapacity();
  EXPECT_GT(tab.getElst()->getHeadroom(), edits);
  unsigned const chunks = tab.getStsc()->getHeadroom();
  m.lookup->addChunkCapacity();
  EXPECT_GT(tab.getStsc()->getHeadroom(), chunks);

  // Fewer seconds than the tables hold, or a clip without ticks, keep
  // every entry: nothing recorded is cut off.
  for (unsigned ticks : {1u, 0u}) {
    SCOPED_TRACE(ticks);
    Movie still(t);
    ASSERT_TRUE(still.table().valid());
    still.clip->setTicksPerSample(ticks);
    vxtest::LogCapture log;
    still.lookup->setSampleCapacity(FixedPoint<16u>(ticks ? 1 : 60));
    QtSampleTable const& kept = still.table();
    EXPECT_EQ(100u, kept.getStsz()->getNumEntries());
    EXPECT_EQ(100u, kept.getStsz()->getCapacity());
    EXPECT_EQ(100u, kept.getStsz()->getSampleSize(99, 1, nullptr));
    EXPECT_EQ(100u, kept.getSdtp()->getCapacity());
    EXPECT_EQ(1u, kept.getStco()->getNumEntries());
    EXPECT_EQ(10u, kept.getStss()->size());
    EXPECT_EQ("", log.text());
  }
}

// Before samples are appended every table they go into must have room;
// what lacks it is raised on the movie atom as a resize reason and the
// header is grown first.
TEST(QtMediaLookupRecord, RoomChecksRaiseResizeReasons) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    char const* what;
    MediaDataType type;
    unsigned sizeHeadroom;
    unsigned long long byteOffset;   // 0: none
    char const* fullTable;           // a table left without room (null: none)
    bool logBit;                     // quicktimeDbg "chunk allocator"
    uint32_t reasons;
  } const rows[] = {
      {"video with room for one size", dataTypeVideo, 1, 0, nullptr, true, 0},
      {"audio needs room for two sizes", dataTypeAudio, 1, 0, nullptr, true, QtResizeReq::smpl},
      {"audio needs room for two sizes, not logged", dataTypeAudio, 1, 0, nullptr, false, QtResizeReq::smpl},
      {"audio with room for two", dataTypeAudio, 2, 0, nullptr, true, 0},
      {"an offset past 4 GiB in a 32-bit chunk table", dataTypeVideo, 8, 1ull << 32, nullptr, true,
       QtResizeReq::smpl},
      {"an offset below 4 GiB", dataTypeVideo, 8, (1ull << 32) - 4096, nullptr, true, 0},
      {"no room for a key", dataTypeVideo, 8, 0, "stss", true, QtResizeReq::smpl},
      {"no room for a dependency flag", dataTypeVideo, 8, 0, "sdtp", true, QtResizeReq::smpl},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue bits(quicktimeDbg, r.logBit ? 1u << qtDbgChunkAllocator : 0u);
    Tables t;
    t.fixedSize = 0;
    t.handler = r.type == dataTypeAudio ? "soun" : "vide";
    t.stss = 10;
    t.sdtp = true;
    Movie m(t, r.type);
    QtSampleTable const& tab = m.table();
    m.lookup->setSampleCapacity(FixedPoint<16u>(60));
    m.lookup->addChunkCapacity();
    m.lookup->addEditCapacity();
    m.lookup->addEditCapacity();
    tab.getStsz()->setCapacity(100 + r.sizeHeadroom);
    if (r.fullTable && std::string(r.fullTable) == "stss") tab.getStss()->setCapacity(0, 0);
    if (r.fullTable && std::string(r.fullTable) == "sdtp") tab.getSdtp()->setCapacity(100);
    ASSERT_EQ(r.sizeHeadroom, tab.getStsz()->getHeadroom());
    ASSERT_GE(tab.getElst()->getHeadroom(), 2u);
    ASSERT_GT(tab.getStsc()->getHeadroom(), 0u);
    ASSERT_GT(tab.getStco()->getHeadroom(), 0u);
    ASSERT_EQ(!(r.fullTable && std::string(r.fullTable) == "stss"), tab.getStss()->getHeadroom() > 0);
    ASSERT_EQ(!(r.fullTable && std::string(r.fullTable) == "sdtp"), tab.getSdtp()->getHeadroom() > 0);

    vxtest::LogCapture log;
    SampleInfo info(codingI, 0, 4000);
    MediaRecordReq request = r.byteOffset ? MediaRecordReq(100, 1, info, r.byteOffset) : MediaRecordReq(100, 1, info);
    MediaSampleDesc desc;
    OpResult result;
    // With room the sample is appended, but not at an offset the caller
    // names for this clip's own media (code 1); growing the header is
    // turned away first (code 5), as this memory writer's movie is not
    // writable.
    bool const appended = !r.reasons && !r.byteOffset;
    EXPECT_EQ(appended, m.lookup->addSamples(request, desc, result));
    EXPECT_EQ(r.reasons ? 5 : appended ? 0 : 1, result.getCode()) << vxtest::textOf(result);
    result.discard();
    EXPECT_EQ(r.reasons, qtframestest::resizeReasons(*m.root));
    EXPECT_EQ(r.reasons && r.logBit ? 1u : 0u, log.count(": resize req=0x1{ smpl}\n")) << log.text();
    EXPECT_EQ(appended ? 1u : 0u, m.lookup->getRecordedSamples());
  }
}

// Reference movies cannot leave out the parameter sets that every frame
// of such AVC-Intra essence carries.
TEST(QtMediaLookupRecord, AvcIntraReferencesWithParameterSetsOnEveryFrame) {
  using namespace qtmedialookup_test_detail;
  Movie m(Tables{});
  m.clip->setEncoding(encodingAvc);
  m.clip->setSequenceCoding(sequenceIntra);
  m.clip->setContainer(containmentByRef);
  ASSERT_NE(nullptr, m.lookup->getAvciBufHandler());
  // The movie places what it writes by reference as it places embedded
  // frames: the block goes the same way.
  EXPECT_EQ(AvciBufHandler::StyleEmbedded, m.lookup->getAvciBufHandler()->getAvciStyle());
  MediaRecordReq request(5, 1, SampleInfo(codingI, 0, 568832), 1000000);
  MediaSampleDesc desc;
  OpResult result;
  EXPECT_FALSE(m.lookup->addSamples(request, desc, result));
  EXPECT_EQ(OpResult::ErrorType, result.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, result.getCode());
  EXPECT_TRUE(resultHas(result,
                        "cannot create Quicktime reference movie from AVCI essence containing SPS/PPS on all frames"));
  result.discard();
  EXPECT_EQ(0u, qtframestest::resizeReasons(*m.root));
  EXPECT_EQ(0u, m.lookup->getRecordedSamples());
  // The first frame may carry them, and frames without them are welcome:
  // neither is refused for that reason.
  for (MediaRecordReq const& fine : {MediaRecordReq(0, 1, SampleInfo(codingI, 0, 568832), 0),
                                     MediaRecordReq(5, 1, SampleInfo(codingI, 0, 568832 - 512), 1000000)}) {
    SCOPED_TRACE(fine.sample);
    (void)m.lookup->addSamples(fine, desc, result);
    EXPECT_NE(MediaCoreOpSubsystem::operationUnsupported, result.getCode()) << vxtest::textOf(result);
    result.discard();
  }

  // Other clips have no handler: intra AVC with NAL length prefixes is no
  // AVC-Intra essence.
  Movie prefixed(Tables{});
  prefixed.clip->setEncoding(encodingAvc);
  prefixed.clip->setSequenceCoding(sequenceIntra);
  ASSERT_TRUE(prefixed.track->setProperty(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, 4u)).success());
  EXPECT_EQ(nullptr, prefixed.lookup->getAvciBufHandler());
  m.clip->setSequenceCoding(sequenceLongGop);
  Movie other(Tables{});
  other.clip->setEncoding(encodingMpeg);
  EXPECT_EQ(nullptr, other.lookup->getAvciBufHandler());
}

TEST(QtMediaLookupLifetime, DestroyedWhileInUseIsReported) {
  using namespace qtmedialookup_test_detail;
  vxtest::LogCapture log;
  {
    Movie m(Tables{});
    m.lookup->getInUse().preserve();
  }
  EXPECT_EQ(1u, log.count("QtMediaLookup::~dtor while in use!\n")) << log.text();
}

// An empty edit needs a valid table and room in the edit list; without
// room the header must grow first.
TEST(QtMediaLookupRecord, EmptyEditsNeedRoomInTheEditList) {
  using namespace qtmedialookup_test_detail;
  struct Row {
    char const* what;
    bool room;
    int type;
    unsigned code;
    char const* text;   // null: no text
    uint32_t reasons;
  } const rows[] = {
      {"room for an edit", true, OpResult::OkType, 0, nullptr, 0},
      // Growing the header belongs to the header writer.
      {"no room", false, OpResult::ErrorType, MediaCoreOpSubsystem::internalError,
       "QtMediaLookup::addEmptyEdit: can't resize", QtResizeReq::edts},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(Tables{});
    ASSERT_TRUE(m.table().valid());
    if (r.room) m.lookup->addEditCapacity();
    ASSERT_EQ(r.room, m.table().getElst()->getHeadroom() > 0);
    OpResult result = m.lookup->addEmptyEdit(200);
    EXPECT_EQ(r.type, result.getType());
    EXPECT_EQ(r.code, static_cast<unsigned>(result.getCode()));
    if (r.text) {
      EXPECT_TRUE(resultHas(result, r.text));
    }
    result.discard();
    EXPECT_EQ(r.reasons, qtframestest::resizeReasons(*m.root));
  }

  // A clip without a usable table refuses with a warning.
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  auto* track = new QtMediaTrackDesc(0, *obj);
  obj->adoptTrack(track);
  track->createEmptyClips(1);
  OpResult result = track->getQtClip(0)->getNativeLookup()->addEmptyEdit(10);
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, result.getCode());
  result.discard();
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
}

// The clip's capacity advice in its own ticks reaches the lookup in
// seconds; a clip without a rate gives none.
TEST(QtMediaLookupCapacity, AdviceInSeconds) {
  using namespace qtmedialookup_test_detail;
  Movie m(Tables{});
  m.clip->setSampleRate(48000);
  m.clip->adviseCapacity(48000 * 90);
  EXPECT_EQ(FixedPoint<16u>(90), m.lookup->getCapacityAdvice());
  m.clip->setSampleRate(0);
  m.clip->adviseCapacity(1000);
  EXPECT_EQ(FixedPoint<16u>(90), m.lookup->getCapacityAdvice());
}

TEST(QtMediaLookupFind, LookupOfASampleLocator) {
  using namespace qtmedialookup_test_detail;
  Movie m(Tables{});
  struct Row {
    unsigned track, clip;
    bool found;
  } const rows[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}, {MediaSampleInMovie::kUnset, 0, false}};
  for (Row const& r : rows) {
    SCOPED_TRACE(std::to_string(r.track) + "," + std::to_string(r.clip));
    MediaSampleInMovie where(MediaAgent(), nullptr, r.track, r.clip, OsPathId(0));
    EXPECT_EQ(r.found ? m.lookup : nullptr, m.obj->getLookup(where));
  }
}
