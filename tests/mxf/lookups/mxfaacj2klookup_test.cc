// The AAC and JPEG 2000 lookups: the JPEG 2000 sub-descriptor's items, the
// reader's frame-size survey with the bit rate from the capabilities or
// the average, the chroma format from the component sampling, the
// descriptors both write, and ffmpeg's JPEG 2000 file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mediaclipparam.h"
#include "mxf/lookups/mxfaacj2klookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/values/mxfsetvals.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfindexfind_testutil.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "vxtest.h"

namespace mxfaacj2klookup_test {

using M = MxfTypes;

M::ElemId const kJ2kPic(M::gcPictureItem, 1, M::EssenceElemType(0x08), 1);

// The JPEG 2000 lookup with its element open to the tests.
class J2kLookup : public MxfJpeg2000Lookup {
public:
  using MxfJpeg2000Lookup::MxfJpeg2000Lookup;
  void setElemId(M::ElemId const& id) { elemId_ = id; }
};

// A media object with one track and clip of the parameters.
struct J2kMovie {
  explicit J2kMovie(MediaClipParam const& p, MxfFormatStyle style = mxfStyleGeneric)
      : param(p), obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), style, true)) {
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
  }
  ~J2kMovie() {
    while (obj->release() > 0) {
    }
  }
  J2kMovie(J2kMovie const&) = delete;
  J2kMovie& operator=(J2kMovie const&) = delete;

  template <class L> L& writer() {
    auto* l = new L(*clip);
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
    return *l;
  }
  J2kLookup& reader(MxfFileDescNode& desc, M::ElemId const& id, MxfIndexer* ix) {
    clip->setMxfDesc(&desc);
    clip->setMxfElemId(id);
    auto* l = new J2kLookup(*clip, desc, M::jpeg2000Map);
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
    l->setElemId(id);
    l->setIndex(ix);
    return *l;
  }

  MediaClipParam param;
  MxfMediaObj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
};

MediaClipParam pictureParam(unsigned width, unsigned height, MediaVideoScanType scan,
                            MediaChromaSample chroma = chromaNone) {
  MediaClipParam c;
  c.dataType = dataTypeVideo;
  c.encoding = encodingJpeg2000;
  c.fileType = fileTypeMxf;
  c.videoRate = videoRate25;
  c.width = width;
  c.height = height;
  c.chroma = chroma;
  c.vscan = scan;
  c.initSampleRate(videoRate25);
  return c;
}

// A picture descriptor at 25/1 with, when asked, a JPEG 2000
// sub-descriptor of the given items (a negative Rsiz or Csiz leaves the
// item out; no components leave the array out).
struct J2kDescTree {
  struct Sub {
    bool present = false;
    int rsiz = -1;
    int csiz = -1;
    std::vector<M::PictureComponent> components;
  };

  explicit J2kDescTree(Sub const& s, bool cdci = true) {
    preface->createSmd();
    MxfSourcePkgNode* src = preface->createSourcePkg();
    if (cdci) desc = new MxfYcDescNode(src);
    else desc = new MxfRgbaDescNode(src);
    desc->setSampleRate(M::Rational(25, 1));
    if (!s.present) return;
    sub = new MxfJpeg2000SubDescNode(desc);
    if (s.rsiz >= 0)
      sub->getLocalSet()->replace(
          new MxfJ2KCapabilitySetVal(sub->getLocalSet()->registerTag(primer, M::Rsiz), M::J2KCapability(s.rsiz)));
    if (s.csiz >= 0) sub->set(M::Csiz, static_cast<unsigned short>(s.csiz));
    if (!s.components.empty()) {
      MxfMultiElem<M::PictureComponent> list;
      for (M::PictureComponent const& c : s.components) list.addItem(c);
      sub->getLocalSet()->replace(new MxfCompoundSetVal<MxfMultiElem<M::PictureComponent>>(
          sub->getLocalSet()->registerTag(primer, M::PictureComponentSizing), list));
    }
  }

  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfPictDescNode* desc = nullptr;
  MxfJpeg2000SubDescNode* sub = nullptr;
};

