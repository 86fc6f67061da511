// The partition pack node: one partition of the file. Its children are the
// partition's items, so its node end is the end of the partition. It
// decodes and encodes the 80-byte pack and its batch of essence container
// labels, keeps the pack's offset fields in step with the layout (This,
// Previous and Footer Partition, Header and Index Byte Count, Body
// Offset), links each partition to the previous one and to the footer, and
// owns the partition's identifier registry. The pack's fields, registry
// and track ids are kept in its base on the values floor, which the nodes
// and metadata sets below the tree reach (mxf/values/smpte377partbase.h).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/dlinkedlist.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfsetvals.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/values/smpte377partbase.h"

class MxfPartPackNode : public MxfPartPackBase {
public:
  // Key octet 13.
  enum Type : uint32_t { typeUndetermined = 0, typeHeader = 2, typeBody = 3, typeFooter = 4 };
  // Key octet 14.
  enum Status : uint32_t { openIncomplete = 1, closedIncomplete = 2, openComplete = 3, closedComplete = 4 };
  enum StateBits : uint32_t { structureChecked = 1, structureValid = 2, headerCountKnown = 4, sizeKnown = 8,
                              closing = 16 };

  // Size of the fixed fields, before the batch.
  static constexpr unsigned kFixedSize = 80;

  // A new header partition pack, the root's last child.
  explicit MxfPartPackNode(MxfRootNode& root);
  // A new pack of kind t directly after prev, at prev's end.
  MxfPartPackNode(MxfPartPackNode* prev, Type t);
  // A pack the reader loads on its own: placed among the root's children
  // by file offset.
  MxfPartPackNode(MxfRootNode& root, MxfNode const& decoded);
  // The factory's form while parsing.
  MxfPartPackNode(MxfNode* parent, MxfNode const& decoded);
  ~MxfPartPackNode() override;

  // ---- names ----

  // "header", "body", "footer", else "unknown=0x%x" (per thread).
  static char const* getName(Type t);
  // The four status texts, else "invalid status=0x%x" (per thread).
  static char const* getName(Status s);
  static KnownLabel typeToLabel(Type t);
  static Type labelToType(KnownLabel id);
  using MxfNode::getName;

  // ---- node operations ----

  MxfPartPackNode* asPack() override { return this; }
  bool isPartition() const override { return true; }
  bool needsAllData() const override { return true; }
  unsigned long long getPart2Size() const override { return kFixedSize + proto_.containers.getEncodeSize(); }
  unsigned long long getPart3Size() const override;
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  using MxfNode::toString;
  AutoPtr<char> toString() const override;
  void crossRef() override { setCrossRef(); }
  void close(MediaAgent agent) const override;
  MxfTreeSize adjustForDecode(MxfTreeSize const& ts) override;
  bool setSizeAndOffset(MxfTreeSize const& ts) override;
  bool setOffset(unsigned long long off) override;
  bool setTimecode(SystemTimecode const&) override;
  SystemTimecode getSystemTimecode() override;
  void showStructure(unsigned indent) const override;
  void removeSelf() override;
  MxfNode* getSmdChild(unsigned n) override;
  // The end of the partition, not of the pack.
  virtual unsigned long long getNodeEnd() const { return getFileOffset() + getPartitionSize(); }

  // ---- fields ----

  Type getType() const { return static_cast<Type>(octet(13)); }
  Status getStatus() const { return static_cast<Status>(octet(14)); }
  void setType(Type t);
  void setStatus(Status s);
  void setKagSize(unsigned n);
  unsigned long long getBodyOffset() const { return proto_.bodyOffset; }
  void setBodyOffset(unsigned long long v);
  void setPrevPart(unsigned long long v);
  void setFooterPart(unsigned long long v);
  // 0 when Footer Partition is 0, else this pack's offset plus it.
  unsigned long long getFooterOff() const;
  StreamInstance* getIndexSid() const { return proto_.indexSid.getIdInst(); }
  StreamInstance* getBodySid() const { return proto_.bodySid.getIdInst(); }
  void setIndexSid(unsigned sid);
  // Takes a decoded segment's Index SID and registers the segment with
  // the root; the stream's indexer, null without a root.
  MxfIndexer* addDecodeIndex(MxfIndexTableNode& segment);
  void setBodySid(unsigned sid);
  void setOp(KnownLabel label, OpFlags flags);
  ULPair const* getContainerMap(KnownLabel id) const;
  ULPair* getContainerMap(KnownLabel id);

  // ---- offsets and sizes ----

  unsigned long long getPartitionSize() const;
  void setPartitionEnd(unsigned long long end);
  // Recomputes Header and Index Byte Count from the children.
  void getHeaderByteCountSlow();
  // Previous Partition, Footer Partition and Body Offset from the tree.
  void updateOffsets() const;

  // ---- links and children ----

