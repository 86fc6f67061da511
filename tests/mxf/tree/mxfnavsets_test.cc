// Navigation from any node to the header-metadata sets, what the partition
// pack and the root hand on to them, and the root's rule on the system
// timecode of the maker's own files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfnavsets_test_detail {
using M = MxfTypes;

// A new file's header metadata with a source package, its descriptor and
// the essence container data of one indexer's streams, and a body
// partition holding one item.
struct NavFile {
  // Each member initialiser uses members declared above it, so the declaration order is also the
  // build order: root, header metadata, packages, indexer, container data, descriptor, body
  // partition. Moving a member up would read an uninitialised pointer. The fixture deletes none of
  // the nodes it creates with new.
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, true};
  MxfPartPackNode* header = root.createSmd(0);
  MxfPrefaceNode* preface = header->getPreface();
  MxfContentStoreNode* store = preface->getContentStore();
  MxfMaterialPkgNode* mat = preface->getMaterialPkg();
  MxfSourcePkgNode* src = header->createSourcePkg();
  // addLockedEncodeIndexer hands the indexer over with its lock held. The helper releases it and
  // passes the pointer on, so the call fits in an initialiser.
  MxfIndexer* ix = unlocked(root.addLockedEncodeIndexer(true));
  MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
  MxfFileDescNode* desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
  MxfBodyPartNode* body = new MxfBodyPartNode(header);
  MxfNode* inBody = new MxfNode(static_cast<MxfPartPackNode*>(body), M::fillerDataV2, 0);

  NavFile() {
    // The package takes the UMID of the container data. This shared UMID is what ties the two
    // together in the lookups by package UMID, and it can only be set once ecd exists.
    src->setPackageUmid(ecd->getLinkedPackage());
    // This label is the one getGcLabel must return for the linked package.
    desc->setEsContainer(M::ULPair(M::genericMap));
  }
  static MxfIndexer* unlocked(MxfIndexer* ix) {
    ix->getLok().unlock();
    return ix;
  }
  // A material track of a data definition and rate, with a sequence.
  MxfTimeTrackNode* track(M::KnownLabel def, M::Rational rate) {
    // Each call adds another track to the same material package, in call order. Tests that depend
    // on the order of tracks rely on this.
    MxfTimeTrackNode* t = mat->createTrack(M::TimeTrack, 0);
    t->setEditRate(rate);
    // The data definition goes on the sequence, not on the track; it is what tells picture, sound
    // and timecode tracks apart.
    t->createSequence()->setDataDef(def);
    return t;
  }
};

// The set must already have an instance UID, as the result is dereferenced unchecked.
M::UuidPair const& idOf(MxfSmdNode* n) { return *n->getInstance(); }
}  // namespace mxfnavsets_test_detail

