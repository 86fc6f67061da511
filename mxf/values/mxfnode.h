// A node of the in-memory KLV tree of an MXF file. The root stands for the
// whole file, its children are the partitions (and the random index pack
// and any item outside a partition), and each partition's children are its
// items in file order. Every node carries its KLV header, its file offset,
// its tree links, a second link for the header-metadata hierarchy (the set
// that refers to it), state flags, an optional paging record and a cached
// naming order.
//
// Ownership: a node owns its first child and the chain of its later
// siblings. Destroying a node destroys its subtree and every later sibling,
// so a node is unlinked (removeSelf) before it is destroyed alone.
//
// Every item is seen as three parts: key and length (part 1), the value
// bytes the class codes itself (part 2), and bytes of the item that the
// class leaves untouched on disk (part 3).
#pragma once

#include <cstdint>

#include "mediaagent.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/klv/mxfklv.h"
#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxftime.h"

class MxfRootNode;
class MxfPartPackNode;
class MxfPartPackBase;
class MxfRandomIdxNode;
class MxfPrimerPackNode;
class MxfPagingInfo;
class MxfIndexer;
class MxfGcNode;
class MxfLocalSet;
class MxfSmdNode;
// Classes built by later parts of the library; the operations that need
// them are added with them.
class MxfPrefaceNode;
class MxfIdentNode;
class MxfContentStoreNode;
class MxfEsContainerInfoNode;
class MxfGenericPkgNode;
class MxfMaterialPkgNode;
class MxfSourcePkgNode;
class MxfTimeTrackNode;
class MxfSequenceNode;
class MxfSourceClipNode;
class MxfTcClipNode;
class MxfDmSegmentNode;
class MxfPackageMarkerNode;
class MxfFileDescNode;
class MxfPictDescNode;
class MxfYcDescNode;
class MxfMpegDescNode;
class MxfRgbaDescNode;
class MxfSoundDescNode;
class MxfAesDescNode;
class MxfWaveDescNode;
class MxfMpegAudioDescNode;
class MxfWavPhysicalDescNode;
class MxfDataDescNode;
class Mxf436mDescNode;
class MxfMultiDescNode;
class MxfJpeg2000SubDescNode;
class MxfAvcSubDescNode;
class MxfNetworkLocatorNode;
class MxfTextLocatorNode;
class MxfDmsNode;
class MxfDarkSetNode;
class MxfIndexTableNode;
class MxfFillerNode;
class MxfDynFillerNode;
class MxfEsFillerNode;
class MxfStalePartNode;

// The record a relayout step takes and gives: whether to apply, whether a
// node refused, and the node's size and offset.
class MxfNode;

struct MxfTreeSize {
  MxfTreeSize(bool u, unsigned long long s, unsigned long long o) : update(u), bad(false), size(s), offset(o) {}
  bool update;
  bool bad;
  unsigned long long size;
  unsigned long long offset;
  // The first node of a bad layout that refused its new place, where it
  // lies and where the layout would put it.
  MxfNode const* refused = nullptr;
  unsigned long long refusedAt = 0, refusedTo = 0;
};

class MxfNode : public MxfTypes {
public:
  enum EncodeResult : uint32_t { encodeFailed = 0, encodeSkipValue = 1, encodeDone = 2 };
  enum SiblingPlacement : uint32_t { placeFirst = 0, placeLast = 1, placeBefore = 2, placeAfter = 3 };
  // Parts of the short text (toString(StringParts)).
  enum StringParts : uint32_t { partName = 1, partOffset = 2, partSize = 4, partComma = 8 };
  enum StateFlags : uint32_t { flagResize = 1, flagCrossRef = 2, flagDirty = 4, flagFloating = 8, flagStale = 16 };
  // Tags that select a placing constructor.
  struct NodeIsLeftSibling {};
  struct NodeIsTreeParent {};
  struct NodeIsSmdParent {};

