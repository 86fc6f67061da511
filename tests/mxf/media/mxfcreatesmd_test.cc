// Header metadata creation for a new file, checked on the tree it builds:
// the operational pattern and its qualifier, the identification, the
// material package UMID, the layout of partitions, index segments,
// containers and fillers per style, the timecode track, the locators of
// external media, the refusals (after which the object has no tree and
// takes no media I/O), and the material type a package UMID gets from its
// tracks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/genericid.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/media/mxflocatorpath.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/klv/mxfumidlabel.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377rip.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "mxfcreatesmd_testutil.h"
#include "vxtest.h"

namespace mxfcreatesmd_test {

using M = MxfTypes;
using mxfcreatesmdtest::Kind;
using mxfcreatesmdtest::Movie;

// One partition as a line: its kind and key grid, then its children
// ("smd" for a run of header metadata sets, "pad" for a growable filler,
// "room" for the one that keeps the header's 8192 bytes to grow into,
// "fill" for another filler, "index", "gc" for the container, "rip").
std::string describe(MxfPartPackNode* p) {
  std::string s = p->getType() == MxfPartPackNode::typeHeader ? "header"
                  : p->getType() == MxfPartPackNode::typeBody ? "body"
                                                              : "footer";
  if (p->getKagSize() > 1) s += "/" + std::to_string(p->getKagSize());
  s += ":";
  std::string last;
  for (MxfNode* c = p->getChild(); c; c = c->getSibling()) {
    std::string k;
    if (auto* f = dynamic_cast<MxfDynFillerNode*>(c)) k = f->getReserve() == 8192 ? "room" : "pad";
    else if (dynamic_cast<MxfFillerNode*>(c)) k = "fill";
    else if (dynamic_cast<MxfIndexTableNode*>(c)) k = "index";
    else if (dynamic_cast<MxfGcWriterNode*>(c)) k = "gc";
    else if (dynamic_cast<MxfRandomIdxNode*>(c)) k = "rip";
    else k = "smd";
    if (k == "smd" && last == "smd") continue;
    s += " " + k;
    last = k;
  }
  return s;
}

std::vector<std::string> layoutOf(MxfRootNode* root) {
  std::vector<std::string> v;
  for (MxfNode* c = root ? root->getChild() : nullptr; c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c)) v.push_back(describe(p));
  return v;
}

std::string joined(std::vector<std::string> const& v) {
  std::string s;
  for (std::string const& x : v) s += x + "\n";
  return s;
}

unsigned sourcePackages(MxfPartPackNode* header) {
  MxfContentStoreNode* store = header ? header->getContentStore() : nullptr;
  unsigned n = 0;
  for (unsigned i = 0; store && store->getPackage(i); ++i)
    if (store->getPackage(i)->getId() == M::SourcePackage) ++n;
  return n;
}

// ---- operational pattern, packages, descriptors, locators ----

TEST(MxfCreateSmdTest, PatternAndQualifierFollowTheTracks) {
  struct Row {
    char const* name;
    std::vector<Kind> tracks;
    M::KnownLabel op;
    unsigned qualifier;
    bool mediaInHeader;
    unsigned sourcePackages;
  } const rows[] = {
      {"one embedded", {Kind::mpegVideo}, M::op1a, 0x01, true, 1},
      {"two embedded", {Kind::mpegVideo, Kind::pcmMono}, M::op1a, 0x09, true, 1},
      {"embedded and external", {Kind::pcmMono, Kind::external}, M::op1b, 0x0F, true, 2},
      {"only external", {Kind::external, Kind::external}, M::op1b, 0x0F, false, 2},
      {"one external", {Kind::external}, M::op1b, 0x07, false, 1},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Movie m(mxfStyleGeneric);
    m.add(row.tracks);
    OpResult r = m.obj->createTree();
    ASSERT_TRUE(r.success()) << (r.getNote() ? r.getNote()->toString().get() : "");
    ASSERT_NE(nullptr, m.root());
    EXPECT_TRUE(m.obj->isModified());
    M::ULPair const* op = m.root()->getOp();
    ASSERT_NE(nullptr, op);
    EXPECT_EQ(row.op, op->getId());
    EXPECT_EQ(row.qualifier, op->octet(14));
    EXPECT_EQ(row.mediaInHeader, m.obj->mediaInHeader());
    EXPECT_EQ(row.sourcePackages, sourcePackages(m.header()));
    // Every track is played from the material package.
    MxfMaterialPkgNode* mat = m.root()->getMaterialPkg();
    ASSERT_NE(nullptr, mat);
    for (unsigned i = 0; i < m.obj->getNumTracks(); ++i) {
      MxfTrackDesc* t = m.obj->getNativeTrack(i);
      ASSERT_NE(nullptr, t->getSrcPkgTrk());
      EXPECT_NE(nullptr, mat->getTrackById(t->getSrcPkgTrk()->getTrackId()));
    }
    // A second call finds the tree there.
    MxfRootNode* before = m.root();
    EXPECT_TRUE(m.obj->createTree().success());
    EXPECT_EQ(before, m.root());
  }
}