TEST(MxfNavSetsTest, HeaderMetadataFromAnyNode) {
  using namespace mxfnavsets_test_detail;
  NavFile f;
  ASSERT_NE(nullptr, f.preface);
  // A set of the header, an item of another partition and the root all
  // find the one header metadata; a partition pack answers its own.
  for (MxfNode* from : {static_cast<MxfNode*>(f.mat), f.inBody, static_cast<MxfNode*>(&f.root)}) {
    SCOPED_TRACE(from->getName());
    EXPECT_EQ(f.preface, from->getPreface());
    EXPECT_EQ(f.mat, from->getMaterialPkg());
    EXPECT_EQ(f.store, from->getContentStore());
    EXPECT_EQ(f.src, from->getSourcePkg(nullptr));
    // The fixture has one source package, so asking with null and asking with its UMID must give
    // the same node.
    EXPECT_EQ(f.src, from->getSourcePkg(f.ecd->getLinkedPackage()));
  }
  // The body partition has no preface and does not fall back to the header's, although inBody, an
  // item inside it, was led there by the loop above.
  EXPECT_EQ(nullptr, f.body->getPreface());
  EXPECT_EQ(f.preface, f.header->getPreface());
  // A node without a parent has no path to a root, so each lookup must end in null.
  MxfNode loose(M::fillerDataV2, 0);
  EXPECT_EQ(nullptr, loose.getPreface());
  EXPECT_EQ(nullptr, loose.getMaterialPkg());
  EXPECT_EQ(nullptr, loose.getContentStore());
  EXPECT_EQ(nullptr, loose.getSourcePkg(nullptr));

  // Sets of a kind by instance UID, in the node's own partition.
  MxfTimeTrackNode* t = f.track(M::pictEssenceTrack, M::Rational(25, 1));
  MxfSequenceNode* seq = t->getSeq();
  MxfIdentNode* ident = f.preface->getIdent(0);
  // The getters return different node types, so each row wraps its getter in a lambda with the
  // common result MxfNode*. Rows with found false pass the id of a set that does exist in the
  // partition but is of another class; the lookup must then give null and not a pointer of the
  // wrong type.
  struct Case {
    char const* what;
    std::function<MxfNode*(MxfNode*, M::UuidPair const&)> lookup;
    MxfSmdNode* set;
    bool found;
  } const cases[] = {
      {"identification", [](MxfNode* n, M::UuidPair const& id) { return n->getIdent(id); }, ident, true},
      {"identification by a storage's id", [](MxfNode* n, M::UuidPair const& id) { return n->getIdent(id); },
       f.store, false},
      {"content storage", [](MxfNode* n, M::UuidPair const& id) { return n->getContentStore(id); }, f.store, true},
      {"essence container data", [](MxfNode* n, M::UuidPair const& id) { return n->getEsBox(id); }, f.ecd, true},
      {"material package", [](MxfNode* n, M::UuidPair const& id) { return n->getMaterialPkg(id); }, f.mat, true},
      {"material package by a source package's id",
       [](MxfNode* n, M::UuidPair const& id) { return n->getMaterialPkg(id); }, f.src, false},
      {"source package", [](MxfNode* n, M::UuidPair const& id) { return n->getSourcePkg(id); }, f.src, true},
      {"sequence", [](MxfNode* n, M::UuidPair const& id) { return n->getSequence(id); }, seq, true},
      {"track", [](MxfNode* n, M::UuidPair const& id) { return n->getTrack(id); }, t, true},
      {"track by a package's id", [](MxfNode* n, M::UuidPair const& id) { return n->getTrack(id); }, f.src, false},
      {"descriptor", [](MxfNode* n, M::UuidPair const& id) { return n->getFileDesc(id); }, f.desc, true},
  };
  // Bit 4 turns on the report of a wrong class. Without it, the check in the loop that no such
  // report appears would pass whatever the lookups did.
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    {
      vxtest::LogCapture log;
      EXPECT_EQ(c.found ? c.set : nullptr, c.lookup(f.mat, idOf(c.set)));
      EXPECT_FALSE(vxtest::contains(log.bare(), "incorrect class type")) << log.bare();
    }
    // Sets of another partition are not seen.
    vxtest::LogCapture elsewhere;
    // The ids are valid, but the body partition holds none of these sets. Unlike getPreface(), a
    // lookup by instance UID does not go over to the header metadata. The log captured here is not
    // checked, because the descriptor row may report its miss.
    EXPECT_EQ(nullptr, c.lookup(f.inBody, idOf(c.set)));
  }
  // Only the descriptor lookup reports a set of another class (or none).
  {
    vxtest::LogCapture log;
    EXPECT_EQ(nullptr, f.mat->getFileDesc(idOf(f.src)));
    EXPECT_TRUE(vxtest::contains(log.bare(), ": incorrect class type for ref ")) << log.bare();
  }
  {
    // All debug bits are cleared, bit 4 included: the same failed lookup still gives null but must
    // now leave no message.
    vxtest::DebugValue quiet(klvDebug, 0);
    vxtest::LogCapture log;
    EXPECT_EQ(nullptr, f.mat->getFileDesc(idOf(f.src)));
    EXPECT_FALSE(vxtest::contains(log.bare(), "incorrect class type")) << log.bare();
  }
}

