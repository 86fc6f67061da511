// Generic-container element identifiers (the last four octets of an
// element key, which are also the track number of the track that refers to
// the element), the per-file set that hands them out, and the notice of an
// element's place in the file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/autoptr.h"
#include "mediaagent.h"
#include "mxf/values/mxftime.h"
#include "mxf/klv/mxftypes.h"

class MxfGcNode;
class MxfKlv;

struct MxfTypes::ElemId {
  ElemId() {}
  explicit ElemId(TrackNumber t) { setTrackNumber(t); }
  ElemId(GcItemType item, unsigned count, EssenceElemType type, unsigned number) { set(item, count, type, number); }
  // Scheme 1 (CP) and 2 (GC) system items; any other scheme gives zero
  // octets.
  ElemId(SystemSchemeId scheme, int elemId, unsigned number);
  explicit ElemId(CpSystemScheme1Id id) { setCpSystemId(id, 0); }

  void set(GcItemType item, unsigned count, EssenceElemType type, unsigned number) {
    octets[0] = static_cast<uint8_t>(item);
    octets[1] = static_cast<uint8_t>(count);
    octets[2] = static_cast<uint8_t>(type);
    octets[3] = static_cast<uint8_t>(number);
  }
  void setCpSystemId(int elemId, unsigned number) {
    set(cpSystemItem, cpScheme1, static_cast<EssenceElemType>(elemId), number);
  }
  void setGcSystemId(int elemId, unsigned number) {
    set(gcSystemItem, gcScheme1, static_cast<EssenceElemType>(elemId), number);
  }
  void setTrackNumber(unsigned t) {
    for (unsigned i = 0; i < 4; ++i) octets[i] = static_cast<uint8_t>(t >> (24 - 8 * i));
  }

  GcItemType getItemType() const { return static_cast<GcItemType>(octets[0]); }
  unsigned getNumEsElem() const { return octets[1]; }
  EssenceElemType getEsElemType() const { return static_cast<EssenceElemType>(octets[2]); }
  unsigned getEsElemIdx() const { return octets[3]; }
  unsigned getSysSchemeId() const { return octets[1]; }
  unsigned getControlId() const { return octets[2]; }
  void setEsElemType(EssenceElemType t) { octets[2] = static_cast<uint8_t>(t); }
  void setEsElemCount(unsigned n) { octets[1] = static_cast<uint8_t>(n); }
  void setEsElemIdx(unsigned n) { octets[3] = static_cast<uint8_t>(n); }
  TrackNumber getTrackNumber() const {
    return static_cast<TrackNumber>(static_cast<unsigned>(octets[0]) << 24 | octets[1] << 16 | octets[2] << 8 |
                                    octets[3]);
  }
  bool isSystemElem() const { return octets[0] == cpSystemItem || octets[0] == gcSystemItem; }
  bool mightHaveVideo() const {
    return octets[0] == cpPictureItem || octets[0] == gcPictureItem || octets[0] == gcCompoundItem;
  }
  // CP system items compare equal whatever their element number.
  bool operator==(ElemId const& o) const {
    return octets[0] == o.octets[0] && octets[1] == o.octets[1] && octets[2] == o.octets[2] &&
           (octets[0] == cpSystemItem || octets[3] == o.octets[3]);
  }
  bool operator!=(ElemId const& o) const { return !(*this == o); }
  // Octets 12 to 15 of klv's key (item type, element count, element
  // type, number) from this id.
  void writeKey(MxfKlv& klv) const;

  uint8_t octets[4] = {};
};

// One registered identifier with its clip- and frame-wrapped type codes.
class MxfElemIdInfo : public MxfTypes {
public:
  MxfElemIdInfo(GcItemType item, EssenceElemType clipType, EssenceElemType frameType, uint8_t index)
      : id_(item, index + 1u, clipType, index), clipType_(clipType), frameType_(frameType) {}
  MxfElemIdInfo(SystemSchemeId scheme, int elemId, unsigned number) : id_(scheme, elemId, number) {}
  explicit MxfElemIdInfo(ElemId const& id) : id_(id), frameType_(id.getEsElemType()) {}

  ElemId const& getId() const { return id_; }
  void setCount(unsigned n) { id_.setEsElemCount(n); }
  bool isClipWrap() const { return id_.getEsElemType() == clipType_; }
  void setFrameWrap() {
    if (!id_.isSystemElem()) id_.setEsElemType(frameType_);
  }

private:
  ElemId id_;
  EssenceElemType clipType_ = EssenceElemType(0);
  EssenceElemType frameType_ = EssenceElemType(0);
};

