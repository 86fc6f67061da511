// The variable-size lookup base through a small concrete lookup: the first
// GOP survey over an index of known picture types, the GOP learning and
// anchors of a recording through the real queue, edit units numbered by
// the lookup, the descriptor values it publishes into an MPEG descriptor
// or an AVC sub-descriptor, the read path's count and size rules, and the
// header metadata of a new track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaproperty.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfvbelookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfindexfind_testutil.h"
#include "mxflookupqueue_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfvbelookup_test {

using M = MxfTypes;

M::ElemId const kVbePic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);

// The smallest concrete lookup: a picture element described by a CDCI
// descriptor, an MPEG descriptor or a CDCI descriptor with an AVC
// sub-descriptor.
class VbeLookup : public MxfVbeLookup {
public:
  enum Desc { cdci, mpeg, cdciAvc };
  using MxfVbeLookup::MxfVbeLookup;
  M::GcItemType getGcItemType() const override { return M::gcPictureItem; }
  M::KnownLabel getElemType() const override { return elemType; }
  M::KnownLabel getDataRef() const override { return M::pictEssenceTrack; }
  MxfFileDescNode* createDescNode(MxfClipDesc&, MxfTrackSet& set) const override {
    ++descsMade;
    MxfYcDescNode* d = kind == mpeg ? new MxfMpegDescNode(set.getDescParent()) : new MxfYcDescNode(set.getDescParent());
    if (kind == cdciAvc) new MxfAvcSubDescNode(d);
    if (set.track) d->setLinkedTrackId(set.track->getTrackId());
    return d;
  }
  void setOk(bool ok) { ok_ = ok; }
  void setElemId(M::ElemId const& id) { elemId_ = id; }
  unsigned getNextEu() const { return nextEu; }
  M::DisplayAndTemporalOffsets& getOffsets() { return offsets; }

  Desc kind = cdci;
  M::KnownLabel elemType = M::picEsElem;
  mutable unsigned descsMade = 0;
};

// ---- reading a synthetic index ----

constexpr unsigned kPicBytes = 100;

// One picture element per edit unit, of the given index flags and
// temporal offsets, indexed by one segment.
struct VbeIndexed : mxflookuptest::LookupFile {
  VbeIndexed(std::vector<unsigned> const& flags, std::vector<int> const& temporal)
      : LookupFile({segment(flags, temporal)}, essence(flags.size()), "vbe.mxf"), units(flags.size()) {
    if (!ix) return;
    ix->setWrapType(M::frameWrap);
    addElem(kVbePic, 0, 0, M::picEsElem);
    setDelta(0, 0, 0);
    addGc(essenceAt, 0, units * (20 + kPicBytes));
  }
  static std::string essence(size_t n) {
    std::string s;
    for (size_t eu = 0; eu < n; ++eu) s += mxflookuptest::klv(kVbePic, kPicBytes);
    return s;
  }
  static mxfindextest::Segment segment(std::vector<unsigned> const& flags, std::vector<int> const& temporal) {
    mxfindextest::Segment s;
    s.duration = static_cast<long long>(flags.size());
    for (size_t eu = 0; eu < flags.size(); ++eu) {
      mxfindextest::Entry e;
      e.offset = eu * (20 + kPicBytes);
      e.flags = flags[eu];
      e.temporal = eu < temporal.size() ? temporal[eu] : 0;
      s.entries.push_back(e);
    }
    return s;
  }
  size_t units;
};

// The indexer's own answer for the picture of edit unit eu.
bool directFind(VbeIndexed& f, unsigned long long eu, SizeAndOff& out) {
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(f.ix->getLok());
  SizeAndOffReq req(MediaAgent(), kVbePic, eu, 1, 0, 0, 0, false);
  bool ok = f.ix->findLokd(req, false);
  out = req.result;
  return ok;
}

M::ElemId const kVbeSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);
constexpr unsigned kSndBytes = 50;
constexpr unsigned kUnitBytes = 20 + kPicBytes + 20 + kSndBytes;

