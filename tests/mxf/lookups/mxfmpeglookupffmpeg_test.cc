// The MPEG-2 video lookup over files that ffmpeg writes, through a clip
// double of the parsed file: the long-GOP file becomes long-GOP with its
// first GOP's P and B counts, and each sample's place, coding type,
// anchor, display and temporal offsets and timecode follow ffprobe; the
// frame after the end is served only to a client that asks; the look-back
// over the decode delay; the D-10 file stays intra; the picture parser on
// the files' own elements; and a copy without index read by scanning with
// the lookup's parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mediaproperty.h"
#include "mediatimecode.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/records/mxfszoffcache.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfmpeglookupffmpeg_test_detail {

using M = MxfTypes;
using mxflookupreal::Oracle;
using mxflookupreal::Packet;
using mxflookupreal::Parsed;
using mxflookupreal::Walked;
using mxfmpeglookuptest::FrameNAgent;
using mxfmpeglookuptest::Lookup;
using mxfmpeglookuptest::Movie;
using mxfmpeglookuptest::Picture;

char letterOf(SampleCodingType t) { return t == codingI ? 'I' : t == codingP ? 'P' : t == codingB ? 'B' : '?'; }

// The picture element of the stream and its position in the element table.
M::ElemId pictureOf(MxfIndexer& ix, unsigned& pos) {
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  for (pos = 0; pos < elems.size(); ++pos)
    if (elems[pos].id.octets[0] == 0x15 || elems[pos].id.octets[0] == 0x05) return elems[pos].id;
  return M::ElemId();
}

// The closed-GOP flag of the first GOP header before the first picture
// header of an MPEG-2 element; false without one.
bool closedGopBeforePicture(std::string const& v) {
  for (size_t i = 0; i + 8 <= v.size(); ++i) {
    if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1) continue;
    unsigned char const code = static_cast<unsigned char>(v[i + 3]);
    if (code == 0x00) return false;
    if (code == 0xB8) return (static_cast<unsigned char>(v[i + 7]) & 0x40) != 0;
  }
  return false;
}

// The first GOP's longest P run and longest B run, in stored order.
void firstGopRuns(std::vector<char> const& type, unsigned& maxP, unsigned& maxB) {
  maxP = maxB = 0;
  unsigned p = 0, b = 0;
  for (size_t e = 1; e < type.size() && type[e] != 'I'; ++e) {
    if (type[e] == 'P') {
      b = 0;
      maxP = std::max(maxP, ++p);
    } else {
      maxB = std::max(maxB, ++b);
    }
  }
}

// The timecode of sample n of a fixture: every fixture starts at
// 10:00:00:00 and counts 25 frames a second, without drop frames.
MediaTimecode fixtureTimecode(unsigned long long n) {
  return MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0) + static_cast<int>(n);
}

// The sample's timecode is the fixture's, field by field.
void expectFixtureTimecode(unsigned long long n, MediaTimecode const& got) {
  MediaTimecode const want = fixtureTimecode(n);
  ASSERT_TRUE(got.isValid()) << "sample " << n;
  EXPECT_EQ(vxtest::str(want.toString()), vxtest::str(got.toString())) << "sample " << n;
  EXPECT_EQ(want.getCounter(), got.getCounter()) << "sample " << n;
  EXPECT_EQ(25u, got.roundedHz()) << "sample " << n;
  EXPECT_FALSE(got.isDropFrame()) << "sample " << n;
}

// The file opened as a media object would open it: the reader of the
// picture descriptor on the clip, bound and assembled.
struct Opened {
  Opened(Parsed& f, MxfFormatStyle style, Picture const& p, M::KnownLabel label) : movie(style, p, f.path.c_str()) {
    desc = mxfmpeglookuptest::pictureDescOf(*f.root);
    if (!desc || !f.ix) return;
    id = pictureOf(*f.ix, pos);
    lookup = &movie.reader(*desc, label, id);
    movie.clip->setIndex(f.ix);
  }
  Movie movie;
  MxfPictDescNode* desc = nullptr;
  M::ElemId id;
  unsigned pos = 0;
  Lookup* lookup = nullptr;
};

}  // namespace mxfmpeglookupffmpeg_test_detail

