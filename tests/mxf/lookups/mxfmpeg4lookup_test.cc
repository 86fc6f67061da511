// The MPEG-4 visual lookup: the VOP parser on ffmpeg's MPEG-4 elements,
// the index flags and anchors of recorded VOPs, a clip recorded through the
// lookup and read back with the same anchors, the count of its parameters,
// and the descriptor of both flavours.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "media/mediacoreerror.h"
#include "mediaclipparam.h"
#include "mediaproperty.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/lookups/mxfmpeg4lookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnewfile_testutil.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfmpeg4lookup_test {

using M = MxfTypes;

// The lookup with its record halves and its element open to the tests.
class Vop4Lookup : public MxfMpeg4VideoLookup {
public:
  using MxfMpeg4VideoLookup::MxfMpeg4VideoLookup;
  using MxfMpeg4VideoLookup::learnGov;
  using MxfMpeg4VideoLookup::reserveRequest;
  void setElemId(M::ElemId const& id) { elemId_ = id; }
};

// A media object whose flush lays the recorded tree out again, as the
// object does before essence goes on after a layout change.
class Vop4Obj : public MxfMediaObj {
public:
  explicit Vop4Obj(MxfFormatStyle style) : MxfMediaObj(AutoRefPtr<BasicFileIO>(), style, true) {}
  void flush(MediaTrackDesc const* track, bool media) override {
    MxfMediaObj::flush(track, media);
    if (tree && tree->recalcOffset(MxfTreeSize(true, 0, 0)).bad) ++relayoutFailures;
  }
  MxfRootNode* tree = nullptr;
  unsigned relayoutFailures = 0;
};

// A media object with one MPEG-4 video track and clip.
struct Vop4Movie {
  explicit Vop4Movie(unsigned width = 176, unsigned height = 144) : obj(new Vop4Obj(mxfStyleGeneric)) {
    param.dataType = dataTypeVideo;
    param.encoding = encodingMpeg4;
    param.fileType = fileTypeMxf;
    param.videoRate = videoRate25;
    param.width = width;
    param.height = height;
    param.chroma = chroma420;
    param.vscan = scanProgressive;
    param.initSampleRate(videoRate25);
    param.bitrate = 2000000;
    param.maxBitsPerSample = 2000000 / 25;
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
  }
  ~Vop4Movie() {
    while (obj->release() > 0) {
    }
  }
  Vop4Movie(Vop4Movie const&) = delete;
  Vop4Movie& operator=(Vop4Movie const&) = delete;

  Vop4Lookup& writer() {
    auto* l = new Vop4Lookup(*clip);
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
    return *l;
  }
  Vop4Lookup& reader(MxfFileDescNode& desc, M::ElemId const& id) {
    clip->setMxfDesc(&desc);
    clip->setMxfElemId(id);
    auto* l = new Vop4Lookup(*clip, desc, M::mpegEsMap);
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
    return *l;
  }

  MediaClipParam param;
  Vop4Obj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
};

// ffmpeg's MPEG-4 stream of 7 frames with two B-VOPs between anchors, cut
// into one element per VOP (the first with the headers before it).
struct Vops {
  std::vector<std::string> units;
  std::vector<unsigned> types;   // vop_coding_type as stored
};

Vops const& ffmpegVops() {
  static Vops const vops = [] {
    Vops v;
    std::string const path = mxfrecordtest::ffmpegRaw(
        "m4_vops.m4v", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 7 -c:v mpeg4 -bf 2 -g 12 -threads 1 -f m4v");
    if (path.empty()) return v;
    std::string const all = vxtest::readFile(path);
    std::vector<size_t> starts;
    for (size_t i = all.find(std::string("\0\0\1\xB6", 4)); i != std::string::npos;
         i = all.find(std::string("\0\0\1\xB6", 4), i + 4))
      starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t const from = k == 0 ? 0 : starts[k];
      size_t const to = k + 1 < starts.size() ? starts[k + 1] : all.size();
      v.units.push_back(all.substr(from, to - from));
      v.types.push_back(static_cast<unsigned char>(all[starts[k] + 4]) >> 6);
    }
    return v;
  }();
  return vops;
}

