// The DV, DNxHD and DV audio lookups with files that ffmpeg writes: each
// frame of the DV (GC compound element) and DNxHD fixtures reads where
// ffprobe places it; reads past the end; DV audio samples read as the DV
// frames that carry them; and DV and DNxHD essence recorded through the
// write path with the header metadata the lookups build, which ffmpeg
// decodes to the source's pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "mxf/index/mxfindexer.h"
#include "mxflookupreal_testutil.h"
#include "mxfdvlookup_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfdvlookupffmpeg_test {

using M = MxfTypes;
using mxfdvlookuptest::AudioLookup;
using mxfdvlookuptest::DnxLookup;
using mxfdvlookuptest::dnxhd1080;
using mxfdvlookuptest::dvPal;
using mxfdvlookuptest::kDnxhdArgs;
using mxfdvlookuptest::kDv25Args;
using mxfdvlookuptest::DvLookup;
using mxfdvlookuptest::Movie;
using mxfdvlookuptest::Picture;
using mxfdvlookuptest::noteOf;

// The video packets ffprobe lists, in file order.
std::vector<mxflookupreal::Packet> videoPackets(std::string const& path) {
  std::vector<mxflookupreal::Packet> v;
  for (mxflookupreal::Packet const& p : mxflookupreal::ffprobePackets(path))
    if (p.stream == 0) v.push_back(p);
  std::sort(v.begin(), v.end(),
            [](mxflookupreal::Packet const& a, mxflookupreal::Packet const& b) { return a.pos < b.pos; });
  return v;
}

// The element of the item type in the stream's element table.
M::ElemId elementOf(MxfIndexer& ix, unsigned itemType) {
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  for (unsigned i = 0; i < elems.size(); ++i)
    if (elems[i].id.octets[0] == itemType) return elems[i].id;
  return M::ElemId();
}

// The MD5 of each decoded picture (the framemd5 lines' last field).
std::vector<std::string> pictureMd5s(std::string const& path) {
  std::vector<std::string> v;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - </dev/null"))) {
    if (line.empty() || line[0] == '#') continue;
    size_t const comma = line.rfind(',');
    v.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
  }
  return v;
}

// The fixture opened as a media object would open it: the reading lookup
// of the picture descriptor on the clip, bound to the stream's indexer.
template <class L> struct Opened {
  Opened(mxflookupreal::Parsed& f, Picture const& p, M::KnownLabel label, unsigned itemType)
      : movie(p, f.path.c_str()) {
    MxfPictDescNode* desc = mxfmpeglookuptest::pictureDescOf(*f.root);
    if (!desc || !f.ix) return;
    id = elementOf(*f.ix, itemType);
    lookup = &movie.reader<L>(*desc, label, id);
    movie.clip->setIndex(f.ix);
  }
  Movie movie;
  M::ElemId id;
  L* lookup = nullptr;
};

// Every frame of the lookup reads as ffprobe places it; the frame after
// the last is refused with success.
template <class L>
void expectFramesMatch(L& lookup, std::vector<mxflookupreal::Packet> const& video) {
  for (size_t e = 0; e < video.size(); ++e) {
    SCOPED_TRACE(e);
    MediaSampleDesc s;
    OpResult res;
    ASSERT_TRUE(lookup.MxfMediaLookup::getMediaOffset(MediaPlayReq(static_cast<long long>(e), 1, MediaAgent(), false),
                                                      s, res))
        << noteOf(res);
    EXPECT_EQ(video[e].pos + mxfrecordtest::kElementKl, s.chunks[0].offset);
    EXPECT_EQ(video[e].size, s.chunks[0].size);
    EXPECT_EQ(e, s.sample);
    EXPECT_EQ(1u, s.sampleCount);
  }
  MediaSampleDesc s;
  OpResult res;
  EXPECT_FALSE(lookup.MxfMediaLookup::getMediaOffset(
      MediaPlayReq(static_cast<long long>(video.size()), 1, MediaAgent(), false), s, res));
  EXPECT_TRUE(mxftest::refusedSample(res, static_cast<long long>(video.size())));
}

}  // namespace mxfdvlookupffmpeg_test

