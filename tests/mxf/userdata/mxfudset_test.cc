// The user-data sets of MXF movies and tracks: the soft keys of a fresh
// set, no user-data stream, the track's set made only on demand, the
// property views bound to the sets, the extractors that turn one metadata
// set into known values, the picture and sound descriptor rules of a
// track, and the movie's "umid" of a file ffmpeg made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxf/userdata/mxfdmwalk.h"
#include "mxf/userdata/mxfudextract.h"
#include "mxflookupfactory_testutil.h"
#include "mxfnode_testutil.h"
#include "mxfreadreal_testutil.h"
#include "vxtest.h"

namespace mxfudset_test {

using M = MxfTypes;
using U = UserDataEnum;

// Order does not matter here, because isSoft scans the whole list. The first test walks the key
// kinds and compares each one with this list, so a kind that becomes soft in the sets must be
// added here, and one that stops being soft must go.
std::vector<U::KeyKind> const kSoft = {
    U::pPictCountKeyKind,   U::umidKeyKind,          U::levelAndProfileKeyKind,    U::dvcproKeyKind,
    U::clipPropsKeyKind,    U::vbiMaskKeyKind,       U::avcNalUnitPrefixKeyKind,   U::dnxhdCompressionIDKeyKind,
    U::decodeDelayKeyKind,  U::compressedAudioTypeKeyKind, U::compressedAudioChannelCountKeyKind,
    U::compressedAudioFormatKeyKind,
};

bool isSoft(U::KeyKind k) {
  for (U::KeyKind s : kSoft)
    if (s == k) return true;
  return false;
}

// A value's number, whatever its width; -1 when the set has none.
long long number(UserDataSet const& set, U::KeyKind kind) {
  // The lookup goes by known kind, so a value stored under a plain string key such as "title" is
  // not what these helpers ask for.
  UserDataValue const* v = set.getValue(KnownKey(kind));
  if (!v) return -1;
  // The kind tag decides which static_cast is valid; a branch that named the wrong element type
  // would read the value as something it is not.
  switch (v->getKind()) {
    case U::int32ValueKind: return static_cast<ElemUdv<int> const*>(v)->getDataRef();
    // Unsigned values widen to long long without a sign, so a stored 0xFFFFFFFF comes back as
    // 4294967295 and stays distinct from the -1 that stands for an absent key. The AVC-Intra rows
    // rely on this. A signed value of -1 has no such distinction.
    case U::uint32ValueKind: return static_cast<ElemUdv<unsigned> const*>(v)->getDataRef();
    // A key that is present but neither of the two integer kinds yields -2, so a row that expects
    // -1 for "absent" fails instead of passing by accident.
    default: return -2;
  }
}

std::string text(UserDataSet const& set, U::KeyKind kind) {
  auto const* v = dynamic_cast<UserDataString const*>(set.getValue(KnownKey(kind)));
  return v ? v->getValue() : "<none>";
}

// A header with a preface; sets of any kind hang below it.
struct Header {
  // Members are initialised in the order they are declared, and each node takes the one before it
  // as parent or shares the header part. Moving preface or primer above part would hand them a
  // pointer that is not set yet.
  MxfRootNode root{mxfnodetest::memFile("", "/movies/ud.mxf"), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  // The material package that the text extractor test fetches from the preface must already be
  // there after this call, since that test creates none itself.
  Header() { preface->createSmd(); }
  // Call this again for a further file package. The VBI test does so to put the mask on a
  // descriptor outside the package of the track's own descriptor.
  MxfSourcePkgNode* src() { return preface->createSourcePkg(); }
};

// A label given by id, octets changed; a label the dictionary lacks is
// all zero.
M::ULPair label(M::KnownLabel base, int octet13, int octet14) {
  // A negative octet argument leaves that octet as the dictionary has it: label(kl1156, 0x13, -1)
  // replaces octet 13 and keeps octet 14. If the dictionary lacks the base label, octet 0 stays
  // zero even after the change, so hasLabel still reports no label.
  M::ULPair l(base);
  if (octet13 >= 0) l.setOctet(13, static_cast<unsigned>(octet13));
  if (octet14 >= 0) l.setOctet(14, static_cast<unsigned>(octet14));
  return l;
}

// A label was given (every MXF label starts with 0x06).
bool hasLabel(M::ULPair const& l) { return l.octet(0) != 0; }

}  // namespace mxfudset_test

// Movie and track sets go through one loop, so both must agree on softness and on refusing to act
// as a stream. The property view is checked last because clearSoft changes the state that the loop
// reads.
TEST(MxfUdSetTest, FreshSetsReportExactlyTheTwelveSoftKeys) {
  using namespace mxfudset_test;
  auto obj = mxflookupfactorytest::newObj("/movies/soft.mxf");
  MediaClipParam param;
  param.dataType = dataTypeVideo;
  MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
  // Passing true makes the track's set come into being here; a new track has none until it is
  // asked for this way.
  UserDataSet* sets[] = {obj->getUserDataMovie(true), track->getUserData(true)};
  for (UserDataSet* set : sets) {
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(0u, set->count());
    // The set is still empty at this point, so the attribute has to come from the set's own rules
    // and not from stored values. The loop covers the kinds from 1 up to and including the ProRes
    // one; a kind numbered beyond that would go unchecked.
    for (unsigned k = 1; k <= U::proresCompressionIDKeyKind; ++k) {
      auto const kind = static_cast<U::KeyKind>(k);
      // Comparing for equality catches both errors: a listed kind that is not soft, and a soft
      // kind that is not listed.
      EXPECT_EQ(isSoft(kind), set->hasAttributes(KnownKey(kind), U::softAttribute)) << U::get(kind);
    }
    // Never a user-data stream, however many values the set holds.
    OpResult r;
    // The qualified name calls the base class's replace directly, bypassing any override in the
    // MXF set, so the value is stored without whatever an override would add. The set then holds
    // one value for the size checks.
    EXPECT_TRUE(set->UserDataSet::replace(AutoPtr<UserDataValue>(new UserDataString("title", "x")), r));
    EXPECT_EQ(0u, set->getSerialSize());
    unsigned char buf[16] = {};
    EXPECT_FALSE(set->serialize(buf, sizeof buf));
    EXPECT_FALSE(set->deserialize(buf, sizeof buf));
    // The refused deserialize must leave the contents alone: the title stored above is still
    // counted.
    EXPECT_EQ(1u, set->count());
  }
  // The property view shows softness and can clear it.
  MediaPropertyList const& props = obj->getProperties();
  // The object hands out its properties as const, while clearSoft needs a mutable view. Casting to
  // a reference makes a wrong dynamic type throw std::bad_cast instead of giving a null pointer.
  auto& movieProps = const_cast<MxfMovieProperties&>(dynamic_cast<MxfMovieProperties const&>(props));
  EXPECT_TRUE(movieProps.isSoft(MediaPropertyEnum::propUmidValue));
  EXPECT_FALSE(movieProps.isSoft(MediaPropertyEnum::propFirstFrame));
  EXPECT_TRUE(movieProps.clearSoft(MediaPropertyEnum::propUmidValue));
  EXPECT_FALSE(movieProps.isSoft(MediaPropertyEnum::propUmidValue));
}

// The order of the steps is the point: every query that must not create a set runs before the
// first getUserData(true), after which "no set yet" can no longer be observed on this track.
TEST(MxfUdSetTest, TrackSetIsMadeOnlyOnDemand) {
  using namespace mxfudset_test;
  // Writable: a property that is not soft is refused by a movie that is not.
  auto obj = mxflookupfactorytest::newObj("/movies/demand.mxf", mxfStyleGeneric, true);
  MediaClipParam param;
  param.dataType = dataTypeVideo;
  MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
  EXPECT_EQ(nullptr, track->getUserData(false));
  EXPECT_EQ(nullptr, static_cast<MxfTrackDesc const*>(track)->getUserData());
  EXPECT_EQ(nullptr, track->getMxfUserData());
  EXPECT_FALSE(track->userDataIsDirty());
  track->userDataSetDirty(true);   // nothing to mark
  // Marking a missing set dirty must neither create one nor fail; this repeats the null check
  // after the call for that reason.
  EXPECT_EQ(nullptr, track->getUserData(false));
  // Reading the properties creates nothing either.
  EXPECT_EQ(0u, track->getProperties()->getPropertyCount());
  EXPECT_EQ(nullptr, track->getUserData(false));

  UserDataSet* set = track->getUserData(true);
  ASSERT_NE(nullptr, set);
  // A second demand returns the same object, so pointers handed out earlier stay valid and values
  // are not split over two sets.
  EXPECT_EQ(set, track->getUserData(true));
  EXPECT_EQ(set, track->getMxfUserData());
  // Creating the set is not a change of user data. Only the property written next may raise the
  // flag.
  EXPECT_FALSE(track->userDataIsDirty());
  // A property set on the track lands in its set, and shows as a property.
  ASSERT_TRUE(track->getPropertiesForUpd()->set(MediaProperty(MediaPropertyEnum::propAfdValue, 9u)).success());
  EXPECT_TRUE(track->userDataIsDirty());
  // The value is read from the set itself, and below through the track's property list, which
  // shows that both views reach the same stored 9.
  EXPECT_EQ(9, number(*set, U::afdKeyKind));
  MediaProperty const* afd = track->getProperties()->get(MediaPropertyEnum::propAfdValue);
  ASSERT_NE(nullptr, afd);
  EXPECT_EQ(9u, afd->uintValue());
  track->userDataSetDirty(false);
  EXPECT_FALSE(track->userDataIsDirty());
  // The movie's view is bound to the movie's set.
  ASSERT_TRUE(const_cast<MediaPropertyList&>(obj->getProperties())
                  .set(MediaProperty(MediaPropertyEnum::propFirstFrame, 7))
                  .success());
  EXPECT_EQ(7, number(*obj->getUserDataMovie(false), U::firstFrameKeyKind));
  // Comparing addresses proves that the accessor and the general getter name one object, not two
  // sets with equal content.
  EXPECT_EQ(&obj->getMovieUserData(), obj->getUserDataMovie(false));
}

// Each row fills one descriptor, runs a single extractor on an empty set, and checks the return
// value, the named keys and the total count. Found and stored are separate results: a zero B count
// is found but leaves no key, while a decoding delay of 3 is stored but does not count as found.
TEST(MxfUdSetTest, ExtractorsTurnOneSetIntoKnownValues) {
  using namespace mxfudset_test;
  enum class Ex { vbi, dnxhd, first, mpeg };
  struct Case {
    char const* what;
    Ex ex;
    std::vector<std::pair<M::KnownLabel, long long>> items;   // numeric items
    M::ULPair coding;                                          // keyUnknown: none
    bool found;
    std::vector<std::pair<U::KeyKind, long long>> want;       // -1: absent
  };
  // The expected P counts fit (GOP - 1) / (b + 1) rounded down, with a missing b taken as 0: 14 /
  // 3 gives 4 for GOP 15, 11 / 3 gives 3 for GOP 12, and GOP 1 gives 0, hence no key. The first
  // frame keeps the low 32 bits as a signed int, so 2^32 + 5 becomes 5 and 2^32 - 1 becomes -1.
  // The two DNxHD octets with an ID fit 1234 plus the octet: 0x13 is 19, giving 1253. Octets 0x05
  // and 0x0A store 0, which is not the same as no key.
  Case const cases[] = {
      {"b 2 with GOP 15", Ex::mpeg, {{M::bPictureCount, 2}, {M::maxGOP, 15}}, M::ULPair(), true,
       {{U::bPictCountKeyKind, 2}, {U::pPictCountKeyKind, 4}}},
      // ffmpeg's count of a short file's first GOP: I, then 4 P pictures
      // each followed by 2 B pictures, the next I following at once.
      {"b 2 with a first GOP of 13", Ex::mpeg, {{M::bPictureCount, 2}, {M::maxGOP, 13}}, M::ULPair(), true,
       {{U::bPictCountKeyKind, 2}, {U::pPictCountKeyKind, 4}}},
      {"b 2 with GOP 12", Ex::mpeg, {{M::bPictureCount, 2}, {M::maxGOP, 12}}, M::ULPair(), true,
       {{U::bPictCountKeyKind, 2}, {U::pPictCountKeyKind, 3}}},
      {"b 2 with a first GOP of 10", Ex::mpeg, {{M::bPictureCount, 2}, {M::maxGOP, 10}}, M::ULPair(), true,
       {{U::bPictCountKeyKind, 2}, {U::pPictCountKeyKind, 3}}},
      {"GOP 2 without b", Ex::mpeg, {{M::maxGOP, 2}}, M::ULPair(), true,
       {{U::bPictCountKeyKind, -1}, {U::pPictCountKeyKind, 1}}},
      {"GOP 1", Ex::mpeg, {{M::maxGOP, 1}}, M::ULPair(), false, {{U::pPictCountKeyKind, -1}}},
      {"b 0 is found but not stored", Ex::mpeg, {{M::bPictureCount, 0}}, M::ULPair(), true,
       {{U::bPictCountKeyKind, -1}}},
      {"decoding delay alone is not found", Ex::mpeg, {{M::avcDecodingDelay, 3}}, M::ULPair(), false,
       {{U::decodeDelayKeyKind, 3}}},
      {"decoding delay 0xFF is not known", Ex::mpeg, {{M::avcDecodingDelay, 0xFF}}, M::ULPair(), false,
       {{U::decodeDelayKeyKind, -1}}},
      {"AVC high", Ex::mpeg, {}, M::ULPair(M::kl1127), true, {{U::levelAndProfileKeyKind, 100}}},
      {"AVC-Intra", Ex::mpeg, {}, M::ULPair(M::kl1142), true,
       {{U::levelAndProfileKeyKind, 0xFFFFFFFFll}}},
      {"MPEG-2 422P@ML", Ex::mpeg, {}, M::ULPair(M::kl1055), true, {{U::levelAndProfileKeyKind, 0x80000}}},
      {"MPEG-2 MP@ML", Ex::mpeg, {}, M::ULPair(M::kl1049), true, {{U::levelAndProfileKeyKind, 0x80004}}},
            {"index start 2^32+5", Ex::first, {{M::indexStart, (1ll << 32) + 5}}, M::ULPair(), true,
       {{U::firstFrameKeyKind, 5}}},
      {"index start 2^32-1", Ex::first, {{M::indexStart, (1ll << 32) - 1}}, M::ULPair(), true,
       {{U::firstFrameKeyKind, -1000}}},
      {"no index start", Ex::first, {}, M::ULPair(), false, {{U::firstFrameKeyKind, -1}}},
      {"VBI mask", Ex::vbi, {{M::vxVbiMask, 0x30}}, M::ULPair(), true, {{U::vbiMaskKeyKind, 0x30}}},
      {"VBI mask 0", Ex::vbi, {{M::vxVbiMask, 0}}, M::ULPair(), true, {{U::vbiMaskKeyKind, -1}}},
      {"no VBI mask", Ex::vbi, {}, M::ULPair(), false, {{U::vbiMaskKeyKind, -1}}},
      {"DNxHD 0x01", Ex::dnxhd, {{M::depth, 8}}, label(M::kl1156, 0x01, -1), true,
       {{U::dnxhdCompressionIDKeyKind, 1235}}},
      {"DNxHD 0x13", Ex::dnxhd, {{M::depth, 8}}, label(M::kl1156, 0x13, -1), true,
       {{U::dnxhdCompressionIDKeyKind, 1253}}},
      {"DNxHD 0x05", Ex::dnxhd, {{M::depth, 8}}, label(M::kl1156, 0x05, -1), true,
       {{U::dnxhdCompressionIDKeyKind, 0}}},
      {"DNxHD 0x0A", Ex::dnxhd, {{M::depth, 8}}, label(M::kl1156, 0x0A, -1), true,
       {{U::dnxhdCompressionIDKeyKind, 0}}},
      {"no depth", Ex::dnxhd, {}, label(M::kl1156, 0x01, -1), false, {{U::dnxhdCompressionIDKeyKind, -1}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Header, movie and set are new for each row, so no key from an earlier row can satisfy a
    // later one. Locals are destroyed in reverse order, so the set goes before the movie it was
    // built on.
    Header h;
    auto obj = mxflookupfactorytest::newObj("/movies/ex.mxf");
    MxfMovieUserData set(*obj);
    // A picture descriptor carries every item the extractors read.
    auto* desc = new MxfMpegDescNode(h.src());
    for (auto const& [item, v] : c.items) {
      // The table keeps every number as long long, but the item must be written in its dictionary
      // type. The cast in each branch picks the matching overload of set.
      switch (MxfDataInit::getType(item)) {
        case M::typeUint8: desc->set(item, static_cast<unsigned char>(v)); break;
        case M::typeUint16: desc->set(item, static_cast<unsigned short>(v)); break;
        // Index start values above 32 bits depend on this branch. The default cast would already
        // cut 2^32 + 5 to 5, and the row would no longer test the extractor's own narrowing.
        case M::typeInt64: desc->set(item, static_cast<long long>(v)); break;
        default: desc->set(item, static_cast<unsigned>(v)); break;
      }
    }
    if (hasLabel(c.coding)) desc->setPictEsCoding(c.coding);
    bool found = false;
    switch (c.ex) {
      case Ex::vbi: found = mxfudextract::extractVbiMask(set, *desc); break;
      case Ex::dnxhd: found = mxfudextract::extractDNxHDValues(set, *desc); break;
      case Ex::first: found = mxfudextract::extractFirstFrame(set, *desc); break;
      case Ex::mpeg: found = mxfudextract::extractMpegValues(set, *desc); break;
    }
    EXPECT_EQ(c.found, found);
    for (auto const& [kind, v] : c.want) {
      SCOPED_TRACE(U::get(kind));
      // A stored first frame of -1 looks like "absent" to number(), so the table marks it with
      // -1000 and hasKey settles that the key exists.
      if (v == -1000) {
        EXPECT_EQ(-1, number(set, kind));
        EXPECT_TRUE(set.hasKey(KnownKey(kind)));
      } else {
        EXPECT_EQ(v, number(set, kind));
      }
    }
    // Nothing but the values the case names.
    unsigned stored = 0;
    for (auto const& w : c.want)
      if (w.second != -1) ++stored;
    // The -1000 marker counts as a stored value here, since only -1 means absent. An extractor
    // that writes an extra key fails on this line even when every named key is right.
    EXPECT_EQ(stored, set.count());
  }
}

// The extractors run once before the items are set and once after, so the false results belong to
// missing text and the true ones to the text just added. All results gather in one movie set under
// different keys.
TEST(MxfUdSetTest, TextExtractorsOfIdentificationAndPackage) {
  using namespace mxfudset_test;
  Header h;
  auto obj = mxflookupfactorytest::newObj("/movies/ident.mxf");
  MxfMovieUserData set(*obj);
  auto* ident = new MxfDmsNode(h.preface, M::vxDmsSet, 0x01010100u);
  EXPECT_FALSE(mxfudextract::extractSoftwareVersion(set, *ident));
  EXPECT_FALSE(mxfudextract::extractClipProperties(set, *ident));
  ident->set(M::ApplicationVersionString_UTF16, "4.2.1", M::typeUtf16String);
  ident->set(M::vxClipProps, "d10,as02", M::typeUtf16String);
  EXPECT_TRUE(mxfudextract::extractSoftwareVersion(set, *ident));
  EXPECT_TRUE(mxfudextract::extractClipProperties(set, *ident));
  EXPECT_EQ("4.2.1", text(set, U::swVersionKeyKind));
  EXPECT_EQ("d10,as02", text(set, U::clipPropsKeyKind));

  MxfMaterialPkgNode* mat = h.preface->getMaterialPkg();
  ASSERT_NE(nullptr, mat);
  GenericUmid umid(nullptr, 0);
  mat->setPackageUmid(umid);
  EXPECT_TRUE(mxfudextract::extractMaterialPkgUmid(set, *mat));
  // The pointer must be checked first, because building a std::string from null is undefined
  // behaviour.
  ASSERT_NE(nullptr, umid.getStringValue());
  EXPECT_EQ(std::string(umid.getStringValue()), text(set, U::umidKeyKind));
  // A node that is not a material package is refused. Only the return value tells, since the set
  // already holds the umid from the call before.
  EXPECT_FALSE(mxfudextract::extractMaterialPkgUmid(set, *ident));
}

// The walk gets a descriptor, a track and a set, and must use the descriptor only if one of the
// track's clips refers to it. Rows vary the descriptor's items first, then the link between track
// and descriptor.
TEST(MxfUdSetTest, DescriptorRulesOfATrack) {
  using namespace mxfudset_test;
  namespace f = mxflookupfactorytest;
  enum class Desc { picture, sound };
  struct Case {
    char const* what;
    Desc desc;
    MediaEncodingType encoding;
    M::ULPair coding;
    int afd;                 // -1: no item
    unsigned channels;
    bool clip;               // the track has a clip
    bool own;                // the set is the track's own descriptor
    bool found;
    std::vector<std::pair<U::KeyKind, long long>> want;
    char const* audioType;   // null: none
  };
  // The last two rows carry the same AFD of 9 that the second row turns into a key, so the missing
  // clip or the missing link alone explains their empty result. In the AVC rows the NAL prefix key
  // is expected to be present with the value 0, not absent.
  Case const cases[] = {
      {"AFD 255 gives no key", Desc::picture, encodingUnknown, M::ULPair(), 255, 0, true, true, false,
       {{U::afdKeyKind, -1}}, nullptr},
      {"AFD 9", Desc::picture, encodingUnknown, M::ULPair(), 9, 0, true, true, true, {{U::afdKeyKind, 9}}, nullptr},
      {"AVC high", Desc::picture, encodingAvc, M::ULPair(M::kl1127), -1, 0, true, true, true,
       {{U::levelAndProfileKeyKind, 100}, {U::avcNalUnitPrefixKeyKind, 0}}, nullptr},
      {"AVC-Intra", Desc::picture, encodingAvc, M::ULPair(M::kl1142), -1, 0, true, true, true,
       {{U::levelAndProfileKeyKind, 0xFFFFFFFFll}, {U::avcNalUnitPrefixKeyKind, 0}}, nullptr},
      {"DV-based", Desc::picture, encodingUnknown, M::ULPair(M::kl1148), -1, 0, true, true,
       true, {{U::dvcproKeyKind, 1}}, nullptr},
      {"Dolby E, 8 channels", Desc::sound, encodingUnknown, M::ULPair(M::DolbyE), -1, 8, true, true, true,
       {{U::compressedAudioChannelCountKeyKind, 8}}, "Dolby-E"},
      {"A/52", Desc::sound, encodingUnknown, M::ULPair(M::kl1169), -1, 6, true, true, true,
       {{U::compressedAudioChannelCountKeyKind, 6}}, "AC-3"},
      {"PCM", Desc::sound, encodingUnknown, M::ULPair(), -1, 2, true, true, false,
       {{U::compressedAudioChannelCountKeyKind, -1}}, nullptr},
      {"track without clips", Desc::picture, encodingUnknown, M::ULPair(), 9, 0, false, true, false,
       {{U::afdKeyKind, -1}}, nullptr},
      {"another track's descriptor", Desc::picture, encodingUnknown, M::ULPair(), 9, 0, true, false, false,
       {{U::afdKeyKind, -1}}, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The sound codings are compared as dictionary labels: without their
    // rows in the dictionary there is nothing to compare.
    if (c.audioType && !hasLabel(c.coding)) continue;
    Header h;
    auto obj = f::newObj("/movies/desc.mxf");
    MxfSourcePkgNode* src = h.src();
    MxfFileDescNode* desc = nullptr;
    if (c.desc == Desc::picture) {
      auto* p = new MxfYcDescNode(src);
      if (hasLabel(c.coding)) p->setPictEsCoding(c.coding);
      // The cast to unsigned char selects the one-byte overload; 255, the largest value in the
      // table, still fits.
      if (c.afd >= 0) p->set(0x3218u, static_cast<unsigned char>(c.afd));
      desc = p;
    } else {
      auto* s = new MxfSoundDescNode(src, M::GenericSoundEssenceDescriptor, nullptr);
      if (hasLabel(c.coding)) s->setAudioCoding(c.coding);
      s->setChannelCount(c.channels);
      desc = s;
    }
    MediaClipParam param;
    param.dataType = c.desc == Desc::picture ? dataTypeVideo : dataTypeAudio;
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    if (c.clip) {
      MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
      clip->setEncoding(c.encoding);
      // For the row about another track's descriptor the clip gets none at all, so the descriptor
      // passed to the walk below matches nothing this track owns.
      clip->setMxfDesc(c.own ? desc : nullptr);
    }
    // This set is built on the track but separate from the one getUserData would return, so the
    // checks see only what the walk stores.
    MxfTrackUserData set(*track);
    EXPECT_EQ(c.found, mxfdmwalk::extractNodeDmLokd(set, *obj, desc, track));
    for (auto const& [kind, v] : c.want) {
      SCOPED_TRACE(U::get(kind));
      EXPECT_EQ(v, number(set, kind));
    }
    EXPECT_EQ(c.audioType ? c.audioType : "<none>", text(set, U::compressedAudioTypeKeyKind));
    // For the movie, a descriptor gives nothing.
    MxfMovieUserData movie(*obj);
    // A null track means the walk is for the movie. The same descriptor that gave keys to the
    // track must then return false and leave the movie's set empty.
    EXPECT_FALSE(mxfdmwalk::extractNodeDmLokd(movie, *obj, desc, nullptr));
    EXPECT_EQ(0u, movie.count());
  }
}

// The expected umid is taken from the parsed material package itself, then compared with the
// movie's key and with the property, so no fixed text has to match the fixture.
TEST(MxfUdSetTest, FfmpegFileGivesTheMaterialPackageUmid) {
  using namespace mxfudset_test;
  std::string const path = mxfreadreal::fixture("op1a3.mxf");
  ASSERT_FALSE(path.empty());
  vxtest::TempDir dir;
  std::string const copy = dir / "op1a3.mxf";
  // The test opens a copy in a temporary directory, which keeps the shared fixture out of reach of
  // anything done to the opened file.
  vxtest::writeFile(copy, vxtest::readFile(path));
  OpResult result;
  MediaObj* obj = MediaObj::openReader(copy.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
  ASSERT_NE(nullptr, obj);
  result.discard();
  // The static_cast rests on the open call above having asked for fileTypeMxf and returned an
  // object.
  auto* mxf = static_cast<MxfMediaObj*>(obj);
  std::string umid;
  {
    MxfMediaObj::Lock& lok = mxf->getLok();
    // The node tree is read under the movie's lock. The block ends before the user data is asked
    // for, so the lock is not held during those calls, and the umid is copied into a string
    // declared outside to outlast it.
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(lok);
    MxfMaterialPkgNode* mat = mxf->getRoot() ? mxf->getRoot()->getMaterialPkg() : nullptr;
    ASSERT_NE(nullptr, mat);
    ASSERT_NE(nullptr, mat->getPackageUmid());
    GenericUmid const id = mat->getPackageUmid()->getId();
    ASSERT_NE(nullptr, id.getStringValue());
    umid = id.getStringValue();
  }
  UserDataSet const* movie = obj->getUserDataMovie();
  ASSERT_NE(nullptr, movie);
  EXPECT_EQ(umid, text(*movie, U::umidKeyKind));
  // The same text through the property view.
  MediaProperty const* p = obj->getProperties().get(MediaPropertyEnum::propUmidValue);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(umid, p->stringValue());
  // The MPEG-2 picture track knows its profile and level from its coding
  // label; the PCM tracks get no compressed-audio keys.
  ASSERT_EQ(3u, obj->getNumTracks());
  auto* video = static_cast<MxfTrackDesc*>(obj->getTrack(0));
  ASSERT_NE(nullptr, video->getUserData(false));
  EXPECT_TRUE(video->getUserData(false)->hasKey(KnownKey(U::levelAndProfileKeyKind)));
  for (unsigned t = 1; t < 3; ++t) {
    UserDataSet const* sound = static_cast<MxfTrackDesc*>(obj->getTrack(t))->getUserData(false);
    // Either outcome is accepted for a PCM track: no set at all, or a set without the compressed
    // audio key.
    if (sound) {
      EXPECT_FALSE(sound->hasKey(KnownKey(U::compressedAudioTypeKeyKind)));
    }
  }
  obj->release();
}


// Whether the mask is taken depends on the container of the track's own descriptor, not on the
// descriptor that carries the mask. The two are therefore built as separate nodes, and only the
// first is linked to the track's clip.
TEST(MxfUdSetTest, VbiMaskOfA436mTrack) {
  using namespace mxfudset_test;
  struct Case {
    char const* what;
    M::KnownLabel container;   // of the track's own descriptor
    unsigned mask;
    bool track;                // false: the movie's walk
    long long want;            // -1: no key
    bool found;
  } const cases[] = {
      {"VBI track with a mask", M::vbiDataMap, 0x30, true, 0x30, true},
      {"ANC track with a mask", M::ancPacketMap, 0x7, true, 0x7, true},
      {"mask 0 stores nothing", M::vbiDataMap, 0, true, -1, true},
      {"a track of another container", M::keyUnknown, 0x30, true, -1, false},
      {"the movie", M::vbiDataMap, 0x30, false, -1, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Header h;
    auto obj = mxflookupfactorytest::newObj("/movies/vbi.mxf");
    MxfSourcePkgNode* src = h.src();
    auto* own = new MxfDataDescNode(src);
    // With keyUnknown the container is left unset, which is how the row for another container is
    // made.
    if (c.container != M::keyUnknown) own->setEsContainer(M::ULPair(c.container));
    // The mask may sit on another data descriptor than the track's own,
    // here that of another file package.
    auto* vbi = new Mxf436mDescNode(h.src(), Mxf436mDescNode::vbiData);
    vbi->set(M::vxVbiMask, c.mask);
    MediaClipParam param;
    param.dataType = dataTypeVideo;
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    track->addClip(new MxfMediaClip(*track, param))->setMxfDesc(own);
    MxfTrackUserData set(*track);
    // The walk is given the descriptor with the mask while the track's clip points to the other
    // one. Passing null for the track turns the same call into the movie's walk.
    EXPECT_EQ(c.found, mxfdmwalk::extractNodeDmLokd(set, *obj, vbi, c.track ? track : nullptr));
    EXPECT_EQ(c.want, number(set, U::vbiMaskKeyKind));
  }
}