struct ParsedVop {
  M::ParsedValues bits;
  unsigned flags;
};
ParsedVop parseVop(MxfMpeg4VideoLookup& lookup, std::string const& data) {
  M::ElemInfoXtra elem;
  M::SystemTimecode base;
  KlvBuffer buf(reinterpret_cast<unsigned char const*>(data.data()), static_cast<unsigned>(data.size()),
                KlvBuffer::filledData, MediaAgent());
  M::ElemParse p(elem, base, 0, M::unkCertainty, buf, data.size());
  M::ParsedValues bits = lookup.parseFrame(p);
  return {bits, static_cast<unsigned>(p.flags)};
}

// The flags a scan gives each stored VOP type.
unsigned scannedFlags(unsigned type) { return type == 0 ? 0xC0 : type == 1 ? 0x22 : 0x37; }

// A list that may hold one property several times.
class PropertyRun : public MediaParams {
public:
  void add(MediaProperty const& p) { append(p); }
};

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

// The stored sequence I B B P B B P with the reference types a recorder
// gives: a random-access I, B-VOPs that are not references.
struct StoredVop {
  SampleCodingType type;
  unsigned char refType;
  unsigned flags;
  unsigned long long anchor;
};
StoredVop const kStored[] = {
    {codingI, 0x04, 0xC0, 0}, {codingB, 0, 0x33, 0}, {codingB, 0, 0x33, 0}, {codingP, 0, 0x22, 0},
    {codingB, 0, 0x33, 3},    {codingB, 0, 0x33, 3}, {codingP, 0, 0x22, 3},
};

using Vop4Tree = mxfnewfiletest::NewFile;

// The picture coding: MPEG-4 visual, Advanced Real-time Simple profile,
// level 4 (octets 13 to 15).
bool isArtsL4(MxfPictDescNode const& desc) {
  M::ULPair const* ul = desc.getPictCodingUL();
  return ul && ul->octet(13) == 0x20 && ul->octet(14) == 0x02 && ul->octet(15) == 0x04;
}

// Sets the proxy switch for a scope.
class ProxySwitch {
public:
  explicit ProxySwitch(unsigned v) : was_(mogXdcamProxy.get()) { mogXdcamProxy.set(v); }
  ~ProxySwitch() { mogXdcamProxy.set(was_); }

private:
  unsigned was_;
};

// A recorder of the movie's one clip into path whose header the lookup
// describes, as a writer's does: OP-1a, the picture track played from the
// material package, one VBE picture element holding the essence. A fatal
// failure of the description is the caller's to check.
std::unique_ptr<mxfrecordtest::Recorder> vopRecorder(Vop4Movie& movie, Vop4Lookup& lookup, std::string const& path,
                                                     mxfrecordtest::Essence& essence) {
  long long const n = static_cast<long long>(essence.size());
  auto buildHeader = [&](mxfrecordtest::Recorder& r) {
    r.header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    movie.obj->tree = r.root.get();
    lookup.setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.package = r.src;
    OpResult const res = lookup.createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    ASSERT_TRUE(mxfrecordtest::playFromMaterial(r, set, M::pictEssenceTrack, n, lookup.getElemId()));
  };
  return std::make_unique<mxfrecordtest::Recorder>(
      path, std::vector<mxfrecordtest::Track>{{M::ElemId(), M::picEsElem, M::alwaysVbe, &essence}}, 0, 512, true,
      buildHeader);
}

}  // namespace mxfmpeg4lookup_test

