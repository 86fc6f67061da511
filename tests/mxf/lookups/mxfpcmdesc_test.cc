// The header metadata that the PCM and A-law lookups build for a new file:
// the element each registers with the stream's indexer, the sound
// descriptor by style, endianness and compressed audio, the replacement of
// a wave descriptor once AC-3 is found, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "mediaproperty.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/values/mxfsetvals.h"
#include "mxfnewfile_testutil.h"
#include "vxtest.h"

namespace mxfpcmdesc_test {

using M = MxfTypes;

// What a sound clip's parameters say.
struct Sound {
  MxfFormatStyle style = mxfStyleGeneric;
  MediaEncodingType encoding = encodingPcm;
  MediaVideoRate rate = videoRate25;
  unsigned bits = 16, channels = 2;
  MediaEndian endian = endianLittle;
  char const* compressed = nullptr;  // the track's compressed-audio type
  unsigned compressedChannels = 0;
  // AES3 sound: the channels in use and their width the source declared
  // (its extra parameters; 0: none).
  unsigned declaredChannels = 0, declaredBits = 0;
};

MediaClipParam paramOf(Sound const& s) {
  MediaClipParam c;
  c.encoding = s.encoding;
  c.dataType = dataTypeAudio;
  c.fileType = fileTypeMxf;
  c.videoRate = s.rate;
  c.sampleRate = 48000;
  c.ticksPerSample = 1;
  c.bitsPerUnit = s.bits;
  c.channels = s.channels;
  c.endian = s.endian;
  c.offsetSummary.sampleSize = s.bits * s.channels / 8;
  return c;
}

// A media object of the style with one sound track whose clip has the
// writing lookup L, initialised (which registers its element).
template <class L>
struct PcmDescMovie {
  explicit PcmDescMovie(Sound const& s) : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), s.style, true)) {
    // The movie's rate, as its picture track would give it.
    obj->setDefaultVideoRate(s.rate);
    MediaClipParam param = paramOf(s);
    param.extraParams[0] = s.declaredChannels;
    param.extraParams[1] = s.declaredBits;
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    if (s.compressed) {
      EXPECT_TRUE(track->setLocalProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioType, s.compressed)));
      EXPECT_TRUE(track->setLocalProperty(
          MediaProperty(MediaPropertyEnum::propCompressedAudioChannelCount, s.compressedChannels)));
    }
    clip = track->addClip(new MxfMediaClip(*track, param));
    lookup = new L(*clip);
    clip->setLookup(lookup);
    EXPECT_TRUE(clip->setParam(param));
    EXPECT_TRUE(lookup->init());
  }
  ~PcmDescMovie() {
    while (obj->release() > 0) {
    }
  }
  PcmDescMovie(PcmDescMovie const&) = delete;
  PcmDescMovie& operator=(PcmDescMovie const&) = delete;

  MxfMediaObj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  L* lookup = nullptr;
};

// A new file whose stream holds sound.
struct PcmDescTree : mxfnewfiletest::NewFile {
  PcmDescTree() : mxfnewfiletest::NewFile(MxfTypes::UmidSound) {}
};

// The dictionary does not hold the key of every sound coding; one without
// a key cannot be written.
bool hasKey(M::KnownLabel label) { return M::ULPair(label).getDictUL() != nullptr; }

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

// The first byte of each fixed channel status block, and the modes.
std::string statusOf(MxfFileDescNode& d) {
  std::string s;
  if (MxfMultiElem<MxfPrimitiveValue<unsigned char>>* modes = d.getLocalSet()->getUint8Ary(0x3D10u))
    for (unsigned i = 0; i < modes->size(); ++i) s += "mode " + std::to_string((*modes)[i].getValue()) + ";";
  if (MxfMultiElem<MxfBinaryValue<24>>* blocks = d.getLocalSet()->get24ByteAry(0x3D11u))
    for (unsigned i = 0; i < blocks->size(); ++i) {
      bool restZero = true;
      for (unsigned b = 1; b < 24; ++b) restZero = restZero && (*blocks)[i].byte(b) == 0;
      s += "block " + std::to_string((*blocks)[i].byte(0)) + (restZero ? "" : "+") + ";";
    }
  return s;
}