// Four edit units of a picture and a sound element (in slice 1), whose
// entry 3 lies only 10 bytes after entry 2: the index leaves the sound of
// edit unit 2 no room.
struct VbeSqueezed : mxflookuptest::LookupFile {
  VbeSqueezed() : LookupFile({segment()}, essence(), "vbesq.mxf") {
    if (!ix) return;
    ix->setWrapType(M::frameWrap);
    addElem(kVbePic, 0, 0, M::picEsElem);
    setDelta(0, 0, 0);
    addElem(kVbeSnd, 0, kSndBytes, M::auEsElem);
    setDelta(1, 1, 0);
    addGc(essenceAt, 0, 4 * kUnitBytes);
  }
  static std::string essence() {
    std::string s;
    for (unsigned eu = 0; eu < 4; ++eu)
      s += mxflookuptest::klv(kVbePic, kPicBytes) + mxflookuptest::klv(kVbeSnd, kSndBytes);
    return s;
  }
  static mxfindextest::Segment segment() {
    mxfindextest::Segment s;
    s.duration = 4;
    s.slices = 1;
    for (unsigned eu = 0; eu < 4; ++eu) {
      mxfindextest::Entry e;
      e.offset = eu == 3 ? 2 * kUnitBytes + 10 : eu * kUnitBytes;
      e.flags = 0xC0;
      e.slices = {20 + kPicBytes};
      s.entries.push_back(e);
    }
    return s;
  }
};

// Index flags of picture types written as letters.
std::vector<unsigned> flagsOf(std::string const& types) {
  std::vector<unsigned> v;
  for (char c : types) v.push_back(c == 'I' ? 0xC0u : c == 'P' ? 0x22u : 0x33u);
  return v;
}

// A movie of one video track whose clip reads the synthetic file.
struct VbeReadMovie {
  VbeReadMovie(MxfIndexer* ix, MxfFileDescNode& desc, M::ElemId const& id = kVbePic) : movie(mxfStyleGeneric) {
    movie.clip->setMxfDesc(&desc);
    movie.clip->setMxfElemId(id);
    lookup = new VbeLookup(*movie.clip, desc, M::mpegEsMap);
    movie.clip->setLookup(lookup);
    movie.clip->setIndex(ix);
  }
  mxfmpeglookuptest::Movie movie;
  VbeLookup* lookup;
};

// ---- recording ----

// A new file of one frame-wrapped picture stream whose clip's lookup is the
// concrete lookup: it registers its element and builds the track and
// descriptor itself, and its samples go through the queue.
struct VbeRecording {
  VbeRecording(std::string const& p, VbeLookup::Desc kind)
      : file(new mxflookupqueuetest::CountingFile(p.c_str())), fp(file),
        obj(new mxflookupqueuetest::QueueObj(fp)) {
    obj->setPath(p.c_str());
    MxfRootNode* r = new MxfRootNode(fp, nullptr, true);
    obj->setRoot(AutoPtr<MxfRootNode>(r), false);
    root = r;
    header = root->createSmd(512);
    set.package = header->createSourcePkg();
    set.partition = header;
    ix = root->addLockedEncodeIndexer(true);
    MxfEsContainerInfoNode* ecd = header->addContainerInfo(set.package, M::UmidPicture, *ix);
    set.package->setPackageUmid(ecd->getLinkedPackage());
    MediaClipParam param(encodingMpeg, dataTypeVideo, videoRate25, 720, 576, AspectRatio());
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setMediaId(obj->getMediaId(0));
    clip->setBitrate(50000000);
    clip->setMaxBitsPerSample(8 * 4000);
    lookup = new VbeLookup(*clip);
    lookup->kind = kind;
    clip->setLookup(lookup);
    initResult = lookup->init();
    clip->setIndex(ix);
    ix->setWrapType(M::frameWrap);
    klvResult = lookup->createKlv(*clip, set);
    MxfPartPackNode* body = new MxfBodyPartNode(header);
    new MxfIndexTableNode(*body, *ix);
    MxfGcWriterNode* gc = new MxfGcWriterNode(*body, *ix, nullptr);
    new MxfDynFillerNode(body, 0);
    started = ix->initInternalIndex();
    root->createComplete();
    started = started && gc->createComplete(ix->getGcSizeIncrement()) &&
              !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad;
    ix->getLok().unlock();
  }
  ~VbeRecording() {
    obj->release();
    obj->release();
    fp->flush(true);
    fp->close();
  }
  VbeRecording(VbeRecording const&) = delete;
  VbeRecording& operator=(VbeRecording const&) = delete;

  // Records one picture of the coding type under the sample number.
  bool add(unsigned long long sampleNo, SampleCodingType type, MediaSampleDesc& out, unsigned size = 1000) {
    MediaRecordReq req(sampleNo, 1, SampleInfo(type, 0, size));
    OpResult res;
    bool ok = lookup->addSamples(req, out, res);
    res.discard();
    return ok;
  }
  // The edit unit the indexer placed a sample at, from its (provisional or
  // final) offset: the size-and-offset answer for edit unit eu.
  bool placed(unsigned long long eu, SizeAndOff& out) {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    SizeAndOffReq req(MediaAgent(), lookup->getElemId(), eu, 1, -1, 0, 0, false);
    bool ok = ix->findLokd(req, false);
    out = req.result;
    return ok;
  }