// Every element of ffmpeg's stream gets the flags of its VOP type; a VOP
// before any video object layer, an S-VOP and bytes without a VOP give
// nothing. The headers may start at the visual object or the video object.
TEST(MxfMpeg4LookupTest, VopParserReadsEachVopType) {
  using namespace mxfmpeg4lookup_test;
  Vops const& vops = ffmpegVops();
  ASSERT_EQ(7u, vops.units.size()) << "ffmpeg could not make the MPEG-4 stream";
  ASSERT_EQ(0u, vops.types[0]);

  Vop4Movie m;
  Vop4Lookup& lookup = m.writer();
  ParsedVop early = parseVop(lookup, vops.units[1]);
  EXPECT_EQ(M::parsedNothing, early.bits) << "no video object layer decoded yet";
  for (size_t i = 0; i < vops.units.size(); ++i) {
    SCOPED_TRACE(i);
    ParsedVop p = parseVop(lookup, vops.units[i]);
    ASSERT_EQ(M::parsedFlags, p.bits);
    EXPECT_EQ(scannedFlags(vops.types[i]), p.flags);
  }
  // The parser never changes the clip's coding.
  EXPECT_EQ(sequenceIntra, lookup.getSequenceCoding());

  std::string sprite = vops.units[1];
  sprite[4] = static_cast<char>((static_cast<unsigned char>(sprite[4]) & 0x3F) | 0xC0);
  EXPECT_EQ(M::parsedNothing, parseVop(lookup, sprite).bits) << "S-VOP";
  EXPECT_EQ(M::parsedNothing, parseVop(lookup, std::string("\x12\x00\x00\x02\x55", 5)).bits);
  EXPECT_EQ(M::parsedNothing, parseVop(lookup, std::string()).bits);

  // The headers from the visual object on, and from the video object on,
  // each to a fresh lookup.
  std::string const& first = vops.units[0];
  for (char code : {'\xB5', '\x00'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(code)));
    size_t at = first.find(std::string("\0\0\1", 3) + code);
    ASSERT_NE(std::string::npos, at);
    Vop4Movie fresh;
    Vop4Lookup& l = fresh.writer();
    ParsedVop p = parseVop(l, first.substr(at));
    ASSERT_EQ(M::parsedFlags, p.bits);
    EXPECT_EQ(0xC0u, p.flags);
  }
}

// Recording I B B P B B P: index flags from the coding and reference
// types, and anchors 0, 0, 0, 0, 3, 3, 3 (the first VOP is its own).
TEST(MxfMpeg4LookupTest, RecordedVopsAnchorOnTheAnchorBeforeThem) {
  using namespace mxfmpeg4lookup_test;
  Vop4Movie m;
  Vop4Lookup& lookup = m.writer();
  ASSERT_TRUE(lookup.init());
  EXPECT_EQ(sequenceLongGop, lookup.getSequenceCoding()) << "a new clip starts long-GOP";
  for (unsigned long long n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    StoredVop const& v = kStored[n];
    SizeAndOffReq req = lookup.reserveRequest(MediaRecordReq(n, 1, SampleInfo(v.type, v.refType, 100)));
    EXPECT_EQ(v.flags, static_cast<unsigned>(req.result.flags));
    EXPECT_EQ(n, req.result.anchorEu) << "the request's anchor stays the sample";
    unsigned const back = lookup.learnGov(v.type);
    EXPECT_EQ(v.anchor, n >= back ? n - back : n);
  }

  // Reference type 0 or 0x04 of an I-VOP.
  for (unsigned char ref : {0x00, 0x04}) {
    SizeAndOffReq req = lookup.reserveRequest(MediaRecordReq(0, 1, SampleInfo(codingI, ref, 100)));
    EXPECT_EQ(ref ? 0xC0u : 0x40u, static_cast<unsigned>(req.result.flags));
  }
}

