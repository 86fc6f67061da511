// The SMPTE layer under all MXF code: universal labels with wildcard octets,
// the process-wide label dictionary, BER lengths, and the big-endian
// encoders that append to a KlvBuffer (mxf/klv/klvbuffer.h).
//
// A label (SmpteTypes::UL) is the 16-octet SMPTE 336M key with two
// additions: a key length below 16 makes it a registered prefix that
// matches every label beginning with it, and ranged octets (OctetRange)
// let one label stand for a family (any version, a span of element
// numbers). Octets count from 0: 0-3 the prefix 06 0E 2B 34, 4 the
// category, 5 the registry designator, 6 the structure, 7 the version.
//
// The dictionary (ULNode, DictRoot) is one tree per process, keyed octet by
// octet. Searches take no lock and may run on any number of threads while
// one thread at a time inserts under the root's mutex: links are published
// with release stores and followed with acquire loads, and a node that
// insertion unlinks (an implied node replaced by a registered one) is kept
// alive on the root's retired list, so a search standing on it goes on
// safely.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"

class KlvBuffer;

// The debug variable of the whole KLV and MXF layer: 32 named bits.
// Bit 11 ("search") traces dictionary searches.
extern DebuggerOn klvDebug;

class SmpteTypes {
public:
  SmpteTypes() {}

  // Octet 4 of a standard label.
  enum Category : uint32_t {
    categoryNone = 0,
    categoryDictionary = 1,
    categoryGroups = 2,
    categoryWrapper = 3,
    categoryLabel = 4,
  };
  // Octet 5 by category: dictionaries, wrappers and labels.
  enum DictType : uint32_t { dictNone = 0, dictMetadata = 1, dictEssence = 2, dictControl = 3, dictTypeDict = 4 };
  enum WrapperType : uint32_t { wrapperNone = 0, simpleWrapper = 1, complexWrapper = 2 };
  enum LabelType : uint32_t { labelTypeNone = 0, labelsDict = 1 };
  // Octet 5 of a group: the low three bits give the kind, bits 3 and 4 the
  // local tag size, bits 5 and 6 the length size.
  enum GroupType : uint32_t {
    groupUniversal = 0x01,
    groupGlobalBer = 0x02,
    groupLocalBerTag1 = 0x03,
    groupVarPackBer = 0x04,
    groupFixedPack = 0x05,
    groupLocalBerTag2 = 0x13,
    groupLocalBerTag4 = 0x1B,
    groupGlobal1b = 0x22,
    groupLocal1bTag1 = 0x23,
    groupVarPack1b = 0x24,
    groupLocal1bTag2 = 0x33,
    groupLocal1bTag4 = 0x3B,
    groupGlobal2b = 0x42,
    groupLocal2bTag1 = 0x43,
    groupVarPack2b = 0x44,
    groupLocal2bTag2 = 0x53,
    groupLocal2bTag4 = 0x5B,
    groupGlobal4b = 0x62,
    groupLocal4bTag1 = 0x63,
    groupVarPack4b = 0x64,
    groupLocal4bTag2 = 0x73,
    groupLocal4bTag4 = 0x7B,
  };
  // Kinds of dictionary nodes; 0 to 255 is an implied node, whose kind is
  // the value of its last octet.
  enum NodeType : int32_t { rootNode = 257, branchNode = 258, leafNode = 259 };
  enum DetailLevel : uint32_t { detailBrief = 0, detailFull = 1 };

  class OctetRange;
  class UL;
  class BER;
  class ULNode;
  class DictRoot;

  // Names of the designators. A value outside its table gives the
  // out-of-bounds text; the value 0 of DictType, WrapperType and LabelType
  // has no name and gives "". Never null.
  static char const* getName(Category c);
  static char const* getName(DictType t);
  static char const* getName(GroupType t);
  static char const* getName(WrapperType t);
  static char const* getName(LabelType t);
  // "<kind>=<value> out of bounds" in a buffer of the calling thread, valid
  // until that thread's next such call.
  static char const* getStaticOobName(char const* kind, int value);