// The ffmpeg DV file (a GC compound element 18.01.01.00 per frame) and
// DNxHD file read frame by frame where ffprobe places the packets; the
// summary holds the frame size, the first frame's offset, the count and
// the file's size.
TEST(MxfDvLookupFfmpegTest, FixtureFramesMatchFfprobe) {
  using namespace mxfdvlookupffmpeg_test;
  {
    SCOPED_TRACE("DV");
    std::string const path = mxflookupreal::fixtureFile("lk_dv.mxf");
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_dv.mxf";
    std::vector<mxflookupreal::Packet> const video = videoPackets(path);
    ASSERT_EQ(25u, video.size());
    mxflookupreal::Parsed f(path);
    ASSERT_NE(nullptr, f.ix);
    Opened<DvLookup> op(f, dvPal(), M::dvMap, M::gcCompoundItem);
    ASSERT_NE(nullptr, op.lookup);
    EXPECT_EQ(0x18010100u, (unsigned(op.id.octets[0]) << 24 | unsigned(op.id.octets[1]) << 16 |
                            unsigned(op.id.octets[2]) << 8 | op.id.octets[3]));
    ASSERT_NE(nullptr, op.lookup->getContainerEntry());
    OpResult const res = op.lookup->init();
    ASSERT_TRUE(res) << noteOf(res);
    EXPECT_TRUE(op.lookup->assemblyDone());
    EXPECT_EQ(144000u, op.lookup->getFixedSize());
    // The base is the first edit unit's start, its system item included.
    EXPECT_EQ(f.ix->getFileOffset(0, MediaAgent()), op.lookup->getBaseOffset());
    EXPECT_LT(op.lookup->getBaseOffset(), video[0].pos);
    EXPECT_EQ(25u, op.lookup->numSamples);
    EXPECT_EQ(vxtest::readFile(path).size(), op.lookup->endOffset);
    expectFramesMatch(*op.lookup, video);
  }
  {
    SCOPED_TRACE("DNxHD");
    std::string const path = mxflookupreal::fixtureFile("lk_dnxhd.mxf");
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_dnxhd.mxf";
    std::vector<mxflookupreal::Packet> const video = videoPackets(path);
    ASSERT_EQ(5u, video.size());
    mxflookupreal::Parsed f(path);
    ASSERT_NE(nullptr, f.ix);
    Opened<DnxLookup> op(f, dnxhd1080(), M::DnxHDMap, M::gcPictureItem);
    ASSERT_NE(nullptr, op.lookup);
    ASSERT_NE(nullptr, op.lookup->getContainerEntry());
    OpResult const res = op.lookup->init();
    ASSERT_TRUE(res) << noteOf(res);
    EXPECT_TRUE(op.lookup->assemblyDone());
    EXPECT_EQ(video[0].size, op.lookup->getFixedSize());
    EXPECT_EQ(5u, op.lookup->numSamples);
    expectFramesMatch(*op.lookup, video);
  }
}