TEST(MxfCreateSmdTest, EmbeddedTracksShareOneMultipleDescriptor) {
  Movie m(mxfStyleGeneric);
  m.add({Kind::mpegVideo, Kind::pcmMono, Kind::pcmStereo});
  ASSERT_TRUE(m.obj->createTree().success());
  MxfNode* shared = nullptr;
  for (unsigned i = 0; i < 3; ++i) {
    MxfFileDescNode* d = m.obj->getNativeTrack(i)->getMxfDesc();
    ASSERT_NE(nullptr, d);
    MxfNode* parent = d->getSmdParent();
    ASSERT_NE(nullptr, dynamic_cast<MxfMultiDescNode*>(parent));
    if (!shared) shared = parent;
    EXPECT_EQ(shared, parent);
  }
  EXPECT_EQ(M::Rational(25, 1), static_cast<MxfMultiDescNode*>(shared)->getSampleRate());
  // One embedded track keeps its own descriptor.
  Movie one(mxfStyleGeneric);
  one.add(Kind::mpegVideo);
  ASSERT_TRUE(one.obj->createTree().success());
  MxfFileDescNode* d = one.obj->getNativeTrack(0)->getMxfDesc();
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(nullptr, dynamic_cast<MxfMultiDescNode*>(d->getSmdParent()));
}

TEST(MxfCreateSmdTest, ExternalMediaAreLocatedBesideTheMovie) {
  Movie m(mxfStyleGeneric);
  m.add({Kind::external, Kind::pcmMono});
  ASSERT_TRUE(m.obj->createTree().success());
  MxfFileDescNode* d = m.obj->getNativeTrack(0)->getMxfDesc();
  ASSERT_NE(nullptr, d);
  ASSERT_EQ(1u, d->getLocatorCount());
  auto* loc = dynamic_cast<MxfNetworkLocatorNode*>(d->getLocator(0));
  ASSERT_NE(nullptr, loc);
  EXPECT_STREQ("media/track0.mxf", loc->getString8());
  // The embedded track has no locator.
  EXPECT_EQ(0u, m.obj->getNativeTrack(1)->getMxfDesc()->getLocatorCount());
}

TEST(MxfCreateSmdTest, LocatorPathIsRelativeOnlyInsideTheMoviesDirectory) {
  struct Row {
    char const* movie;
    char const* media;
    char const* stored;
  } const rows[] = {
      {"/vol/clips/a.mxf", "/vol/clips/b.mxf", "b.mxf"},
      {"/vol/clips/a.mxf", "/vol/clips/media/b.mxf", "media/b.mxf"},
      {"/vol/clips/take1/take1.mxf", "/vol/clips/take1/media/v1.mxf", "media/v1.mxf"},
      // Outside the movie's directory the full path is the only one that
      // leads to the file.
      {"/vol/clips/a.mxf", "/vol/other/b.mxf", "/vol/other/b.mxf"},
      {"/vol/clips/a.mxf", "/elsewhere/b.mxf", "/elsewhere/b.mxf"},
      {"/vol/clips/a.mxf", "/vol/clipsx/b.mxf", "/vol/clipsx/b.mxf"},
      {"/vol/clips/a.mxf", "/vol/clips/../other/b.mxf", "/vol/clips/../other/b.mxf"},
      {"/vol/clips/a.mxf", "/vol/clips", "/vol/clips"},
      {"clips/a.mxf", "clips/media/b.mxf", "media/b.mxf"},
      {"clips/a.mxf", "/vol/clips/b.mxf", "/vol/clips/b.mxf"},
      {"/vol/clips/a.mxf", "clips/b.mxf", "clips/b.mxf"},
      {"a.mxf", "b.mxf", "b.mxf"},
      {nullptr, "/vol/b.mxf", "/vol/b.mxf"},
      {"/vol/a.mxf", nullptr, ""},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.movie ? row.movie : "(null)") + " " + (row.media ? row.media : "(null)"));
    EXPECT_EQ(row.stored, mxfLocatorPath(row.movie, row.media));
  }
}

