// The header metadata that the MPEG-2 video lookup builds for a new file:
// the element it registers with the stream's indexer and the descriptor of
// each kind of MPEG-2 file (D-10, RDD 9, plain MPEG-2), its failures, the
// refresh of an MPEG descriptor after the clip's parameters change, and a
// D-10 file recorded with that header metadata, read by mediainfo and
// ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/gc/mxfd10prefix.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnewfile_testutil.h"
#include "mxflookupreal_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfmpegdesc_test {

using M = MxfTypes;

// The writing lookup, given its registered element directly: the media
// object registers it when the lookup is initialised.
class DescLookup : public MxfMpegVideoLookup {
public:
  explicit DescLookup(MxfClipDesc& clip) : MxfMpegVideoLookup(clip) {}
  void bind(MxfElemIdInfo* info) { elemIdInfo_ = info; }
};

// What a clip's parameters say.
struct Picture {
  MxfFormatStyle style;
  MediaVideoRate rate;
  unsigned width, height, bitrate;
};

MediaClipParam paramOf(Picture const& p) {
  MediaClipParam c;
  c.encoding = encodingMpeg;
  c.dataType = dataTypeVideo;
  c.fileType = fileTypeMxf;
  c.videoRate = p.rate;
  c.width = p.width;
  c.height = p.height;
  c.chroma = chroma422;
  c.vscan = scanInterlaced;
  c.initSampleRate(p.rate);
  c.bitrate = p.bitrate;
  // One edit unit's share of the bit rate, at 25 units a second.
  c.maxBitsPerSample = p.bitrate / 25;
  return c;
}

// A media object of the style with one video track and its clip, whose
// lookup is the MPEG-2 writing lookup.
struct DescMovie {
  explicit DescMovie(Picture const& p) : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), p.style, true)) {
    MediaClipParam const param = paramOf(p);
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = addClip(param);
    lookup = new DescLookup(*clip);
    clip->setLookup(lookup);
    EXPECT_TRUE(clip->setParam(param));
  }
  ~DescMovie() {
    while (obj->release() > 0) {
    }
  }
  DescMovie(DescMovie const&) = delete;
  DescMovie& operator=(DescMovie const&) = delete;

  MxfClipDesc* addClip(MediaClipParam const& param) { return track->addClip(new MxfMediaClip(*track, param)); }
  // The element as the lookup's initialisation registers it.
  MxfElemIdInfo* registerElement() {
    MxfElemIdInfo* info = obj->hasMxfStyle(mxfStyleEvtr) ? clip->registerId(M::cpPictureItem, M::EssenceElemType(0x01))
                                                         : clip->registerId(M::gcPictureItem, M::EssenceElemType(0x06),
                                                                            M::EssenceElemType(0x05));
    lookup->bind(info);
    return info;
  }

  MxfMediaObj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  DescLookup* lookup = nullptr;
};

using DescTree = mxfnewfiletest::NewFile;

struct LineMap {
  int first, second;
  bool operator==(LineMap const& o) const { return first == o.first && second == o.second; }
};

std::ostream& operator<<(std::ostream& os, LineMap const& m) { return os << "(" << m.first << "," << m.second << ")"; }

LineMap lineMapOf(MxfPictDescNode const& d) {
  M::VideoLineMap const* m = d.getVideoLineMap();
  return m ? LineMap{m->get1stActiveField1(), m->get1stActiveField2()} : LineMap{-1, -1};
}

// Items read by tag or label where the descriptor classes have no getter.
constexpr unsigned kGammaTag = 0x3210, kChromaSiteTag = 0x3303, kSampledWidthTag = 0x3205, kTrackNumTag = 0x4804,
                   kDataDefTag = 0x0201;

// ~0 when the descriptor has none.
unsigned chromaSiteOf(MxfYcDescNode const& d) {
  MxfSetValue const* v = d.getValue(kChromaSiteTag);
  return v ? static_cast<unsigned>(v->getUint64()) : ~0u;
}

// The 16 octets of a label as the system item carries them.
std::string prefixLabelOf(M::ULPair const& label) {
  std::string s;
  for (unsigned i = 0; i < 16; ++i) s += static_cast<char>(label.octet(i));
  return s;
}

