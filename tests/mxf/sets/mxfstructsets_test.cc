// The structural sets: real files read into a structural tree whose sets
// write back byte for byte; a new file's structural metadata; tracks,
// durations, origins and copies.
#include <gtest/gtest.h>

#include <string>

#include "mxf/tree/mxfio.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfstructsets_test_detail {
using M = MxfTypes;

// Takes the first partition, in tree order, whose Preface child really is an MxfPrefaceNode;
// partitions without one are passed over. Null when there is none.
MxfPrefaceNode* prefaceOf(MxfRootNode& root) {
  for (MxfNode* p = root.getChild(); p; p = p->getSibling())
    if (p->isPartition())
      if (auto* pre = dynamic_cast<MxfPrefaceNode*>(p->getChild(M::Preface))) return pre;
  return nullptr;
}

// A failed encode returns a marker that cannot equal a set's bytes, so a comparison fails visibly.
// encodeSkipValue counts as success, and what was written is returned.
std::string encodedSet(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + 64);
  MxfNode::EncodeResult r = n.encode(b);
  if (r == MxfNode::encodeFailed) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

// The members depend on their order: root, then the partition in it, then the primer and preface
// in the partition. Only then does the constructor body run createSmd(), which makes the
// identification, content storage and material package that the tests use.
struct NewFile {
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  NewFile() { preface->createSmd(); }
  MxfContentStoreNode* store() { return preface->getContentStore(); }
};
}  // namespace mxfstructsets_test_detail