// ---- identification and material package UMID ----

TEST(MxfCreateSmdTest, IdentificationNamesThisLibrary) {
  GenericUuid product[2];
  for (int run = 0; run < 2; ++run) {
    Movie m(mxfStyleGeneric);
    m.add(Kind::mpegVideo);
    ASSERT_TRUE(m.obj->createTree().success());
    MxfIdentNode* id = m.root()->getIdent(0);
    ASSERT_NE(nullptr, id);
    EXPECT_STREQ("Vexmar Inc.", id->getString8(0x3C01u));
    EXPECT_STREQ("Vexmar Media Subsystem", id->getString8(0x3C02u));
    EXPECT_STREQ("Vexmar Media Api (mach)   ", id->getString8(0x3C08u));
    M::ProductVersion const* v = id->getProductVer();
    ASSERT_NE(nullptr, v);
    SwVersion const mine = MxfIdentNode::getThisSwVersion();
    EXPECT_FALSE(mine < v->getSwVersion() || v->getSwVersion() < mine);
    EXPECT_EQ(M::ReleaseType(1), v->getRelease());
    EXPECT_TRUE(id->isVexmar());
    ASSERT_NE(nullptr, id->getProductUid());
    ASSERT_NE(nullptr, id->getProductUid()->getUuid());
    product[run] = *id->getProductUid()->getUuid();
  }
  // One fixed product UID, whatever the file.
  EXPECT_TRUE(product[0] == product[1]);
}

TEST(MxfCreateSmdTest, MaterialPackageUmidFromTheMoviesUmid) {
  GenericUmid const picture = M::genericUmidFromLabel(M::UmidMultiPicture);
  GenericUmid const sound = M::genericUmidFromLabel(M::UmidSound);
  struct Row {
    char const* name;
    char const* umid;          // the movie's "umid" text (null: none)
    bool keptWhole;            // the text is the new UMID
    bool materialNumberKept;   // only its material number is taken over
  } const rows[] = {
      {"none", nullptr, false, false},
      {"same label", picture.getStringValue(), true, true},
      {"other label", sound.getStringValue(), false, true},
      {"not a umid", "0xABC", false, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Movie m(mxfStyleGeneric);
    m.add(Kind::mpegVideo);
    std::string const given = row.umid ? row.umid : "";
    if (row.umid) {
      OpResult stored;
      m.obj->getUserDataMovie(true)->replace(
          AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, row.umid)), stored);
      ASSERT_TRUE(stored.success());
    }
    ASSERT_TRUE(m.obj->createTree().success());
    M::UmidPair const* id = m.root()->getMaterialPkg()->getPackageUmid();
    ASSERT_NE(nullptr, id);
    GenericUmid const made = id->getId();
    ASSERT_TRUE(made.isValid());
    // The label always follows the tracks: one picture track.
    EXPECT_TRUE(GenericUmid::compareLabel(picture, made));
    if (row.keptWhole) {
      EXPECT_EQ(given, made.getStringValue());
    } else if (row.umid) {
      EXPECT_NE(given, made.getStringValue());
    }
    GenericUmid const old = GenericUmid::createFromString(row.umid);
    if (old.isValid()) {
      EXPECT_EQ(row.materialNumberKept, made.getUuid() == old.getUuid());
    }
    // The movie's user data carries the UMID as written.
    char const* now = m.obj->getUmid();
    ASSERT_NE(nullptr, now);
    EXPECT_STREQ(made.getStringValue(), now);
    EXPECT_EQ(66u, std::string(now).size());
  }
}

// ---- the layout of each style ----