  mxflookupqueuetest::CountingFile* file;
  AutoRefPtr<BasicFileIO> fp;
  mxflookupqueuetest::QueueObj* obj;
  MxfRootNode* root = nullptr;
  MxfPartPackNode* header = nullptr;
  MxfIndexer* ix = nullptr;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  VbeLookup* lookup = nullptr;
  MxfTrackSet set;
  OpResult initResult, klvResult;
  bool started = false;
};

}  // namespace mxfvbelookup_test

// The survey of the first GOP: it stops at the I picture after P or B
// pictures (the B B B after edit unit 7 would raise the B count), reads at
// most 30 edit units (a P picture at edit unit 29 counts, one at 30 does
// not), and takes the decode delay from the largest temporal offset.
TEST(MxfVbeLookupTest, SurveyOfTheFirstGop) {
  using namespace mxfvbelookup_test;
  struct Case {
    char const* what;
    std::string types;
    std::vector<int> temporal;
    SequenceCodingType coding;
    unsigned bCount, pCount, delay;   // 0: the property stays unset
  } const cases[] = {
      {"I P B B P B B I B B B", "IPBBPBBIBBB", {}, sequenceLongGop, 2, 2, 0},
      {"intra, a P picture at edit unit 30", std::string(30, 'I') + "P", {}, sequenceIntra, 0, 0, 0},
      {"intra, a P picture at edit unit 29", std::string(29, 'I') + "PI", {}, sequenceLongGop, 0, 1, 0},
      {"temporal offsets up to 2", "IPBBPBBI", {1, 2, -1, -1, 2, -1, -1, 0}, sequenceLongGop, 2, 2, 2},
      {"fewer than 30 edit units, intra", "IIIII", {}, sequenceIntra, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    VbeIndexed f(flagsOf(c.types), c.temporal);
    ASSERT_NE(nullptr, f.ix);
    mxfmpeglookuptest::NewDescriptors d;
    VbeReadMovie m(f.ix, *d.cdci);
    ASSERT_TRUE(m.lookup->init());
    EXPECT_EQ(c.types.size(), m.lookup->getSummary().numSamples);
    m.movie.clip->setSequenceCoding(sequenceLongGop);
    EXPECT_TRUE(m.lookup->assemblyDone());
    EXPECT_EQ(c.coding, m.lookup->getSequenceCoding());
    MxfTrackDesc* t = m.movie.track;
    EXPECT_EQ(c.bCount != 0, t->getProperty(MediaPropertyEnum::propBPictCount) != nullptr);
    EXPECT_EQ(c.pCount != 0, t->getProperty(MediaPropertyEnum::propPPictCount) != nullptr);
    EXPECT_EQ(c.delay != 0, t->getProperty(MediaPropertyEnum::propDecodeDelay) != nullptr);
    EXPECT_EQ(c.bCount, m.movie.property(MediaPropertyEnum::bPictCount));
    EXPECT_EQ(c.pCount, m.movie.property(MediaPropertyEnum::pPictCount));
    EXPECT_EQ(c.delay, m.movie.property(MediaPropertyEnum::decodeDelay));
  }
}

// A clip whose descriptor is not a CDCI one is not surveyed; a clip that
// the indexer does not know fails init with code 2 and reads nothing.
TEST(MxfVbeLookupTest, SurveyNeedsACdciDescriptorAndInitTheElement) {
  using namespace mxfvbelookup_test;
  VbeIndexed f(flagsOf("IPBBPBBI"), {});
  ASSERT_NE(nullptr, f.ix);
  mxfmpeglookuptest::NewDescriptors d;
  MxfFileDescNode* sound = new MxfFileDescNode(d.preface->getContentStore()->getSourcePkg(nullptr),
                                               M::GenericSoundEssenceDescriptor);
  {
    VbeReadMovie m(f.ix, *sound);
    ASSERT_TRUE(m.lookup->init());
    EXPECT_TRUE(m.lookup->assemblyDone());
    EXPECT_EQ(nullptr, m.movie.track->getProperty(MediaPropertyEnum::propPPictCount));
  }
  {
    VbeReadMovie m(f.ix, *d.cdci);
    M::ElemId const other(M::gcPictureItem, 1, M::EssenceElemType(0x05), 2);
    m.movie.clip->setMxfElemId(other);
    vxtest::LogCapture log;
    OpResult r = m.lookup->init();
    EXPECT_FALSE(r);
    EXPECT_EQ(2, r.getCode());
    r.discard();
    EXPECT_FALSE(m.lookup->isOk());
    OpResult again = m.lookup->init();
    EXPECT_EQ(1, again.getCode());
    again.discard();
    MediaSampleDesc s;
    OpResult res;
    EXPECT_FALSE(m.lookup->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), s, res));
    EXPECT_TRUE(mxftest::refusedSample(res, 0));
  }
}