// A frame-wrapped stream of one picture element per edit unit of the
// sizes, indexed by one segment.
struct J2kStream : mxflookuptest::LookupFile {
  explicit J2kStream(std::vector<unsigned> const& sizes) : LookupFile({segment(sizes)}, essence(sizes)) {
    if (!ix) return;
    ix->setWrapType(M::frameWrap);
    addElem(kJ2kPic, 0, 0, M::picEsElem);
    setDelta(0, 0, 0);
    unsigned long long total = 0;
    for (unsigned s : sizes) total += 20 + s;
    addGc(essenceAt, 0, total);
  }
  static std::string essence(std::vector<unsigned> const& sizes) {
    std::string s;
    for (unsigned n : sizes) s += mxflookuptest::klv(kJ2kPic, n);
    return s;
  }
  static mxfindextest::Segment segment(std::vector<unsigned> const& sizes) {
    mxfindextest::Segment s;
    s.duration = static_cast<long long>(sizes.size());
    unsigned long long at = 0;
    for (unsigned n : sizes) {
      mxfindextest::Entry e;
      e.offset = at;
      e.flags = 0xC0;
      s.entries.push_back(e);
      at += 20 + n;
    }
    s.extra = mxfindextest::item(0x3F10, mxfnodetest::be(at, 8));
    return s;
  }
};

std::vector<unsigned> framesOf(std::initializer_list<std::pair<unsigned, unsigned>> runs) {
  std::vector<unsigned> v;
  for (auto const& r : runs) v.insert(v.end(), r.first, r.second);
  return v;
}

M::PictureComponent comp(unsigned x, unsigned y) { return M::PictureComponent(8, x, y); }

struct LineMapOf {
  int first = -1, second = -1;
  explicit LineMapOf(MxfPictDescNode const& d) {
    if (M::VideoLineMap const* m = d.getVideoLineMap()) {
      first = m->get1stActiveField1();
      second = m->get1stActiveField2();
    }
  }
};

bool sameLabel(M::ULPair const* a, M::ULPair const& b) {
  if (!a) return false;
  for (unsigned i = 0; i < 16; ++i)
    if (a->octet(i) != b.octet(i)) return false;
  return true;
}

}  // namespace mxfaacj2klookup_test

// The three items of the sub-descriptor, and their defaults when missing.
TEST(MxfAacJ2kLookupTest, SubDescriptorItems) {
  using namespace mxfaacj2klookup_test;
  J2kDescTree::Sub s;
  s.present = true;
  s.rsiz = 20;
  s.csiz = 3;
  s.components = {comp(1, 1), comp(2, 1), comp(2, 1)};
  J2kDescTree full(s);
  ASSERT_NE(nullptr, full.sub);
  EXPECT_EQ(full.sub, full.desc->getSubDesc(M::Jpeg2000SubDescriptor, 0));
  EXPECT_EQ(20u, static_cast<unsigned>(full.sub->getRsiz()));
  EXPECT_EQ(3u, full.sub->getCsiz());
  ASSERT_NE(nullptr, full.sub->getComponentSizingArray());
  ASSERT_EQ(3u, full.sub->getComponentSizingArray()->size());
  EXPECT_EQ(2u, (*full.sub->getComponentSizingArray())[1].getXRsiz());

  J2kDescTree::Sub none;
  none.present = true;
  J2kDescTree empty(none);
  EXPECT_EQ(0u, static_cast<unsigned>(empty.sub->getRsiz()));
  EXPECT_EQ(0u, empty.sub->getCsiz());
  EXPECT_EQ(nullptr, empty.sub->getComponentSizingArray());
}