  MxfPartPackNode* getPrevPartition() const { return prev_; }
  MxfPartPackNode* getPrevious() const { return prev_; }
  MxfPartPackNode* getFooter() const { return footer_; }
  using MxfNode::getNextPartition;
  // This partition and every one before it take f as their footer.
  void setFooter(MxfPartPackNode* f);
  bool previousIsLoaded() const;
  // The partition's generic container: its first child that is a
  // container; null when it has none. This node form answers what every
  // node answers (offsets, paging); the typed form is the container
  // floor's (mxf/gc/mxfpartitiongc.h).
  MxfNode* getContainerChild();
  MxfNode const* getContainerChild() const { return const_cast<MxfPartPackNode*>(this)->getContainerChild(); }
  bool hasIndexTable() const;
  // The last growable filler before the first index segment or container;
  // null when there is none (mxf/tree/smpte377filler.cc).
  MxfDynFillerNode* getThisPartitionPad();
  // A growable filler for the KAG padding, the last child; null with a KAG
  // below 2.
  MxfDynFillerNode* addKagFillerNode();
  // Every filler child may move again.
  void resetDynFillers();
  unsigned long long createPartitionSpace(unsigned long long size) { return canBeExtended() ? size : 0; }
  void notifyXmlNode(MxfNode* n) { xmlNodes_.push_back(n); }
  // A body partition without the preface whose next partition does not
  // float.
  bool canBeUnloaded() const;
  bool addToUnloadList();
  KnownLabel getFillerKey() const;
  DLinkNode<MxfPartPackNode>& getUnloadNode() { return unloadNode_; }
  // Whether the partition has checked, valid header metadata (computed
  // once per node).
  bool hasValidStructure() const;
  // False (reported) when the previous pointers loop.
  bool checkPartPackLoop() const;
  // "%s %lld@%lld" with the containers' paging records.
  AutoPtr<char> pageIoToString() const;

  // ---- moving the header metadata (mxf/tree/smpte377stale.cc) ----

  // The partition holding the header metadata moves to the end of the
  // file and becomes the footer; a stale partition keeps its old place.
  // False (logged) when this is no metadata partition, is a footer
  // already, or an edited file has no footer to take its place.
  bool becomeFooter();
  // Takes other's index segments of variable-size edit units and their
  // Index SID; a filler after such a segment comes along when this
  // partition has a KAG, other's other fillers are deleted.
  void absorbVbeIndex(MxfPartPackNode& other);

  // ---- header metadata, forwarded to the partition's preface ----
  // (mxf/tree/smpte377smdfwd.cc; null without a preface)

  // A primer pack when there is none and a preface holding a new file's
  // structural metadata; a preface already there is answered as it is.
  MxfPrefaceNode* createSmd();
  MxfSourcePkgNode* createSourcePkg();
  MxfEsContainerInfoNode* addContainerInfo(MxfSourcePkgNode* src, KnownLabel kind, MxfIndexer& ix);
  MxfEsContainerInfoNode* addExtContainerInfo(MxfSourcePkgNode* src, GenericUmid umid);
  using MxfNode::addContainerInfo;
  MxfContentStoreNode* getContentStore();
  using MxfNode::getContentStore;
  MxfMaterialPkgNode* getMaterialPkg();
  MxfMaterialPkgNode const* getMaterialPkg() const { return const_cast<MxfPartPackNode*>(this)->getMaterialPkg(); }
  using MxfNode::getMaterialPkg;
  MxfIdentNode* getIdent(unsigned n);
  using MxfNode::getIdent;
  MxfSourcePkgNode* getSourcePkg(UmidPair const* umid);
  using MxfNode::getSourcePkg;

protected:
  // Detached, with old's key, length and file offset, over root's stream
  // registry: the start of a stale partition.
  MxfPartPackNode(MxfPartPackNode const& old, MxfRootNode& root);
  // old's pack values, its stream ids registered here.
  void copyPackValues(MxfPartPackNode const& old);
  void setPrevPointer(MxfPartPackNode* p) { prev_ = p; }
  // No header metadata, and (unless withIndex) no index segments or stream.
  void clearCounts(bool withIndex);

private:
  // The preface's pattern follows the pack's (its container batch follows
  // through the values floor's calls: mxf/values/smpte377containermap.cc).
  void prefaceSetOp(ULPair const& op);
  MxfPartPackNode(MxfPartPackNode* prev, Type t, unsigned long long offset);
  void initRegistry(MxfRootNode* root);
  void linkAfterPrevious();
  unsigned long long getPartitionSizeSlow() const;
  bool decodeFields(KlvBuffer& b);
  void afterDecodeFooter();
  void afterDecodeBody();

  MxfPartPackNode* prev_ = nullptr;
  MxfPartPackNode* footer_ = nullptr;
  mutable uint32_t state_ = 0;
  mutable unsigned long long partitionSize_ = 0;
  std::vector<MxfNode*> xmlNodes_;
  DLinkNode<MxfPartPackNode> unloadNode_{*this};
};

class MxfHeaderPartNode : public MxfPartPackNode {
public:
  explicit MxfHeaderPartNode(MxfRootNode& root) : MxfPartPackNode(root) {}
  ~MxfHeaderPartNode() override {}
};

// Closed and complete, with KAG Size, pattern and container labels of prev.
class MxfBodyPartNode : public MxfPartPackNode {
public:
  explicit MxfBodyPartNode(MxfPartPackNode* prev);
  ~MxfBodyPartNode() override {}
};

// Also the footer of itself and of every partition before it.
class MxfFooterPartNode : public MxfPartPackNode {
public:
  explicit MxfFooterPartNode(MxfPartPackNode* prev);
  ~MxfFooterPartNode() override {}
};