// The long-GOP file, as ffmpeg describes it and with its descriptor
// thinned: a long-GOP label with a maximum GOP and a B picture count is
// trusted; without the count the first GOP is walked for the P and B
// counts; without a label the walk also decides the coding; an "I-frames
// only" label is trusted as well.
TEST(MxfMpegLookupFfmpegTest, AssemblyDecidesIntraOrLongGop) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop.mxf";
  Oracle const o = mxflookupreal::oracleOf(path);
  ASSERT_EQ(50u, o.video.size());
  unsigned maxP = 0, maxB = 0;
  firstGopRuns(o.type, maxP, maxB);
  ASSERT_GT(maxP, 0u);
  ASSERT_GT(maxB, 0u);
  std::string const counted = "P/B=" + std::to_string(maxP) + "/" + std::to_string(maxB);
  enum Change { asWritten, noBCount, noLabel, intraLabel };
  struct Case {
    char const* what;
    Change change;
    SequenceCodingType coding;
    bool counts;         // P and B counts recorded
    char const* note;    // the debug note with "klv errors" on; null: none
  } const cases[] = {
      {"as written", asWritten, sequenceLongGop, false, nullptr},
      {"no B picture count", noBCount, sequenceLongGop, true, "looks like long-gop,"},
      {"no label", noLabel, sequenceLongGop, true, "mpeg picture coding UL=nil; looks like long-gop,"},
      {"I-frames-only label", intraLabel, sequenceIntra, false, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    vxtest::DebugValue errors(klvDebug, 1u << 4);
    Parsed f(path);
    ASSERT_NE(nullptr, f.ix);
    Opened op(f, mxfStyleGeneric, Picture(), M::mpegEsMap);
    ASSERT_NE(nullptr, op.lookup);
    auto* desc = dynamic_cast<MxfMpegDescNode*>(op.desc);
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(MxfMpegEsCoding::gopLong, MxfMpegEsCoding(desc->getPictCodingUL()).getGopStructure());
    EXPECT_NE(0u, desc->getMaxGop());
    EXPECT_NE(0u, desc->getBPictCount());
    if (c.change == noBCount) desc->remove(M::bPictureCount);
    if (c.change == noLabel) desc->removeTag(0x3201u);
    if (c.change == intraLabel)
      desc->setPictEsCoding(MxfMpegEsCoding(MxfMpegEsCoding::lp422Main, MxfMpegEsCoding::gopIFrameOnly));
    ASSERT_TRUE(op.lookup->init()) << log.bare();
    EXPECT_TRUE(op.lookup->assemblyDone());
    bool const longGop = c.coding == sequenceLongGop;
    EXPECT_EQ(c.coding, op.lookup->getSequenceCoding());
    EXPECT_EQ(longGop ? 1u : 0u, op.movie.property(MediaPropertyEnum::decodeDelay));
    EXPECT_EQ(longGop, f.ix->isReordered(op.pos));
    EXPECT_EQ(c.counts ? maxP : 0u, op.movie.property(MediaPropertyEnum::pPictCount));
    EXPECT_EQ(c.counts ? maxB : 0u, op.movie.property(MediaPropertyEnum::bPictCount));
    UserDataSet* user = op.movie.track->getUserData(false);
    EXPECT_EQ(c.counts, user && user->hasAttributes(KnownKey(UserDataEnum::bPictCountKeyKind),
                                                    UserDataEnum::softAttribute));
    std::string const text = log.bare();
    if (c.note) {
      EXPECT_TRUE(vxtest::contains(text, std::string(c.note) + counted + "\n")) << text;
      EXPECT_TRUE(vxtest::contains(text, path + ":")) << text;
    } else {
      EXPECT_FALSE(vxtest::contains(text, "mpeg picture coding UL=")) << text;
    }
  }
}