TEST(MxfCreateSmdTest, LayoutOfEachStyle) {
  struct Row {
    MxfFormatStyle style;
    std::vector<Kind> tracks;
    std::vector<std::string> layout;
    M::KnownLabel fillerKey;
    bool systemStream;
  } const rows[] = {
      // The header metadata, then its 8192-byte room, then the first
      // container's index segment and essence in the header partition;
      // VBE pictures close with a footer at once.
      {mxfStyleGeneric, {Kind::mpegVideo}, {"header: smd room index pad gc pad", "footer: rip"}, M::fillerDataV2, true},
      // CBE sound alone: no system items, and the footer comes when the
      // recording ends.
      {mxfStyleGeneric, {Kind::pcmMono}, {"header: smd room index gc"}, M::fillerDataV2, false},
      // On the 512-byte grid, a KAG filler before the essence.
      {mxfStyleEvtr,
       {Kind::mpegVideo, Kind::pcmMono},
       {"header/512: pad smd pad room index pad gc"},
       M::fillerDataV1,
       false},
      // The essence never shares the header partition and has no KAG
      // filler before it; the pictures are padded to a constant size.
      {mxfStyleRdd9,
       {Kind::mpegVideo, Kind::pcmMono, Kind::pcmMono},
       {"header/512: pad smd pad room", "body/512: pad index gc"},
       M::fillerDataV1,
       true},
      {mxfStyleRdd9Legacy,
       {Kind::mpegVideo, Kind::pcmMono, Kind::pcmMono},
       {"header/512: pad smd pad pad index", "body/512: pad gc", "body/512: pad index pad"},
       M::fillerDataV1,
       false},
      // Left to right: the essence follows the header metadata, the index
      // comes in a closing partition, and a CBE index is copied into the
      // header beside its first filler.
      {mxfStyleLowLatency, {Kind::pcmMono}, {"header: smd index gc", "body: index"}, M::fillerDataV2, false},
      {mxfStyleLowLatency, {Kind::mpegVideo}, {"header: smd gc", "body: index pad"}, M::fillerDataV2, true},
      {mxfStyleLowLatencyRdd9,
       {Kind::mpegVideo, Kind::pcmMono, Kind::pcmMono},
       {"header/512: pad smd pad pad index", "body/512: pad gc", "body/512: pad index pad"},
       M::fillerDataV1,
       true},
      // Left to right with unique partition use: the essence in a body
      // partition of its own.
      {mxfStyleLowLatencyAmberfinProxy,
       {Kind::pcmMono},
       {"header: smd index", "body: gc", "body: index"},
       M::fillerDataV2,
       false},
      // Unique partition use: index segment and essence in partitions of
      // their own.
      {mxfStyleAs02Essence,
       {Kind::mpegVideo},
       {"header: smd room", "body: index pad", "body: gc pad", "footer: rip"},
       M::fillerDataV2,
       false},
  };
  for (Row const& row : rows) {
    Movie m(row.style);
    SCOPED_TRACE(std::string("style ") + m.obj->getStyle() + " with " + std::to_string(row.tracks.size()) + " tracks");
    m.add(row.tracks);
    OpResult r = m.obj->createTree();
    ASSERT_TRUE(r.success()) << (r.getNote() ? r.getNote()->toString().get() : "");
    EXPECT_EQ(joined(row.layout), joined(layoutOf(m.root())));
    EXPECT_EQ(row.fillerKey, m.root()->getFillerKey());
    EXPECT_EQ(row.systemStream, m.obj->getSystemStream() != nullptr);
  }
}

TEST(MxfCreateSmdTest, As02EssenceInFilesOfItsOwnLeavesTheHeaderAlone) {
  Movie m(mxfStyleAs02_2011, containmentByRef);
  m.add({Kind::external, Kind::external});
  OpResult r = m.obj->createTree();
  ASSERT_TRUE(r.success()) << (r.getNote() ? r.getNote()->toString().get() : "");
  // No indexer, index segment or container here for essence kept
  // elsewhere, and no room reserved behind the header metadata.
  EXPECT_EQ("header: smd\n", joined(layoutOf(m.root())));
  EXPECT_EQ(0u, m.root()->getIndexerCount());
  for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(nullptr, m.obj->getNativeTrack(i)->getIndex());
  EXPECT_EQ(M::op1b, m.root()->getOp()->getId());
  EXPECT_EQ(0x0Fu, m.root()->getOp()->octet(14));
  EXPECT_FALSE(m.obj->mediaInHeader());
  EXPECT_EQ(nullptr, m.obj->getSystemStream());
  EXPECT_EQ(2u, sourcePackages(m.header()));
}