TEST(MxfNavSetsTest, StreamsDescriptorsAndIndexers) {
  using namespace mxfnavsets_test_detail;
  NavFile f;
  M::StreamInstance* index = f.ix->getIndexSid();
  for (MxfNode* from : {static_cast<MxfNode*>(f.src), f.inBody}) {
    // The stream leads to its container data and on to the descriptor of the linked package. These
    // lookups also work from the body partition, in contrast to those by instance UID.
    EXPECT_EQ(f.ecd, from->getEsContainerInfoNode(index));
    EXPECT_EQ(f.desc, from->getDescriptor(index));
    EXPECT_EQ(f.desc, from->getDescriptor(*f.ecd->getLinkedPackage()));
    ASSERT_NE(nullptr, from->getGcLabel(*f.ecd->getLinkedPackage()));
    EXPECT_EQ(M::genericMap, from->getGcLabel(*f.ecd->getLinkedPackage())->getId());
  }
  // Stream 99 is registered, but no container data belongs to it, so a known stream alone is not
  // enough to find anything.
  M::StreamInstance* other = f.root.getStreamRegistry().registerStream(99);
  EXPECT_EQ(nullptr, f.inBody->getEsContainerInfoNode(other));
  EXPECT_EQ(nullptr, f.inBody->getDescriptor(other));
  // A newly made UMID that no package or container data of this file carries.
  M::UmidPair unknown(f.header->getIdRegistry(), M::UmidSound);
  EXPECT_EQ(nullptr, f.inBody->getDescriptor(unknown));
  EXPECT_EQ(nullptr, f.inBody->getGcLabel(unknown));

  // A material clip leads to the indexer of the essence it names.
  MxfTimeTrackNode* t = f.track(M::pictEssenceTrack, M::Rational(25, 1));
  MxfSourceClipNode* clip = t->getSeq()->createClip();
  // A new clip does not name a package yet, so there is no essence to lead to.
  EXPECT_EQ(nullptr, f.mat->getIndexer(*clip));
  clip->setPackageUmid(f.ecd->getLinkedPackage());
  EXPECT_EQ(f.ix, f.mat->getIndexer(*clip));
  // Changing the UMID on the same clip shows that the answer follows its current value and is not
  // kept from the call before.
  clip->setPackageUmid(&unknown);
  EXPECT_EQ(nullptr, f.mat->getIndexer(*clip));

  // The material package's timecode track.
  EXPECT_EQ(nullptr, f.mat->getMaterialTcTrack());
  MxfTimeTrackNode* tc = f.track(M::kl1209, M::Rational(25, 1));
  EXPECT_EQ(tc, f.inBody->getMaterialTcTrack());
  EXPECT_EQ(tc, f.root.getMaterialTcTrack());
}