// Every sample of the long-GOP file reads as ffprobe shows it.
TEST(MxfMpegLookupFfmpegTest, LongGopSamplesMatchFfprobe) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  MxfIndexer& ix = *f.ix;
  Oracle const o = mxflookupreal::oracleOf(path);
  ASSERT_EQ(50u, o.video.size());
  Picture pic;
  pic.width = 320;
  pic.height = 240;
  pic.bitrate = 5000000;
  Opened op(f, mxfStyleGeneric, pic, M::mpegEsMap);
  ASSERT_NE(nullptr, op.lookup);
  Lookup& lookup = *op.lookup;
  EXPECT_NE(nullptr, lookup.getContainerEntry()) << "the partition lists the MPEG container";

  ASSERT_TRUE(lookup.init()) << log.bare();
  MediaOffsetSummary const s = lookup.getSummary();
  EXPECT_EQ(0u, s.sampleSize);
  EXPECT_EQ(50u, s.numSamples);
  EXPECT_EQ(ix.getFileOffset(0, MediaAgent()), s.baseOffset);
  EXPECT_EQ(vxtest::readFile(path).size(), s.endOffset);
  ASSERT_NE(nullptr, ix.getElemInfo(op.id));
  EXPECT_TRUE(ix.getElemInfo(op.id)->padded);
  EXPECT_EQ(M::alwaysVbe, ix.getElemInfo(op.id)->affinity);
  EXPECT_TRUE(lookup.assemblyDone());
  EXPECT_EQ(sequenceLongGop, lookup.getSequenceCoding());

  MediaAgent agent;
  for (unsigned e = 0; e < 50; ++e) {
    SCOPED_TRACE("sample " + std::to_string(e) + " " + o.type[e]);
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(lookup.getMediaOffset(MediaPlayReq(e, 1, agent, false), sample, r));
    EXPECT_TRUE(r);
    EXPECT_EQ(e, sample.sample);
    EXPECT_EQ(1u, sample.sampleCount);
    EXPECT_EQ(o.video[e].pos + 20, sample.chunks[0].offset);
    EXPECT_EQ(o.video[e].size, sample.chunks[0].size);
    EXPECT_EQ(o.type[e], letterOf(sample.info.getEncoding()));
    EXPECT_EQ(o.anchor[e], sample.dataSample);
    ASSERT_TRUE(sample.info.hasDisplayOffset());
    EXPECT_EQ(o.shown[e] - e, sample.info.getDisplayOffset());
    ASSERT_TRUE(sample.info.hasTemporalOffset());
    EXPECT_EQ(o.storedAt[e] - e, sample.info.getTemporalOffset());
    // The index's answer for the sample's timecode and random access.
    SizeAndOff a;
    ASSERT_TRUE(mxflookupreal::find(ix, agent, op.id, e, 1, true, a));
    EXPECT_EQ(a.tcExpected, sample.tcAvail);
    ASSERT_TRUE(a.timecode.isValid());
    EXPECT_EQ(vxtest::str(MxfMediaLookup::getMediaTc(a.timecode, 25u).toString()),
              vxtest::str(sample.timecode.toString()));
    // ... which is the file's own: 10:00:00:00 plus the sample number.
    expectFixtureTimecode(e, sample.timecode);
    if (o.type[e] == 'I') {
      EXPECT_EQ((a.flags & 0x80) ? 14 : 10, sample.info.getRefType());
    } else {
      EXPECT_EQ(SampleInfo::defaultRefTypeForEncoding(sample.info.getEncoding()), sample.info.getRefType());
    }
    // Frame information finds the same place.
    MediaSampleDesc info;
    ASSERT_TRUE(lookup.getFrameInfo(MediaPlayReq(e, 1, agent, false), info, r));
    EXPECT_EQ(sample.chunks[0].offset, info.chunks[0].offset);
    EXPECT_EQ(sample.info.getEncoding(), info.info.getEncoding());
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

// The sample after the last one is served, as the last anchor picture,
// only to a client that asks for it.
TEST(MxfMpegLookupFfmpegTest, FrameAfterTheEndOnlyForAClientThatAsks) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  Oracle const o = mxflookupreal::oracleOf(path);
  ASSERT_EQ(50u, o.video.size());
  Opened op(f, mxfStyleGeneric, Picture(), M::mpegEsMap);
  ASSERT_NE(nullptr, op.lookup);
  ASSERT_TRUE(op.lookup->init());
  ASSERT_TRUE(op.lookup->assemblyDone());
  op.movie.clip->getEdit(0)->set(0, 50, false);
  op.movie.clip->setLength(50);

  FrameNAgent asks(true), declines(false);
  unsigned long long const last = o.type[49] == 'B' ? o.anchor[49] : 49;
  MediaSampleDesc sample;
  OpResult r;
  ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(50, 1, MediaAgent(&asks), false), sample, r)) << log.bare();
  EXPECT_TRUE(r);
  EXPECT_EQ(50u, sample.sample);
  EXPECT_EQ(last, sample.dataSample);
  EXPECT_EQ(o.video[last].pos + 20, sample.chunks[0].offset);
  EXPECT_FALSE(sample.synthesized);

  struct Case {
    char const* what;
    long long sample;
    MediaAgent agent;
  } const cases[] = {
      {"no client", 50, MediaAgent()},
      {"a client that declines", 50, MediaAgent(&declines)},
      {"past the frame after", 51, MediaAgent(&asks)},
  };
  for (Case const& c : cases) {
    MediaSampleDesc d;
    OpResult res(OpResult::WarningType, 9, mxfOpSubsystem);
    EXPECT_FALSE(op.lookup->getMediaOffset(MediaPlayReq(c.sample, 1, c.agent, false), d, res)) << c.what;
    EXPECT_TRUE(mxftest::refusedSample(res, c.sample)) << c.what;
  }
}