TEST(MxfCreateSmdTest, ItemOrderAndFillerOfTheEssenceStream) {
  struct Row {
    MxfFormatStyle style;
    unsigned picture, sound, data;
  } const rows[] = {
      {mxfStyleEvtr, 1, 2, 5},
      {mxfStyleRdd9, 2, 3, 1},
      {mxfStyleLowLatencyRdd9, 2, 3, 1},
      {mxfStyleRdd9Legacy, 1, 2, 3},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.style));
    Movie m(row.style);
    if (row.style == mxfStyleEvtr) m.add({Kind::mpegVideo, Kind::pcmMono});
    else m.add({Kind::mpegVideo, Kind::pcmMono, Kind::pcmMono});
    ASSERT_TRUE(m.obj->createTree().success());
    MxfIndexer* ix = m.obj->getNativeTrack(0)->getIndex();
    ASSERT_NE(nullptr, ix);
    EXPECT_EQ(M::fillerDataV1, ix->getFillerLabel());
    M::ItemOrder const& order = ix->getItemOrder();
    EXPECT_EQ(row.picture, unsigned(order.getIndex(M::gcPictureItem)));
    EXPECT_EQ(row.sound, unsigned(order.getIndex(M::gcSoundItem)));
    EXPECT_EQ(row.data, unsigned(order.getIndex(M::gcDataItem)));
  }
}

TEST(MxfCreateSmdTest, ARegisteredItemOrderReachesTheStream) {
  Movie m(mxfStyleGeneric);
  m.add(Kind::pcmMono);
  M::ItemOrder const order(M::ItemIndex(3), M::ItemIndex(1), M::ItemIndex(2), M::ItemIndex(5));
  m.obj->registerIndexItemOrder(order);
  ASSERT_NE(nullptr, m.obj->getRegisteredItemOrder());
  ASSERT_TRUE(m.obj->createTree().success());
  MxfIndexer* ix = m.obj->getNativeTrack(0)->getIndex();
  ASSERT_NE(nullptr, ix);
  EXPECT_EQ(1u, unsigned(ix->getItemOrder().getIndex(M::gcSoundItem)));
}

TEST(MxfCreateSmdTest, SystemItemsOnlyWithPicturesAndWithoutTheDebugBit) {
  {
    unsigned const old = mxfDebug.get();
    mxfDebug.set(old | 1u << mxfDbgDisableGcTimecode);
    Movie m(mxfStyleGeneric);
    m.add(Kind::mpegVideo);
    OpResult r = m.obj->createTree();
    mxfDebug.set(old);
    ASSERT_TRUE(r.success());
    EXPECT_EQ(nullptr, m.obj->getSystemStream());
  }
  Movie as02(mxfStyleAs02Essence);
  as02.add(Kind::mpegVideo);
  ASSERT_TRUE(as02.obj->createTree().success());
  EXPECT_EQ(nullptr, as02.obj->getSystemStream());
}

// ---- the timecode track ----

TEST(MxfCreateSmdTest, TimecodeTrackInTheFilePackageAndTheMaterialPackage) {
  Movie m(mxfStyleGeneric);
  m.add({Kind::mpegVideo, Kind::pcmMono});
  ASSERT_TRUE(m.obj->createTree().success());
  MxfTrackDesc* video = m.obj->getNativeTrack(0);
  MxfTimeTrackNode* tc = video->getSourcePkgTcTrack();
  ASSERT_NE(nullptr, tc);
  EXPECT_EQ(M::kl1207, tc->getDataDef());
  EXPECT_EQ(M::Rational(25, 1), tc->getEditRate());
  MxfSequenceNode* seq = tc->getSeq();
  ASSERT_NE(nullptr, seq);
  auto* clip = dynamic_cast<MxfTcClipNode*>(tc->getClip(0));
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(25u, clip->getRoudedTcBase());
  EXPECT_FALSE(clip->isDropFrame());
  EXPECT_EQ(-1, clip->getDuration());
  // Its copy in the material package.
  MxfMaterialPkgNode* mat = m.root()->getMaterialPkg();
  unsigned timecodes = 0;
  for (unsigned i = 0; mat->getTrackByIndex(i); ++i)
    if (mat->getTrackByIndex(i)->isTimecodeTrack()) ++timecodes;
  EXPECT_EQ(1u, timecodes);
  // A movie without pictures has none.
  Movie sound(mxfStyleGeneric);
  sound.add(Kind::pcmMono);
  ASSERT_TRUE(sound.obj->createTree().success());
  EXPECT_EQ(nullptr, sound.obj->getNativeTrack(0)->getSourcePkgTcTrack());
}