// The label in the system item of the element's prefix (value offset 7 of
// the pack that starts the prefix).
std::string labelInPrefix(M::ElemInfoXtra& info) {
  KlvBuffer const* b = info.node->encodeInternal(0, MxfD10VideoPrefix::kPrefixSize + 1000);
  if (!b || b->nOccupied() < 20 + 7 + 16) return std::string();
  return std::string(reinterpret_cast<char const*>(b->ptrBegin()) + 27, 16);
}

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

// A warning of createKlv with that code.
bool isWarning(OpResult const& r, int code) {
  if (r.getType() != OpResult::WarningType || r.getCode() != code || r.getSubsystem() != mxfOpSubsystem) return false;
  OpCodeLocation const& at = r.getNote()->getLocation();
  return std::string(at.getFunction()) == "MxfMpegVideoLookup::createKlv" && std::string(at.getFile()) == "mxflookup";
}

}  // namespace mxfmpegdesc_test

// D-10 by rate and bit rate: the CDCI descriptor inside the multiple
// descriptor, the container label's rate code, the padded CP picture
// element behind its system item, and the track's number.
TEST(MxfMpegDescTest, D10DescriptorAndElementByRateAndBitrate) {
  using namespace mxfmpegdesc_test;
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned height, bitrate;
    M::KnownLabel coding;
    unsigned rateCode, stored, display, yOff;
    LineMap lines;
    M::KnownLabel gamma;
    unsigned padSize;
  };
  Case const cases[] = {
      {"50 Mb/s 25 Hz", videoRate25, 608, 50000000, M::kl1054, 1, 304, 288, 16, {7, 320}, M::palGamma, 250532},
      {"40 Mb/s 25 Hz", videoRate25, 608, 40000000, M::kl1056, 3, 304, 288, 16, {7, 320}, M::palGamma, 200532},
      {"30 Mb/s 29.97 Hz", videoRate2997, 512, 30000000, M::kl1059, 6, 256, 243, 13, {7, 270}, M::kl1044,
       125125 + 532},
      {"50 Mb/s 29.97 Hz", videoRate2997, 512, 50000000, M::kl1055, 2, 256, 243, 13, {7, 270}, M::kl1044,
       208542 + 532},
      // Every rate but 29.97 Hz is described as 625 lines.
      {"30 Mb/s 24 Hz", videoRate24, 608, 30000000, M::kl1058, 5, 304, 288, 16, {7, 320}, M::palGamma, 156250 + 532},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    DescTree tree;
    DescMovie movie({mxfStyleEvtr, c.rate, 720, c.height, c.bitrate});
    movie.lookup->setIndex(tree.ix);
    ASSERT_NE(nullptr, movie.registerElement());
    MxfTrackSet set = tree.trackSet(true);
    MxfMultiDescNode* multi = dynamic_cast<MxfMultiDescNode*>(set.descriptor);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);

    // The element: a constant-size slot of one edit unit's bytes behind
    // the 532-byte prefix, carrying the timecode.
    M::ElemId const id = movie.lookup->getElemId();
    EXPECT_EQ(0x05010100u, static_cast<unsigned>(id.getTrackNumber()));
    unsigned pos = 0;
    M::ElemInfoXtra* info = tree.ix->getElemInfo(id, pos);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(M::alwaysCbe, info->affinity);
    EXPECT_TRUE(info->pad());
    EXPECT_TRUE(info->padded);
    EXPECT_EQ(c.padSize, info->padSize);
    EXPECT_EQ(c.bitrate / 25 / 8, info->size());
    EXPECT_EQ(c.bitrate, info->bitrate);
    EXPECT_EQ(static_cast<int>(pos), tree.ix->getElemInfoVec().getTcIndex());
    MxfD10VideoPrefix const* prefix = dynamic_cast<MxfD10VideoPrefix const*>(info->node.get());
    ASSERT_NE(nullptr, prefix);
    EXPECT_EQ(nullptr, dynamic_cast<MxfRdd9VideoPrefix const*>(prefix));

    // The track.
    ASSERT_NE(nullptr, set.track);
    EXPECT_EQ(static_cast<unsigned>(id.getTrackNumber()), set.track->getUint32(kTrackNumTag));
    ASSERT_NE(nullptr, set.sequence);
    EXPECT_EQ(M::pictEssenceTrack, set.sequence->getKnownUL(kDataDefTag));
    ASSERT_EQ(1u, set.clips.size());
    EXPECT_EQ(M::pictEssenceTrack, set.clips[0]->getKnownUL(kDataDefTag));

    // The descriptor: a CDCI one inside the multiple descriptor, which
    // stays the track set's.
    EXPECT_EQ(multi, set.descriptor);
    ASSERT_EQ(1u, multi->getDescCount());
    MxfYcDescNode* d = dynamic_cast<MxfYcDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, dynamic_cast<MxfMpegDescNode*>(d));
    EXPECT_EQ(d, multi->getDescriptor(0));
    for (M::ULPair const* label : {d->getEsContainerUL(), multi->getEsContainerUL()}) {
      ASSERT_NE(nullptr, label);
      M::ULPair const d10(M::d10Map);
      for (unsigned i = 8; i < 14; ++i) EXPECT_EQ(d10.octet(i), label->octet(i)) << "octet " << i;
      EXPECT_EQ(c.rateCode, label->octet(14));
      EXPECT_EQ(0x01u, label->octet(15));
    }
    // The system item names the movie's rate and the same label.
    EXPECT_EQ(prefixLabelOf(*d->getEsContainerUL()), labelInPrefix(*info));
    EXPECT_TRUE(prefix->getPack().hasElem(MxfCpSysMetadataPack::pictureItem));
    // Every rate's coding has its key, so the descriptor names it.
    ASSERT_NE(nullptr, d->getPictCodingUL());
    EXPECT_EQ(c.coding, d->getPictCoding());
    EXPECT_EQ(set.track->getTrackId(), d->getLinkedTrackId());
    EXPECT_EQ(set.track->getEditRate(), d->getSampleRate());
    EXPECT_EQ(1u, static_cast<unsigned>(d->getSignalStd()));
    EXPECT_EQ(1u, static_cast<unsigned>(d->getFrameLayout()));
    EXPECT_EQ(720u, d->getStoredWidth());
    EXPECT_EQ(c.stored, d->getStoredHeight());
    EXPECT_EQ(c.stored, d->getSampledHeight());
    EXPECT_EQ(720u, d->getDpyWidth());
    EXPECT_EQ(c.display, d->getDpyHeight());
    EXPECT_EQ(c.yOff, d->getDpyYOff());
    EXPECT_EQ(c.lines, lineMapOf(*d));
    EXPECT_EQ(c.gamma, d->getKnownUL(kGammaTag));
    EXPECT_EQ(2u, d->chromaSubH());
    EXPECT_EQ(1u, d->chromaSubV());
    EXPECT_EQ(4u, chromaSiteOf(*d));
    EXPECT_EQ(movie.lookup->getAspectRatio(), d->getAspectRatio());
  }
}