// The survey: the first 128 large frames (or all frames when fewer), the
// largest plus 20 %, the bit rate from Rsiz or from the average at 25/1.
// Sums in 64 bits: frames of 5 MB neither wrap the largest size nor the
// average.
TEST(MxfAacJ2kLookupTest, FrameSizeSurveyAndBitRate) {
  using namespace mxfaacj2klookup_test;
  std::vector<unsigned> big = framesOf({{200, 100000}});
  std::vector<unsigned> late = big;
  late[150] = 200000;   // after the survey's end
  struct Case {
    char const* what;
    std::vector<unsigned> const* frames;
    int rsiz;   // -1: no sub-descriptor
    unsigned bitsPerUnit, maxBits, bitrate;
  };
  std::vector<unsigned> const mixed = framesOf({{10, 1000}, {10, 3000}});
  std::vector<unsigned> const huge = framesOf({{3, 5000000}});
  std::vector<unsigned> const none;
  Case const cases[] = {
      {"200 x 100,000, Rsiz 20", &big, 20, 800000, 960000, 400000000},
      {"200 x 100,000, Rsiz 0", &big, 0, 800000, 960000, 20000000},
      {"a larger frame after 128", &late, 17, 800000, 960000, 200000000},
      {"Rsiz 54", &big, 54, 800000, 960000, 1600000000},
      {"small and large frames", &mixed, -1, 16000, 28800, 400000},
      {"5 MB frames", &huge, 21, 40000000, 48000000, 800000000},
      {"no frames", &none, -1, 0, 0, 0},
  };
  // One stream serves the cases of its frames (the large ones are costly
  // to make).
  std::vector<std::unique_ptr<J2kStream>> streams;
  std::vector<std::vector<unsigned> const*> madeOf;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    size_t k = std::find(madeOf.begin(), madeOf.end(), c.frames) - madeOf.begin();
    if (k == madeOf.size()) {
      streams.emplace_back(new J2kStream(*c.frames));
      madeOf.push_back(c.frames);
    }
    J2kStream& stream = *streams[k];
    ASSERT_NE(nullptr, stream.ix);
    J2kDescTree::Sub s;
    s.present = c.rsiz >= 0;
    s.rsiz = c.rsiz;
    J2kDescTree tree(s);
    J2kMovie movie(pictureParam(1920, 1080, scanProgressive, chroma422));
    J2kLookup& lookup = movie.reader(*tree.desc, kJ2kPic, stream.ix);
    EXPECT_TRUE(lookup.assemblyDone());
    EXPECT_EQ(sequenceIntra, lookup.getSequenceCoding());
    EXPECT_EQ(c.bitsPerUnit, movie.clip->getBitsPerUnit());
    EXPECT_EQ(c.maxBits, movie.clip->getMaxBitsPerSample());
    EXPECT_EQ(c.bitrate, movie.clip->getBitrate());
  }
}

// The chroma format of a clip that does not know it yet, from Csiz 3 and
// three components; a shorter component array tells nothing.
TEST(MxfAacJ2kLookupTest, ChromaFromComponentSampling) {
  using namespace mxfaacj2klookup_test;
  struct Case {
    char const* what;
    int csiz;
    std::vector<M::PictureComponent> components;
    bool cdci;
    MediaChromaSample before, after;
  } const cases[] = {
      {"4:2:2", 3, {comp(1, 1), comp(2, 1), comp(2, 1)}, true, chromaNone, chroma422},
      {"4:2:0", 3, {comp(1, 1), comp(2, 2), comp(2, 2)}, true, chromaNone, chroma420},
      {"4:1:1", 3, {comp(1, 1), comp(4, 1), comp(4, 1)}, true, chromaNone, chroma411},
      {"4:4:4 on CDCI", 3, {comp(1, 1), comp(1, 1), comp(1, 1)}, true, chromaNone, chroma444},
      {"4:4:4 on RGBA", 3, {comp(1, 1), comp(1, 1), comp(1, 1)}, false, chromaNone, chromaNone},
      {"two components only", 3, {comp(1, 1), comp(2, 1)}, true, chromaNone, chromaNone},
      {"Csiz 2", 2, {comp(1, 1), comp(2, 1), comp(2, 1)}, true, chromaNone, chromaNone},
      {"no array", 3, {}, true, chromaNone, chromaNone},
      {"first component subsampled", 3, {comp(2, 1), comp(2, 1), comp(2, 1)}, true, chromaNone, chromaNone},
      {"mixed", 3, {comp(1, 1), comp(2, 1), comp(2, 2)}, true, chromaNone, chromaNone},
      {"already known", 3, {comp(1, 1), comp(1, 1), comp(1, 1)}, true, chroma422, chroma422},
  };
  std::vector<unsigned> const frames = framesOf({{2, 3000}});
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    J2kStream stream(frames);
    ASSERT_NE(nullptr, stream.ix);
    J2kDescTree::Sub s;
    s.present = true;
    s.csiz = c.csiz;
    s.components = c.components;
    J2kDescTree tree(s, c.cdci);
    J2kMovie movie(pictureParam(1920, 1080, scanProgressive, c.before));
    J2kLookup& lookup = movie.reader(*tree.desc, kJ2kPic, stream.ix);
    EXPECT_TRUE(lookup.assemblyDone());
    EXPECT_EQ(c.after, movie.clip->getChroma());
  }
}