  // The naming order: the partition ordinal, the instance among siblings
  // of the same key and SMD parent, and whether the node is the only one.
  class Order {
  public:
    Order() { reset(); }
    void reset() {
      serial_ = partition_ = instance_ = 0;
      unique_ = true;
    }
    bool isValid(unsigned serial) const { return serial_ == serial; }
    unsigned partition() const { return partition_; }
    unsigned instance() const { return instance_; }
    unsigned uniqueInstance() const { return unique_ ? 0 : instance_; }
    bool isUnique() const { return unique_; }
    // Stores all four; whether anything but the serial changed (a serial
    // of 0 always counts as a change).
    bool change(unsigned serial, unsigned partition, unsigned instance, bool unique);
    bool setUnique(bool u) {
      bool changed = u != unique_;
      unique_ = u;
      return changed;
    }

  private:
    uint32_t serial_, partition_, instance_;
    bool unique_;
  };

  // ---- construction ----

  // The reader's probe: key "keyUnknown", length 0, no links.
  MxfNode();
  // A detached node with the key of pair and length 0, as decoded.
  explicit MxfNode(ULPair const& pair);
  // New nodes (cross-referenced and dirty) with a four-byte BER length:
  // detached; the last child of a partition, of the root or of a parent;
  // directly after a left sibling; or owned in the metadata sense by a set
  // (placed after it in its chain, under its tree parent).
  MxfNode(KnownLabel key, unsigned long long valueLength);
  MxfNode(MxfPartPackBase* partition, KnownLabel key, unsigned long long valueLength);
  MxfNode(MxfNode* root, KnownLabel key, unsigned long long valueLength);
  MxfNode(MxfNode* parent, NodeIsTreeParent, KnownLabel key, unsigned long long valueLength);
  MxfNode(MxfNode* left, NodeIsLeftSibling, KnownLabel key, unsigned long long valueLength);
  MxfNode(MxfNode* smdParent, NodeIsSmdParent, KnownLabel key, unsigned long long valueLength);
  // The decode form of every node class: key, length and offset of the
  // probe, appended as the last child of parent when given.
  MxfNode(MxfNode* parent, MxfNode const& decoded);
  // A detached node with the probe's key and offset and the given length.
  MxfNode(MxfNode const& decoded, BER const& length);
  // For the reader's detached scratch nodes, which own no children: copies
  // everything as it is.
  MxfNode& operator=(MxfNode const& o);
  MxfNode(MxfNode const&) = delete;

  // ---- the virtual operations, in slot order ----