// A DV read is refused only past both the summary's end and the clip's
// length; a request before the start is refused too.
TEST(MxfDvLookupFfmpegTest, DvReadsPastBothEndsAreRefused) {
  using namespace mxfdvlookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_dv.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_dv.mxf";
  mxflookupreal::Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  Opened<DvLookup> op(f, dvPal(), M::dvMap, M::gcCompoundItem);
  ASSERT_NE(nullptr, op.lookup);
  ASSERT_TRUE(op.lookup->init());
  struct Case {
    char const* what;
    unsigned long long summary, length;
    long long sample;
    unsigned count;
    bool found;
  } const cases[] = {
      {"inside", 25, 25, 24, 1, true},
      {"samples 25 and 26", 25, 25, 25, 2, false},
      // The frame there is: the answer places and counts it alone.
      {"samples 24 and 25", 25, 25, 24, 2, true},
      {"past a short summary, inside the clip", 10, 25, 10, 2, true},
      {"past the summary, no clip length", 10, 0, 10, 2, false},
      {"past the clip length, inside the summary", 25, 10, 10, 2, true},
      {"past the summary and the clip length", 10, 10, 10, 2, false},
      {"before the start", 25, 25, -1, 1, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    op.lookup->setNumSamples(c.summary);
    op.movie.clip->setLength(c.length);
    for (bool skip : {false, true}) {
      MediaSampleDesc s;
      OpResult res;
      EXPECT_EQ(c.found, op.lookup->getMediaOffsetInt(MediaPlayReq(c.sample, c.count, MediaAgent(), false), s, true,
                                                      res, skip));
      EXPECT_TRUE(res.success()) << noteOf(res);
      // A frame-wrapped frame lies apart from the next: one is placed and
      // counted.
      if (c.found) {
        EXPECT_EQ(1u, s.sampleCount);
      }
    }
  }
}

// An embedded clip whose element id has no item type is refused, with the
// debug text while "klv errors" is on.
TEST(MxfDvLookupFfmpegTest, EmbeddedElementWithoutItemTypeIsRefused) {
  using namespace mxfdvlookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_dv.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_dv.mxf";
  std::string const dnxPath = mxflookupreal::fixtureFile("lk_dnxhd.mxf");
  ASSERT_FALSE(dnxPath.empty()) << "ffmpeg could not make lk_dnxhd.mxf";
  mxflookupreal::Parsed f(path), g(dnxPath);
  ASSERT_NE(nullptr, f.ix);
  ASSERT_NE(nullptr, g.ix);
  Opened<DvLookup> dv(f, dvPal(), M::dvMap, M::gcCompoundItem);
  Opened<DnxLookup> dnx(g, dnxhd1080(), M::DnxHDMap, M::gcPictureItem);
  ASSERT_NE(nullptr, dv.lookup);
  ASSERT_NE(nullptr, dnx.lookup);
  ASSERT_TRUE(dv.lookup->init());
  ASSERT_TRUE(dnx.lookup->init());
  for (bool errors : {false, true}) {
    SCOPED_TRACE(errors ? "klv errors on" : "klv errors off");
    vxtest::LogCapture log;
    vxtest::DebugValue bits(klvDebug, errors ? 1u << 4 : 0u);
    MediaPlayReq const first(0, 1, MediaAgent(), false);
    MediaSampleDesc s;
    OpResult res;
    // Served while the element is known.
    dv.movie.clip->setContainer(containmentEmbedded);
    EXPECT_TRUE(dv.lookup->getMediaOffsetInt(first, s, true, res, false)) << noteOf(res);
    dv.lookup->setElemId(M::ElemId());
    EXPECT_FALSE(dv.lookup->getMediaOffsetInt(first, s, true, res, false));
    EXPECT_TRUE(res.success()) << "the kind's own answer leaves the note to the lookup base";
    dnx.lookup->setElemId(M::ElemId());
    dnx.movie.clip->setContainer(containmentEmbedded);
    EXPECT_FALSE(dnx.lookup->MxfMediaLookup::getMediaOffset(first, s, res));
    EXPECT_TRUE(mxftest::refusedSample(res, first.sample));
    std::string const text = log.bare();
    EXPECT_EQ(errors, vxtest::contains(text, path + " dv: unexpected embedded dv w/ invalid element id\n")) << text;
    EXPECT_EQ(errors, vxtest::contains(text, dnxPath + " dnxhd: unexpected embedded dnxhd w/ invalid element id\n"))
        << text;
    dv.lookup->setElemId(dv.id);
    dnx.lookup->setElemId(dnx.id);
    dv.movie.clip->setContainer(MediaContainment(0));
    dnx.movie.clip->setContainer(MediaContainment(0));
  }
}

// Audio samples of a DV file read as the whole DV frame that carries the
// request's first sample (rounded to the nearest frame), under the audio
// request's numbers; a record asks the master's index for the frame's
// place and keeps the frame's numbers.
TEST(MxfDvLookupFfmpegTest, DvAudioReadsTheCarryingFrame) {
  using namespace mxfdvlookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_dv.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_dv.mxf";
  std::vector<mxflookupreal::Packet> const video = videoPackets(path);
  ASSERT_EQ(25u, video.size());
  mxflookupreal::Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  Opened<DvLookup> op(f, dvPal(), M::dvMap, M::gcCompoundItem);
  ASSERT_NE(nullptr, op.lookup);
  ASSERT_TRUE(op.lookup->init());
  ASSERT_TRUE(op.lookup->assemblyDone());
  AudioLookup& a = op.movie.audioWriter();
  op.movie.audio->setIndex(f.ix);
  ASSERT_EQ(op.lookup, a.getMasterLookup());
  ASSERT_TRUE(a.init());
  EXPECT_TRUE(a.assemblyDone());
  EXPECT_EQ(f.ix->getEditUnitSize(), a.getFixedSize());
  EXPECT_EQ(25u, a.numSamples);
  EXPECT_EQ(op.lookup->getBaseOffset(), a.getBaseOffset());

  struct Case {
    long long sample;
    unsigned count;
    unsigned frame;
  } const cases[] = {{0, 1920, 0}, {1919, 1, 1}, {3000, 1, 2}, {47040, 960, 24}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.sample);
    MediaSampleDesc s;
    OpResult res;
    ASSERT_TRUE(a.getMediaOffset(MediaPlayReq(c.sample, c.count, MediaAgent(), false), s, true, res)) << noteOf(res);
    EXPECT_EQ(video[c.frame].pos + mxfrecordtest::kElementKl, s.chunks[0].offset);
    EXPECT_EQ(144000u, s.chunks[0].size);
    EXPECT_EQ(static_cast<unsigned long long>(c.sample), s.sample);
    EXPECT_EQ(static_cast<unsigned long long>(c.sample), s.dataSample);
    EXPECT_EQ(c.count, s.sampleCount);

    MediaSampleDesc r;
    res = OpResult();
    ASSERT_TRUE(a.addSamples(MediaRecordReq(static_cast<unsigned long long>(c.sample), c.count, SampleInfo()), r, res))
        << noteOf(res);
    EXPECT_EQ(video[c.frame].pos + mxfrecordtest::kElementKl, r.chunks[0].offset);
    EXPECT_EQ(c.frame, r.sample);
    EXPECT_EQ(1u, r.sampleCount);
  }
  // Past the last frame.
  MediaSampleDesc s;
  OpResult res;
  EXPECT_FALSE(a.getMediaOffset(MediaPlayReq(48000, 1920, MediaAgent(), false), s, true, res));
  EXPECT_TRUE(res.success()) << noteOf(res);
}