// The CDCI descriptor of a new JPEG 2000 file: frame layout and line map
// by scan and height, whole stored height, depth 10, the plain coding.
TEST(MxfAacJ2kLookupTest, PictureDescriptorRaster) {
  using namespace mxfaacj2klookup_test;
  struct Case {
    unsigned width, height;
    MediaVideoScanType scan;
    unsigned layout;
    int line1, line2;
  } const cases[] = {
      {1920, 1080, scanInterlaced, 1, 21, 584}, {720, 576, scanInterlaced, 1, 23, 336},
      {720, 486, scanInterlaced, 1, 23, 286},   {3840, 2160, scanInterlaced, 1, 1, 1080},
      {720, 576, scanProgressive, 0, 46, 0},    {1280, 720, scanProgressive, 0, 26, 0},
      {1920, 1080, scanProgressive, 0, 42, 0},  {3840, 2160, scanProgressive, 0, 1, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scan " << c.scan);
    J2kMovie movie(pictureParam(c.width, c.height, c.scan, chroma422));
    MxfJpeg2000Lookup& lookup = movie.writer<MxfJpeg2000Lookup>();
    J2kDescTree tree{J2kDescTree::Sub()};
    MxfTrackSet set;
    set.package = tree.preface->createSourcePkg();
    auto* desc = dynamic_cast<MxfYcDescNode*>(lookup.createDescNode(*movie.clip, set));
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(desc, set.descriptor);
    EXPECT_EQ(c.layout, static_cast<unsigned>(desc->getFrameLayout()));
    LineMapOf const map(*desc);
    EXPECT_EQ(c.line1, map.first);
    EXPECT_EQ(c.line2, map.second);
    EXPECT_EQ(c.height, desc->getStoredHeight());
    EXPECT_EQ(c.width, desc->getStoredWidth());
    EXPECT_EQ(10u, desc->getUint32(0x3301u));
    EXPECT_TRUE(sameLabel(desc->getPictCodingUL(), MxfJpeg2000EsCoding(MxfJpeg2000EsCoding::none, false)));
    EXPECT_TRUE(sameLabel(desc->getEsContainerUL(), MxfJpeg2000EsMap(MxfJpeg2000EsMap::frameWrapped)));
  }
}

// The MPEG audio descriptor of a new AAC file: one edit unit per AAC
// frame, the sampling rate whole, coding 1175, the broadcast-wave label
// (its AES3 form in the RDD 9 style).
TEST(MxfAacJ2kLookupTest, AacSoundDescriptor) {
  using namespace mxfaacj2klookup_test;
  for (MxfFormatStyle style : {mxfStyleGeneric, mxfStyleRdd9}) {
    SCOPED_TRACE(style);
    MediaClipParam p;
    p.dataType = dataTypeAudio;
    p.encoding = encodingAac;
    p.fileType = fileTypeMxf;
    p.sampleRate = 48000;
    p.ticksPerSample = 1024;
    p.channels = 2;
    p.bitsPerUnit = 16;
    p.bitrate = 192000;
    J2kMovie movie(p, style);
    MxfAacLookup& lookup = movie.writer<MxfAacLookup>();
    J2kDescTree tree{J2kDescTree::Sub()};
    MxfTrackSet set;
    set.package = tree.preface->createSourcePkg();
    auto* desc = dynamic_cast<MxfMpegAudioDescNode*>(lookup.createDescNode(*movie.clip, set));
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(desc, set.descriptor);
    M::Rational const edit = desc->getRational(0x3001u);
    EXPECT_EQ(48000, edit.getNumerator64());
    EXPECT_EQ(1024, edit.getDenominator64());
    EXPECT_EQ(48000, desc->getAudioRate().getNumerator64());
    EXPECT_EQ(1, desc->getAudioRate().getDenominator64());
    // The built-in key table lacks the AAC coding's key (no row yet): the
    // item is there, but names the coding only once the table has it.
    EXPECT_NE(nullptr, desc->getValue(0x3D06u));
    if (M::ULPair(M::kl1175).getDictUL()) {
      EXPECT_EQ(M::kl1175, desc->getAudioCoding());
    }
    EXPECT_EQ(2u, desc->getChannelCount());
    EXPECT_EQ(16u, desc->getQuantBits());
    EXPECT_EQ(192000u, desc->getBitRate());
    EXPECT_FALSE(desc->getBool(0x3D02u));
    EXPECT_TRUE(sameLabel(desc->getEsContainerUL(), MxfBwfEsMap(false, style == mxfStyleRdd9)));
    EXPECT_EQ(M::mpegAudioEssence, desc->getKey().getId());
  }
}

// ffmpeg's JPEG 2000 file (25 frames, written without a JPEG 2000
// sub-descriptor): the survey's sizes are ffprobe's packet sizes, the bit
// rate comes from the average at 25 frames a second, the chroma format is
// left alone.
TEST(MxfAacJ2kLookupTest, FfmpegFileSurvey) {
  using namespace mxfaacj2klookup_test;
  std::string const path = mxflookupreal::fixtureFile("lk_j2k.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_j2k.mxf";
  std::vector<mxflookupreal::Packet> const packets = mxflookupreal::ffprobePackets(path);
  ASSERT_EQ(25u, packets.size());
  unsigned long long sum = 0, largest = 0;
  for (mxflookupreal::Packet const& p : packets) {
    sum += p.size;
    largest = std::max(largest, p.size);
  }

  mxflookupreal::Parsed file(path);
  ASSERT_NE(nullptr, file.ix);
  MxfPictDescNode* desc = mxfmpeglookuptest::pictureDescOf(*file.root);
  ASSERT_NE(nullptr, desc);
  EXPECT_EQ(nullptr, desc->getSubDesc(M::Jpeg2000SubDescriptor, 0));
  M::ElemId id;
  for (unsigned i = 0; i < file.ix->getElemInfoVec().size(); ++i)
    if (file.ix->getElemInfoVec()[i].id.getItemType() == M::gcPictureItem) id = file.ix->getElemInfoVec()[i].id;
  ASSERT_EQ(M::gcPictureItem, id.getItemType());

  J2kMovie movie(pictureParam(160, 120, scanProgressive));
  J2kLookup& lookup = movie.reader(*desc, id, file.ix);
  EXPECT_TRUE(lookup.assemblyDone());
  unsigned long long const average = sum * 8 / packets.size();
  EXPECT_EQ(average, movie.clip->getBitsPerUnit());
  EXPECT_EQ(largest * 960 / 100, movie.clip->getMaxBitsPerSample());
  EXPECT_EQ(average * 25, movie.clip->getBitrate());
  EXPECT_EQ(chromaNone, movie.clip->getChroma());
}

// The same file read through the lookup: every frame's offset and size
// equal ffprobe's packets (the value follows a 4-byte BER length). Reads
// go through the variable-size base.
TEST(MxfAacJ2kLookupTest, FfmpegFileReadsEqualToFfprobe) {
  using namespace mxfaacj2klookup_test;
  std::string const path = mxflookupreal::fixtureFile("lk_j2k.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_j2k.mxf";
  std::vector<mxflookupreal::Packet> const packets = mxflookupreal::ffprobePackets(path);
  ASSERT_EQ(25u, packets.size());
  mxflookupreal::Parsed file(path);
  ASSERT_NE(nullptr, file.ix);
  MxfPictDescNode* desc = mxfmpeglookuptest::pictureDescOf(*file.root);
  ASSERT_NE(nullptr, desc);
  M::ElemId id;
  for (unsigned i = 0; i < file.ix->getElemInfoVec().size(); ++i)
    if (file.ix->getElemInfoVec()[i].id.getItemType() == M::gcPictureItem) id = file.ix->getElemInfoVec()[i].id;

  J2kMovie movie(pictureParam(160, 120, scanProgressive));
  movie.obj->setPath(path.c_str());
  J2kLookup& lookup = movie.reader(*desc, id, file.ix);
  OpResult const init = lookup.init();
  ASSERT_TRUE(init);
  ASSERT_TRUE(lookup.assemblyDone());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    MediaSampleDesc sample;
    OpResult res;
    ASSERT_TRUE(lookup.getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false), sample, res));
    EXPECT_EQ(static_cast<unsigned long long>(packets[i].pos + 20), sample.chunks[0].offset);
    EXPECT_EQ(static_cast<unsigned long long>(packets[i].size), sample.chunks[0].size);
  }
}