TEST(MxfStructSetsTest, RealFilesOpenIntoAStructuralTree) {
  using namespace mxfstructsets_test_detail;
  struct Case {
    char const* file;
    bool timecode;   // ffmpeg was given 10:00:00:00
  } const cases[] = {{"op1a.mxf", true}, {"d10.mxf", false}, {"atom.mxf", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = mxfnodetest::ffmpegFile(c.file);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
    MxfIo io(path.c_str());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(nullptr, root.get());
    MxfPrefaceNode* preface = prefaceOf(*root);
    ASSERT_NE(nullptr, preface);
    MxfContentStoreNode* store = preface->getContentStore();
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(1u, preface->getIdentCount());
    MxfMaterialPkgNode* mat = preface->getMaterialPkg();
    ASSERT_NE(nullptr, mat);
    MxfSourcePkgNode* src = store->getSourcePkg(nullptr);
    ASSERT_NE(nullptr, src);
    EXPECT_NE(nullptr, src->getDescriptor());
    // The descriptor comes first among the children of a source package, ahead of its tracks.
    EXPECT_EQ(src->getDescriptor(), src->getSmdChild(0u));
    EXPECT_GE(store->getEsContainerCount(), 1u);
    EXPECT_GE(mat->getTrackCount(), 2u);
    // Every material clip leads to the source track it names.
    for (unsigned t = 0; t < mat->getTrackCount(); ++t) {
      MxfTimeTrackNode* track = mat->getTrackByIndex(t);
      ASSERT_NE(nullptr, track->getSeq());
      EXPECT_EQ(track, track->getSeq()->getSmdParent());
      // Timecode tracks have no source clip to follow, so only their sequence is checked.
      if (track->isTimecodeTrack()) continue;
      MxfSourceClipNode* clip = track->getSourceClip(0);
      ASSERT_NE(nullptr, clip);
      MxfTimeTrackNode* target = clip->getSrcPkgTrack();
      ASSERT_NE(nullptr, target) << "track " << track->getTrackId();
      // The clip's track id is that of the track it points at in the source package, not of the
      // material track that holds it.
      EXPECT_EQ(clip->getTrackId(), target->getTrackId());
      EXPECT_EQ(M::Rational(25, 1), track->getEditRate());
      // The descriptor of the track's essence, linked to its source track.
      MxfFileDescNode* desc = track->getTrackDesc();
      ASSERT_NE(nullptr, desc) << "track " << track->getTrackId();
      // A descriptor without a linked track id is accepted; when it has one, it must name the
      // clip's source track.
      EXPECT_TRUE(!desc->hasLinkedTrackId() || desc->getLinkedTrackId() == clip->getTrackId());
      // Two routes must end at one descriptor: from the material track through its clip, and
      // straight from the source package by track id.
      EXPECT_EQ(desc, src->getTrackDesc(clip->getTrackId()));
    }
    M::SystemTimecode tc = mat->getSystemTimecode();
    if (c.timecode) {
      // The counter is in frames: 10 hours of 3600 seconds at 25 frames give 900000.
      EXPECT_EQ(10u * 3600 * 25, tc.getCounter());
      EXPECT_EQ(25u, tc.getRoundedTcBase());
    }
    // The structure lists the packages, tracks and descriptor.
    vxtest::LogCapture log;
    preface->showStructure(0);
    std::string shown = log.bare();
    for (char const* want : {"Identification", "ContentStorage", "MaterialPackage", "SourcePackage", "Sequence",
                             "SourceClip", "EssenceContainerData"})
      EXPECT_TRUE(vxtest::contains(shown, want)) << want << "\n" << shown;
    // Every set read writes back as it was read.
    std::string bytes = vxtest::readFile(path);
    unsigned sets = 0;
    for (MxfNode* p = root->getChild(); p; p = p->getSibling())
      for (MxfNode* n = p->getChild(); n; n = n->getSibling()) {
        if (!n->isSmdNode()) continue;
        ++sets;
        // getParts12Size() covers key, length and value, so the slice of the file is the whole
        // set. The sets are untouched since reading, so any difference comes from decoding or
        // encoding.
        EXPECT_EQ(bytes.substr(n->getFileOffset(), n->getParts12Size()), encodedSet(*n)) << n->toString().get();
      }
    // Keeps the loop from passing without having compared anything.
    EXPECT_GT(sets, 10u);
  }
}

TEST(MxfStructSetsTest, NewFileStructuralMetadata) {
  using namespace mxfstructsets_test_detail;
  NewFile f;
  MxfPrefaceNode* pre = f.preface;
  ASSERT_EQ(1u, pre->getListSize(0x3B06u));
  ASSERT_NE(nullptr, f.store());
  EXPECT_TRUE(pre->getUuid(0x3B03u) && *pre->getUuid(0x3B03u) == *f.store()->getInstance());
  EXPECT_FALSE(pre->hasDMSScheme());
  ASSERT_NE(nullptr, pre->getULList(0x3B0Bu));
  EXPECT_EQ(1u, f.store()->getListSize(0x1901u));
  ASSERT_NE(nullptr, pre->getMaterialPkg());
  EXPECT_EQ(pre->getMaterialPkg(), f.store()->getPackage(0));
  // The preface lists its identification first and the content storage after it.
  EXPECT_EQ(pre->getIdent(0), pre->getSmdChild(0u));
  EXPECT_EQ(f.store(), pre->getSmdChild(1u));
  EXPECT_EQ(f.store(), pre->getMaterialPkg()->getContentStore());

  MxfIdentNode* id = pre->getIdent(0);
  ASSERT_NE(nullptr, id);
  EXPECT_EQ(9u, id->getSetSize());
  EXPECT_FALSE(id->hasTag(0x3C07u));
  EXPECT_STREQ("Vexmar Inc.", id->getString8(0x3C01u));
  EXPECT_STREQ("Vexmar Media Subsystem", id->getString8(0x3C02u));
  EXPECT_STREQ("Vexmar Media Api (mach)   ", id->getString8(0x3C08u));
  EXPECT_STREQ("7.3.0.0.release", id->getString8(0x3C04u));
  EXPECT_EQ(M::ziRozidMach, id->getProductUL());
  EXPECT_TRUE(id->isVexmar());
  EXPECT_TRUE(id->isVexmarTree());
  EXPECT_EQ(M::keyUnknown, MxfIdentNode::getProductUL(GenericUuid(GenericIdBase::Zero)));
  // Overwrites the company name, to show that the answer below is read from the item as it stands
  // and not remembered from creation.
  id->set(0x3C01u, "Vexm", M::typeUtf16String);
  EXPECT_FALSE(id->isVexmar());

  // Source packages and lookups.
  MxfSourcePkgNode* s1 = pre->createSourcePkg();
  MxfSourcePkgNode* s2 = pre->createSourcePkg();
  ASSERT_NE(nullptr, s2);
  M::UmidPair umid(f.part->getIdRegistry(), M::ziRozidMach);
  s2->setPackageUmid(&umid);
  // A null UMID asks for the first source package; any other must match, which is how s2 is found.
  EXPECT_EQ(s1, pre->getSourcePkg(nullptr));
  EXPECT_EQ(s2, pre->getSourcePkg(&umid));
  EXPECT_EQ(s1, f.store()->getSmdChild(M::SourcePackage, 0));
  EXPECT_EQ(s2, f.store()->getSmdChild(M::SourcePackage, 1));

  // A second descriptor is dropped; a sub-descriptor is no descriptor.
  MxfSmdNode* d1 = new MxfSmdNode(s1, MxfNode::NodeIsSmdParent(), M::CDCIEssenceDescriptor, MxfSmdNode::getMapList());
  new MxfSmdNode(s1, MxfNode::NodeIsSmdParent(), M::Jpeg2000SubDescriptor, MxfSmdNode::getMapList());
  EXPECT_EQ(d1, s1->getDescriptor());
  // d1 keeps its place, and the dropped one is not held in reserve either: once d1 is removed
  // below, getDescriptor() is null.
  new MxfSmdNode(s1, MxfNode::NodeIsSmdParent(), M::MpegEssenceDescriptor, MxfSmdNode::getMapList());
  EXPECT_EQ(d1, s1->getDescriptor());
  EXPECT_EQ(nullptr, s2->getSmdChild(0u));

  // After removal and deletion no typed list keeps a set (ASan sees any).
  d1->removeSelf();
  delete d1;
  EXPECT_EQ(nullptr, s1->getDescriptor());
  EXPECT_FALSE(s1->hasTag(0x4701u));
  s2->removeSelf();
  delete s2;
  EXPECT_EQ(nullptr, pre->getSourcePkg(&umid));
  EXPECT_EQ(s1, f.store()->getSmdChild(M::SourcePackage, 0));
  EXPECT_EQ(nullptr, f.store()->getSmdChild(M::SourcePackage, 1));
  vxtest::LogCapture shown;
  // Walks the whole structure once more after the deletions, so a pointer left behind would be
  // followed here.
  pre->showStructure(0);
}

TEST(MxfStructSetsTest, PreconditionsOfThePreface) {
  using namespace mxfstructsets_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  // createSmd() is left out on purpose, so this preface has no content storage to put a package
  // in.
  MxfPrefaceNode* pre = new MxfPrefaceNode(part);
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, pre->createSourcePkg());
  EXPECT_TRUE(vxtest::contains(log.bare(), "MxfPrefaceNode: error: content=0\n")) << log.bare();
  EXPECT_EQ(nullptr, pre->getMaterialPkg());
}