// A clip recorded through the lookup from ffmpeg's VOPs (stored types I P
// B B P B B): the anchors the record answers are the anchors the file
// answers when read back, and the read finds the coding types.
TEST(MxfMpeg4LookupTest, RecordedClipReadsBackTheSameAnchors) {
  using namespace mxfmpeg4lookup_test;
  Vops const& vops = ffmpegVops();
  ASSERT_EQ(7u, vops.units.size()) << "ffmpeg could not make the MPEG-4 stream";
  mxfrecordtest::Essence essence;
  essence.units = vops.units;

  vxtest::TempDir dir;
  std::string const path = dir / "m4.mxf";
  std::vector<unsigned long long> recordedAnchors;
  M::ElemId elemId;
  {
    Vop4Movie movie;
    Vop4Lookup& lookup = movie.writer();
    ASSERT_TRUE(lookup.init());
    std::unique_ptr<mxfrecordtest::Recorder> const recorder = vopRecorder(movie, lookup, path, essence);
    ASSERT_FALSE(HasFatalFailure());
    mxfrecordtest::Recorder& r = *recorder;
    ASSERT_TRUE(r.start());
    static SampleCodingType const byType[] = {codingI, codingP, codingB};
    for (unsigned long long eu = 0; eu < essence.size(); ++eu) {
      MediaSampleDesc sample;
      OpResult res;
      SampleInfo const info(byType[vops.types[eu]], vops.types[eu] == 0 ? 0x04 : 0,
                            static_cast<unsigned>(essence.units[eu].size()));
      ASSERT_TRUE(lookup.addSamples(MediaRecordReq(eu, 1, info), sample, res)) << "eu " << eu << " " << noteOf(res);
      recordedAnchors.push_back(sample.dataSample);
    }
    elemId = lookup.getElemId();
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(essence.size(), r.writers[0]->offsets.size());
    EXPECT_EQ(0u, movie.obj->relayoutFailures);
  }
  std::vector<unsigned long long> const wantAnchors{0, 0, 1, 1, 1, 4, 4};
  EXPECT_EQ(wantAnchors, recordedAnchors);

  mxflookupreal::Parsed file(path);
  ASSERT_NE(nullptr, file.ix);
  MxfPictDescNode* desc = mxfmpeglookuptest::pictureDescOf(*file.root);
  ASSERT_NE(nullptr, desc);
  Vop4Movie movie;
  movie.obj->setPath(path.c_str());
  Vop4Lookup& reader = movie.reader(*desc, elemId);
  reader.setIndex(file.ix);
  ASSERT_TRUE(reader.init());
  EXPECT_TRUE(reader.assemblyDone());
  EXPECT_EQ(sequenceLongGop, reader.getSequenceCoding());
  EXPECT_EQ(2u, movie.track->get(MediaPropertyEnum::bPictCount).value());
  EXPECT_EQ(2u, movie.track->get(MediaPropertyEnum::pPictCount).value());
  std::vector<unsigned long long> readAnchors;
  for (unsigned long long eu = 0; eu < essence.size(); ++eu) {
    SCOPED_TRACE(eu);
    MediaSampleDesc sample;
    OpResult res;
    ASSERT_TRUE(reader.getMediaOffset(MediaPlayReq(static_cast<long long>(eu), 1, MediaAgent(), false), sample, res));
    EXPECT_EQ(essence.units[eu].size(), sample.info.getSize());
    EXPECT_EQ(eu == 0 ? codingI : vops.types[eu] == 1 ? codingP : codingB, sample.info.getEncoding());
    readAnchors.push_back(sample.dataSample);
  }
  EXPECT_EQ(recordedAnchors, readAnchors);

  // An independent walk finds each VOP where the index put it.
  std::vector<std::vector<mxflookupreal::Walked>> const walked = mxflookupreal::walkedElements(path);
  ASSERT_EQ(essence.size(), walked.size());
  for (unsigned long long eu = 0; eu < essence.size(); ++eu) {
    ASSERT_EQ(1u, walked[eu].size()) << "eu " << eu;
    EXPECT_EQ(essence.units[eu].size(), walked[eu][0].length) << "eu " << eu;
  }
}

