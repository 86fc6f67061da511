// The variable-size lookup base over the long-GOP AVC file that ffmpeg
// writes, through the small concrete lookup of mxfvbelookup_test.cc's kind:
// offsets, sizes and picture types equal ffprobe's, the first GOP's counts
// follow ffprobe's picture types, the look-back for a temporal offset stays
// within the decode delay + 1 pictures, and the frame-wrapped sound maps an
// audio sample to its video frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mediaproperty.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/records/mxfszoffcache.h"
#include "mxf/lookups/mxfvbelookup.h"
#include "mxf/sets/smpte377picture.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "vxtest.h"

namespace mxfvbelookupffmpeg_test {

using M = MxfTypes;
using mxflookupreal::Packet;
using mxflookupreal::Parsed;

// A picture (or sound) element read through the base alone.
class AvcVbeLookup : public MxfVbeLookup {
public:
  using MxfVbeLookup::MxfVbeLookup;
  M::GcItemType getGcItemType() const override { return M::gcPictureItem; }
  M::KnownLabel getElemType() const override { return elemType; }
  M::KnownLabel getDataRef() const override { return M::pictEssenceTrack; }
  MxfFileDescNode* createDescNode(MxfClipDesc&, MxfTrackSet&) const override { return nullptr; }
  M::KnownLabel elemType = M::picEsElem;
};

// ffprobe's packets of one stream, in stored order.
std::vector<Packet> packetsOf(std::vector<Packet> const& all, unsigned stream) {
  std::vector<Packet> v;
  for (Packet const& p : all)
    if (p.stream == stream) v.push_back(p);
  std::sort(v.begin(), v.end(), [](Packet const& a, Packet const& b) { return a.pos < b.pos; });
  return v;
}

// The element of the item type and its position in the element table.
M::ElemId elemOf(MxfIndexer& ix, unsigned itemType, unsigned& pos) {
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  for (pos = 0; pos < elems.size(); ++pos)
    if (elems[pos].id.octets[0] == itemType) return elems[pos].id;
  return M::ElemId();
}

// The parsed file with the picture clip's lookup bound and assembled.
struct AvcOpened {
  explicit AvcOpened(Parsed& f) : movie(mxfStyleGeneric, picture(), f.path.c_str()) {
    desc = mxfmpeglookuptest::pictureDescOf(*f.root);
    if (!desc || !f.ix) return;
    id = elemOf(*f.ix, 0x15, pos);
    movie.clip->setMxfDesc(desc);
    movie.clip->setMxfElemId(id);
    lookup = new AvcVbeLookup(*movie.clip, *desc, M::avcBsMap);
    movie.clip->setLookup(lookup);
    movie.clip->setIndex(f.ix);
  }
  static mxfmpeglookuptest::Picture picture() {
    mxfmpeglookuptest::Picture p;
    p.width = 320;
    p.height = 240;
    return p;
  }
  mxfmpeglookuptest::Movie movie;
  MxfPictDescNode* desc = nullptr;
  M::ElemId id;
  unsigned pos = 0;
  AvcVbeLookup* lookup = nullptr;
};

char letterOf(SampleCodingType t) { return t == codingI ? 'I' : t == codingP ? 'P' : t == codingB ? 'B' : '?'; }

}  // namespace mxfvbelookupffmpeg_test

// Every picture's place and size equal ffprobe's packet (value at pos + 20)
// and its type ffprobe's picture type, with the stream's timecode; the survey finds the first GOP's
// longest B run and its P pictures.
TEST(MxfVbeLookupFfmpegTest, LongGopAvcReadsLikeFfprobe) {
  using namespace mxfvbelookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_avc.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_avc.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  std::vector<Packet> const video = packetsOf(mxflookupreal::ffprobePackets(path), 0);
  ASSERT_EQ(50u, video.size());
  std::map<unsigned long long, char> types = mxflookupreal::ffprobePictureTypes(path);
  unsigned maxB = 0, pCount = 0, run = 0;
  for (size_t e = 1; e < video.size() && types[video[e].pos] != 'I'; ++e) {
    if (types[video[e].pos] == 'P') {
      run = 0;
      ++pCount;
    } else {
      maxB = std::max(maxB, ++run);
    }
  }
  ASSERT_GT(maxB, 0u);
  ASSERT_GT(pCount, 0u);

  AvcOpened op(f);
  ASSERT_NE(nullptr, op.lookup);
  ASSERT_TRUE(op.lookup->init()) << log.bare();
  EXPECT_EQ(50u, op.lookup->getSummary().numSamples);
  EXPECT_TRUE(op.lookup->assemblyDone());
  EXPECT_EQ(sequenceLongGop, op.lookup->getSequenceCoding());
  EXPECT_EQ(maxB, op.movie.property(MediaPropertyEnum::bPictCount));
  EXPECT_EQ(pCount, op.movie.property(MediaPropertyEnum::pPictCount));
  for (unsigned e = 0; e < 50; ++e) {
    SCOPED_TRACE(e);
    MediaSampleDesc s;
    OpResult r;
    ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(e, 1, MediaAgent(), false), s, r));
    EXPECT_EQ(video[e].pos + 20, s.chunks[0].offset);
    EXPECT_EQ(video[e].size, s.chunks[0].size);
    EXPECT_EQ(types[video[e].pos], letterOf(s.info.getEncoding()));
    // The index's answer for the anchor, the random access and the
    // timecode of the stream's system items.
    SizeAndOff a;
    ASSERT_TRUE(mxflookupreal::find(*f.ix, MediaAgent(), op.id, e, 1, true, a));
    EXPECT_EQ(a.anchorEu, s.dataSample);
    if (types[video[e].pos] == 'I') {
      EXPECT_EQ((a.flags & 0x80) ? 14 : 10, s.info.getRefType());
    }
    EXPECT_TRUE(s.tcAvail);
    ASSERT_TRUE(a.timecode.isValid());
    EXPECT_EQ(vxtest::str(MxfMediaLookup::getMediaTc(a.timecode, 25u).toString()),
              vxtest::str(s.timecode.toString()));
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