  virtual ~MxfNode();
  // The most bytes the reader reads to decode the node.
  virtual unsigned getMaxDecodeSize() const { return 0x12000; }
  // Set or clear the floating flag here and in every descendant.
  virtual void setFloating();
  virtual void clearFloating();
  virtual bool isRoot() const { return false; }
  // The root's own answer, so that a node finds its root without knowing
  // the root's class.
  virtual MxfRootNode* asRoot() { return nullptr; }
  virtual bool isVexmarTree() const;
  virtual bool isFiller() const { return false; }
  virtual bool isContainer() const { return false; }
  virtual bool isIndex() const { return false; }
  virtual bool isInstance(UuidPair const&) const { return false; }
  virtual bool isInSmdTree() const;
  virtual bool isSmdNode() const { return false; }
  // The key is a header, body or footer partition pack key.
  virtual bool isPartition() const;
  virtual bool isFileDescriptor() const { return false; }
  virtual bool isPictureDescriptor() const { return false; }
  virtual bool isSoundDescriptor() const { return false; }
  // Whether the node may grow in place, moving what follows it.
  virtual bool canBeExtended() const;
  virtual bool canBeMoved() const { return true; }
  virtual bool hasEncodedChildren() const { return child_ != nullptr; }
  virtual bool hasUntouchedData() const { return false; }
  // The reader buffers the whole value before decode (else only part 2).
  virtual bool needsAllData() const { return true; }
  // Where the reader goes on after node: the root's answer, or node's end.
  virtual unsigned long long getNextParseOffset(MxfNode const& node) const;
  virtual unsigned long long getPart2Size() const { return klv_.getValueLength(); }
  virtual unsigned long long getPart3Size() const { return 0; }
  // Takes the window's offset as the file offset and decodes key and
  // length; the node becomes dirty.
  virtual bool decode(KlvBuffer& b);
  virtual EncodeResult encode(KlvBuffer& b) const;
  virtual AutoPtr<char> toString() const;
  // crossRef of this node and each later sibling (unless already done),
  // each followed by the same on its first child.
  virtual void crossRefTree();
  virtual void crossRef() { flags_ |= flagCrossRef; }
  virtual void close(MediaAgent agent) const;
  virtual MxfLocalSet* getLocalSet() const { return nullptr; }
  virtual MxfTreeSize adjustForDecode(MxfTreeSize const& in) { return in; }
  // Takes the offset and the whole size of ts; false when the size does
  // not fit the present BER width.
  virtual bool setSizeAndOffset(MxfTreeSize const& ts);
  // Takes the offset (dirty when it changed).
  virtual bool setOffset(unsigned long long offset);
  virtual bool setTimecode(SystemTimecode const&) { return false; }
  virtual SystemTimecode getSystemTimecode() { return SystemTimecode(); }
  virtual void showStructure(unsigned indent) const;
  virtual void showDiskLayout(unsigned indent) const;
  virtual void setSmdParent(MxfNode* p) { smdParent_ = p; }
  virtual void addSmdChild(MxfSmdNode* child);
  virtual void removeSmdChild(MxfSmdNode* child);
  // Unlinks the node from its parent; its children stay with it.
  virtual void removeSelf();
  // The set that refers to this one; else the tree parent.
  virtual MxfNode* getSmdParent();
  virtual MxfNode* getSmdChild(unsigned) { return nullptr; }
  // The primer's label of a local tag, and the tag of a label.
  virtual ULNode const* lookupTag(unsigned short tag) const;
  virtual unsigned short lookupTag(KnownLabel label) const;
  virtual void removePartPtr(MxfPartPackNode* p);
  virtual void setCheckForPurge();
  // Stream and edit-unit values, kept in the paging record.
  virtual bool setEuOffset(unsigned long long v);
  virtual bool setNumEu(unsigned long long v, Certainty c);
  virtual bool setStreamOffset(unsigned long long v);
  virtual bool setStreamEndOffset(unsigned long long v, Certainty c);
  virtual bool setStreamLength(unsigned long long v, Certainty c);
  virtual void notifyStreamLength() {}
  virtual unsigned long long getEuOffset() const;
  virtual unsigned long long getNumEditUnits() const;
  virtual unsigned long long getEndUnit() const;
  virtual unsigned long long getStreamOffset() const;
  virtual unsigned long long getStreamLength() const;
  virtual unsigned long long getStreamEndOffset() const;
  virtual unsigned getFreeableMemSize() const { return 0; }
  // Own freeable memory plus every child's total, in 32 bits.
  virtual unsigned getTotalFreeableMem() const;
  virtual unsigned releaseFreeableMem(bool) { return 0; }
  // Moves the node under newParent (as its last child); dirty.
  virtual void reparent(MxfNode& newParent);
  // Hands an essence container data set to the root, whose override gives
  // it to the indexer of the set's streams; nothing without a root.
  virtual void addContainerInfo(MxfEsContainerInfoNode& ecd);
  // Moves the node to stand right after left, under left's parent; the
  // sets it refers to and those that refer to it stay as they are.
  void moveAfter(MxfNode& left);

  // ---- tree editing ----

  // child becomes the last child; it floats when this node floats.
  void addChild(MxfNode* child);
  // node goes beside this node, with this node's parent.
  void addSibling(MxfNode* node, SiblingPlacement where);
  // A new set beside this set: after the last sibling when this is the
  // primer pack or the preface, else directly before this node.
  void addSmdSibling(MxfNode* node);
  // Whether this node is met walking up node's SMD parents (a reference
  // from this node to node would make a loop; logged).
  bool isSmdAncestorOf(MxfNode const* node) const;
  // Nodes from here to the top, both counted.
  unsigned getDepth() const;
  MxfNode* nonConst() const { return const_cast<MxfNode*>(this); }
  MxfNode const* getSmdParent() const { return nonConst()->getSmdParent(); }

  // ---- flags ----

  void setDirty() { flags_ |= flagDirty; }
  void setDirty() const { flags_ |= flagDirty; }
  void clearDirty() { flags_ &= ~flagDirty; }
  bool isDirty() const { return flags_ & flagDirty; }
  void setResize() { flags_ |= flagResize; }
  void clearResize() { flags_ &= ~flagResize; }
  bool isResizing() const { return flags_ & flagResize; }
  void setCrossRef() { flags_ |= flagCrossRef; }
  bool isCrossRefed() const { return flags_ & flagCrossRef; }
  bool isFloating() const { return flags_ & flagFloating; }
  // The stale flag of the node and its whole subtree.
  void setStale();
  void clearStale();
  bool isStale() const { return flags_ & flagStale; }

