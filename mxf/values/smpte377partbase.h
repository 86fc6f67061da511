// A partition pack as the nodes and metadata sets below the tree know it:
// the pack's value fields, the partition's identifier registry, the track
// ids its header metadata hands out, and the batch of essence container
// labels that descriptors add to. The pack node itself, with the code
// that decodes it and keeps its fields in step with the tree, is the
// tree's (mxf/tree/smpte377partpack.h); it is the only class derived
// from this one.
#pragma once

#include <cstdint>

#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfsetvals.h"
#include "mxf/values/mxfvalues.h"

class MxfPartPackBase : public MxfNode {
public:
  // The pack's value fields in file order, with the defaults of a new pack.
  struct Proto {
    Proto() : containers(0) {}
    uint16_t majorVersion = 1;
    uint16_t minorVersion = 2;
    uint32_t kagSize = 0;
    uint64_t thisPartition = 0;
    uint64_t prevPartition = 0;
    uint64_t footerPartition = 0;
    uint64_t headerByteCount = 0;
    uint64_t indexByteCount = 0;
    SidPair indexSid;
    uint64_t bodyOffset = 0;
    SidPair bodySid;
    ULPair op;
    MxfMultiElem<ULPair> containers;
  };

  // The node's constructors: the pack node's bases.
  using MxfNode::MxfNode;
  ~MxfPartPackBase() override;

  // The partition of n: the nearest of n and its parents that is one, and
  // for the root the partition that holds the header metadata; null
  // outside a partition.
  static MxfPartPackBase* of(MxfNode& n);
  static MxfPartPackBase const* of(MxfNode const& n) { return of(const_cast<MxfNode&>(n)); }
  // The first partition among the siblings after n; null when there is
  // none.
  static MxfPartPackBase* nextAfter(MxfNode& n);
  static MxfPartPackBase const* nextAfter(MxfNode const& n) { return nextAfter(const_cast<MxfNode&>(n)); }

  // The pack node this is.
  virtual MxfPartPackNode* asPack() = 0;
  MxfPartPackNode const* asPack() const { return const_cast<MxfPartPackBase*>(this)->asPack(); }

  Proto const& getProto() const { return proto_; }
  unsigned getKagSize() const { return proto_.kagSize; }
  IdRegistry& getIdRegistry() { return registry_; }
  ULPair const& getOp() const { return proto_.op; }
  // Adds label to the pack's essence container batch (once) and to its
  // header metadata's preface.
  void addContainerMap(ULPair const& label);
  unsigned allocTrackId() { return ++lastTrackId_; }
  void setLastTrackId(unsigned id) {
    if (lastTrackId_ < id) lastTrackId_ = id;
  }

protected:
  mutable Proto proto_;
  IdRegistry registry_;

private:
  unsigned lastTrackId_ = 0;
};