// Reads of the synthetic index: offsets and sizes, coding types, anchors,
// reference types, and the count rules (a count of 0 answers 1 sample).
TEST(MxfVbeLookupTest, ReadsAnswerPlaceTypeAnchorAndCount) {
  using namespace mxfvbelookup_test;
  VbeIndexed f(flagsOf("IPBBPBBI"), {});
  ASSERT_NE(nullptr, f.ix);
  mxfmpeglookuptest::NewDescriptors d;
  VbeReadMovie m(f.ix, *d.cdci);
  ASSERT_TRUE(m.lookup->init());
  ASSERT_TRUE(m.lookup->assemblyDone());
  struct Case {
    unsigned eu, count;
    SampleCodingType type;
    unsigned answeredCount;
  } const cases[] = {
      {0, 1, codingI, 1}, {1, 1, codingP, 1}, {2, 1, codingB, 1},
      {4, 1, codingP, 1}, {6, 0, codingB, 1}, {7, 1, codingI, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.eu);
    MediaSampleDesc s;
    OpResult res;
    ASSERT_TRUE(m.lookup->getMediaOffset(MediaPlayReq(c.eu, c.count, MediaAgent(), false), s, res));
    EXPECT_EQ(f.essenceAt + c.eu * (20 + kPicBytes) + 20, s.chunks[0].offset);
    EXPECT_EQ(kPicBytes, s.chunks[0].size);
    EXPECT_EQ(c.type, s.info.getEncoding());
    EXPECT_EQ(c.answeredCount, s.sampleCount);
    EXPECT_EQ(c.eu, s.sample);
    if (c.type == codingI) {
      EXPECT_EQ(14, s.info.getRefType()) << "random access";
    }
    SizeAndOff direct;
    ASSERT_TRUE(directFind(f, c.eu, direct));
    EXPECT_EQ(direct.anchorEu, s.dataSample);
  }
  MediaSampleDesc s;
  OpResult res;
  EXPECT_FALSE(m.lookup->getMediaOffset(MediaPlayReq(8, 1, MediaAgent(), false), s, res)) << "past the end";
  EXPECT_TRUE(mxftest::refusedSample(res, 8));
}

// A sample that the index leaves no room is answered with no samples at
// its place (true: the answer counts none); the one before is read as
// usual, and a request for none counts one.
TEST(MxfVbeLookupTest, ASampleWithoutRoomCountsNothing) {
  using namespace mxfvbelookup_test;
  VbeSqueezed f;
  ASSERT_NE(nullptr, f.ix);
  mxfmpeglookuptest::NewDescriptors d;
  VbeReadMovie m(f.ix, *d.cdci, kVbeSnd);
  m.lookup->elemType = M::auEsElem;
  ASSERT_TRUE(m.lookup->init());
  struct Case {
    unsigned eu, count, answered, size;
  } const cases[] = {{1, 1, 1, kSndBytes}, {1, 0, 1, kSndBytes}, {2, 1, 0, 0}, {2, 0, 0, 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "eu " << c.eu << " count " << c.count);
    vxtest::LogCapture log;
    MediaSampleDesc s;
    OpResult res;
    EXPECT_TRUE(m.lookup->getMediaOffset(MediaPlayReq(c.eu, c.count, MediaAgent(), false), s, res));
    EXPECT_TRUE(res);
    EXPECT_EQ(c.answered, s.sampleCount);
    EXPECT_EQ(c.size, s.chunks[0].size);
    EXPECT_EQ(f.essenceAt + c.eu * kUnitBytes + 20 + kPicBytes + 20, s.chunks[0].offset);
  }
}