// With a decode delay of 2 and the client's adjusted offsets, a sample's
// offsets are read 2 pictures shifted; the pictures before it are looked
// at, at most the delay plus one of them.
TEST(MxfMpegLookupFfmpegTest, LookBackOverTheDecodeDelay) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  MxfIndexer& ix = *f.ix;
  Oracle const o = mxflookupreal::oracleOf(path);
  ASSERT_EQ(50u, o.video.size());
  unsigned const delay = 2;
  // A client of its own for each lookup, so that the stream's cache shows
  // what that lookup asked.
  std::vector<int> tokens(64);
  for (unsigned e : {1u, 2u, 5u, 20u, 21u, 22u, 23u, 40u}) {
    SCOPED_TRACE("sample " + std::to_string(e) + " " + o.type[e]);
    Opened op(f, mxfStyleGeneric, Picture(), M::mpegEsMap);
    ASSERT_NE(nullptr, op.lookup);
    ASSERT_TRUE(op.lookup->init());
    ASSERT_TRUE(op.lookup->assemblyDone());
    op.movie.track->setProperty(MediaPropertyList::DecodeDelayProp(delay));
    NullMediaAgent client(&tokens[e]);
    MediaAgent agent(client);
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(e, 1, agent, false, true), sample, r));
    EXPECT_EQ(o.shown[e] - e + delay, sample.info.getDisplayOffset());
    if (e >= delay) {
      ASSERT_TRUE(sample.info.hasTemporalOffset());
      EXPECT_EQ(o.storedAt[e - delay] - (e - delay) - delay, sample.info.getTemporalOffset());
    } else {
      EXPECT_FALSE(sample.info.hasTemporalOffset()) << "nothing is decoded that far before the first picture";
    }
    SzOffCache* cache = ix.getCache(false);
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
  // Without the adjusted offsets the sample's own offsets stand.
  Opened op(f, mxfStyleGeneric, Picture(), M::mpegEsMap);
  ASSERT_TRUE(op.lookup->init());
  ASSERT_TRUE(op.lookup->assemblyDone());
  op.movie.track->setProperty(MediaPropertyList::DecodeDelayProp(delay));
  MediaSampleDesc sample;
  OpResult r;
  ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(20, 1, MediaAgent(), false, false), sample, r));
  EXPECT_EQ(o.shown[20] - 20, sample.info.getDisplayOffset());
  EXPECT_EQ(o.storedAt[20] - 20, sample.info.getTemporalOffset());
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

// D-10: a CDCI descriptor, so the coding stays intra without a survey;
// each picture is its own anchor and a random-access I picture, although
// the constant-size index gives no flags.
TEST(MxfMpegLookupFfmpegTest, D10StaysIntra) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_d10.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_d10.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  Oracle const o = mxflookupreal::oracleOf(path);
  ASSERT_EQ(10u, o.video.size());
  Picture pic;
  pic.width = 720;
  pic.height = 608;
  Opened op(f, mxfStyleEvtr, pic, M::d10Map);
  ASSERT_NE(nullptr, op.lookup);
  EXPECT_EQ(0x05u, op.id.octets[0]);
  EXPECT_EQ(nullptr, op.lookup->getMpegDesc());
  ASSERT_TRUE(op.lookup->init()) << log.bare();
  EXPECT_EQ(M::cbeIfPadded, f.ix->getElemInfo(op.id)->affinity);
  EXPECT_EQ(10u, op.lookup->getSummary().numSamples);
  EXPECT_TRUE(op.lookup->assemblyDone());
  EXPECT_EQ(sequenceIntra, op.lookup->getSequenceCoding());
  EXPECT_EQ(nullptr, op.movie.track->getProperty(MediaPropertyEnum::propDecodeDelay));
  EXPECT_FALSE(f.ix->isReordered(op.pos));
  for (unsigned e = 0; e < 10; ++e) {
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(e, 1, MediaAgent(), false), sample, r)) << e;
    EXPECT_EQ('I', o.type[e]) << e;
    EXPECT_EQ(codingI, sample.info.getEncoding()) << e;
    EXPECT_EQ(14, sample.info.getRefType()) << e;
    EXPECT_EQ(e, sample.dataSample) << e;
    EXPECT_EQ(o.video[e].pos + 20, sample.chunks[0].offset) << e;
    EXPECT_EQ(o.video[e].size, sample.chunks[0].size) << e;
    expectFixtureTimecode(e, sample.timecode);
    if (sample.info.hasDisplayOffset()) {
      EXPECT_EQ(0, sample.info.getDisplayOffset()) << e;
    }
    if (sample.info.hasTemporalOffset()) {
      EXPECT_EQ(0, sample.info.getTemporalOffset()) << e;
    }
  }

  // A clip whose element the stream does not have: the lookup becomes
  // invalid and refuses reads, successfully.
  Opened wrong(f, mxfStyleEvtr, pic, M::d10Map);
  ASSERT_NE(nullptr, wrong.lookup);
  wrong.movie.clip->setMxfElemId(M::ElemId(M::cpPictureItem, 1, M::EssenceElemType(0x01), 9));
  OpResult r = wrong.lookup->init();
  EXPECT_EQ(OpResult::WarningType, r.getType());
  EXPECT_EQ(2, r.getCode());
  EXPECT_FALSE(wrong.lookup->isOk());
  MediaSampleDesc sample;
  EXPECT_FALSE(wrong.lookup->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), sample, r));
  EXPECT_TRUE(mxftest::refusedSample(r, 0));
  r = wrong.lookup->init();
  EXPECT_EQ(1, r.getCode()) << "an invalid lookup is not bound again";
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