constexpr unsigned kTrackNumTag = 0x4804, kDataDefTag = 0x0201, kRefLevelTag = 0x3D04;

}  // namespace mxfpcmdesc_test

// The PCM descriptor and element by style, endianness and compressed audio.
TEST(MxfPcmDescTest, DescriptorAndElementByStyleAndAudio) {
  using namespace mxfpcmdesc_test;
  struct Case {
    char const* name;
    Sound sound;
    bool aes;                     // an AES3 descriptor, else a wave one
    M::KnownLabel container;      // the container label's dictionary kind
    unsigned octet14;             // ~0: not checked
    M::KnownLabel coding;         // keyUnknown: none
    unsigned channels, align, perSecond;
    std::string status;
    bool refLevel, pad;
    unsigned padSize;
  };
  Sound rdd9;
  rdd9.style = mxfStyleRdd9;
  Sound big;
  big.endian = endianBig;
  Sound ac3;
  ac3.compressed = "AC-3";
  ac3.compressedChannels = 6;
  Sound dolbyE = ac3;
  dolbyE.compressed = "Dolby-E";
  Case const cases[] = {
      {"generic", Sound(), false, M::aesBwfMap, 0x01, M::keyUnknown, 2, 4, 192000, "", false, false, 0},
      {"rdd9", rdd9, true, M::aesBwfMap, 0x03, M::keyUnknown, 2, 4, 192000, "mode 1;block 133;", true, true, 4},
      {"big-endian", big, false, M::aiffContainer, ~0u, M::aiff, 2, 4, 192000, "", false, false, 0},
      // Compressed audio states the channels of the PCM that carries it,
      // not those of its own program (6 here).
      {"AC-3", ac3, true, M::aesBwfMap, 0x00, M::kl1169, 2, 4, 192000, "mode 1;block 192;", false, false, 0},
      {"Dolby E", dolbyE, true, M::aesBwfMap, 0x00, M::DolbyE, 2, 4, 192000, "mode 1;block 192;", false, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    PcmDescTree tree;
    PcmDescMovie<MxfPcmAudioLookup> movie(c.sound);
    // Frame wrapped, as beside a picture track.
    movie.clip->forceFrameWrap();
    tree.ix->setWrapType(M::frameWrap);
    movie.lookup->setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet(false);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);

    M::ElemId const id = movie.lookup->getElemId();
    M::ElemInfoXtra* info = tree.ix->getElemInfo(id);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(M::alwaysCbe, info->affinity);
    EXPECT_TRUE(info->indexed);
    EXPECT_EQ(c.pad, info->pad());
    EXPECT_EQ(c.padSize, info->padSize);
    EXPECT_EQ(4u, info->size());
    EXPECT_EQ(static_cast<unsigned>(id.getTrackNumber()), set.track->getUint32(kTrackNumTag));
    EXPECT_EQ(M::audioEssenceTrack, set.sequence->getKnownUL(kDataDefTag));
    EXPECT_EQ(M::audioEssenceTrack, set.clips[0]->getKnownUL(kDataDefTag));

    MxfWaveDescNode* d = dynamic_cast<MxfWaveDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(d, set.descriptor);
    EXPECT_EQ(c.aes, dynamic_cast<MxfAesDescNode*>(d) != nullptr);
    EXPECT_EQ(set.track->getTrackId(), d->getLinkedTrackId());
    EXPECT_EQ(M::Rational(48000, 1), d->getRational(0x3001u));
    EXPECT_EQ(M::Rational(48000, 1), d->getAudioRate());
    ASSERT_NE(nullptr, d->getEsContainerUL());
    M::ULPair const kind(c.container);
    for (unsigned i = 8; i < 14; ++i) EXPECT_EQ(kind.octet(i), d->getEsContainerUL()->octet(i)) << "octet " << i;
    if (c.octet14 != ~0u) {
      EXPECT_EQ(c.octet14, d->getEsContainerUL()->octet(14));
    }
    if (hasKey(c.coding)) {
      EXPECT_EQ(c.coding, d->getAudioCoding());
    }
    if (c.coding == M::kl1169 || c.coding == M::DolbyE) {
      // A coding without a label in the dictionary is left out: a zero
      // label names none.
      EXPECT_EQ(hasKey(c.coding), d->hasTag(0x3D06u));
    }
    EXPECT_EQ(c.channels, d->getChannelCount());
    EXPECT_EQ(16u, d->getQuantBits());
    EXPECT_EQ(c.align, d->getBlockAlign());
    EXPECT_EQ(c.perSecond, d->getAvgBytesPerSec());
    EXPECT_EQ(c.status, statusOf(*d));
    EXPECT_EQ(c.refLevel, d->hasTag(kRefLevelTag));
    if (c.refLevel) {
      EXPECT_EQ(0u, d->getUint8(kRefLevelTag));
    }
  }
}