  // The one dictionary root.
  static DictRoot* dict();
  // Reads a 16-octet key from the buffer and finds its node; a standard key
  // that is not in the tree yet is added as a leaf named by its dotted text.
  // Null for a key that is not standard and not known, or when the buffer
  // holds fewer than 16 bytes (then nothing is consumed and the buffer is
  // marked failed).
  static ULNode* decodeUL(KlvBuffer& b, UL& ul);
  // The node of a label, also one that differs only in its version octet;
  // never adds.
  static ULNode* lookupUL(UL& ul);
  // The node of a label, or the label added as a new registered node.
  static ULNode* addNode(UL const& ul);

  // Appends 1, 2, 4 or 8 bytes big-endian; false (nothing written, the
  // refusal logged) without room.
  static bool encode(unsigned char v, KlvBuffer& b);
  static bool encode(unsigned short v, KlvBuffer& b);
  static bool encode(unsigned int v, KlvBuffer& b);
  static bool encode(unsigned long long v, KlvBuffer& b);
};

// The admitted values of one wildcard octet: a set of 256 bits, the octet's
// position, and the next range of the same label (owned: destroying a range
// destroys the rest of its chain). Copying copies the position and the set,
// never the link.
class SmpteTypes::OctetRange {
public:
  struct All {};

  explicit OctetRange(All);                 // every value, position 0
  OctetRange(unsigned lo, unsigned hi);     // lo..hi, position 0
  OctetRange(OctetRange const& o);
  OctetRange& operator=(OctetRange const& o);
  ~OctetRange();

  void setAll();
  // Exactly lo..hi inclusive (none when lo is above hi).
  void setRange(unsigned lo, unsigned hi);
  void set(unsigned v);
  void setIndex(unsigned i) { index_ = i; }
  unsigned getIndex() const { return index_; }
  OctetRange* getNext() const { return next_; }
  // The first range with position i from this one along the chain.
  OctetRange const* find(unsigned i) const;
  // Appends this range at the end of the chain at head (or makes it the head).
  void appendTo(OctetRange*& head);

  bool admits(unsigned v) const { return v < 256 && (bits_[v >> 3] >> (v & 7) & 1); }
  // The highest admitted value; -1 for an empty set.
  int highest() const;

  bool operator==(unsigned v) const { return admits(v); }
  bool operator!=(unsigned v) const { return !admits(v); }
  // The two sets share a value.
  bool operator==(OctetRange const& o) const;
  bool operator!=(OctetRange const& o) const { return !(*this == o); }
  bool operator<(unsigned v) const { return highest() >= 0 && static_cast<unsigned>(highest()) < v; }
  bool operator>(unsigned v) const { return !admits(v) && highest() >= 0 && static_cast<unsigned>(highest()) >= v; }
  bool operator<(OctetRange const& o) const { return highest() < o.highest(); }
  bool operator>(OctetRange const& o) const { return *this != o && !(*this < o); }

  // "xx", "-0f", "0a-", "2-ff" for one run; "<n>bits" for anything else.
  AutoPtr<char> toString() const;

private:
  uint32_t index_ = 0;
  uint8_t bits_[32] = {};
  OctetRange* next_ = nullptr;
};

// A universal label: a key length (significant octets, 0 to 16), 16 octets
// and a chain of ranges. Octets at and beyond the key length are not
// significant. A ranged octet holds 0 and has a range whose position is the
// octet's; of several ranges with one position the first counts.
class SmpteTypes::UL {
public:
  struct Label {
    uint8_t octet[16];
  };
  // Selects the version-blind forms.
  struct AnyVersion {};