// The identifiers of the elements of one file being written.
class MxfElemIdSet : public MxfTypes {
public:
  // Element counts and numbers are one octet: an item type holds at most
  // 255 elements.
  static constexpr unsigned kMaxPerItemType = 255;

  MxfElemIdSet() {}
  MxfElemIdSet(MxfElemIdSet const&) = delete;
  MxfElemIdSet& operator=(MxfElemIdSet const&) = delete;

  // Null when the item type already holds kMaxPerItemType elements.
  MxfElemIdInfo* registerId(GcItemType item, EssenceElemType clipType, EssenceElemType frameType);
  // Null when a system item of another scheme is registered, or the
  // element id already holds kMaxPerItemType items.
  MxfElemIdInfo* registerSysId(int elemId, SystemSchemeId scheme);
  MxfElemIdInfo* registerSysId(GcSystemScheme1Id id) { return registerSysId(static_cast<int>(id), gcScheme1); }
  MxfElemIdInfo* registerSysId(CpSystemScheme1Id id) { return registerSysId(static_cast<int>(id), cpScheme1); }
  // Takes info over; an identifier already registered deletes it: null.
  MxfElemIdInfo* registerIdVerbatim(MxfElemIdInfo* info);
  void forceFrameWrap();

  EsWrapType getWrapping() const { return wrap_; }
  unsigned size() const { return static_cast<unsigned>(infos_.size()); }
  MxfElemIdInfo* at(unsigned i) const { return i < infos_.size() ? infos_[i].get() : nullptr; }

private:
  std::vector<std::unique_ptr<MxfElemIdInfo>> infos_;
  EsWrapType wrap_ = uninitializedWrap;
};

class MxfTypes::GcOffsetEvent {
public:
  GcOffsetEvent(MxfGcNode* node, MediaAgent agent, unsigned long long editUnit, unsigned elemIndex,
                unsigned long long streamOffset, unsigned long long fileOffset, unsigned klSize, unsigned valueSize,
                unsigned fillSize, S12MTimecode const& tc, unsigned sampleCount)
      : node_(node), agent_(agent), streamOffset_(streamOffset), fileOffset_(fileOffset), klSize_(klSize),
        valueSize_(valueSize), fillSize_(fillSize), editUnit_(editUnit), elemIndex_(elemIndex),
        sampleCount_(sampleCount), tc_(tc) {}
  GcOffsetEvent(MxfGcNode* node, MediaAgent agent, unsigned long long editUnit, S12MTimecode const& tc)
      : node_(node), agent_(agent), editUnit_(editUnit), tc_(tc) {}
  void set(unsigned elemIndex, unsigned long long streamOffset, unsigned long long fileOffset, unsigned klSize,
           unsigned valueSize, unsigned fillSize) {
    elemIndex_ = elemIndex;
    streamOffset_ = streamOffset;
    fileOffset_ = fileOffset;
    klSize_ = klSize;
    valueSize_ = valueSize;
    fillSize_ = fillSize;
  }

  MxfGcNode* getNode() const { return node_; }
  MediaAgent getAgent() const { return agent_; }
  unsigned long long getStreamOffset() const { return streamOffset_; }
  unsigned long long getFileOffset() const { return fileOffset_; }
  unsigned getKlSize() const { return klSize_; }
  unsigned getValueSize() const { return valueSize_; }
  unsigned getFillSize() const { return fillSize_; }
  unsigned long long getEditUnit() const { return editUnit_; }
  unsigned getElemIndex() const { return elemIndex_; }
  unsigned getSampleCount() const { return sampleCount_; }
  S12MTimecode const& getTimecode() const { return tc_; }
  unsigned long long getValueFileOffset() const { return fileOffset_ + klSize_; }
  unsigned long long getKlvSize() const { return static_cast<unsigned long long>(klSize_) + valueSize_; }
  AutoPtr<char> toString() const;

private:
  MxfGcNode* node_;
  MediaAgent agent_;
  unsigned long long streamOffset_ = 0;
  unsigned long long fileOffset_ = 0;
  unsigned klSize_ = 0;
  unsigned valueSize_ = 0;
  unsigned fillSize_ = 0;
  unsigned long long editUnit_;
  unsigned elemIndex_ = 0;
  unsigned sampleCount_ = 1;
  S12MTimecode tc_;
};