// With a decode delay of 2 and adjusted offsets, a sample whose temporal
// offset is not yet known looks at the pictures before it: at most the
// delay + 1 of them (the stream's cache of each client shows what its
// lookup asked).
TEST(MxfVbeLookupFfmpegTest, LookBackStaysWithinTheDecodeDelay) {
  using namespace mxfvbelookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_avc.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_avc.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  unsigned const delay = 2;
  std::vector<int> tokens(64);
  for (unsigned e : {0u, 1u, 5u, 20u, 33u}) {
    SCOPED_TRACE(e);
    AvcOpened op(f);
    ASSERT_NE(nullptr, op.lookup);
    ASSERT_TRUE(op.lookup->init());
    ASSERT_TRUE(op.lookup->assemblyDone());
    op.movie.track->setProperty(MediaPropertyList::DecodeDelayProp(delay));
    NullMediaAgent client(&tokens[e]);
    MediaAgent agent(client);
    MediaSampleDesc s;
    OpResult r;
    ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(e, 1, agent, false, true), s, r));
    EXPECT_EQ(e >= delay, s.info.hasTemporalOffset());
    SzOffCache* cache = f.ix->getCache(false);
    ASSERT_NE(nullptr, cache);
    for (unsigned k = 0; k <= e; ++k) {
      SizeAndOff probe;
      probe.eu = k;
      probe.elemIndex = op.pos;
      bool const asked = cache->find(agent, probe) && probe.eu == k;
      if (k + delay + 1 < e) {
        EXPECT_FALSE(asked) << "looked back to " << k;
      }
      if (k == e) {
        EXPECT_TRUE(asked);
      }
    }
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

// The sound of the frame-wrapped file, as a clip of 1024-tick samples at
// 48 kHz: sample s lies in video frame floor(s x 1024 / 48000 x 25), or in
// the frame the request names; either way the description keeps the sample.
TEST(MxfVbeLookupFfmpegTest, AudioSamplesOfAFrameWrappedStreamMapToTheirFrame) {
  using namespace mxfvbelookupffmpeg_test;
  std::string const path = mxflookupreal::fixtureFile("lk_avc.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_avc.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  ASSERT_EQ(M::frameWrap, f.ix->getWrapType());
  std::vector<Packet> const sound = packetsOf(mxflookupreal::ffprobePackets(path), 1);
  ASSERT_EQ(50u, sound.size());
  AvcOpened op(f);
  ASSERT_NE(nullptr, op.desc);
  MediaClipParam param;
  param.dataType = dataTypeAudio;
  param.encoding = encodingAac;
  param.videoRate = videoRate25;
  param.sampleRate = 48000;
  param.ticksPerSample = 1024;
  MxfTrackDesc* track = op.movie.obj.addTrack(new MxfTrackDesc(op.movie.obj, param));
  MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
  // A clip made without a lookup keeps its rates only when set.
  clip->setSampleRate(48000);
  clip->setTicksPerSample(1024);
  unsigned pos = 0;
  clip->setMxfElemId(elemOf(*f.ix, 0x16, pos));
  AvcVbeLookup* l = new AvcVbeLookup(*clip, *op.desc, M::avcBsMap);
  l->elemType = M::auEsElem;
  clip->setLookup(l);
  clip->setIndex(f.ix);
  ASSERT_TRUE(l->init()) << log.bare();
  ASSERT_EQ(25, op.movie.obj.getRealVideoRate().intValue());
  struct Case {
    long long sample, frameNumber;
    unsigned frame;
  } const cases[] = {{0, -1, 0}, {1, -1, 0}, {2, -1, 1}, {40, -1, 21}, {91, -1, 48}, {5, 7, 7}, {90, 49, 49}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.sample);
    MediaPlayReq req(c.sample, 1, MediaAgent(), false);
    if (c.frameNumber >= 0) req.setFrameNumber(c.frameNumber);
    MediaSampleDesc s;
    OpResult r;
    ASSERT_TRUE(l->getMediaOffset(req, s, r));
    EXPECT_EQ(sound[c.frame].pos + 20, s.chunks[0].offset);
    EXPECT_EQ(sound[c.frame].size, s.chunks[0].size);
    EXPECT_EQ(static_cast<unsigned long long>(c.sample), s.sample);
  }
  // A clip without a sample rate cannot be mapped: the sample is the edit
  // unit, and nothing divides by zero.
  clip->setSampleRate(0);
  MediaSampleDesc s;
  OpResult r;
  ASSERT_TRUE(l->getMediaOffset(MediaPlayReq(3, 1, MediaAgent(), false), s, r));
  EXPECT_EQ(sound[3].pos + 20, s.chunks[0].offset);
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