// D-10: the generic sound descriptor under the multiple descriptor, and
// the padded element at 29.97 Hz (not at 25 Hz).
TEST(MxfPcmDescTest, D10SoundUnderTheMultipleDescriptor) {
  using namespace mxfpcmdesc_test;
  struct Case {
    MediaVideoRate rate;
    M::CbeAffinity affinity;
    bool padded;
  };
  for (Case const& c : {Case{videoRate2997, M::cbeIfPadded, true}, Case{videoRate25, M::alwaysCbe, false}}) {
    SCOPED_TRACE(static_cast<int>(c.rate));
    Sound s;
    s.style = mxfStyleEvtr;
    s.rate = c.rate;
    s.channels = 4;
    PcmDescTree tree;
    PcmDescMovie<MxfPcmAudioLookup> movie(s);
    tree.ix->setWrapType(M::frameWrap);
    movie.lookup->setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet(true);
    MxfFileDescNode* multi = set.descriptor;
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    M::ElemId const id = movie.lookup->getElemId();
    EXPECT_EQ(M::cpSoundItem, id.getItemType());
    EXPECT_EQ(0x10u, static_cast<unsigned>(id.octets[2]));
    EXPECT_FALSE(movie.lookup->getElemIdInfo()->isClipWrap());
    M::ElemInfoXtra* info = tree.ix->getElemInfo(id);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(c.affinity, info->affinity);
    EXPECT_EQ(c.padded, info->padded);
    EXPECT_TRUE(info->pad());
    EXPECT_FALSE(info->indexed);
    EXPECT_EQ(multi, set.descriptor);
    MxfSoundDescNode* d = dynamic_cast<MxfSoundDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, dynamic_cast<MxfWaveDescNode*>(d));
    EXPECT_EQ(static_cast<MxfNode*>(multi), d->getSmdParent());
    EXPECT_EQ(M::Rational(48000, 1), d->getAudioRate());
    EXPECT_EQ(24u, d->getQuantBits());
    EXPECT_EQ(4u, d->getChannelCount());
    EXPECT_TRUE(d->hasTag(kRefLevelTag));
  }
}