TEST(MxfCreateSmdTest, TimecodeBaseIsTheNearestWholeRate) {
  struct Row {
    MediaVideoRate rate;
    M::Rational editRate;
    unsigned base;
  } const rows[] = {
      {videoRate25, M::Rational(25, 1), 25},
      {videoRate2997, M::Rational(30000, 1001), 30},
      {videoRate23976, M::Rational(24000, 1001), 24},
      {videoRate5994, M::Rational(60000, 1001), 60},
      {videoRate50, M::Rational(50, 1), 50},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(MediaNames::get(row.rate));
    Movie m(mxfStyleGeneric);
    m.add(Kind::pcmMono);
    m.obj->setDefaultVideoRate(row.rate);
    // The edit rate follows the movie's real video rate, which for a movie
    // without video is its standard (the sound track made it "pal").
    m.obj->getDesc().setStandard(row.rate);
    ASSERT_TRUE(m.obj->createTree().success());
    MxfSourcePkgNode* pkg = m.obj->getNativeTrack(0)->getSrcPkg();
    ASSERT_NE(nullptr, pkg);
    MxfTimeTrackNode* tc = m.obj->createTimecodeTrack(pkg);
    ASSERT_NE(nullptr, tc);
    EXPECT_EQ(row.editRate, tc->getEditRate());
    auto* clip = dynamic_cast<MxfTcClipNode*>(tc->getClip(0));
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(row.base, clip->getRoudedTcBase());
    EXPECT_EQ(-1, tc->getSeq()->getDuration());
  }
  EXPECT_EQ(nullptr, Movie(mxfStyleGeneric).obj->createTimecodeTrack(nullptr));
}

// ---- refusals ----

TEST(MxfCreateSmdTest, RefusalsLeaveNoTreeAndStopMediaIo) {
  struct Row {
    char const* name;
    MxfFormatStyle style;
    std::vector<Kind> tracks;
    int type, code;
    char const* text;   // after the path and ": "; null: no text
    bool fileOpened = true;  // refused while the tree was built, not before
  } const rows[] = {
      {"evtr", mxfStyleEvtr, {Kind::mpegVideo, Kind::pcmMono, Kind::pcmMono}, OpResult::ErrorType, 17,
       "the evtr (d10) style needs exactly one picture track and one sound track, all held in the file; this movie "
       "has 1 picture and 2 sound tracks (3 of 3 tracks in the file)",
       false},
      {"rdd9", mxfStyleRdd9, {Kind::mpegVideo}, OpResult::ErrorType, 17,
       "the rdd9 style needs one or two picture tracks and 2 to 16 sound tracks, all held in the file; this movie "
       "has 1 picture and 0 sound tracks (1 of 1 tracks in the file)",
       false},
      {"vbe with external", mxfStyleGeneric, {Kind::embeddedVbe, Kind::external}, OpResult::ErrorType, 17,
       "mix of internal vbe and external essence unsupported"},
      {"mixed containment", mxfStyleGeneric, {Kind::mpegVideo, Kind::mixed}, OpResult::ErrorType, 17,
       "createSmd track 1 internal error: expected containment of byRef or embedded, but found mixed with 2 clips"},
      {"no clips", mxfStyleGeneric, {Kind::noClips}, OpResult::ErrorType, 17,
       "createSmd track 0 internal error: expected containment of byRef or embedded, but found ? with 0 clips"},
      {"slave without master", mxfStyleGeneric, {Kind::external, Kind::orphanSlave}, OpResult::ErrorType, 1,
       nullptr},
      {"clip without lookup", mxfStyleGeneric, {Kind::noLookup}, OpResult::WarningType, 1, nullptr},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Movie m(row.style);
    m.add(row.tracks);
    OpResult r;
    std::string const out = vxtest::captured([&] { r = m.obj->createTree(); });
    EXPECT_EQ(row.type, r.getType());
    EXPECT_EQ(row.code, r.getCode());
    if (row.text) {
      ASSERT_NE(nullptr, r.getNote());
      EXPECT_EQ(m.path + ": " + row.text, r.getNote()->getText() ? r.getNote()->getText() : "");
    }
    EXPECT_EQ(nullptr, m.root());
    EXPECT_FALSE(m.obj->mediaIoAllowed());
    EXPECT_FALSE(m.obj->isModified());
    EXPECT_EQ(nullptr, m.obj->getSystemStream());
    EXPECT_EQ(row.fileOpened, out.find(m.path + ": internal error: cannot create klv\n") != std::string::npos)
        << out;
    // Nothing points into the tree that went.
    for (unsigned i = 0; i < m.obj->getNumTracks(); ++i) {
      EXPECT_EQ(nullptr, m.obj->getNativeTrack(i)->getIndex());
      EXPECT_EQ(nullptr, m.obj->getNativeTrack(i)->getSrcPkg());
    }
    // A later attempt is refused by the writable check.
    OpResult again = m.obj->createTreeLocked();
    EXPECT_EQ(OpResult::WarningType, again.getType());
    EXPECT_EQ(5, again.getCode());
    EXPECT_EQ(nullptr, m.root());
  }
}