  // ---- key and sizes ----

  MxfKlv const& getKlv() const { return klv_; }
  UL const* getUL() const { return &klv_.getUL(); }
  ULPair const& getULPair() const { return klv_.getULPair(); }
  ULPair const& getKey() const { return klv_.getULPair(); }
  BER const& getBER() const { return klv_.getBER(); }
  KnownLabel getId() const { return klv_.getId(); }
  unsigned octet(unsigned i) const { return klv_.octet(i); }
  unsigned long long getValueLength() const { return klv_.getValueLength(); }
  void setValueLength(BER const& ber) { klv_.setValueLength(ber); }
  unsigned long long getFileOffset() const { return fileOffset_; }
  unsigned long long getValueOffset() const { return fileOffset_ + getPart1Size(); }
  unsigned getPart1Size() const { return klv_.getPart1Size(); }
  unsigned long long getParts12Size() const { return getPart1Size() + getPart2Size(); }
  unsigned long long getParts23Size() const { return getPart2Size() + getPart3Size(); }
  unsigned long long getParts123Size() const { return getPart1Size() + getPart2Size() + getPart3Size(); }
  unsigned long long getNodeEnd() const { return fileOffset_ + getParts123Size(); }
  // Key octets 12 to 15, big-endian.
  unsigned getDmsType() const { return octet(12) << 24 | octet(13) << 16 | octet(14) << 8 | octet(15); }
  ElemId getGcElemId() const;
  // The key's label is an essence or system element of a container.
  bool isEsContainerElem() const { return getId() >= esElement && getId() <= gcSysMetaSet; }
  bool isSystemElem() const { return MxfTypes::isSystemElem(getId()); }
  bool isNameValue() const { return MxfTypes::isNameValueInline(getId(), getDmsType()); }

  // ---- paging ----

  // Logs a get (value all ones) or a set of a stream or edit-unit value
  // without a suitable paging record; always false.
  bool badPageUse(char const* what, unsigned long long value) const;
  // A record the node owns is destroyed when another replaces it.
  void setPageInfo(MxfPagingInfo* info);
  MxfPagingInfo* getPageInfo() { return pageInfo_; }
  MxfPagingInfo const* getPageInfo() const { return pageInfo_; }

  // ---- naming order ----

  Order const& getOrder() const;
  Order const& getOrder(MxfRootNode const& root) const;

  // ---- texts (mxfnodetext.cc) ----

  // The key's name with the node's instance digit; type 1 adds the key.
  char const* getName(NameType type) const;
  char const* getName() const;
  char const* getNormalName() const { return getName(plainName); }
  // At most 128 characters of the selected parts.
  AutoPtr<char> toString(StringParts parts) const;
  // The names up the SMD parents to the root, separated by "/"; level 1
  // adds size and offset.
  AutoPtr<char> getAtomPath(DetailLevel level = detailBrief) const;
  char const* getMoviePath() const;
  void showNode(unsigned indent, char const* label) const;
  void showNode(char const* label) const { showNode(0, label); }
  void showTree(unsigned indent) const;
  void showSubTree(unsigned indent) const;
  int dbgPrint() const;
  int dbgPrintTree() const;

  // ---- navigation (mxfnodenav.cc) ----