// A source that keeps its headers apart (a movie's esds): the headers
// handed to the lookup go ahead of every I-VOP and of no other VOP; the
// record sizes each I-VOP with them, and the write asks for them once.
TEST(MxfMpeg4LookupTest, StreamHeadersGoAheadOfEachIVop) {
  using namespace mxfmpeg4lookup_test;
  Vops const& vops = ffmpegVops();
  ASSERT_EQ(7u, vops.units.size()) << "ffmpeg could not make the MPEG-4 stream";
  size_t const firstVop = vops.units[0].find(std::string("\0\0\1\xB6", 4));
  ASSERT_NE(std::string::npos, firstVop);
  ASSERT_GT(firstVop, 0u) << "the stream's first element carries the headers";
  std::string const headers = vops.units[0].substr(0, firstVop);
  // The VOPs as a movie stores them, the headers apart; the file gets them
  // back ahead of the I-VOP.
  std::vector<std::string> bare = vops.units;
  bare[0] = bare[0].substr(firstVop);
  mxfrecordtest::Essence essence;
  essence.units = vops.units;

  vxtest::TempDir dir;
  std::string const path = dir / "m4h.mxf";
  Vop4Movie movie;
  Vop4Lookup& lookup = movie.writer();
  ASSERT_TRUE(lookup.init());
  lookup.takeStreamHeaders(std::vector<unsigned char>(headers.begin(), headers.end()));
  std::unique_ptr<mxfrecordtest::Recorder> const recorder = vopRecorder(movie, lookup, path, essence);
  ASSERT_FALSE(HasFatalFailure());
  mxfrecordtest::Recorder& r = *recorder;
  ASSERT_TRUE(r.start());
  static SampleCodingType const byType[] = {codingI, codingP, codingB};
  for (unsigned long long eu = 0; eu < essence.size(); ++eu) {
    SCOPED_TRACE(eu);
    bool const intra = vops.types[eu] == 0;
    MediaSampleDesc sample;
    OpResult res;
    SampleInfo const info(byType[vops.types[eu]], intra ? 0x04 : 0, static_cast<unsigned>(bare[eu].size()));
    ASSERT_TRUE(lookup.addSamples(MediaRecordReq(eu, 1, info), sample, res)) << noteOf(res);
    EXPECT_EQ(essence.units[eu].size(), sample.info.getSize()) << "the VOP as the file holds it";
    MediaSampleInMovie written;
    written.sample = eu;
    std::vector<unsigned char> lead;
    EXPECT_EQ(intra, lookup.takeLeadingBytes(written, lead));
    if (intra) {
      EXPECT_EQ(headers, std::string(lead.begin(), lead.end()));
    }
    lead.clear();
    EXPECT_FALSE(lookup.takeLeadingBytes(written, lead)) << "a sample's headers are asked for once";
  }
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(0u, r.writers[0]->faults);
}

// A stream in MXF starts at an I-VOP: a first VOP of another type is
// refused as unsupported, with the track named.
TEST(MxfMpeg4LookupTest, FirstVopThatIsNoIVopIsRefused) {
  using namespace mxfmpeg4lookup_test;
  for (SampleCodingType type : {codingP, codingB}) {
    Vop4Movie m;
    Vop4Lookup& lookup = m.writer();
    ASSERT_TRUE(lookup.init());
    MediaSampleDesc sample;
    OpResult res;
    EXPECT_FALSE(lookup.addSamples(MediaRecordReq(2, 1, SampleInfo(type, 0, 100)), sample, res));
    EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, res.getCode()) << noteOf(res);
    std::string const text = noteOf(res);
    EXPECT_NE(std::string::npos, text.find("MPEG-4 visual track 0")) << text;
    EXPECT_NE(std::string::npos, text.find(type == codingP ? "is a P-VOP" : "is a B-VOP")) << text;
  }
}

// setParams counts the level-and-profile properties of a list.
TEST(MxfMpeg4LookupTest, SetParamsCountsLevelAndProfile) {
  using namespace mxfmpeg4lookup_test;
  Vop4Movie m;
  Vop4Lookup& lookup = m.writer();
  PropertyRun list;
  list.add(MediaPropertyList::LevelAndProfileProp(0x44));
  list.add(MediaPropertyList::BPictCountProp(2));
  list.add(MediaPropertyList::LevelAndProfileProp(0x82));
  EXPECT_EQ(2, lookup.setParams(list));
  EXPECT_EQ(0, lookup.setParams(PropertyRun()));
}