TEST(MxfCreateSmdTest, Rdd9CountsTheSoundTracks) {
  std::vector<Kind> tracks{Kind::mpegVideo};
  for (int i = 0; i < 17; ++i) tracks.push_back(Kind::pcmMono);
  Movie m(mxfStyleRdd9);
  m.add(tracks);
  OpResult r;
  vxtest::captured([&] { r = m.obj->createTree(); });
  EXPECT_EQ(17, r.getCode());
  ASSERT_NE(nullptr, r.getNote());
  EXPECT_EQ(m.path +
                ": the rdd9 style needs one or two picture tracks and 2 to 16 sound tracks, all held in the file; "
                "this movie has 1 picture and 17 sound tracks (18 of 18 tracks in the file)",
            r.getNote()->getText());
  EXPECT_EQ(nullptr, m.root());
}

TEST(MxfCreateSmdTest, ASlaveSharesItsMastersPackageIndexerAndDescriptor) {
  Movie m(mxfStyleGeneric);
  m.add({Kind::external, Kind::orphanSlave});
  MxfTrackDesc* master = m.obj->getNativeTrack(0);
  MxfTrackDesc* slave = m.obj->getNativeTrack(1);
  static_cast<mxfcreatesmdtest::SlaveClip*>(slave->getMxfClip(0))->master = master->getMxfClip(0);
  OpResult r = m.obj->createTree();
  ASSERT_TRUE(r.success()) << (r.getNote() ? r.getNote()->toString().get() : "");
  // One file package and one indexer, both the master's.
  EXPECT_EQ(1u, sourcePackages(m.header()));
  EXPECT_EQ(1u, m.root()->getIndexerCount());
  ASSERT_NE(nullptr, master->getSrcPkg());
  EXPECT_EQ(master->getSrcPkg(), slave->getSrcPkg());
  ASSERT_NE(nullptr, master->getIndex());
  EXPECT_EQ(master->getIndex(), slave->getIndex());
  // The slave is handed the master's descriptor.
  ASSERT_NE(nullptr, master->getMxfDesc());
  EXPECT_EQ(master->getMxfDesc(), slave->getMxfDesc());
  EXPECT_EQ(0x0Fu, m.root()->getOp()->octet(14));
}

