// Helpers of the index-building tests: the tree of a file being written
// with one stream (header metadata with the stream's descriptor, and for
// essence inside the file a body partition holding a stand-in container
// and the first index segment), its elements, and an entry array with
// room made by hand.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fileio/memfile_testutil.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfindexbuildtest {

using M = MxfTypes;

inline M::ElemId const kVideo(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
inline M::ElemId const kAudio1(M::gcSoundItem, 2, M::EssenceElemType(0x03), 1);
inline M::ElemId const kAudio2(M::gcSoundItem, 2, M::EssenceElemType(0x03), 2);
inline M::ElemId const kSystem(M::cpSysMetadata);

// A container of the stream, in place of the container writer: the index
// set-up needs only that one exists.
class StandInGc : public MxfGcNode {
public:
  StandInGc(MxfPartPackNode& part, MxfIndexer& ix) : MxfGcNode(part, ix, ix.getGcStartLabel()) {}
  bool decode(KlvBuffer&) override { return false; }
  AutoPtr<char> toString() const override { return describe(getIndexer()->getEditUnitSize()); }
  using MxfNode::toString;
};

// An element to register.
struct Elem {
  M::ElemId id;
  M::KnownLabel label;
  M::CbeAffinity affinity;
  unsigned size;
  bool reordered = false;
  bool pad = false;
  unsigned padSize = 0;
  bool padSizeFixed = false;
  bool prewrapped = false;
};

// A new file over a file in memory, with one stream's indexer, held by
// this thread until the file dies (or release() is called). Internal
// essence gets a body partition with a container and the first segment
// there; external essence a segment in the header and a material track.
struct WrittenFile {
  explicit WrittenFile(bool internal = true, unsigned kag = 0, char const* path = "indexbuild.mxf")
      : mem(new memfile::MemFileIO(path, BasicIOTypes::rw)), fp(mem), root(new MxfRootNode(fp, nullptr, true)) {
    header = root->createSmd(kag);
    src = header->createSourcePkg();
    ix = root->addLockedEncodeIndexer(internal);
    locker.add(ix);
    ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
    src->setPackageUmid(ecd->getLinkedPackage());
    desc->setSampleRate(M::Rational(25, 1));
    if (internal) {
      body = new MxfBodyPartNode(header);
      gc = new StandInGc(*body, *ix);
      ix->add(*gc);
      segment = new MxfIndexTableNode(*body, *ix);
    } else {
      segment = new MxfIndexTableNode(*header, *ix);
      track = header->getPreface()->getMaterialPkg()->createTrack(M::TimeTrack, 1);
      track->setEditRate(M::Rational(30000, 1001));
    }
  }

  // Registers the elements in order; false when one is refused.
  bool addElems(std::vector<Elem> const& elems) {
    for (Elem const& e : elems) {
      M::ElemInfoInit init(e.id, nullptr);
      init.label = e.label;
      init.affinity = e.affinity;
      init.size = e.size;
      init.reordered = e.reordered;
      init.pad = e.pad;
      init.padSize = e.padSize;
      init.padSizeFixed = e.padSizeFixed;
      init.prewrapped = e.prewrapped;
      if (!ix->addElem(init, false)) return false;
    }
    return true;
  }

  // The segment's entry array with room for n entries, made by hand (the
  // reserve of the file's index size is not what these tests are about).
  MxfIndexAryValue* entryRoom(unsigned n) {
    MxfIndexAryValue* ary = segment->getIndexAry(true);
    if (ary && ary->getCapacity() < n) ary->setCapacity(n);
    return ary;
  }

  // The indexer's lock goes now.
  void release() {
    locker.forget(ix);
    ix->getLok().unlock();
  }

  memfile::MemFileIO* mem;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  IndexLocker locker;
  MxfPartPackNode* header = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfIndexer* ix = nullptr;
  MxfEsContainerInfoNode* ecd = nullptr;
  MxfFileDescNode* desc = nullptr;
  MxfPartPackNode* body = nullptr;
  StandInGc* gc = nullptr;
  MxfIndexTableNode* segment = nullptr;
  MxfTimeTrackNode* track = nullptr;
};

}  // namespace mxfindexbuildtest