  UL();                                 // length 16, all octets 0
  UL(Label const& l);                   // the 16 octets
  UL(UL const& other);                  // length, octets and ranges
  // The first n octets (n capped at 16) and the ranges below n; key length n.
  UL(UL const& other, unsigned n);
  // other's length and octets with octet 7 admitting every value; other's
  // own ranges are not copied.
  UL(UL const& other, AnyVersion);
  // A standard label of key length n (5 to 16 for a category, 6 to 16
  // otherwise): 06 0E 2B 34, the category, then the type, then the variable
  // arguments (ints, low byte taken; a negative one ends them), 0 for the
  // rest.
  UL(Category c, unsigned n, ...);
  UL(DictType t, unsigned n, ...);
  UL(GroupType t, unsigned n, ...);
  UL(WrapperType t, unsigned n, ...);
  UL(LabelType t, unsigned n, ...);
  // Length 16, the octets copied, no ranges (the target's own are dropped).
  UL& operator=(UL const& other);
  virtual ~UL();

  unsigned getNKeyBytes() const { return keyLen_; }
  void setSize(unsigned n) { keyLen_ = n < 16 ? n : 16; }
  unsigned char octet(unsigned i) const { return i < 16 ? octets_[i] : 0; }
  void setOctet(unsigned i, unsigned char v) {
    if (i < 16) octets_[i] = v;
  }
  Label getLabel() const;
  unsigned char category() const { return octets_[4]; }
  unsigned char dictType() const { return octets_[5]; }
  unsigned char groupType() const { return octets_[5]; }
  unsigned char wrapperType() const { return octets_[5]; }
  unsigned char labelType() const { return octets_[5]; }
  unsigned char structure() const { return octets_[6]; }
  unsigned char version() const { return octets_[7]; }
  void setVersion(unsigned char v) { octets_[7] = v; }
  bool isStandardKlv() const;
  void set(Category c, unsigned n);

  OctetRange const* getRanges() const { return ranges_; }
  OctetRange const* findRange(unsigned i) const { return ranges_ ? ranges_->find(i) : nullptr; }
  // Octet i as 0 to 255, or 256 when it is 0 and ranged.
  unsigned treeOctet(unsigned i) const;
  // The range of octet i admits exactly lo..hi: an existing range of that
  // position is redefined, otherwise one is appended. The octet is kept.
  void setOctetRange(unsigned i, unsigned lo, unsigned hi);

  // The 16 bytes at p; key length 16, ranges kept.
  void decode(unsigned char const* p);
  // The 16 bytes at the buffer's read point, consumed. False when fewer
  // are held: nothing consumed, the label unchanged, the buffer failed.
  bool decode(KlvBuffer& b);
  // Appends the 16 octets; false (nothing written) without room.
  bool encode(KlvBuffer& b) const;

  // Reads the dotted text (hex pairs, "xx"/"qq", lo-hi, lo+, lo-, -hi), at
  // most 16 octets. Unless kind is leafNode, trailing zero octets do not
  // count. False on a malformed token: the octets and ranges read so far
  // stay, the key length does not change.
  bool parse(char const* text, NodeType kind);
  // All 16 octets, lower-case hex, ranged octets as their range text.
  AutoPtr<char> toString() const;
  // "smpte,<category>,<type>,struct<n>,v<n>" for a standard label, the
  // dotted text for another.
  AutoPtr<char> getDesignatorString() const;

  bool operator==(UL const& b) const;
  bool operator!=(UL const& b) const { return !(*this == b); }
  bool operator==(Label const& l) const;
  bool operator!=(Label const& l) const { return !(*this == l); }
  // Orders labels of equal key length; used to check sibling order.
  bool operator<(UL const& b) const;

  static char const s_hexDigits[17];

protected:
  // Equality over the common prefix of at most n octets, ranges honoured.
  bool slowOpEqEq(UL const& b, unsigned n) const;
  void clearRanges();
  void initStandard(unsigned category, unsigned type, bool typed, unsigned n, va_list args);

  uint32_t keyLen_ = 16;
  uint8_t octets_[16] = {};
  OctetRange* ranges_ = nullptr;
};

