// The primer pack of a partition's header metadata: the table that maps
// the two-byte local tags of the partition's local sets to the labels of
// their items, and the bookkeeping that hands out dynamic tags (0x8000 and
// above) to labels without a static tag.
#pragma once

#include <cstdint>

#include "foundation/bitset.h"
#include "foundation/fixedminvector.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfplainvals.h"

class MxfPrimerPackNode : public MxfNode {
public:
  static constexpr unsigned kFirstDynamicTag = 0x8000;
  static constexpr unsigned kNoTag = 0x10000;   // allocation answer when every dynamic tag is used

  // A new, empty pack under the partition (the last child; detached
  // without one).
  explicit MxfPrimerPackNode(MxfPartPackBase* partition = nullptr);
  // The factory's form: the probe's key, length and offset, linked under
  // parent; the table comes from decode.
  MxfPrimerPackNode(MxfNode* parent, MxfNode const& probe);
  ~MxfPrimerPackNode() override {}

  bool isSmdNode() const override { return true; }
  unsigned long long getPart2Size() const override { return table_.getEncodeSize(); }
  // The table from the value in the window.
  bool decode(KlvBuffer& b) override;
  // Key, length and table.
  EncodeResult encode(KlvBuffer& b) const override;
  using MxfNode::toString;
  // The node's text and the table's.
  AutoPtr<char> toString() const override;

  // The table from the next length bytes of the buffer: a batch of 18-byte
  // entries (count and entry size may come swapped).
  bool decodeTable(KlvBuffer& b, unsigned length);
  bool encodeTable(KlvBuffer& b) const;
  unsigned long long getTableSize() const { return table_.getEncodeSize(); }
  MxfMultiElem<MxfTagMap> const& getTable() const { return table_; }

  // The tag of the first entry with the label; 0 when none.
  unsigned short lookupTag(KnownLabel label) const override;
  // The dictionary node of the first entry with the tag; null when none.
  ULNode const* lookupTag(unsigned short tag) const override;
  bool tagIsRegistered(KnownLabel label) const { return lookupTag(label) != 0; }
  static bool tagIsDynamic(unsigned short tag) { return tag >= kFirstDynamicTag; }
  static bool tagIsStatic(unsigned short tag) { return !tagIsDynamic(tag); }

  // A label with a known tag: an entry is added unless the tag has one.
  void registerTag(unsigned tag, KnownLabel label);
  // The label's dynamic-list record, with a new dynamic tag when it has
  // none; null when no tag is left.
  LocalSetMap* registerTag(KnownLabel label);

  LocalSetMap* findMapForKey(KnownLabel label);
  LocalSetMap* allocMapForKey(KnownLabel label);
  void addDynList(unsigned tag, KnownLabel label);
  // The next dynamic tag: upward from one above the highest in the pack,
  // then the lowest free one once 0xFFFF is taken; kNoTag or more when
  // none is left.
  unsigned allocDynTag();
  void buildDynList();
  void buildDynMask();

  // The table's entries.
  AutoPtr<char> tableText() const;

private:
  // A new entry: the value length follows the table, and the pack is to
  // be written again.
  void addEntry(unsigned tag, KnownLabel label);

  MxfMultiElem<MxfTagMap> table_;
  FixedMinVector<LocalSetMap, 128u> dynList_;
  uint32_t nextDynTag_ = 0;   // 0 until the dynamic list is built
  Bitset dynMask_;            // bit k: tag 0x8000 + k, sized once 0xFFFF is taken
};
