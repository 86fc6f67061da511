// The records that travel between a stream's edit-unit indexer and its
// users: the facts of one essence element (ElemInfo, in mxf/records/mxfscaninfo.h,
// and ElemInfoXtra), the answers for an element the table does not hold
// (ElemInfoNone), the set-up record with which a writer registers an
// element (ElemInfoInit), the element table of a stream (ElemInfoXtraVec),
// the order of the item kinds within an edit unit (ItemOrder), the parse
// request handed to an element's parser during a scan (ElemParse), the
// duration notice of the write path (DurationUpdateEvent), and the request
// of a lookup with its answer (SizeAndOffReq and SizeAndOff, in
// mxf/records/mxfsizeandoff.h).
//
// No lock of their own: a stream's records are used under its indexer's
// lock.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedminvector.h"
#include "mediarecords.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/records/mxfscaninfo.h"
#include "mxf/records/mxfsizeandoff.h"
#include "mxf/values/mxftime.h"
#include "mxf/klv/mxftypes.h"

class MxfContentElemNode;
class MxfIndexer;

// A stream's duration changed: the stream and its new duration in edit
// units.
class MxfTypes::DurationUpdateEvent {
public:
  DurationUpdateEvent(MxfIndexer* indexer, unsigned long long duration) : indexer_(indexer), duration_(duration) {}
  MxfIndexer* getIndexer() const { return indexer_; }
  unsigned long long getDuration() const { return duration_; }

private:
  MxfIndexer* indexer_;
  uint64_t duration_;
};

// The indexer's facts of one element of a stream beyond the element record:
// how it is sized and indexed, whether its frames are reordered, its
// callbacks (kept as copies, so that a dead target only silences them) and
// its content element node, which it owns. A copy gets a clone of the node.
struct MxfTypes::ElemInfoXtra : MxfTypes::ElemInfo {
  typedef BridgeHook<GcOffsetEvent const&, bool> OffsetHook;
  typedef BridgeHook<ElemParse&, ParsedValues> Parser;
  typedef BridgeHook<DurationUpdateEvent const&, bool> DurationHook;

  // Affinity "alwaysVbe", nothing else set.
  ElemInfoXtra();
  explicit ElemInfoXtra(ElemInfo const& info);
  // The writer's facts of the set-up record; no node yet.
  explicit ElemInfoXtra(ElemInfoInit const& init);
  ElemInfoXtra(ElemInfoXtra const& o);
  ElemInfoXtra& operator=(ElemInfoXtra const& o);
  ~ElemInfoXtra();

  // Affinity 1, 2 or 3: the element may be padded to a constant slot.
  bool padable() const {
    return affinity == cbeIfClipWrapped || affinity == cbeIfPadded || affinity == forceCbeIfPadded;
  }
  bool isCbe() const { return affinity == alwaysCbe || cbe || (padable() && pad()); }
  bool isPrewrapped() const { return prewrapped; }
  void isPrewrapped(bool on) { prewrapped = on; }
  // Takes o's facts and its node: a move inside a table keeps the node.
  void takeFrom(ElemInfoXtra& o);

  CbeAffinity affinity = alwaysVbe;
  bool indexed = false;
  bool padded = false;
  bool reordered = false;
  bool cbe = false;
  bool bAnchOk = false;
  uint32_t deltaIdx = 0;
  uint32_t bitrate = 0;
  uint64_t duration = 0;
  KeptHook<OffsetHook> offsetCb;
  KeptHook<Parser> parser;
  KeptHook<DurationHook> durationCb;
  // A scan reads the whole value into the buffer before the parser runs.
  bool parseWholeValue = false;
  bool prewrapped = false;
  AutoPtr<MxfContentElemNode> node;

private:
  void copyFacts(ElemInfoXtra const& o);
};

// The answers for an element position beyond the element table.
struct MxfTypes::ElemInfoNone {
  bool reordered = false;
  bool bAnchOk = false;
};

// What a writer registers an element with. The label chooses the kind of
// content element node the indexer makes, unless the writer made the node
// itself; a node that the indexer does not take over dies with the record.
class MxfTypes::ElemInfoInit {
public:
  typedef BridgeHook<GcOffsetEvent const&, bool> OffsetHook;

  ElemInfoInit(ElemId const& elemId, OffsetHook const* offsetHook);
  ~ElemInfoInit();
  ElemInfoInit(ElemInfoInit const&) = delete;
  ElemInfoInit& operator=(ElemInfoInit const&) = delete;

  ElemId id;
  CbeAffinity affinity = alwaysVbe;
  bool indexed = false;
  bool pad = false;
  bool padSizeFixed = false;
  bool padded = false;
  bool prewrapped = false;
  bool reordered = false;
  bool bAnchOk = false;
  // The element carries the edit unit's timecode.
  bool carriesTc = false;
  uint32_t bitrate = 0;
  uint32_t padSize = 0;
  uint32_t size = 0;
  KeptHook<OffsetHook> offsetCb;
  KnownLabel label = keyUnknown;
  AutoPtr<MxfContentElemNode> node;
};

// The element table of one stream, in edit-unit order, with the element
// that carries the timecode, the last duration notified and how many
// elements were inserted with each CBE affinity.
class MxfTypes::ElemInfoXtraVec {
public:
  ElemInfoXtraVec() { reset(); }