TEST(MxfNavSetsTest, VideoRate) {
  using namespace mxfnavsets_test_detail;
  struct Track {
    M::KnownLabel def;
    M::Rational rate;
  };
  // The rows fix the order of preference. A picture track wins, even after a timecode track:
  // 30000/1001 and not 25/1. Without one, the last track that is not sound decides: of 25/1, 50/1
  // and 48000/1 the result is 50/1. Sound never sets the rate, so sound alone gives the default
  // 1/1, as does a package without tracks.
  struct Case {
    char const* what;
    std::vector<Track> tracks;
    M::Rational want;
  } const cases[] = {
      {"picture after a timecode track", {{M::kl1209, {25, 1}}, {M::pictEssenceTrack, {30000, 1001}}}, {30000, 1001}},
      {"sound only", {{M::audioEssenceTrack, {48000, 1}}}, {1, 1}},
      {"the last timecode, data or compound track",
       {{M::kl1207, {25, 1}}, {M::dataEssenceTrack, {50, 1}}, {M::audioEssenceTrack, {48000, 1}}},
       {50, 1}},
      {"no track", {}, {1, 1}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each row, since tracks would otherwise pile up in one material package and
    // change the later results.
    NavFile f;
    for (Track const& t : c.tracks) f.track(t.def, t.rate);
    EXPECT_EQ(c.want, f.inBody->getVideoRate());
    EXPECT_EQ(c.want, f.root.getVideoRate());
  }
  MxfNode loose(M::fillerDataV2, 0);
  EXPECT_EQ(M::Rational(1, 1), loose.getVideoRate());
}

TEST(MxfNavSetsTest, PartitionAndRootHandOnToTheHeaderMetadata) {
  using namespace mxfnavsets_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  // Without header metadata.
  EXPECT_EQ(nullptr, root.getMaterialPkg());
  EXPECT_EQ(nullptr, root.getIdent(0u));
  EXPECT_EQ(nullptr, root.getMaterialTrack(0));
  // Year 0 stands for an unknown time when there is no material package to ask.
  EXPECT_EQ(0u, root.getModTime().year());
  EXPECT_FALSE(root.setTimecode(M::SystemTimecode(10, 0, 0, 0, false, 25, 0)));

  // Set before createSmd, as the partition made next is expected to be floating.
  root.setLeftToRight(true);
  MxfPartPackNode* p = root.createSmd(512);
  EXPECT_EQ(512u, p->getKagSize());
  EXPECT_TRUE(p->isFloating());
  ASSERT_NE(nullptr, p->getChild(M::PrimerPack));
  MxfPrefaceNode* pre = p->getPreface();
  ASSERT_NE(nullptr, pre);
  // Asked again, the partition keeps its one preface.
  EXPECT_EQ(pre, p->createSmd());
  // getChild finds the first node of a kind and getSibling the next one, so null here proves that
  // the second createSmd added no duplicate.
  EXPECT_EQ(nullptr, p->getChild(M::Preface)->getSibling(M::Preface));
  EXPECT_EQ(nullptr, p->getChild(M::PrimerPack)->getSibling(M::PrimerPack));

  EXPECT_EQ(pre->getContentStore(), p->getContentStore());
  EXPECT_EQ(pre->getMaterialPkg(), p->getMaterialPkg());
  EXPECT_EQ(pre->getIdent(0), p->getIdent(0u));
  EXPECT_EQ(pre->getIdent(0), root.getIdent(0u));
  EXPECT_EQ(pre->getMaterialPkg(), root.getMaterialPkg());
  MxfSourcePkgNode* src = p->createSourcePkg();
  EXPECT_EQ(src, p->getSourcePkg(nullptr));
  MxfIndexer* ix = root.addLockedEncodeIndexer(true);
  ix->getLok().unlock();
  MxfEsContainerInfoNode* ecd = p->addContainerInfo(src, M::UmidSound, *ix);
  ASSERT_NE(nullptr, ecd);
  // In the tree of sets, the container data hangs under the content storage, though it was
  // requested from the partition.
  EXPECT_EQ(pre->getContentStore(), ecd->getSmdParent());
  ASSERT_NE(nullptr, p->addExtContainerInfo(src, GenericUmid(nullptr, 16)));
  // One entry comes from addContainerInfo and one from addExtContainerInfo, which needs no
  // indexer; both count in the same storage.
  EXPECT_EQ(2u, pre->getContentStore()->getEsContainerCount());

  // Pattern and container labels reach the preface.
  p->setOp(M::op1a, M::OpFlags(0));
  ASSERT_NE(nullptr, pre->getUL(0x3B09u));
  EXPECT_EQ(p->getOp().getId(), pre->getUL(0x3B09u)->getId());
  p->addContainerMap(M::ULPair(M::genericMap));
  // The same label is added twice on purpose: the preface's list must still hold one entry.
  p->addContainerMap(M::ULPair(M::genericMap));
  ASSERT_NE(nullptr, pre->getULList(0x3B0Au));
  EXPECT_EQ(1u, pre->getULList(0x3B0Au)->getValue().size());

  // Timecode goes to the material package, not to source packages.
  MxfMaterialPkgNode* mat = pre->getMaterialPkg();
  // Takes the generic package type, so the same kind of timecode track can be put into the
  // material and the source package and the two compared.
  auto tcTrack = [](MxfGenericPkgNode* pkg) {
    MxfSequenceNode* s = pkg->createTrack(M::TimeTrack, 0)->createSequence();
    s->setDataDef(M::kl1209);
    return s->createTc();
  };
  MxfTcClipNode* matTc = tcTrack(mat);
  MxfTcClipNode* srcTc = tcTrack(src);
  EXPECT_TRUE(p->setTimecode(M::SystemTimecode(10, 0, 0, 0, false, 25, 0)));
  // The start is stored as a frame count: 10 hours of 3600 seconds at 25 frames are 900000.
  EXPECT_EQ(10 * 3600 * 25, matTc->getStartTc());
  // The start tag must be absent altogether, not merely zero, which shows that setTimecode left
  // the source package's clip alone.
  EXPECT_FALSE(srcTc->hasTag(0x1501u));
  M::SystemTimecode tc = root.getSystemTimecode();
  EXPECT_EQ(10u, tc.hour());
  EXPECT_EQ(25u, tc.getRoundedTcBase());
  EXPECT_EQ(10u * 3600 * 25, p->getSystemTimecode().getCounter());
  EXPECT_TRUE(root.setTimecode(M::SystemTimecode(11, 0, 0, 0, false, 25, 0)));
  EXPECT_EQ(11u, root.getSystemTimecode().hour());

  EXPECT_EQ(mat->getTrackByIndex(0), root.getMaterialTrack(0));
  // The material package has a single track, so index 5 is out of range and gives null, not a
  // failure.
  EXPECT_EQ(nullptr, root.getMaterialTrack(5));
  EXPECT_EQ(mat->getModTime().getTicks(), root.getModTime().getTicks());
  EXPECT_EQ(mat->getCreateTime().getTicks(), root.getCreateTime().getTicks());
  EXPECT_NE(0u, root.getCreateTime().year());

  // A partition without a preface answers nothing.
  MxfBodyPartNode* body = new MxfBodyPartNode(p);
  EXPECT_EQ(nullptr, body->createSourcePkg());
  EXPECT_EQ(nullptr, body->getContentStore());
  EXPECT_EQ(nullptr, body->getMaterialPkg());
  EXPECT_EQ(nullptr, body->getIdent(0u));
  EXPECT_EQ(nullptr, body->getSourcePkg(nullptr));
  // src and ix are the valid ones used above, so the null result comes from the partition's lack
  // of a preface and not from the arguments.
  EXPECT_EQ(nullptr, body->addContainerInfo(src, M::UmidSound, *ix));
  EXPECT_EQ(nullptr, body->addExtContainerInfo(src, GenericUmid(nullptr, 16)));
  EXPECT_FALSE(body->setTimecode(M::SystemTimecode(10, 0, 0, 0, false, 25, 0)));
  // Without a material package the timecode is an empty one that counts from 0.
  EXPECT_EQ(0u, body->getSystemTimecode().getCounter());
}

TEST(MxfNavSetsTest, SystemTimecodeOfTheMakersOwnVersions) {
  using namespace mxfnavsets_test_detail;
  struct Case {
    char const* what;
    int major, minor, service, hotfix;   // major < 0: no Product Version
    bool maker;
    bool suppress;
  } const cases[] = {
      {"4.7.1.0", 4, 7, 1, 0, true, true},          {"4.8.1.9", 4, 8, 1, 9, true, true},
      {"4.7.2.0", 4, 7, 2, 0, true, false},         {"4.8.2.0", 4, 8, 2, 0, true, false},
      {"7.3.0.0", 7, 3, 0, 0, true, false},         {"missing version", -1, 0, 0, 0, true, true},
      {"4.7.1.0 of another maker", 4, 7, 1, 0, false, false},
      {"no version, another maker", -1, 0, 0, 0, false, false},
  };
  vxtest::DebugValue trusted(klvDebug, 0);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
    MxfPartPackNode* p = root.createSmd(0);
    MxfIdentNode* id = p->getIdent(0u);
    ASSERT_NE(nullptr, id);
    if (c.major < 0) id->removeTag(0x3C03u);
    else id->set(0x3C03u, M::ProductVersion(c.major, c.minor, c.service, c.hotfix, M::releaseRelease));
    // A newly allocated UUID replaces the one that identifies the maker, so isVexmar turns false
    // while the version stays as set.
    if (!c.maker) id->set(0x3C05u, M::UuidPair(p->getIdRegistry(), GenericUuid(GenericUuid::Alloc)));
    ASSERT_EQ(c.maker, id->isVexmar());
    // The flag is still off for every row: the identification is judged during crossRefTree, so
    // the edits above have to come before that call.
    EXPECT_FALSE(root.suppressSysTc());
    root.crossRefTree();
    EXPECT_TRUE(root.isComplete());
    EXPECT_EQ(c.suppress, root.suppressSysTc());
  }
}