// A length with the byte count of its BER form: bits 0-59 hold the value,
// bits 60-63 the encoded size (1 to 9; 0 while none is chosen). A value that
// does not fit 60 bits is held as the largest one with no size, so it is
// never encoded.
class SmpteTypes::BER {
public:
  typedef unsigned EncodeSize;
  static constexpr unsigned long long kMaxValue = (1ull << 60) - 1;

  BER() : word_(0) {}
  BER(unsigned long long v);
  BER(unsigned long long v, EncodeSize s);
  BER(BER const& o) = default;
  BER& operator=(BER const& o) = default;

  static BER fourByte(unsigned long long v) { return BER(v, 4); }
  // Value v; the size chosen from the current one and mask.
  void set(unsigned long long v, unsigned mask);
  // Value v, no size.
  void setNoEncode(unsigned long long v);
  unsigned long long get() const { return word_ & kMaxValue; }
  unsigned getEncodeSize() const { return static_cast<unsigned>(word_ >> 60); }
  bool isEncoded() const { return getEncodeSize() != 0; }

  // 1 below 128, else 1 + the bytes the value needs.
  static unsigned calcEncodeSize(unsigned long long v);
  // With mask 0: requested when larger than the need, else the need. With a
  // mask (bit i allows size i+1): the smallest allowed size that holds the
  // value, else the need.
  static unsigned getEncodeSize(unsigned long long v, EncodeSize requested, unsigned mask);

  // Writes the BER form at p and returns the position after it. A length
  // without a size of 1 to 9 writes nothing and returns p.
  unsigned char* encode(unsigned char* p) const;
  // Reads a BER form at p and returns the position after it. A first byte
  // 0x89 to 0xFF, or a value beyond 60 bits, is refused: null, the length
  // unchanged.
  unsigned char const* decode(unsigned char const* p);
  // Appends the BER form; false (nothing written) without room or without
  // a size of 1 to 9.
  bool encode(KlvBuffer& b) const;
  // Reads at the buffer's read point and consumes the bytes. False when the
  // form is not held whole or is refused as above: nothing consumed, the
  // length unchanged, the buffer failed.
  bool decode(KlvBuffer& b);

private:
  void store(unsigned long long v, unsigned size);
  uint64_t word_;
};

// A node of the label dictionary: the key prefix that leads to it (a node
// at depth d has key length d), its kind, its links, and for known labels
// the label id, the value type id and a name of at most 63 characters.
// Linked nodes belong to the tree and live as long as the process.
class SmpteTypes::ULNode : public UL {
public:
  explicit ULNode(NodeType kind);
  // An implied node: label UL(ul, n), kind = octet n-1 of ul.
  ULNode(ULNode* parent, UL const& ul, unsigned n);
  ~ULNode() override;
  ULNode(ULNode const&) = delete;
  ULNode& operator=(ULNode const&) = delete;

  ULNode* getParent() const { return parent_.load(std::memory_order_acquire); }
  ULNode* getChild() const { return child_.load(std::memory_order_acquire); }
  ULNode* getSibling() const { return sibling_.load(std::memory_order_acquire); }
  UL const& ulRef() const { return *this; }

  int getId() const { return id_.load(std::memory_order_relaxed); }
  void setId(int id) { id_.store(static_cast<int16_t>(id), std::memory_order_relaxed); }
  int getType() const { return type_.load(std::memory_order_relaxed); }
  void setType(int t) { type_.store(static_cast<int16_t>(t), std::memory_order_relaxed); }
  char const* getName() const { return name_.load(std::memory_order_acquire); }
  // Keeps at most the first 63 characters. Renaming a node that searches
  // may be reading publishes a fresh copy; the old text stays valid.
  void setName(char const* name);
  int getKind() const { return kind_; }