// D-10 sound copied from a source: the descriptor and the channel valid
// bits of every AES3 element say what the source declared (its channels in
// use and their width), the element's eight 32-bit slots staying; a source
// that declared nothing gets every slot at 24 bits.
TEST(MxfPcmDescTest, D10SoundDeclaresWhatItsSourceDeclared) {
  using namespace mxfpcmdesc_test;
  struct Case {
    char const* what;
    unsigned declaredChannels, declaredBits;
    unsigned channels, bits, valid;
  } const cases[] = {
      {"4 channels of 16 bits", 4, 16, 4, 16, 0x0F},
      {"8 channels of 16 bits", 8, 16, 8, 16, 0xFF},
      {"2 channels of 24 bits", 2, 24, 2, 24, 0x03},
      {"nothing declared", 0, 0, 8, 24, 0xFF},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Sound s;
    s.style = mxfStyleEvtr;
    s.encoding = encodingAes3;
    s.channels = 8;
    s.bits = 32;
    s.declaredChannels = c.declaredChannels;
    s.declaredBits = c.declaredBits;
    PcmDescTree tree;
    PcmDescMovie<MxfPcmAudioLookup> movie(s);
    tree.ix->setWrapType(M::frameWrap);
    movie.lookup->setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet(true);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    MxfSoundDescNode* d = dynamic_cast<MxfSoundDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.channels, d->getChannelCount());
    EXPECT_EQ(c.bits, d->getQuantBits());
    M::ElemInfoXtra* info = tree.ix->getElemInfo(movie.lookup->getElemId());
    ASSERT_NE(nullptr, info);
    auto* node = dynamic_cast<MxfCpAudioEsElemNode*>(info->node.get());
    ASSERT_NE(nullptr, node);
    KlvBuffer* b = node->encodeInternal(0, 24 + 1920 * 32);
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(24u, b->nOccupied());
    EXPECT_EQ(c.valid, b->ptrBegin()[23]);
  }
}

// The refusals: big-endian in the RDD 9 style, an unknown compressed type,
// D-10 without a multiple descriptor, no element; big-endian A-law.
TEST(MxfPcmDescTest, RefusedDescriptors) {
  using namespace mxfpcmdesc_test;
  struct Case {
    char const* name;
    Sound sound;
    bool multi, bind;
    int type, code;
    std::string text;  // after the path
  };
  Sound bigRdd9;
  bigRdd9.style = mxfStyleRdd9;
  bigRdd9.endian = endianBig;
  Sound unknown;
  unknown.compressed = "MPEG-H";
  Sound d10;
  d10.style = mxfStyleEvtr;
  Case const cases[] = {
      {"big-endian rdd9", bigRdd9, false, true, OpResult::ErrorType, 17, ": rdd9 style does not support big-endian audio"},
      {"unknown compressed", unknown, false, true, OpResult::ErrorType, 17, ": unknown compressed audio type"},
      {"D-10 without multiple descriptor", d10, false, true, OpResult::WarningType, 1, ""},
      {"no indexer", Sound(), false, false, OpResult::WarningType, 1, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    PcmDescTree tree;
    PcmDescMovie<MxfPcmAudioLookup> movie(c.sound);
    movie.obj->setPath("/media/x.mxf");
    if (c.bind) movie.lookup->setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet(c.multi);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    EXPECT_EQ(c.type, res.getType()) << noteOf(res);
    EXPECT_EQ(c.code, res.getCode());
    EXPECT_EQ(mxfOpSubsystem, res.getSubsystem());
    if (!c.text.empty()) {
      ASSERT_NE(nullptr, res.getNote());
      EXPECT_EQ("/media/x.mxf" + c.text, std::string(res.getNote()->getText()));
    }
  }
  // A-law: big-endian is refused with a warning.
  Sound alaw;
  alaw.encoding = encodingALaw;
  alaw.bits = 8;
  alaw.channels = 1;
  alaw.endian = endianBig;
  PcmDescTree tree;
  PcmDescMovie<MxfAlawAudioLookup> movie(alaw);
  movie.obj->setPath("/media/a.mxf");
  movie.lookup->setIndex(tree.ix);
  MxfTrackSet set = tree.trackSet(false);
  OpResult const res = movie.lookup->createKlv(*movie.clip, set);
  EXPECT_EQ(OpResult::WarningType, res.getType());
  EXPECT_EQ(17, res.getCode());
  ASSERT_NE(nullptr, res.getNote());
  EXPECT_EQ("/media/a.mxf: A-law does not support big-endian audio", std::string(res.getNote()->getText()));
}

// A-law: the generic sound descriptor with the A-law coding and container,
// and its element types whatever the style.
TEST(MxfPcmDescTest, AlawDescriptorAndElement) {
  using namespace mxfpcmdesc_test;
  for (MxfFormatStyle style : {mxfStyleGeneric, mxfStyleRdd9}) {
    SCOPED_TRACE(static_cast<int>(style));
    Sound s;
    s.style = style;
    s.encoding = encodingALaw;
    s.bits = 8;
    s.channels = 1;
    PcmDescTree tree;
    PcmDescMovie<MxfAlawAudioLookup> movie(s);
    ASSERT_NE(nullptr, movie.lookup->getElemIdInfo());
    M::ElemId const id = movie.lookup->getElemIdInfo()->getId();
    EXPECT_EQ(M::gcSoundItem, id.getItemType());
    EXPECT_EQ(0x09u, static_cast<unsigned>(id.octets[2])) << "the single element is clip wrapped";
    movie.lookup->setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet(false);
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    M::ElemInfoXtra* info = tree.ix->getElemInfo(movie.lookup->getElemId());
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(M::alwaysCbe, info->affinity);
    EXPECT_FALSE(info->pad());
    MxfSoundDescNode* d = dynamic_cast<MxfSoundDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, dynamic_cast<MxfWaveDescNode*>(d));
    if (hasKey(M::kl1165)) {
      EXPECT_EQ(M::kl1165, d->getAudioCoding());
    }
    ASSERT_NE(nullptr, d->getEsContainerUL());
    M::ULPair const alawMap(M::alawMap);
    for (unsigned i = 8; i < 14; ++i) EXPECT_EQ(alawMap.octet(i), d->getEsContainerUL()->octet(i)) << "octet " << i;
    EXPECT_EQ(8u, d->getQuantBits());
    EXPECT_FALSE(d->hasTag(0x3D0Au));
  }
}