TEST(MxfStructSetsTest, TracksDurationsAndOrigins) {
  using namespace mxfstructsets_test_detail;
  NewFile f;
  MxfMaterialPkgNode* mat = f.preface->getMaterialPkg();
  // Track id 0 asks the partition for the next free id, so after a last id of 3 the two tracks get
  // 4 and 5.
  f.part->setLastTrackId(3);
  MxfTimeTrackNode* t4 = mat->createTrack(M::TimeTrack, 0);
  MxfTimeTrackNode* t5 = mat->createTrack(M::TimeTrack, 0);
  ASSERT_NE(nullptr, t5);
  EXPECT_EQ(4u, t4->getTrackId());
  EXPECT_EQ(5u, t5->getTrackId());
  EXPECT_TRUE(t5->hasTag(0x4804u));
  EXPECT_EQ(t4, mat->getTrackById(4));
  // Outside a partition no id can be given.
  MxfGenericPkgNode loose(static_cast<MxfContentStoreNode*>(nullptr), M::MaterialPackage);
  EXPECT_EQ(nullptr, loose.createTrack(M::TimeTrack, 0));

  // Durations: the first value at once, later ones at encode.
  MxfSequenceNode* seq = t4->createSequence();
  MxfSourceClipNode* clip = seq->createClip();
  // The first duration, 10, is stored at once. The 20 is held back, so getDuration() still says 10
  // until the set is encoded.
  clip->setDuration(10);
  clip->setDuration(20);
  EXPECT_EQ(10, clip->getDuration());
  // Leaves 16 bytes beyond the present items, so that the encode has a value length it can fit in.
  clip->setValueLength(SmpteTypes::BER::fourByte(clip->getPart2Size() + 16));
  // Called only for its effect: encoding is what moves the held 20 into the item.
  encodedSet(*clip);
  EXPECT_EQ(20, clip->getDuration());
  clip->clearDirty();
  // A value equal to the stored one is no change and must not make the set dirty.
  clip->setDuration(20);
  EXPECT_FALSE(clip->isDirty());

  // Marks.
  mat->setMark(M::markIn, 100);
  // setMark() takes the in mark but not an origin: no such item appears on the package. A mark
  // that was never set, like the out mark below, reads as 0.
  mat->setMark(M::origin, 5);
  EXPECT_TRUE(mat->hasMarkIn());
  EXPECT_EQ(100, mat->getMarkIn());
  EXPECT_FALSE(mat->hasTag(M::origin));
  EXPECT_EQ(0, mat->getMarkOut());

  // A paired timecode track follows origins and durations.
  MxfTimeTrackNode* tcTrack = mat->createTrack(M::TimeTrack, 0);
  MxfSequenceNode* tcSeq = tcTrack->createSequence();
  // The data definition and the timecode clip are both in place before the track is asked whether
  // it is a timecode track.
  tcSeq->setDataDef(M::kl1209);
  MxfTcClipNode* tc = tcSeq->createTc();
  EXPECT_TRUE(tcTrack->isTimecodeTrack());
  EXPECT_TRUE(tcTrack->setTimecode(M::SystemTimecode(10, 0, 0, 0, false, 25, 0)));
  EXPECT_TRUE(tcTrack->startTcLatched());
  EXPECT_EQ(10u * 3600 * 25, mat->getSystemTimecode().getCounter());
  // A default-made timecode is refused, and the call reports it.
  EXPECT_FALSE(tc->setTimecode(M::SystemTimecode()));
  // From here on t4 leads: a duration set on its sequence and an origin set on the track are
  // carried over to tcTrack.
  t4->setTcSlave(*tcTrack);
  seq->setDuration(50);
  EXPECT_EQ(50, tcSeq->getDuration());
  t4->setOrigin(5);
  EXPECT_EQ(5, tcTrack->getOrigin());
  // Writes the origin item directly, past setOrigin(), so that the pair disagrees: 5 on t4 and 3
  // on tcTrack.
  tcTrack->set(0x4B02u, 3LL);
  vxtest::LogCapture log;
  // t4 already has origin 5, yet the call still brings tcTrack back from 3 to 5 and logs the
  // change.
  t4->setOrigin(5);
  EXPECT_TRUE(vxtest::contains(log.bare(), ": changing tc track origin from 3 to 5\n")) << log.bare();
  EXPECT_EQ(5, tcTrack->getOrigin());

  // Copying a source track into the material package.
  MxfSourcePkgNode* src = f.preface->createSourcePkg();
  M::UmidPair umid(f.part->getIdRegistry(), M::ziRozidLinux);
  // The UMID has to be set before copyFrom(), because the copied clip names the source package by
  // it.
  src->setPackageUmid(&umid);
  // A track id other than 0 is taken as given, here 9. The event kind is chosen to show that the
  // copy becomes a TimeTrack all the same.
  MxfTimeTrackNode* st = src->createTrack(M::EventTrack, 9);
  MxfSequenceNode* sseq = st->createSequence();
  sseq->createClip()->setStartPos(7);
  sseq->createTc()->setStartTc(90000);
  ASSERT_TRUE(mat->copyFrom(st));
  MxfTimeTrackNode* copied = mat->getTrackById(9);
  ASSERT_NE(nullptr, copied);
  EXPECT_EQ(M::TimeTrack, copied->getId());
  ASSERT_EQ(2u, copied->getClipCount());
  MxfSourceClipNode* cc = copied->getSourceClip(0);
  ASSERT_NE(nullptr, cc);
  // The copied clip does not repeat the original's reference. It points at the track it was copied
  // from, by the package's UMID and track id 9, and keeps the start position 7.
  EXPECT_TRUE(cc->getPackageUmid() && *cc->getPackageUmid() == umid);
  EXPECT_EQ(9u, cc->getTrackId());
  EXPECT_EQ(7, cc->getStartPos());
  EXPECT_EQ(st, cc->getSrcPkgTrack());
  // The original clip names no source package, so it leads nowhere, while its copy leads to st.
  EXPECT_EQ(nullptr, sseq->getSourceClip(0)->getSrcPkgTrack());
  // The copy's second clip is the timecode clip, so there is no second source clip to find.
  EXPECT_EQ(nullptr, copied->getSeq()->getTypedClip(M::SourceClip, 1));
  EXPECT_EQ(90000, dynamic_cast<MxfTcClipNode*>(copied->getClip(1))->getStartTc());
  // t4 belongs to the material package itself, not to a source package, so there is nothing its
  // copy could refer to and the call is refused.
  EXPECT_FALSE(mat->copyFrom(t4));
}