namespace mxfdvlookupffmpeg_test {

// One picture kind recorded alone through the write path: the lookup
// registers its element and builds the track and descriptor, the media
// object's part (durations, the material package) is done here, and the
// recorder writes each frame where the offset events say. With viaLookup
// the frames are reserved through the lookup's own record path, and for
// DV each reserved frame is found for the audio before it is written.
template <class L>
void recordAlone(Picture const& pic, mxfrecordtest::Essence const& frames, std::string const& path,
                 bool viaLookup = false) {
  Movie movie(pic);
  L& lookup = movie.writer<L>();
  AudioLookup& audio = movie.audioWriter();
  movie.clip->forceFrameWrap();
  long long const n = static_cast<long long>(frames.size());
  auto buildHeader = [&](mxfrecordtest::Recorder& r) {
    r.header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    lookup.setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.package = r.src;
    OpResult const res = lookup.createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    ASSERT_TRUE(mxfrecordtest::playFromMaterial(r, set, M::pictEssenceTrack, n, lookup.getElemId()));
  };
  mxfrecordtest::Recorder r(path, {{M::ElemId(), M::picEsElem, M::alwaysCbe, &frames}}, 0, 512, true, buildHeader);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ASSERT_TRUE(r.start());
  EXPECT_TRUE(r.ix->isAllCbe());
  for (unsigned eu = 0; eu < frames.size(); ++eu) {
    SCOPED_TRACE(eu);
    if (!viaLookup) {
      ASSERT_TRUE(r.add(eu));
      continue;
    }
    unsigned const size = static_cast<unsigned>(frames.units[eu].size());
    MediaSampleDesc placed;
    OpResult res;
    ASSERT_TRUE(lookup.addSamples(MediaRecordReq(eu, 1, SampleInfo(codingI, 0, size)), placed, res)) << noteOf(res);
    EXPECT_EQ(size, placed.chunks[0].size);
    EXPECT_EQ(eu, placed.sample);
    EXPECT_EQ(eu + 1u, lookup.numSamples);
    if constexpr (std::is_same_v<L, DvLookup>) {
      // Reserved, not yet written: only a read that skips the availability
      // check finds it, as the audio's record does.
      MediaPlayReq const frame(eu, 1, MediaAgent(), false, false);
      MediaSampleDesc found;
      EXPECT_FALSE(lookup.getMediaOffsetInt(frame, found, true, res, false));
      ASSERT_TRUE(lookup.getMediaOffsetInt(frame, found, true, res, true)) << noteOf(res);
      EXPECT_EQ(placed.chunks[0].offset, found.chunks[0].offset);
      MediaSampleDesc heard;
      ASSERT_TRUE(audio.addSamples(MediaRecordReq(eu * 1920ull, 1920, SampleInfo()), heard, res)) << noteOf(res);
      EXPECT_EQ(placed.chunks[0].offset, heard.chunks[0].offset);
      EXPECT_EQ(size, heard.chunks[0].size);
      EXPECT_EQ(eu, heard.sample);
    }
  }
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(0u, r.writers[0]->faults);
  EXPECT_EQ(frames.size(), r.writers[0]->offsets.size());
}

}  // namespace mxfdvlookupffmpeg_test