  MxfNode* getParent() { return parent_; }
  MxfNode const* getParent() const { return parent_; }
  MxfNode* getSibling() { return sibling_; }
  MxfNode const* getSibling() const { return sibling_; }
  MxfNode* getChild() { return child_; }
  MxfNode const* getChild() const { return child_; }
  MxfNode* getLastChild();
  MxfNode const* getLastChild() const { return nonConst()->getLastChild(); }
  MxfNode* getChild(KnownLabel label);
  MxfNode* getSibling(KnownLabel label);
  MxfRootNode* getRoot();
  MxfRootNode const* getRoot() const { return nonConst()->getRoot(); }
  MxfRootNode* getRootInline() { return getRoot(); }
  MxfRootNode const* getRootInline() const { return getRoot(); }
  MxfPartPackNode* getThisPartition();
  MxfPartPackNode const* getThisPartition() const { return nonConst()->getThisPartition(); }
  MxfPartPackNode* getThisPartitionInline() { return getThisPartition(); }
  MxfPartPackNode* getSmdPartition();
  MxfPartPackNode const* getSmdPartition() const { return nonConst()->getSmdPartition(); }
  MxfPartPackNode* getSmdPartitionInline() { return getSmdPartition(); }
  MxfPartPackNode* getNextPartition();
  MxfPartPackNode const* getNextPartition() const { return nonConst()->getNextPartition(); }
  MxfNode* getThisPackage();
  MxfNode const* getThisPackage() const { return nonConst()->getThisPackage(); }
  // From the top of the tree, count labels (unsigned), one child per step.
  MxfNode* vFindPath(unsigned count, ...);

  MxfNode* getPartitionNode(KnownLabel label);
  MxfNode* getSmdNode(KnownLabel label);
  MxfNode const* getSmdNode(KnownLabel label) const { return nonConst()->getSmdNode(label); }
  // The primer pack that applies to this node: its partition's for a
  // header-metadata set or a partition, the header metadata's for any
  // other node (getSmdNode of "PrimerPack"); null when there is none.
  MxfPrimerPackNode* getPrimer();
  MxfPrimerPackNode const* getPrimer() const { return nonConst()->getPrimer(); }
  MxfNode* getPartitionNode(UuidPair const& id);
  MxfNode* getPartitionPkgNode(UuidPair const& id);
  MxfNode* getPartitionNode(KnownLabel label, UuidPair const& id);
  // Logs (with "klv errors") a reference to a set of the wrong class.
  void badReference(UuidPair const& id) const;
  // The partition's set of that instance UID when it is a package marker;
  // else badReference and null (mxfnodereach.cc, through this floor's
  // calls).
  MxfPackageMarkerNode* getPackageMarker(UuidPair const& id);

  IdRegistry& getIdRegistry();
  ULPair const* getOp() const;
  unsigned getKagSize() const;
  bool thisPartitionFollowsPartitionOf(MxfNode const* other) const;
  bool showFileInPath() const;
  unsigned long long getMovieSize() const;
  // The root's next naming order (mxfnode.cc).
  void invalidateTreeOrder();

  // ---- what the floors above keep (mxfnodereach.cc, through this floor's
  // calls, mxfvaluecalls.h, which the tree answers) ----

  MxfIndexer* getIndexer(StreamInstance* stream);
  StreamRegistry& getStreamRegistry();
  MxfDynFillerNode* getThisPartitionPad();
  MxfRandomIdxNode* getRip();
  bool isEncoding() const;
  bool hasRip() const;
  bool uniquePartitionUse() const;
  unsigned getIndexSize() const;
  unsigned getContainerSize() const;
  unsigned long long getNextPartitionOffset(bool& known) const;
  unsigned long long getNextPartitionOffset() const;
  void updateRip(MxfPartPackNode* p);
  void initPartitionOffset(MxfKlv const& key, unsigned long long offset);
  MxfIndexer* addGc(MxfGcNode& gc);

  // ---- header-metadata sets (mxfnodereach.cc, through this floor's calls) ----