// Recording I P B B P B B I to a long-GOP clip: the anchor distances, the
// B count published at the first and second P, the GOP length and its
// constancy at the second I; the edit units are the lookup's own count
// while the records name other sample numbers.
TEST(MxfVbeLookupTest, RecordingLearnsTheGopAndNumbersEditUnits) {
  using namespace mxfvbelookup_test;
  for (VbeLookup::Desc kind : {VbeLookup::mpeg, VbeLookup::cdciAvc}) {
    SCOPED_TRACE(kind == VbeLookup::mpeg ? "MPEG descriptor" : "AVC sub-descriptor");
    vxtest::TempDir dir;
    VbeRecording rec(dir / "rec.mxf", kind);
    ASSERT_TRUE(rec.initResult);
    ASSERT_TRUE(rec.klvResult);
    ASSERT_TRUE(rec.started);
    EXPECT_EQ(sequenceIntra, rec.lookup->getSequenceCoding()) << "a new clip starts intra";
    rec.clip->setSequenceCoding(sequenceLongGop);
    MxfYcDescNode* desc = dynamic_cast<MxfYcDescNode*>(rec.clip->getMxfDesc());
    ASSERT_NE(nullptr, desc);
    MxfAvcSubDescNode* avc = kind == VbeLookup::cdciAvc ? rec.lookup->getAvcSubDesc() : nullptr;
    MxfMpegDescNode* mpeg = rec.lookup->getMpegDesc();
    ASSERT_TRUE(avc || mpeg);
    auto maxGop = [&] { return mpeg ? mpeg->getMaxGop() : avc->getUint16(M::avcMaxGOP); };

    struct Step {
      SampleCodingType type;
      unsigned d, anchor;
      int bCount;   // the published B count, -1 none yet
      unsigned gop;
    } const steps[] = {
        {codingI, 1, 0, -1, 0}, {codingP, 1, 0, 0, 0}, {codingB, 1, 1, 0, 0}, {codingB, 2, 1, 0, 0},
        {codingP, 3, 1, 2, 0},  {codingB, 1, 4, 2, 0}, {codingB, 2, 4, 2, 0}, {codingI, 3, 4, 2, 7},
    };
    for (unsigned i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      Step const& s = steps[i];
      MediaSampleDesc out;
      // The records name sample numbers far from the edit units.
      ASSERT_TRUE(rec.add(i, s.type, out));
      EXPECT_EQ(i, out.sample);
      EXPECT_EQ(s.anchor, out.dataSample);
      EXPECT_EQ(i + 1u, rec.lookup->getNextEu());
      MediaProperty const* b = rec.track->getProperty(MediaPropertyEnum::propBPictCount);
      if (s.bCount < 0) {
        EXPECT_EQ(nullptr, b);
      } else {
        EXPECT_NE(nullptr, b);
        EXPECT_EQ(static_cast<unsigned>(s.bCount), rec.track->get(MediaPropertyEnum::bPictCount).value());
      }
      EXPECT_EQ(s.gop, maxGop());
    }
    if (mpeg) {
      EXPECT_TRUE(mpeg->hasTag(M::identicalGOP));
    } else {
      EXPECT_TRUE(avc->hasTag(M::avcIdenticalGOP));
    }
    EXPECT_EQ(8u, rec.lookup->getSummary().numSamples);
  }
}

// The record's sample number does not choose the edit unit: samples named
// 100, 50 and 7 take edit units 0, 1 and 2.
TEST(MxfVbeLookupTest, EditUnitsFollowTheLookupsCount) {
  using namespace mxfvbelookup_test;
  vxtest::TempDir dir;
  VbeRecording rec(dir / "eus.mxf", VbeLookup::cdci);
  ASSERT_TRUE(rec.started);
  unsigned long long const named[] = {100, 50, 7};
  unsigned const sizes[] = {1000, 1500, 700};
  for (unsigned i = 0; i < 3; ++i) {
    MediaSampleDesc out;
    ASSERT_TRUE(rec.add(named[i], codingI, out, sizes[i]));
    EXPECT_EQ(named[i], out.sample);
    EXPECT_EQ(named[i], out.dataSample) << "an intra clip's pictures are their own anchors";
    EXPECT_EQ(sizes[i], out.chunks[0].size);
  }
  for (unsigned i = 0; i < 3; ++i) {
    SizeAndOff at;
    ASSERT_TRUE(rec.placed(i, at)) << i;
    EXPECT_EQ(static_cast<int>(sizes[i]), at.size) << i;
  }
  EXPECT_EQ(8u, rec.lookup->getSummary().numSamples) << "the last record's sample + count";
}

