// Fill items: KLV items with a fill key that pad a file to the KLV
// alignment grid of a partition, leave room after the header metadata and
// after index table segments, and fill gaps inside essence containers.
//
// MxfFillerNode is a fill item whose size the library leaves alone: its
// fill bytes stay on disk, only key and length are ever written.
// MxfDynFillerNode is a growable filler of a partition: it keeps a byte
// reserve and absorbs the moves of the nodes before it, so that the nodes
// behind it keep their offsets; when everything behind it may move anyway
// it keeps its reserve and moves along. The fill items inside an essence
// container are elements of that container (mxf/gc/mxfesfiller.h).
#pragma once

#include <cstdint>

#include "mxf/values/mxfnode.h"

class MxfFillerNode : public MxfNode {
public:
  // A new, empty filler with the partition's (or the root's) filler key,
  // appended as its last child.
  explicit MxfFillerNode(MxfPartPackNode* partition);
  explicit MxfFillerNode(MxfRootNode* root);
  // A detached filler whose whole item (key, length, value) is size bytes;
  // a size below key and a four-byte length gives an empty value.
  MxfFillerNode(unsigned long long size, KnownLabel key);
  // The factory's form.
  MxfFillerNode(MxfNode* parent, MxfNode const& decoded);
  ~MxfFillerNode() override {}

  bool isFiller() const override { return true; }
  bool needsAllData() const override { return false; }
  unsigned long long getPart2Size() const override { return 0; }
  // The fill bytes are left on disk.
  unsigned long long getPart3Size() const override { return getValueLength(); }
  // Passes over the fill bytes.
  bool decode(KlvBuffer& b) override;
  // Key and length; the writer skips the fill bytes.
  EncodeResult encode(KlvBuffer& b) const override;
  // Nothing for a filler of fixed size.
  virtual void makeMovable() {}

  bool encodeParts12(KlvBuffer& b) const { return getKlv().encode(b); }
};

class MxfDynFillerNode : public MxfFillerNode {
public:
  // The pinned offset of a filler that may move freely.
  static constexpr unsigned long long kMovable = ~0ull;

  // A new movable filler keeping reserve bytes, the partition's last
  // child; its value length is set by the next relayout.
  MxfDynFillerNode(MxfPartPackNode* partition, unsigned reserve);
  // The same, placed relative to anchor within anchor's partition.
  MxfDynFillerNode(MxfNode& anchor, SiblingPlacement where, unsigned reserve);
  // The factory's form: pinned where it stands, its fill bytes the reserve
  // once decoded.
  MxfDynFillerNode(MxfNode* parent, MxfNode const& decoded);
  ~MxfDynFillerNode() override {}

  void setFloating() override;
  void clearFloating() override;
  // Whether the filler pads header metadata: the next item is a set or an
  // index table segment, or no segment or container comes before it.
  bool isSmdNode() const override;
  bool decode(KlvBuffer& b) override;
  // Relayout: a movable filler keeps its reserve (to the KAG), a pinned
  // one keeps its end and gives or takes value bytes; false when the
  // nodes before it grew beyond its value.
  bool setOffset(unsigned long long offset) override;
  void makeMovable() override { pinnedOffset_ = kMovable; }

  bool isMovable() const { return isFloating() || pinnedOffset_ == kMovable; }
  unsigned long long getPinnedOffset() const { return pinnedOffset_; }
  unsigned long long getReserve() const { return reserveBytes_; }
  unsigned long long getEmergencyReserve() const { return reserveBytes_ + emergencyBytes_; }
  // Gives bytes of the reserve (then of the emergency part) to a caller
  // that needs room; beyond both, the partition is asked for more. A
  // movable filler answers true at once unless forced.
  bool reserve(unsigned long long bytes, bool force);
  // Movable, with the two parts of size as reserve and emergency part and
  // their total as value length (a BER of at least four bytes); dirty.
  bool resetSize(SizeReserve size);

private:
  unsigned long long pinnedOffset_ = kMovable;
  unsigned long long reserveBytes_ = 0;
  unsigned long long emergencyBytes_ = 0;
};