TEST(MxfCreateSmdTest, SlavesWhoseMastersAreSlavesLeaveNoTracks) {
  Movie m(mxfStyleGeneric);
  m.add({Kind::orphanSlave, Kind::orphanSlave});
  auto* a = dynamic_cast<mxfcreatesmdtest::SlaveClip*>(m.obj->getNativeTrack(0)->getMxfClip(0));
  auto* b = dynamic_cast<mxfcreatesmdtest::SlaveClip*>(m.obj->getNativeTrack(1)->getMxfClip(0));
  ASSERT_TRUE(a && b);
  a->master = b;
  b->master = a;
  OpResult r;
  vxtest::captured([&] { r = m.obj->createTree(); });
  EXPECT_EQ(1, r.getCode());
  ASSERT_NE(nullptr, r.getNote());
  EXPECT_EQ(m.path + ": no tracks?", r.getNote()->getText());
  EXPECT_EQ(nullptr, m.root());
}

TEST(MxfCreateSmdTest, NothingIsBuiltWithoutWritableTracksOrWhileMorphing) {
  {
    Movie m(mxfStyleGeneric);
    OpResult r = m.obj->createTree();
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(1, r.getCode());
    EXPECT_EQ(nullptr, m.root());
    // Refused before anything was tried: media I/O stays allowed.
    EXPECT_TRUE(m.obj->mediaIoAllowed());
  }
  {
    // A writer without any file: no file comes back, and that is no
    // success either.
    auto* obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true);
    MediaClipParam const p = mxfcreatesmdtest::paramOf(Kind::pcmMono);
    obj->addTrack(new MxfTrackDesc(*obj, p));
    OpResult r = obj->createTree();
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(1, r.getCode());
    EXPECT_EQ(nullptr, obj->getRoot());
    while (obj->release() > 0) {
    }
  }
  {
    Movie m(mxfStyleGeneric);
    m.add(Kind::mpegVideo);
    m.obj->getDesc().setWritable(false);
    EXPECT_EQ(5, m.obj->createTree().getCode());
    EXPECT_EQ(nullptr, m.root());
  }
  {
    Movie m(mxfStyleGeneric);
    m.add(Kind::mpegVideo);
    m.obj->beginMorph();
    EXPECT_EQ(1, m.obj->createTree().getCode());
    EXPECT_EQ(nullptr, m.root());
    m.obj->endMorph();
    EXPECT_TRUE(m.obj->createTree().success());
  }
}

// ---- the material type of a package UMID ----

TEST(MxfUmidLabelTest, MaterialTypeFromTheTracks) {
  struct Row {
    char const* name;
    std::vector<Kind> tracks;
    M::KnownLabel label;
  } const rows[] = {
      {"nothing", {}, M::KnownLabel(0)},
      {"one video", {Kind::mpegVideo}, M::UmidMultiPicture},
      {"video then audio", {Kind::mpegVideo, Kind::pcmMono}, M::UmidMixed},
      {"audio then video", {Kind::pcmMono, Kind::mpegVideo}, M::UmidMixed},
      {"mono audio", {Kind::pcmMono}, M::UmidSound},
      {"stereo audio", {Kind::pcmStereo}, M::UmidMultiSound},
      {"audio without clips", {Kind::noClips}, M::UmidMultiSound},
      {"two audio", {Kind::pcmMono, Kind::pcmMono}, M::UmidMixed},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Movie m(mxfStyleGeneric);
    MxfUmidLabel label;
    for (Kind k : row.tracks) {
      MxfTrackDesc* t = m.add(k);
      // The track kept for "no clips" is a sound track.
      if (k == Kind::noClips) {
        MediaClipParam p = mxfcreatesmdtest::paramOf(Kind::pcmMono);
        Movie other(mxfStyleGeneric);
        MxfTrackDesc* sound = other.obj->addTrack(new MxfTrackDesc(*other.obj, p));
        label.add(*sound);
        continue;
      }
      label.add(*t);
    }
    EXPECT_EQ(row.label, label.getLabel());
  }
  // Data tracks (neither video nor audio).
  Movie m(mxfStyleGeneric);
  MediaClipParam data;
  MxfTrackDesc* t = m.obj->addTrack(new MxfTrackDesc(*m.obj, data));
  MxfUmidLabel one(*t);
  EXPECT_EQ(M::UmidSingleData, one.getLabel());
  one.add(*t);
  EXPECT_EQ(M::UmidMultiData, one.getLabel());
  one.add(*m.add(Kind::mpegVideo));
  EXPECT_EQ(M::UmidMixed, one.getLabel());
}

}  // namespace mxfcreatesmd_test
