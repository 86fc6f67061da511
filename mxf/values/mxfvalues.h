// Fixed-layout MXF values: references to the one instance of an id that a
// file tree's registry keeps (UMID, UUID, stream id), versions, the video
// line map, the RGBA layout and the fixed part of an index entry.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/swversion.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxfregistry.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/values/mxflocalset.h"

class MxfSmdNode;

class MxfTypes::UmidPair {
public:
  UmidPair() {}
  UmidPair(IdRegistry& r, GenericUmid const& id) : inst_(r.registerValue(id, false)) {}
  UmidPair(IdRegistry& r, KnownLabel label) : inst_(r.registerValue(genericUmidFromLabel(label), true)) {}
  GenericUmid getId() const { return inst_ ? inst_->getId() : GenericUmid(); }
  UmidInstance* getInstance() const { return inst_; }
  bool operator==(UmidPair const& o) const { return inst_ == o.inst_; }
  bool operator!=(UmidPair const& o) const { return !(*this == o); }
  int sortOrder() const { return inst_ ? static_cast<int>(inst_->getNumber()) : 0; }

  static unsigned getStaticSize() { return 32; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 32; }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r);
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  UmidInstance* inst_ = nullptr;
};

class MxfTypes::UuidPair {
public:
  UuidPair() {}
  explicit UuidPair(IdRegistry& r) : inst_(r.registerValue(GenericUuid(GenericUuid::Alloc), true)) {}
  UuidPair(IdRegistry& r, MxfSmdNode* set) : UuidPair(r) { setNode(set); }
  UuidPair(IdRegistry& r, GenericUuid const& id) : inst_(r.registerValue(id, false)) {}
  GenericUuid const* getUuid() const { return inst_ ? &inst_->getId() : nullptr; }
  UL getUL() const { return inst_ ? getGenericUuidUL(inst_->getId()) : UL(); }
  MxfSmdNode* getNode() const { return inst_ ? inst_->getNode() : nullptr; }
  void setNode(MxfSmdNode* set) {
    if (inst_) inst_->setNode(set);
  }
  void releaseNode(MxfSmdNode* set) {
    if (inst_ && inst_->getNode() == set) inst_->setNode(nullptr);
  }
  UuidInstance* getInstance() const { return inst_; }
  // An empty pair equals nothing, not even another empty pair.
  bool operator==(UuidPair const& o) const { return inst_ && inst_ == o.inst_; }
  bool operator!=(UuidPair const& o) const { return !(*this == o); }
  int sortOrder() const { return inst_ ? static_cast<int>(inst_->getNumber()) : 0; }

  static unsigned getStaticSize() { return 16; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 16; }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r);
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  UuidInstance* inst_ = nullptr;
};

class MxfTypes::SidPair {
public:
  SidPair() {}
  explicit SidPair(StreamInstance*& inst) : inst_(inst) {}
  StreamInstance* set(IdRegistry& r, unsigned sid) { return inst_ = r.registerStream(sid); }
  // No stream: the id decoded before goes too, or encode would write it
  // back.
  void reset() {
    inst_ = nullptr;
    raw_ = 0;
  }
  bool defined() const { return inst_ != nullptr; }
  unsigned getId() const { return inst_ ? inst_->getSid() : 0; }
  unsigned getRawId() const { return raw_; }
  StreamInstance* getIdInst() const { return inst_; }
  bool operator==(SidPair const& o) const { return inst_ == o.inst_; }
  bool operator!=(SidPair const& o) const { return !(*this == o); }

  static unsigned getStaticSize() { return 4; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 4; }
  bool decode(KlvBuffer& b, IdRegistry& r);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r);
  // The instance's id; without one the raw id last decoded, so that a file
  // decoded without a stream registry keeps its stream ids when rewritten.
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  uint32_t raw_ = 0;
  StreamInstance* inst_ = nullptr;
};

class MxfTypes::ProductVersion {
public:
  ProductVersion() {}
  ProductVersion(unsigned major, unsigned minor, unsigned service, unsigned hotfix, ReleaseType release)
      : major_(static_cast<uint16_t>(major)), minor_(static_cast<uint16_t>(minor)),
        service_(static_cast<uint16_t>(service)), hotfix_(static_cast<uint16_t>(hotfix)), release_(release) {}
  ProductVersion(SwVersion const& v, ReleaseType release)
      : ProductVersion(v.getMajor(), v.getMinor(), v.getService(), v.getHotfix(), release) {}
  SwVersion getSwVersion() const { return SwVersion(major_, minor_, service_, hotfix_); }
  ReleaseType getRelease() const { return release_; }