TEST(MxfNavSetsTest, PrimerThatApplies) {
  using namespace mxfnavsets_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfPartPackNode* header = root.createSmd(0);
  // getChild returns a plain node; the cast also checks that the primer pack was created as its
  // own class.
  auto* headerPrimer = dynamic_cast<MxfPrimerPackNode*>(header->getChild(M::PrimerPack));
  ASSERT_NE(nullptr, headerPrimer);
  // A body partition with its own primer, a set and another item; a
  // second one with a set and no primer.
  MxfBodyPartNode* withPrimer = new MxfBodyPartNode(header);
  // This partition gets a primer different from the header's, so the checks below can tell which
  // of the two was chosen.
  MxfPrimerPackNode* ownPrimer = new MxfPrimerPackNode(withPrimer);
  MxfSmdNode* setThere = new MxfSmdNode(withPrimer, M::DMSegment, MxfSmdNode::getMapList());
  MxfNode* itemThere = new MxfNode(static_cast<MxfPartPackNode*>(withPrimer), M::fillerDataV2, 0);
  MxfBodyPartNode* without = new MxfBodyPartNode(withPrimer);
  MxfSmdNode* setWithout = new MxfSmdNode(without, M::DMSegment, MxfSmdNode::getMapList());
  // The header is the partition that holds the header metadata, and hence the source of the primer
  // wherever the fallback applies.
  ASSERT_EQ(header, root.getSmdPartition());
  EXPECT_EQ(headerPrimer, root.getPrimer());
  EXPECT_EQ(headerPrimer, header->getPreface()->getPrimer());
  EXPECT_EQ(ownPrimer, withPrimer->getPrimer());
  // A set uses the primer of its own partition first, because its local tags are resolved through
  // that table.
  EXPECT_EQ(ownPrimer, setThere->getPrimer());
  // Other items always take the header metadata's primer.
  EXPECT_EQ(headerPrimer, itemThere->getPrimer());
  // A set of a partition without a primer takes the header metadata's.
  EXPECT_EQ(headerPrimer, setWithout->getPrimer());
  // The partition pack itself falls back in the same way as the sets it holds.
  EXPECT_EQ(headerPrimer, without->getPrimer());
}