  bool implied() const { return kind_ >= 0 && kind_ <= 255; }
  bool isBranch() const;   // two or more children
  bool isLeaf() const { return getChild() == nullptr; }
  // Nodes from this one up to the root, both counted: the root gives 1.
  unsigned getDepth() const;
  using UL::parse;
  bool parse(char const* text) { return UL::parse(text, static_cast<NodeType>(kind_)); }

  using UL::toString;
  // "root ", "node ", "leaf ", "mply " or "???? ", then the label's text.
  virtual AutoPtr<char> toString(DetailLevel level) const;
  // Links node (registered, with its full label) into this subtree at
  // octet level. False, nothing changed, when a registered node holds the
  // place or node is itself implied. The caller holds the root's mutex.
  virtual bool insertChild(ULNode* node, unsigned level);
  // The node for key: the deepest node at the key's length, or a
  // registered prefix of it; exact children are tried before the ranged
  // one. Null when none.
  virtual ULNode* find(UL const& key);
  // The same with the key's version octet replaced by each version
  // registered for its first seven octets.
  virtual ULNode* find(UL const& key, UL::AnyVersion);
  // The next node in pre-order over the whole tree; null at the end.
  virtual ULNode* traverse();
  // Lists every branch and leaf from here to the end of the tree (debugMsg).
  bool dumpTree();

protected:
  friend class SmpteTypes::DictRoot;
  bool nameIsEmpty() const { return getName()[0] == '\0'; }
  // Whether other threads may see this node: the root, or a node with a
  // parent.
  bool published() const { return kind_ == rootNode || getParent() != nullptr; }
  void checkSiblingOrder() const;

  int32_t kind_;
  std::atomic<ULNode*> parent_{nullptr};
  std::atomic<ULNode*> child_{nullptr};
  std::atomic<ULNode*> sibling_{nullptr};
  std::atomic<int16_t> id_{0};
  std::atomic<int16_t> type_{0};
  char nameBuf_[64] = {};
  std::atomic<char const*> name_;
};

// The dictionary's root: built once by the first caller of getRef and
// never destroyed. Its mutex serialises every insertion.
class SmpteTypes::DictRoot : public ULNode, public SingletonHelper<DictRoot> {
public:
  DictRoot();
  ~DictRoot() override;

  static DictRoot* getRef();

  // Links node at octet level as ULNode::insertChild does, keeping the
  // exact-label index in step. The caller holds the mutex.
  bool insertChild(ULNode* node, unsigned level) override;
  // Links node under the mutex; a node linked with an empty name is named
  // by its label's dotted text.
  bool insertChild(ULNode* node);
  // The tree's answer; an exact 16-octet key is first looked up in the
  // index, which holds the answer for every linked label it fits.
  ULNode* find(UL const& key) override;
  ULNode* find(UL const& key, UL::AnyVersion) override;
  ULNode* first() { return ULNode::traverse(); }
  using ULNode::traverse;
  ULNode* traverse(ULNode* n) { return n ? n->traverse() : nullptr; }

  VexmarPosix::JMutex& mutex() { return mutex_; }
  // With the mutex held: links node and names it as insertChild(node) does.
  bool insertLocked(ULNode* node);

  // Keeps a node that left the tree (or never joined it) alive until exit,
  // since a search or a caller may still hold it. Any thread.
  static void retire(ULNode* node);

private:
  class ExactIndex;
  // With the mutex held: node, just linked, joins the index when the
  // search for its octets ends at it (the first call makes the index from
  // the whole tree).
  void indexNode(ULNode* node);
  // A table of twice the size with index's nodes, keeping index alive.
  static ExactIndex* grow(ExactIndex* index);

  VexmarPosix::JMutex mutex_;
  // The linked 16-octet labels without ranges that no registered prefix
  // answers, by their octets; null until the first is linked.
  std::atomic<ExactIndex*> exact_{nullptr};
};

inline SmpteTypes::DictRoot* SmpteTypes::dict() { return DictRoot::getRef(); }