// The MPEG descriptor of the RDD 9 and plain styles by rate and raster,
// with the element each registers.
TEST(MxfMpegDescTest, MpegDescriptorByStyleRateAndRaster) {
  using namespace mxfmpegdesc_test;
  struct Case {
    char const* name;
    Picture pic;
    unsigned signalStd, frameLayout;
    LineMap lines;
    M::KnownLabel gamma;  // keyUnknown: none
    unsigned display, stored, sampledWidth;  // sampledWidth 0: none
    unsigned maxGop, content;                // 0: none
    unsigned profile, siting;                // profile 0: none
  };
  Case const cases[] = {
      {"RDD 9 1920x1080 25 Hz", {mxfStyleRdd9, videoRate25, 1920, 1080, 50000000}, 4, 1, {21, 584}, M::kl1044, 540,
       544, 1920, 12, 2, 0x82, 4},
      {"RDD 9 1440x1080 25 Hz", {mxfStyleRdd9, videoRate25, 1440, 1080, 50000000}, 4, 1, {21, 584}, M::kl1044, 540,
       544, 1440, 12, 2, 0x44, 255},
      {"RDD 9 1920x1080 29.97 Hz", {mxfStyleRdd9, videoRate2997, 1920, 1080, 50000000}, 4, 1, {21, 584}, M::kl1044,
       540, 544, 1920, 15, 2, 0x82, 4},
      {"RDD 9 1280x720 59.94 Hz", {mxfStyleRdd9, videoRate5994, 1280, 720, 50000000}, 5, 0, {26, 0}, M::kl1044, 720,
       720, 1280, 12, 1, 0x44, 255},
      {"legacy RDD 9 1920x1080 25 Hz", {mxfStyleRdd9Legacy, videoRate25, 1920, 1080, 50000000}, 4, 1, {21, 584},
       M::kl1044, 540, 544, 1920, 12, 2, 0x82, 4},
      {"plain 720x576 25 Hz", {mxfStyleGeneric, videoRate25, 720, 576, 8000000}, 1, 1, {23, 336}, M::keyUnknown, 288,
       288, 0, 0, 0, 0, 4},
      {"plain 720x480 29.97 Hz", {mxfStyleGeneric, videoRate2997, 720, 480, 8000000}, 1, 1, {23, 286}, M::keyUnknown,
       240, 240, 0, 0, 0, 0, 4},
      {"plain 1920x1080 25 Hz", {mxfStyleGeneric, videoRate25, 1920, 1080, 8000000}, 4, 1, {21, 584}, M::kl1044, 540,
       540, 0, 0, 0, 0, 4},
      {"plain 1280x720 50 Hz", {mxfStyleGeneric, videoRate50, 1280, 720, 8000000}, 5, 0, {26, 0}, M::kl1044, 720, 720,
       0, 0, 0, 0, 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    DescTree tree;
    DescMovie movie(c.pic);
    movie.lookup->setIndex(tree.ix);
    ASSERT_NE(nullptr, movie.registerElement());
    MxfTrackSet set = tree.trackSet(false);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    bool const rdd9 = (c.pic.style & mxfStyleRdd9) != 0;

    M::ElemId const id = movie.lookup->getElemId();
    M::ElemInfoXtra* info = tree.ix->getElemInfo(id);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(M::alwaysVbe, info->affinity);
    EXPECT_TRUE(info->indexed);
    EXPECT_EQ(c.pic.bitrate, info->bitrate);
    EXPECT_EQ(rdd9, info->pad());
    EXPECT_EQ(rdd9, info->padSizeFixed());
    EXPECT_EQ(0u, info->padSize);
    EXPECT_EQ(rdd9 ? 0u : c.pic.bitrate / 25 / 8, info->size());
    bool const legacy = c.pic.style == mxfStyleRdd9Legacy;
    MxfRdd9VideoPrefix const* prefix = dynamic_cast<MxfRdd9VideoPrefix const*>(info->node.get());
    EXPECT_EQ(legacy, prefix != nullptr);
    if (prefix) {
      EXPECT_EQ(prefixLabelOf(M::ULPair(M::genericMap)), labelInPrefix(*info));
    }
    ASSERT_NE(nullptr, set.track);
    EXPECT_EQ(static_cast<unsigned>(id.getTrackNumber()), set.track->getUint32(kTrackNumTag));

    MxfMpegDescNode* d = dynamic_cast<MxfMpegDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(d, set.descriptor);
    // A single element is clip wrapped; the plain style counts the stream
    // from 1, RDD 9 from 0.
    M::ULPair const* label = d->getEsContainerUL();
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(rdd9 ? 0x60u : 0x61u, label->octet(14));
    EXPECT_EQ(2u, label->octet(15));
    EXPECT_EQ(c.pic.bitrate, d->getBitRate());
    EXPECT_EQ(set.track->getTrackId(), d->getLinkedTrackId());
    EXPECT_EQ(set.track->getEditRate(), d->getSampleRate());
    EXPECT_EQ(c.signalStd, static_cast<unsigned>(d->getSignalStd()));
    EXPECT_EQ(c.frameLayout, static_cast<unsigned>(d->getFrameLayout()));
    EXPECT_EQ(c.lines, lineMapOf(*d));
    EXPECT_EQ(c.gamma, d->getKnownUL(kGammaTag));
    EXPECT_EQ(c.gamma != M::keyUnknown, d->hasTag(kGammaTag));
    EXPECT_EQ(c.pic.width, d->getDpyWidth());
    EXPECT_EQ(c.pic.width, d->getStoredWidth());
    EXPECT_EQ(c.display, d->getDpyHeight());
    EXPECT_EQ(c.stored, d->getStoredHeight());
    EXPECT_EQ(c.sampledWidth != 0, d->hasTag(kSampledWidthTag));
    if (rdd9) {
      EXPECT_EQ(c.stored, d->getSampledHeight());
      EXPECT_EQ(c.sampledWidth, d->getSampledWidth());
    }
    EXPECT_EQ(c.maxGop, d->getMaxGop());
    EXPECT_EQ(c.content, static_cast<unsigned>(d->getContent()));
    EXPECT_EQ(c.profile, d->getUint8(M::profileAndLevel));
    EXPECT_EQ(c.siting, chromaSiteOf(*d));
    EXPECT_EQ(2u, d->chromaSubH());
    EXPECT_EQ(1u, d->chromaSubV());
    EXPECT_EQ(movie.lookup->getAspectRatio(), d->getAspectRatio());
    // The picture coding is the MPEG-2 lookup's choice; there is one.
    EXPECT_NE(nullptr, d->getPictCodingUL());
  }
}

// The failures of createKlv, each a warning of the "MXF" subsystem after
// which what was made stays; an RDD 9 rate without GOP values only logs.
TEST(MxfMpegDescTest, CreateKlvFailures) {
  using namespace mxfmpegdesc_test;
  Picture const d10{mxfStyleEvtr, videoRate25, 720, 608, 50000000};
  {
    SCOPED_TRACE("no indexer");
    DescTree tree;
    DescMovie movie(d10);
    movie.registerElement();
    MxfTrackSet set = tree.trackSet(true);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    EXPECT_TRUE(isWarning(res, 1)) << noteOf(res);
    EXPECT_EQ(0u, tree.ix->getElemInfoVec().size());
    EXPECT_EQ(nullptr, movie.clip->getMxfDesc());
  }
  {
    SCOPED_TRACE("no registered element");
    DescTree tree;
    DescMovie movie(d10);
    movie.lookup->setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet(true);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    EXPECT_TRUE(isWarning(res, 1)) << noteOf(res);
    EXPECT_EQ(0u, tree.ix->getElemInfoVec().size());
  }
  {
    SCOPED_TRACE("D-10 without a multiple descriptor");
    DescTree tree;
    DescMovie movie(d10);
    movie.lookup->setIndex(tree.ix);
    movie.registerElement();
    MxfTrackSet set = tree.trackSet(false);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    EXPECT_TRUE(isWarning(res, 1)) << noteOf(res);
    // The element stays registered, with its prefix; no descriptor.
    M::ElemInfoXtra* info = tree.ix->getElemInfo(movie.lookup->getElemId());
    ASSERT_NE(nullptr, info);
    EXPECT_NE(nullptr, dynamic_cast<MxfD10VideoPrefix const*>(info->node.get()));
    EXPECT_EQ(nullptr, movie.clip->getMxfDesc());
    EXPECT_EQ(nullptr, set.descriptor);
  }
  {
    SCOPED_TRACE("element refused by the indexer");
    DescTree tree;
    DescMovie movie({mxfStyleGeneric, videoRate25, 720, 576, 8000000});
    movie.lookup->setIndex(tree.ix);
    movie.registerElement();
    MxfTrackSet first = tree.trackSet(false), again = tree.trackSet(false);
    ASSERT_TRUE(movie.lookup->createKlv(*movie.clip, first));
    OpResult const res = movie.lookup->createKlv(*movie.clip, again);
    EXPECT_TRUE(isWarning(res, 2)) << noteOf(res);
  }
  {
    SCOPED_TRACE("RDD 9 at 24 Hz");
    DescTree tree;
    DescMovie movie({mxfStyleRdd9, videoRate24, 1920, 1080, 50000000});
    movie.lookup->setIndex(tree.ix);
    movie.registerElement();
    MxfTrackSet set = tree.trackSet(false);
    vxtest::LogCapture log;
    EXPECT_TRUE(movie.lookup->createKlv(*movie.clip, set));
    EXPECT_TRUE(log.has("MxfMpegVideoLookup::createKlv: unexpected RDD-9 frame rate 4\n")) << log.bare();
    MxfMpegDescNode* d = dynamic_cast<MxfMpegDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_FALSE(d->hasTag(M::maxGOP));
    EXPECT_FALSE(d->hasTag(M::codedContentType));
    EXPECT_EQ(0x82u, d->getUint8(M::profileAndLevel));
  }
}

// A second clip of the same lookup registers no element but gets its
// track number and a descriptor of its own.
TEST(MxfMpegDescTest, SecondClipGetsTrackAndDescriptorWithoutElement) {
  using namespace mxfmpegdesc_test;
  DescTree tree;
  DescMovie movie({mxfStyleGeneric, videoRate25, 720, 576, 8000000});
  movie.lookup->setIndex(tree.ix);
  movie.registerElement();
  MxfTrackSet first = tree.trackSet(false);
  ASSERT_TRUE(movie.lookup->createKlv(*movie.clip, first));
  MxfClipDesc* second = movie.addClip(paramOf({mxfStyleGeneric, videoRate25, 720, 576, 8000000}));
  second->setLookup(new DescLookup(*second));
  ASSERT_TRUE(second->setParam(paramOf({mxfStyleGeneric, videoRate25, 720, 576, 8000000})));
  // The source package holds the first descriptor: this one goes under a
  // multiple descriptor of another package.
  MxfTrackSet set = tree.trackSet(false);
  set.package = tree.header->createSourcePkg();
  set.descriptor = new MxfMultiDescNode(set.package);
  OpResult const res = movie.lookup->createKlv(*second, set);
  ASSERT_TRUE(res) << noteOf(res);
  EXPECT_EQ(1u, tree.ix->getElemInfoVec().size());
  ASSERT_NE(nullptr, set.track);
  EXPECT_EQ(static_cast<unsigned>(movie.lookup->getElemId().getTrackNumber()), set.track->getUint32(kTrackNumTag));
  MxfMpegDescNode* d = dynamic_cast<MxfMpegDescNode*>(second->getMxfDesc());
  ASSERT_NE(nullptr, d);
  EXPECT_NE(movie.clip->getMxfDesc(), d);
  EXPECT_EQ(288u, d->getDpyHeight());
}

// updateKlv follows the clip's bit rate and the track's raster; in an
// RDD 9 style the stored size stays; a second clip refreshes the own
// clip's descriptor too; a descriptor that is not MPEG is left alone.
TEST(MxfMpegDescTest, UpdateKlvRefreshesOnlyMpegDescriptors) {
  using namespace mxfmpegdesc_test;
  DescTree tree;
  // The descriptors go under one multiple descriptor.
  MxfSmdNode* holder = tree.trackSet(true).descriptor;
  for (MxfFormatStyle style : {mxfStyleGeneric, mxfStyleRdd9}) {
    SCOPED_TRACE(style);
    DescMovie movie({style, videoRate25, 720, 576, 8000000});
    MxfMpegDescNode* own = new MxfMpegDescNode(holder);
    own->setStoredHeight(999);
    own->setStoredWidth(999);
    movie.clip->setMxfDesc(own);
    Picture const hd{style, videoRate25, 1920, 1080, 30000000};
    ASSERT_TRUE(movie.track->setParam(paramOf(hd)));
    ASSERT_TRUE(movie.clip->setParam(paramOf(hd)));
    MxfClipDesc* second = movie.addClip(paramOf(hd));
    second->setLookup(new DescLookup(*second));
    ASSERT_TRUE(second->setParam(paramOf(hd)));
    MxfMpegDescNode* other = new MxfMpegDescNode(holder);
    second->setMxfDesc(other);
    EXPECT_TRUE(movie.lookup->updateKlv(*second));
    for (MxfMpegDescNode* d : {own, other}) {
      EXPECT_EQ(30000000u, d->getBitRate());
      EXPECT_EQ(4u, static_cast<unsigned>(d->getSignalStd()));
      EXPECT_EQ(1u, static_cast<unsigned>(d->getFrameLayout()));
      EXPECT_EQ(540u, d->getDpyHeight());
      EXPECT_EQ(1920u, d->getDpyWidth());
      EXPECT_EQ(2u, d->chromaSubH());
    }
    EXPECT_EQ(style == mxfStyleRdd9 ? 999u : 540u, own->getStoredHeight());
    EXPECT_EQ(style == mxfStyleRdd9 ? 999u : 1920u, own->getStoredWidth());
  }
  {
    SCOPED_TRACE("progressive");
    DescMovie movie({mxfStyleGeneric, videoRate50, 1280, 720, 8000000});
    MxfMpegDescNode* d = new MxfMpegDescNode(holder);
    movie.clip->setMxfDesc(d);
    EXPECT_TRUE(movie.lookup->updateKlv(*movie.clip));
    EXPECT_EQ(5u, static_cast<unsigned>(d->getSignalStd()));
    EXPECT_EQ(0u, static_cast<unsigned>(d->getFrameLayout()));
    EXPECT_EQ(720u, d->getDpyHeight());
    EXPECT_EQ(720u, d->getStoredHeight());
  }
  {
    SCOPED_TRACE("CDCI descriptor");
    DescMovie movie({mxfStyleEvtr, videoRate25, 720, 608, 50000000});
    MxfYcDescNode* d = new MxfYcDescNode(holder);
    movie.clip->setMxfDesc(d);
    std::string const before = vxtest::str(d->toString());
    EXPECT_TRUE(movie.lookup->updateKlv(*movie.clip));
    EXPECT_EQ(before, vxtest::str(d->toString()));
    EXPECT_FALSE(d->hasTag(0x3208));
  }
}

namespace mxfmpegdesc_test {

// The pictures of an ffmpeg D-10 file in stored order, cut where ffprobe
// places them (the value follows a 20-byte key and length).
mxfrecordtest::Essence d10Pictures(std::string const& path) {
  mxfrecordtest::Essence e;
  std::vector<mxflookupreal::Packet> packets;
  for (mxflookupreal::Packet const& p : mxflookupreal::ffprobePackets(path))
    if (p.stream == 0) packets.push_back(p);
  std::sort(packets.begin(), packets.end(),
            [](mxflookupreal::Packet const& a, mxflookupreal::Packet const& b) { return a.pos < b.pos; });
  std::string const file = vxtest::readFile(path);
  for (mxflookupreal::Packet const& p : packets) {
    if (p.pos + 20 + p.size > file.size()) return mxfrecordtest::Essence();
    e.units.push_back(file.substr(p.pos + 20, p.size));
    e.flags.push_back(0xC0);
  }
  return e;
}

}  // namespace mxfmpegdesc_test

// A D-10 file recorded through the write path whose picture track,
// element and descriptor createKlv built: mediainfo names it IMX 50, and
// ffmpeg decodes the same pictures as from the source.
TEST(MxfMpegDescTest, D10RecordedWithCreateKlvHeaderIsImx50) {
  using namespace mxfmpegdesc_test;
  std::string const source = mxflookupreal::fixtureFile("lk_d10.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make lk_d10.mxf";
  mxfrecordtest::Essence const pic = d10Pictures(source);
  ASSERT_EQ(10u, pic.size());
  ASSERT_EQ(250000u, pic.units[0].size());

  vxtest::TempDir dir;
  std::string const path = dir / "d10.mxf";
  DescMovie movie({mxfStyleEvtr, videoRate25, 720, 608, 50000000});
  movie.registerElement();
  long long const n = static_cast<long long>(pic.size());
  auto buildHeader = [&](mxfrecordtest::Recorder& r) {
    r.header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    movie.lookup->setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.descriptor = new MxfMultiDescNode(r.src);
    set.package = r.src;
    set.descriptor->setSampleRate(M::Rational(25, 1));
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    // The media object closes the durations and plays the file package
    // from the material package.
    ASSERT_TRUE(mxfrecordtest::playFromMaterial(r, set, M::pictEssenceTrack, n, movie.lookup->getElemId()));
  };
  {
    mxfrecordtest::Recorder r(path, {{M::ElemId(), M::cpVideoEsElem, M::alwaysCbe, &pic}}, 0, 512, true,
                              buildHeader);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.start());
    EXPECT_TRUE(r.ix->isAllCbe());
    for (unsigned eu = 0; eu < pic.size(); ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu;
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(pic.size(), r.writers[0]->offsets.size());
  }
  std::string const named = vxtest::run("mediainfo --Inform='Video;%Format_Commercial_IfAny%' '" + path + "'");
  EXPECT_EQ("IMX 50", named.substr(0, named.find_first_of("\r\n"))) << vxtest::run("mediainfo '" + path + "'");
  std::string const probed = vxtest::run(
      "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,bit_rate -of default=nw=1 '" +
      path + "'");
  EXPECT_TRUE(vxtest::contains(probed, "codec_name=mpeg2video\nwidth=720\nheight=608\n")) << probed;
  EXPECT_TRUE(vxtest::contains(probed, "bit_rate=50000000\n")) << probed;
  std::string const want = mxflookupreal::videoFrameMd5Of(source);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(want, mxflookupreal::videoFrameMd5Of(path));
}