// The proxy flavour (the default): a CDCI descriptor with line map
// (21,584), no vertical subsampling or color siting, and the container
// label's version octet 1. Without it: an MPEG descriptor, signal
// standard 2, the aspect ratio by picture size.
TEST(MxfMpeg4LookupTest, DescriptorOfBothFlavours) {
  using namespace mxfmpeg4lookup_test;
  {
    ProxySwitch proxy(1);
    Vop4Movie m(720, 576);
    Vop4Lookup& lookup = m.writer();
    ASSERT_TRUE(lookup.init());
    Vop4Tree tree;
    lookup.setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet();
    OpResult const res = lookup.createKlv(*m.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    auto* desc = dynamic_cast<MxfYcDescNode*>(m.clip->getMxfDesc());
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(desc, set.descriptor);
    EXPECT_EQ(nullptr, dynamic_cast<MxfMpegDescNode*>(desc));
    ASSERT_NE(nullptr, desc->getVideoLineMap());
    EXPECT_EQ(21, desc->getVideoLineMap()->get1stActiveField1());
    EXPECT_EQ(584, desc->getVideoLineMap()->get1stActiveField2());
    EXPECT_EQ(nullptr, desc->getValue(0x3308u));
    EXPECT_EQ(nullptr, desc->getValue(0x3303u));
    EXPECT_NE(nullptr, desc->getValue(0x3302u)) << "the horizontal subsampling stays";
    ASSERT_NE(nullptr, desc->getEsContainerUL());
    EXPECT_EQ(1u, desc->getEsContainerUL()->octet(7));
    EXPECT_TRUE(isArtsL4(*desc));
    EXPECT_EQ(576u, desc->getStoredHeight());
    EXPECT_EQ(720u, desc->getStoredWidth());
    EXPECT_NE(nullptr, tree.ix->getElemInfo(lookup.getElemId()));
  }
  struct Case {
    unsigned width, height;
    M::Rational aspect;
  } const cases[] = {
      {352, 288, M::Rational(16, 9)},
      {352, 240, M::Rational(16, 9)},
      {640, 480, M::Rational(4, 3)},
      {720, 576, M::Rational(5, 4)},
      {640, 0, M::Rational(1, 1)},
  };
  ProxySwitch proxy(0);
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Vop4Movie m(c.width, c.height);
    Vop4Lookup& lookup = m.writer();
    ASSERT_TRUE(lookup.init());
    Vop4Tree tree;
    lookup.setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet();
    OpResult const res = lookup.createKlv(*m.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    auto* desc = dynamic_cast<MxfMpegDescNode*>(m.clip->getMxfDesc());
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(M::SignalStd(2), desc->getSignalStd());
    M::Rational const aspect = desc->getAspectRatio();
    EXPECT_EQ(c.aspect.getNumerator64(), aspect.getNumerator64());
    EXPECT_EQ(c.aspect.getDenominator64(), aspect.getDenominator64());
    EXPECT_EQ(2000000u, desc->getBitRate());
    EXPECT_TRUE(isArtsL4(*desc));
    ASSERT_NE(nullptr, desc->getEsContainerUL());
    EXPECT_EQ(M::ULPair(MxfMpegEsMap(MxfMpegMap::frameWrapped, 1)).octet(7), desc->getEsContainerUL()->octet(7));
  }
}

// Without an indexer a read answers false and no note.
TEST(MxfMpeg4LookupTest, ReadWithoutIndexerFailsQuietly) {
  using namespace mxfmpeg4lookup_test;
  Vop4Movie m;
  Vop4Lookup& lookup = m.writer();
  MediaSampleDesc sample;
  OpResult res(OpResult::WarningType, 9, mxfOpSubsystem);
  EXPECT_FALSE(lookup.getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), sample, res));
  // Nothing is logged; the answer says why.
  EXPECT_TRUE(mxftest::refusedSample(res, 0));
  EXPECT_EQ(0u, lookup.getFixedSize());
  EXPECT_TRUE(lookup.isVbe());
}