  // The preface, material package, content storage and source package of
  // umid (the first source package for null) that apply to this node.
  MxfPrefaceNode* getPreface();
  MxfPrefaceNode const* getPreface() const { return nonConst()->getPreface(); }
  MxfMaterialPkgNode* getMaterialPkg();
  MxfMaterialPkgNode const* getMaterialPkg() const { return nonConst()->getMaterialPkg(); }
  MxfContentStoreNode* getContentStore();
  MxfSourcePkgNode* getSourcePkg(UmidPair const* umid);
  MxfSourcePkgNode const* getSourcePkg(UmidPair const* umid) const { return nonConst()->getSourcePkg(umid); }
  // Sets of a kind by instance UID in this node's partition.
  MxfIdentNode* getIdent(UuidPair const& id);
  MxfContentStoreNode* getContentStore(UuidPair const& id);
  MxfEsContainerInfoNode* getEsBox(UuidPair const& id);
  MxfMaterialPkgNode* getMaterialPkg(UuidPair const& id);
  MxfSourcePkgNode* getSourcePkg(UuidPair const& id);
  MxfSequenceNode* getSequence(UuidPair const& id);
  // Any essence descriptor; another set (or none) is a bad reference.
  MxfFileDescNode* getFileDesc(UuidPair const& id);
  MxfTimeTrackNode* getTrack(UuidPair const& id);
  // The indexer of the essence a clip names.
  MxfIndexer* getIndexer(MxfSourceClipNode& clip);
  MxfEsContainerInfoNode* getEsContainerInfoNode(StreamInstance* stream);
  MxfEsContainerInfoNode const* getEsContainerInfoNode(StreamInstance* stream) const {
    return nonConst()->getEsContainerInfoNode(stream);
  }
  // The descriptor of a stream's or a package's essence, and its
  // container label.
  MxfFileDescNode* getDescriptor(StreamInstance* stream) const;
  MxfFileDescNode* getDescriptor(UmidPair const& umid) const;
  ULPair const* getGcLabel(UmidPair const& umid) const;
  MxfTimeTrackNode* getMaterialTcTrack();
  // The material package's picture rate; else the rate of its last
  // timecode, data or compound track; else 1/1.
  Rational getVideoRate() const;

  // ---- layout (mxfnodelayout.cc; what the root decides through this floor's calls) ----

  // Lays out the node at in's offset with its encoded children and answers
  // its offset and size; with in's update set, the nodes take them
  // (through setOffset and setSizeAndOffset), and a refusal anywhere marks
  // the answer bad.
  MxfTreeSize recalcOffset(MxfTreeSize const& in);
  // The node and its whole subtree can be moved.
  bool childrenCanBeMoved() const;
  // The node, its later siblings, the later siblings of each ancestor and
  // all their subtrees can be moved.
  bool downstreamCanBeMoved() const;
  // For a node of the partition that holds the header metadata: has the
  // root move that metadata to the footer. False for any other node.
  bool moveThisPartitionToFooter();
  // Whether a growth of delta bytes of the header metadata can be taken:
  // by moving what follows, by the partition's growable filler, or by
  // moving the metadata to the footer. False outside the metadata's
  // partition.
  bool absorbThisPartitionSizeChange(int delta);
  // Whether the node or any node of its subtree is dirty; with the bit
  // "dirty klv" every dirty node is reported.
  bool checkForDirty() const;

protected:
  // The floating flag of this node alone.
  void setFloatingFlag(bool on) {
    if (on) flags_ |= flagFloating;
    else flags_ &= ~flagFloating;
  }
  // Unlinks the node from its parent's chain; no order invalidation.
  void unlinkFromParent();
  MxfKlv& klv() { return klv_; }
  void setFileOffset(unsigned long long off) { fileOffset_ = off; }

private:
  void linkAfter(MxfNode* left);

  MxfKlv klv_;
  MxfNode* smdParent_ = nullptr;
  MxfPagingInfo* pageInfo_ = nullptr;
  MxfNode* parent_ = nullptr;
  MxfNode* sibling_ = nullptr;
  MxfNode* child_ = nullptr;
  // The last child as last found: a hint that saves walking the chain when
  // a partition's thousands of items are appended one by one. Trusted only
  // while that node is still this node's child without later sibling, and
  // cleared whenever it leaves.
  MxfNode* lastChild_ = nullptr;
  unsigned long long fileOffset_ = 0;
  mutable uint32_t flags_ = 0;
  mutable Order order_;
};

// An item whose key is not an MXF key: it takes every byte from its key to
// the end of the file, so that parsing stops there without losing them.
class MxfBadULNode : public MxfNode {
public:
  MxfBadULNode(MxfNode* parent, MxfNode const& decoded);
  // The node covers the file from its offset to size (0 when beyond).
  void setFileSize(unsigned long long size);
  bool needsAllData() const override { return false; }
  unsigned long long getPart2Size() const override { return 0; }
  unsigned long long getPart3Size() const override { return getValueLength(); }
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer&) const override { return encodeSkipValue; }
};

// The numeric debug variable "mxfDarkMaxSize": the largest uninterpreted
// item held in memory (default 0x12000).
extern DebuggerOn mxfDarkMaxSize;