// The picture parser on every picture element of both files: the type
// ffprobe shows, and an I picture random access exactly when a closed GOP
// header comes before it.
TEST(MxfMpegLookupFfmpegTest, ParserReadsTheFilesOwnPictures) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  for (char const* name : {"lk_lgop.mxf", "lk_d10.mxf"}) {
    SCOPED_TRACE(name);
    std::string const path = mxflookupreal::fixtureFile(name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    std::string const bytes = vxtest::readFile(path);
    Oracle const o = mxflookupreal::oracleOf(path);
    std::vector<std::vector<Walked>> walked = mxflookupreal::walkedElements(path);
    ASSERT_EQ(o.video.size(), walked.size());
    Movie m(mxfStyleGeneric);
    Lookup& lookup = m.writer();
    unsigned closed = 0, open = 0;
    for (unsigned e = 0; e < walked.size(); ++e) {
      Walked const* w = nullptr;
      for (Walked const& x : walked[e])
        if (x.itemType() == 0x15 || x.itemType() == 0x05) w = &x;
      ASSERT_NE(nullptr, w) << e;
      ASSERT_LE(w->offset + w->length, bytes.size());
      std::string const value = bytes.substr(w->offset, w->length);
      M::ElemInfoXtra elem;
      M::SystemTimecode base;
      KlvBuffer buf(reinterpret_cast<unsigned char const*>(value.data()), static_cast<unsigned>(value.size()),
                    KlvBuffer::filledData, MediaAgent());
      M::ElemParse p(elem, base, e, M::certain, buf, value.size());
      ASSERT_EQ(M::parsedFlags, lookup.parseFrame(p)) << e;
      unsigned const flags = p.flags;
      EXPECT_EQ(o.type[e], mxflookupreal::frameTypeLetter(flags)) << e;
      if (o.type[e] == 'I') {
        bool const c = closedGopBeforePicture(value);
        EXPECT_EQ(c ? 0xC0u : 0x40u, flags) << e;
        ++(c ? closed : open);
      } else {
        EXPECT_EQ(o.type[e] == 'P' ? 0x22u : 0x33u, flags) << e;
      }
    }
    EXPECT_GT(closed, 0u);
    bool const longGop = std::string(name) == "lk_lgop.mxf";
    EXPECT_EQ(longGop ? sequenceLongGop : sequenceIntra, lookup.getSequenceCoding());
  }
}