// DV25 and DNxHD essence made by ffmpeg, recorded alone with the header
// metadata the lookups build: ffprobe names the coding and raster, and
// ffmpeg decodes the same pictures as from the source.
TEST(MxfDvLookupFfmpegTest, DvAndDnxHDRecordedAloneDecodeAsTheSource) {
  using namespace mxfdvlookupffmpeg_test;
  struct Case {
    char const* name;
    char const* args;
    Picture pic;
    bool dnx, viaLookup;
    char const* probed;
  } const cases[] = {
      {"dv25.dv", kDv25Args, dvPal(), false, false, "codec_name=dvvideo\nwidth=720\nheight=576\n"},
      {"dv25.dv", kDv25Args, dvPal(), false, true, "codec_name=dvvideo\nwidth=720\nheight=576\n"},
      {"dnxhd.dnxhd", kDnxhdArgs, dnxhd1080(), true, false, "codec_name=dnxhd\nwidth=1920\nheight=1080\n"},
      {"dnxhd.dnxhd", kDnxhdArgs, dnxhd1080(), true, true, "codec_name=dnxhd\nwidth=1920\nheight=1080\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.viaLookup ? " through the lookup" : ""));
    std::string const source = mxfrecordtest::ffmpegRaw(c.name, c.args);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make " << c.name;
    size_t const count = videoPackets(source).size();
    ASSERT_GT(count, 0u);
    mxfrecordtest::Essence const frames = mxfrecordtest::cutEqual(source, static_cast<unsigned>(count));
    ASSERT_EQ(count, frames.size());
    ASSERT_EQ(c.pic.frameSize, frames.units[0].size());

    vxtest::TempDir dir;
    std::string const path = dir / "recorded.mxf";
    if (c.dnx) recordAlone<DnxLookup>(c.pic, frames, path, c.viaLookup);
    else recordAlone<DvLookup>(c.pic, frames, path, c.viaLookup);
    ASSERT_FALSE(HasFatalFailure());

    std::string const probed = vxtest::run(
        "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of default=nw=1 '" + path +
        "'");
    EXPECT_TRUE(vxtest::contains(probed, c.probed)) << probed;
    std::vector<std::string> const want = pictureMd5s(source);
    EXPECT_EQ(count, want.size());
    EXPECT_EQ(want, pictureMd5s(path));

    // And the reading lookup finds each frame where ffprobe does.
    std::vector<mxflookupreal::Packet> const video = videoPackets(path);
    ASSERT_EQ(count, video.size());
    mxflookupreal::Parsed f(path);
    ASSERT_NE(nullptr, f.ix);
    if (c.dnx) {
      Opened<DnxLookup> op(f, c.pic, M::DnxHDMap, M::gcPictureItem);
      ASSERT_NE(nullptr, op.lookup);
      ASSERT_TRUE(op.lookup->init());
      EXPECT_EQ(c.pic.frameSize, op.lookup->getFixedSize());
      expectFramesMatch(*op.lookup, video);
    } else {
      Opened<DvLookup> op(f, c.pic, M::dvMap, M::gcCompoundItem);
      ASSERT_NE(nullptr, op.lookup);
      ASSERT_TRUE(op.lookup->init());
      EXPECT_EQ(c.pic.frameSize, op.lookup->getFixedSize());
      expectFramesMatch(*op.lookup, video);
    }
  }
}
