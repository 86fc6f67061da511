// The AVC lookups over files that ffmpeg writes, through a clip double of
// the parsed file: the AVC-Intra file's constant frame size with and
// without the parameter-set block and its frames where ffprobe finds them;
// the slice-type parser on the long-GOP file's own elements against
// ffprobe's picture types; and the long-GOP file's frames read through the
// variable-size lookup where ffprobe finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mxf/klv/klvbuffer.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfvbelookup.h"
#include "mxfavclookup_testutil.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "vxtest.h"

namespace mxfavclookupffmpeg_test {

using M = MxfTypes;
using mxfavclookuptest::AvcBs;
using mxfavclookuptest::AvcMovie;
using mxfavclookuptest::H264;
using mxfavclookuptest::Picture;
using mxflookupreal::Packet;
using mxflookupreal::Parsed;

// ffprobe places a packet at its key; the value follows the 16-byte key
// and the 4-byte length.
constexpr unsigned long long kKl = 20;

// The picture element of the stream.
M::ElemId pictureOf(MxfIndexer& ix) {
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  for (unsigned pos = 0; pos < elems.size(); ++pos)
    if (elems[pos].id.octets[0] == 0x15) return elems[pos].id;
  return M::ElemId();
}

// ffprobe's video packets (those it decodes pictures from), in file order.
std::vector<Packet> videoPackets(std::string const& path) {
  std::map<unsigned long long, char> const pictures = mxflookupreal::ffprobePictureTypes(path);
  std::vector<Packet> v;
  for (Packet const& p : mxflookupreal::ffprobePackets(path))
    if (pictures.count(p.pos)) v.push_back(p);
  std::sort(v.begin(), v.end(), [](Packet const& a, Packet const& b) { return a.pos < b.pos; });
  return v;
}

// The file opened as a media object would open it: the reader of the
// picture descriptor on the clip.
template <class L>
struct AvcOpened {
  AvcOpened(Parsed& f, Picture const& p, M::KnownLabel label) : movie(p, mxfStyleGeneric, f.path.c_str()) {
    desc = mxfmpeglookuptest::pictureDescOf(*f.root);
    if (!desc || !f.ix) return;
    id = pictureOf(*f.ix);
    lookup = &movie.reader<L>(*desc, label, id);
    movie.clip->setIndex(f.ix);
  }
  AvcMovie movie;
  MxfPictDescNode* desc = nullptr;
  M::ElemId id;
  L* lookup = nullptr;
};

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

}  // namespace mxfavclookupffmpeg_test

// Another product's AVC-Intra frames carry the block in their stored size;
// the lookup reports them without it. Files of this library's own keep it.
// Each frame is where ffprobe finds it.
TEST(MxfAvcLookupFfmpegTest, AvcIntraFrameSizeAndPlaces) {
  using namespace mxfavclookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_avci.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_avci.mxf";
  std::vector<Packet> const video = videoPackets(path);
  ASSERT_EQ(5u, video.size());
  ASSERT_EQ(568832u, video[0].size);
  for (bool ours : {false, true}) {
    SCOPED_TRACE(ours ? "written by us" : "foreign");
    Parsed f(path);
    ASSERT_NE(nullptr, f.ix);
    AvcOpened<AvcBs> op(f, Picture(), M::avcBsMap);
    ASSERT_NE(nullptr, op.lookup);
    op.movie.obj->setVexmarMovie(ours);
    OpResult const res = op.lookup->init();
    ASSERT_TRUE(res) << noteOf(res);
    EXPECT_EQ(ours ? 568832u : 568320u, op.lookup->getFixedSize());
    EXPECT_EQ(5u, op.lookup->getSummary().numSamples);
    EXPECT_TRUE(op.lookup->assemblyDone());
    for (unsigned eu = 0; eu < video.size(); ++eu) {
      MediaPlayReq req;
      req.sample = eu;
      req.count = 1;
      MediaSampleDesc sample;
      OpResult r;
      ASSERT_TRUE(op.lookup->getMediaOffset(req, sample, true, r)) << eu << " " << noteOf(r);
      EXPECT_EQ(video[eu].pos + kKl, sample.chunks[0].offset) << eu;
      EXPECT_EQ(video[eu].size, sample.info.getSize()) << eu;
    }
    // Past the end: no frame, and the caller's result stays a success.
    MediaPlayReq past;
    past.sample = 5;
    past.count = 1;
    MediaSampleDesc sample;
    OpResult r;
    std::string const out = vxtest::captured([&] { EXPECT_FALSE(op.lookup->getMediaOffset(past, sample, true, r)); });
    EXPECT_TRUE(r.success()) << noteOf(r);
  }
}

// The parser reads each access unit of the long-GOP file as ffprobe
// decodes it: I, P or B.
TEST(MxfAvcLookupFfmpegTest, ParserAgreesWithFfprobeOnTheLongGopFile) {
  using namespace mxfavclookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_avc.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_avc.mxf";
  std::map<unsigned long long, char> types = mxflookupreal::ffprobePictureTypes(path);
  std::vector<Packet> const video = videoPackets(path);
  ASSERT_EQ(50u, video.size());
  std::string const all = vxtest::readFile(path);
  AvcMovie movie;
  H264& lookup = movie.writer<H264>();
  unsigned counted[4] = {0, 0, 0, 0};
  for (Packet const& p : video) {
    ASSERT_LE(p.pos + kKl + p.size, all.size());
    ASSERT_TRUE(types.count(p.pos)) << p.pos;
    char const want = types[p.pos];
    mxfavclookuptest::AvcParsed const got = mxfavclookuptest::parseWith(lookup, all.substr(p.pos + kKl, p.size));
    ASSERT_EQ(M::parsedFlags, got.bits) << p.pos;
    // ffprobe's key frames are IDR pictures, random-access points.
    unsigned const wantFlags = want == 'I' ? (p.key ? 0xC0 : 0x40) : want == 'P' ? 0x22 : 0x33;
    EXPECT_EQ(wantFlags, got.flags) << "at " << p.pos << " ffprobe says " << want;
    ++counted[mxfIndexFlagsToSct(got.flags)];
  }
  EXPECT_GT(counted[codingI], 0u);
  EXPECT_GT(counted[codingP], 0u);
  EXPECT_GT(counted[codingB], 0u);
}

TEST(MxfAvcLookupFfmpegTest, LongGopFramesWhereFfprobeFindsThem) {
  using namespace mxfavclookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_avc.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_avc.mxf";
  std::vector<Packet> const video = videoPackets(path);
  ASSERT_EQ(50u, video.size());
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  Picture p;
  p.width = 320;
  p.height = 240;
  p.bitrate = 0;
  AvcOpened<H264> op(f, p, M::mpegEsMap);
  ASSERT_NE(nullptr, op.lookup);
  OpResult const res = op.lookup->init();
  ASSERT_TRUE(res) << noteOf(res);
  EXPECT_TRUE(op.lookup->assemblyDone());
  for (unsigned eu = 0; eu < video.size(); ++eu) {
    MediaPlayReq req;
    req.sample = eu;
    req.count = 1;
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(op.lookup->getMediaOffset(req, sample, true, r)) << eu << " " << noteOf(r);
    EXPECT_EQ(video[eu].pos + kKl, sample.chunks[0].offset) << eu;
    EXPECT_EQ(video[eu].size, sample.info.getSize()) << eu;
  }
  EXPECT_EQ(sequenceLongGop, op.movie.clip->getSequenceCoding());
}