// A copy whose index segments are fill: the stream is scanned, and the
// lookup's own parser gives each picture its type. The clip starts intra;
// the first P or B picture the scan parses makes it long-GOP and its
// element reordered.
TEST(MxfMpegLookupFfmpegTest, ScannedCopyReadsWithTheLookupsParser) {
  using namespace mxfmpeglookupffmpeg_test_detail;
  std::string const original = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(original.empty()) << "ffmpeg could not make lk_lgop.mxf";
  std::string const stripped = mxflookupreal::strippedFile("lk_lgop.mxf");
  ASSERT_FALSE(stripped.empty()) << "no index-stripped copy of lk_lgop.mxf";
  vxtest::LogCapture log;
  Oracle const o = mxflookupreal::oracleOf(original);
  ASSERT_EQ(50u, o.video.size());
  Parsed f(stripped);
  ASSERT_NE(nullptr, f.ix);
  MxfIndexer& ix = *f.ix;
  ASSERT_TRUE(ix.isScanned());
  mxflookupreal::SystemTimecodeParser timecodes;
  timecodes.attach(*f.root);
  Opened op(f, mxfStyleGeneric, Picture(), M::mpegEsMap);
  ASSERT_NE(nullptr, op.lookup);
  ASSERT_TRUE(op.lookup->init()) << log.bare();
  EXPECT_EQ(sequenceIntra, op.lookup->getSequenceCoding());
  EXPECT_FALSE(ix.isReordered(op.pos));

  MediaAgent agent;
  for (unsigned e = 0; e < 50; ++e) {
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(op.lookup->getMediaOffset(MediaPlayReq(e, 1, agent, false), sample, r)) << e << "\n" << log.bare();
    EXPECT_EQ(o.video[e].pos + 20, sample.chunks[0].offset) << e;
    EXPECT_EQ(o.type[e], letterOf(sample.info.getEncoding())) << e;
    // The scan reads each edit unit's timecode from its system item.
    expectFixtureTimecode(e, sample.timecode);
    if (e == 1) {
      EXPECT_EQ(sequenceLongGop, op.lookup->getSequenceCoding());
      EXPECT_TRUE(ix.isReordered(op.pos));
    }
  }
  // The survey of a scanned stream walks the first GOP; without a B
  // picture count in the descriptor it records the counts.
  auto* desc = dynamic_cast<MxfMpegDescNode*>(op.desc);
  ASSERT_NE(nullptr, desc);
  desc->remove(M::bPictureCount);
  EXPECT_TRUE(op.lookup->assemblyDone());
  unsigned maxP = 0, maxB = 0;
  firstGopRuns(o.type, maxP, maxB);
  EXPECT_EQ(maxP, op.movie.property(MediaPropertyEnum::pPictCount));
  EXPECT_EQ(maxB, op.movie.property(MediaPropertyEnum::bPictCount));
  EXPECT_EQ(1u, op.movie.property(MediaPropertyEnum::decodeDelay));
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

namespace mxfmpeglookupffmpeg_test_detail {

// The GOP an MXF reader reports for ffmpeg's long-GOP files equals the
// stream's own: its P pictures between two I pictures and its B pictures
// between two anchors, as ffprobe lists the pictures. ffmpeg counts a
// short file's first, shortened GOP in the descriptor's largest GOP.
TEST(MxfMpegLookupFfmpegTest, GopLengthIsTheStreams) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* args;
    unsigned gop;
  };
  Row const rows[] = {
      {"gop15_1s.mxf", "-t 1 -g 15 -bf 2", 15},
      {"gop15_2s.mxf", "-t 2 -g 15 -bf 2", 15},
      {"gop12_1s.mxf", "-t 1 -g 12 -bf 2", 12},
      {"gop12_bf3.mxf", "-t 2 -g 12 -bf 3", 12},
  };
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir / row.name;
    vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 " + std::string(row.args) +
                " -c:v mpeg2video -b:v 2M -threads 1 -f mxf '" + path + "' 2>&1");
    // The stream's pictures in display order: P runs between I pictures,
    // B runs between anchors.
    std::string const types = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type "
                                          "-of csv=p=0 '" + path + "' 2>&1");
    unsigned maxP = 0, maxB = 0, p = 0, b = 0;
    for (char const c : types) {
      if (c == 'I') {
        p = b = 0;
      } else if (c == 'P') {
        maxP = std::max(maxP, ++p);
        b = 0;
      } else if (c == 'B') {
        maxB = std::max(maxB, ++b);
      }
    }
    ASSERT_GT(maxP, 0u) << types;
    EXPECT_EQ((maxP + 1) * (maxB + 1), row.gop) << "the stream itself";
    OpResult r;
    MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(movie, nullptr);
    MediaTrackDesc const* video = movie->getTrack(0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get(MediaPropertyEnum::pPictCount).value(), maxP);
    EXPECT_EQ(video->get(MediaPropertyEnum::bPictCount).value(), maxB);
    EXPECT_EQ(movie->getMovieGopLength(), row.gop);
    movie->release();
  }
}

}  // namespace mxfmpeglookupffmpeg_test_detail