// B pictures recorded before any anchor have none stored before them: each
// is its own anchor, never one before sample 0.
TEST(MxfVbeLookupTest, PicturesBeforeTheFirstAnchorAreTheirOwn) {
  using namespace mxfvbelookup_test;
  vxtest::TempDir dir;
  VbeRecording rec(dir / "open.mxf", VbeLookup::mpeg);
  ASSERT_TRUE(rec.started);
  rec.clip->setSequenceCoding(sequenceLongGop);
  SampleCodingType const types[] = {codingB, codingB, codingI, codingB};
  unsigned long long const anchors[] = {0, 1, 2, 2};
  for (unsigned i = 0; i < 4; ++i) {
    MediaSampleDesc out;
    ASSERT_TRUE(rec.add(i, types[i], out)) << i;
    EXPECT_EQ(anchors[i], out.dataSample) << i;
  }
}

// The header metadata of the new track: the data definition on the source
// clip and the sequence, the element registered with the indexer as an
// indexed variable-size element of the clip's size, the track number, the
// descriptor given to the clip; updateKlv refreshes the raster, bit rate
// and the AVC sub-descriptor's decoding delay.
TEST(MxfVbeLookupTest, CreateAndUpdateTheHeaderMetadata) {
  using namespace mxfvbelookup_test;
  vxtest::TempDir dir;
  VbeRecording rec(dir / "klv.mxf", VbeLookup::cdciAvc);
  ASSERT_TRUE(rec.klvResult);
  ASSERT_TRUE(rec.set.track);
  ASSERT_TRUE(rec.set.sequence);
  ASSERT_GE(rec.set.clips.size(), 1u);
  EXPECT_EQ(M::pictEssenceTrack, rec.set.sequence->getKnownUL(0x0201u));
  EXPECT_EQ(M::pictEssenceTrack, rec.set.clips[0]->getKnownUL(0x0201u));
  M::ElemId const id = rec.lookup->getElemId();
  EXPECT_EQ(M::gcPictureItem, id.getItemType());
  M::ElemInfoXtra const* e = rec.ix->getElemInfo(id);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(M::alwaysVbe, e->affinity);
  EXPECT_TRUE(e->indexed);
  EXPECT_EQ(4000u, e->size());
  EXPECT_EQ(static_cast<unsigned>(id.getTrackNumber()), rec.set.track->getUint32(0x4804u));
  EXPECT_EQ(1u, rec.lookup->descsMade);
  auto* desc = dynamic_cast<MxfYcDescNode*>(rec.clip->getMxfDesc());
  ASSERT_NE(nullptr, desc);

  rec.track->setProperty(MediaPropertyList::DecodeDelayProp(0x102));
  rec.clip->setBitrate(40000000);
  ASSERT_TRUE(rec.lookup->updateParam());
  EXPECT_EQ(720u, desc->getUint32(0x3203u));
  EXPECT_EQ(576u, desc->getUint32(0x3202u));
  MxfAvcSubDescNode* avc = rec.lookup->getAvcSubDesc();
  ASSERT_NE(nullptr, avc);
  EXPECT_EQ(40000000u, avc->getBitRate());
  EXPECT_EQ(2u, static_cast<unsigned>(avc->getUint8(M::avcDecodingDelay))) << "the low 8 bits";
}

// createKlv without the element registered (no init) and records into an
// embedded clip without an element are refused.
TEST(MxfVbeLookupTest, RefusedCreateAndRecord) {
  using namespace mxfvbelookup_test;
  mxfmpeglookuptest::Movie movie(mxfStyleGeneric);
  VbeLookup* l = new VbeLookup(*movie.clip);
  movie.clip->setLookup(l);
  vxtest::LogCapture log;
  mxfmpeglookuptest::NewDescriptors d;
  MxfTrackSet set;
  set.package = d.preface->getContentStore()->getSourcePkg(nullptr);
  OpResult r = l->createKlv(*movie.clip, set);
  EXPECT_FALSE(r);
  r.discard();
  EXPECT_EQ(0u, l->descsMade);

  movie.clip->setContainer(containmentEmbedded);
  MediaSampleDesc out;
  OpResult res;
  MediaRecordReq req(0, 1, SampleInfo(codingI, 0, 10));
  // An embedded clip without an element refuses the record, and says so.
  EXPECT_FALSE(l->addSamples(req, out, res));
  EXPECT_FALSE(res);
  EXPECT_NE(vxtest::textOf(res).find("no essence element to write into"), std::string::npos) << vxtest::textOf(res);
  res.discard();
  EXPECT_EQ(0u, l->getNextEu());
}