// Once AC-3 is found in a recorded wave track, the wave descriptor gives
// way to an AES3 one linked to the same track; an AES3 descriptor, or a
// track without compressed audio, stays.
TEST(MxfPcmDescTest, UpdateSwapsWaveForAes3OnceAc3IsFound) {
  using namespace mxfpcmdesc_test;
  PcmDescTree tree;
  PcmDescMovie<MxfPcmAudioLookup> movie{Sound()};
  movie.lookup->setIndex(tree.ix);
  MxfTrackSet set = tree.trackSet(false);
  ASSERT_TRUE(movie.lookup->createKlv(*movie.clip, set));
  MxfFileDescNode* wave = movie.clip->getMxfDesc();
  ASSERT_NE(nullptr, dynamic_cast<MxfWaveDescNode*>(wave));
  unsigned const linked = wave->getLinkedTrackId();
  EXPECT_TRUE(movie.lookup->updateParam());
  EXPECT_EQ(wave, movie.clip->getMxfDesc()) << "no compressed audio: unchanged";

  ASSERT_TRUE(movie.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioType, "AC-3")));
  ASSERT_TRUE(movie.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioChannelCount, 6u)));
  EXPECT_TRUE(movie.lookup->updateParam());
  MxfAesDescNode* aes = dynamic_cast<MxfAesDescNode*>(movie.clip->getMxfDesc());
  ASSERT_NE(nullptr, aes);
  EXPECT_EQ(linked, aes->getLinkedTrackId());
  if (hasKey(M::kl1169)) {
    EXPECT_EQ(M::kl1169, aes->getAudioCoding());
  }
  EXPECT_EQ(2u, aes->getChannelCount()) << "the channels that carry the bursts";
  EXPECT_EQ(4u, aes->getBlockAlign());
  EXPECT_EQ("mode 1;block 192;", statusOf(*aes));
  EXPECT_EQ(static_cast<MxfNode*>(tree.src), aes->getSmdParent());
  EXPECT_EQ(static_cast<MxfNode*>(aes), tree.src->getDescriptor()) << "the package's descriptor";
  EXPECT_TRUE(movie.lookup->updateParam());
  EXPECT_EQ(aes, movie.clip->getMxfDesc()) << "an AES3 descriptor stays";
}