  unsigned size() const { return elems_.size(); }
  ElemInfoXtra& operator[](unsigned i) { return elems_[i]; }
  ElemInfoXtra const& operator[](unsigned i) const { return elems_[i]; }
  ElemInfoXtra& elemAt(unsigned i) { return elems_[i]; }
  ElemInfoXtra const& elemAt(unsigned i) const { return elems_[i]; }
  ElemInfoXtra& back() { return elems_.back(); }
  ElemInfoXtra const& back() const { return elems_.back(); }

  // -1 when no element carries the timecode.
  int getTcIndex() const { return tcIndex_; }
  void setTcIndex(int i) { tcIndex_ = i; }
  bool hasTimecodeItem() const { return tcIndex_ >= 0; }
  ElemInfoXtra* getTcInfo() { return hasTimecodeItem() && unsigned(tcIndex_) < size() ? &elems_[tcIndex_] : nullptr; }
  ElemInfoXtra const* getTcInfo() const { return const_cast<ElemInfoXtraVec*>(this)->getTcInfo(); }
  bool hasReordered() const { return hasReordered_; }
  void setHasReordered() { hasReordered_ = true; }
  unsigned long long getLastDuration() const { return lastDuration_; }

  unsigned getCbeCount() const { return counts_[alwaysCbe]; }
  unsigned getClipWrapCbeCount() const { return counts_[cbeIfClipWrapped]; }
  unsigned getPadToCbeCount() const { return counts_[cbeIfPadded] + counts_[forceCbeIfPadded]; }
  unsigned getPadableCountx() const { return getClipWrapCbeCount() + getPadToCbeCount(); }
  // More than one padable element, or one that pads whatever the wrapping,
  // or a clip-wrap one beside other elements.
  bool shouldPadToCbe() const;

  // Inserts a copy of e at pos (at the end from size() on); the elements
  // from pos on move up. The element inserted.
  ElemInfoXtra& insert(ElemInfoXtra const& e, unsigned pos);
  // The element made from the set-up record, which may make pos the
  // timecode carrier.
  ElemInfoXtra& insert(ElemInfoInit const& init, unsigned pos);
  ElemInfoXtra& append(ElemInfoXtra const& e) { return insert(e, size()); }

  // The first element whose node may carry a user timecode, or none.
  void findTcIndex();
  // Tells every element (and its duration callback, in table order) of a
  // duration that differs from the last one notified.
  void notifyDuration(DurationUpdateEvent const& ev);
  // Zeroes the affinity counters.
  void reset();

private:
  FixedMinVector<ElemInfoXtra, 20u> elems_;
  int32_t tcIndex_ = -1;
  uint64_t lastDuration_ = ~0ull;
  uint8_t counts_[5];
  bool hasReordered_ = false;
};

// Where each item kind goes within an edit unit: the system item always
// first (0), then picture, sound, data and compound items at positions 1 to
// 4 as given or as elements are registered (5: not placed yet). Positions
// given must be contiguous from 1: a gap before a later position makes the
// order invalid.
class MxfTypes::ItemOrder {
public:
  ItemOrder(ItemIndex picture = itemUnassigned, ItemIndex sound = itemUnassigned, ItemIndex data = itemUnassigned,
            ItemIndex compound = itemUnassigned);

  // The kind of an item type: 0 system, 1 picture, 2 sound, 3 data, 4
  // compound, 5 none of these.
  static unsigned convert(GcItemType t);
  static bool assigned(ItemIndex i) { return i < itemUnassigned; }
  ItemIndex getIndex(GcItemType t) const {
    unsigned k = convert(t);
    return k < kKinds ? index_[k] : noneIndex_;
  }
  ItemIndex getIndex(ElemId const& id) const { return getIndex(id.getItemType()); }
  bool isValid() const { return valid_; }
  bool isExplicit() const { return explicitOrder_; }

  // The kind of id's item type gets the next free position when it has
  // none.
  ItemIndex takeNextSlot(ElemId const& id);
  // Without positions given, an unplaced kind goes to position 1 and the
  // placed kinds move up one; with positions given, as takeNextSlot.
  ItemIndex moveToFront(ElemId const& id);

private:
  static constexpr unsigned kKinds = 5;

  ItemIndex index_[kKinds];
  bool explicitOrder_ = false;
  ItemIndex noneIndex_ = itemUnassigned;
  bool valid_ = true;
};

// What an element's parser works on during a scan, and what it fills in:
// the element, the stream's timecode base, the edit unit the scan believes
// this is (which the parser may correct) and how sure that is, the buffer
// holding bytes octets of the value, the index flags and the timecode.
class MxfTypes::ElemParse {
public:
  ElemParse(ElemInfoXtra const& elem, SystemTimecode const& base, unsigned long long editUnit, Certainty c,
            KlvBuffer& buffer, unsigned long long available)
      : info(&elem), tcBase(&base), eu(editUnit), certainty(c), buf(&buffer), bytes(available) {}
  // "(" the filled values separated by "," ")": the flags text (1),
  // "tc=%s" (2), "eu=%lld" (4).
  AutoPtr<char> toString(ParsedValues filled) const;

  ElemInfoXtra const* info;
  SystemTimecode const* tcBase;
  uint64_t eu;
  Certainty certainty;
  KlvBuffer* buf;
  uint64_t bytes;
  IndexEntryFlags flags = IndexEntryFlags(0);
  S12MTimecode timecode;
};