  static unsigned getStaticSize() { return 10; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 10; }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&);
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  uint16_t major_ = 0, minor_ = 0, service_ = 0, hotfix_ = 0;
  ReleaseType release_ = releaseUnknown;
};

class MxfTypes::Version {
public:
  Version(unsigned major = 0, unsigned minor = 0)
      : major_(static_cast<uint8_t>(major)), minor_(static_cast<uint8_t>(minor)) {}
  unsigned getMajor() const { return major_; }
  unsigned getMinor() const { return minor_; }
  static unsigned getStaticSize() { return 2; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 2; }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&);
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  uint8_t major_, minor_;
};

class MxfTypes::VideoLineMap {
public:
  VideoLineMap(int field1 = 0, int field2 = 0) : field1_(field1), field2_(field2) {}
  int get1stActiveField1() const { return field1_; }
  int get1stActiveField2() const { return field2_; }
  bool isDistinguishedValue() const { return field1_ == 0 && field2_ == 0; }
  static unsigned getStaticSize() { return 16; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 16; }
  // A batch of two 4-byte lines; any other header is refused with the
  // window back at the item's start.
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&);
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  int32_t field1_, field2_;
};

class MxfTypes::RgbaLayout {
public:
  RgbaLayout() {}
  unsigned code(unsigned i) const { return i < 8 ? bytes_[2 * i] : 0; }
  unsigned depth(unsigned i) const { return i < 8 ? bytes_[2 * i + 1] : 0; }
  void set(unsigned i, unsigned code, unsigned depth) {
    if (i >= 8) return;
    bytes_[2 * i] = static_cast<uint8_t>(code);
    bytes_[2 * i + 1] = static_cast<uint8_t>(depth);
  }
  static unsigned getStaticSize() { return 16; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 16; }
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const { return b.append(bytes_, 16); }
  AutoPtr<char> toString() const;

private:
  uint8_t bytes_[16] = {};
};

// The fixed part of one index-table entry.
class MxfTypes::BaseIndexEntry {
public:
  // Flag of an offset that did not fit its byte.
  static constexpr unsigned kOffsetOutOfRange = 0x08;

  BaseIndexEntry() {}
  void reset() { *this = BaseIndexEntry(); }
  int getTemporalOff() const { return temporal_; }
  int getKeyFrameOff() const { return keyFrame_; }
  unsigned getFlags() const { return flags_; }
  unsigned long long getStreamOff() const { return streamOff_; }
  void setStreamOff(unsigned long long v) { streamOff_ = v; }
  unsigned getFrameType() const { return MxfTypes::getFrameType(flags_); }
  void addFlags(unsigned bits) { flags_ = static_cast<uint8_t>(flags_ | bits); }
  void removeFlags(unsigned bits) { flags_ = static_cast<uint8_t>(flags_ & ~bits); }
  void setKeyFrameOff(unsigned long long distance);
  void setTemporalOff(long long offset);
  // Flagged, the offset is no answer: this library writes 0, other writers
  // (and this one before) the byte's limits.
  bool isTemporalOffOutOfRange() const {
    return (flags_ & kOffsetOutOfRange) && (temporal_ == 0 || temporal_ == 127 || temporal_ == -128);
  }
  void setFlags(unsigned flags, unsigned long long position, bool displayGiven, int displayOffset, Temporal& t);
  static unsigned getEntrySize(unsigned slices, unsigned posEntries) { return 11 + 4 * slices + 8 * posEntries; }
  // The 11 bytes; the caller guarantees the segment holds them (a shortage
  // is refused, nothing read).
  bool decode(KlvBuffer& b, unsigned length);
  // The 11 bytes at p, which the caller holds.
  void decode(unsigned char const* p) {
    temporal_ = static_cast<int8_t>(p[0]);
    keyFrame_ = static_cast<int8_t>(p[1]);
    flags_ = p[2];
    // Big-endian, written out so that the compiler makes it one load.
    streamOff_ = static_cast<uint64_t>(p[3]) << 56 | static_cast<uint64_t>(p[4]) << 48 |
                 static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[6]) << 32 |
                 static_cast<uint64_t>(p[7]) << 24 | static_cast<uint64_t>(p[8]) << 16 |
                 static_cast<uint64_t>(p[9]) << 8 | static_cast<uint64_t>(p[10]);
  }
  bool encode(KlvBuffer& b) const;

private:
  int8_t temporal_ = 0;
  int8_t keyFrame_ = 0;
  uint8_t flags_ = 0;
  uint64_t streamOff_ = 0;
};
