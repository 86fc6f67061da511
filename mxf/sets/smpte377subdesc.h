// Data essence descriptors (generic, and the VBI and ANC forms of 436M
// data), the WAVE physical descriptor of broadcast WAVE chunks, and the
// sub-descriptors that a file descriptor names through its sub-descriptor
// item: AVC and JPEG 2000 coding parameters.
#pragma once

#include "mxf/sets/smpte377desc.h"

class MxfDataDescNode : public MxfFileDescNode {
public:
  explicit MxfDataDescNode(MxfSmdNode* parent);
  MxfDataDescNode(MxfSmdNode* parent, KnownLabel key);
  MxfDataDescNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();
};

// VBI or ANC packet data; the data descriptor's items.
class Mxf436mDescNode : public MxfDataDescNode {
public:
  enum Label : int32_t { vbiData = MxfTypes::VbiDataDescriptor, ancPacketData = MxfTypes::AncPacketDataDescriptor };

  // Any key but the VBI one makes an ANC descriptor.
  Mxf436mDescNode(MxfSmdNode* parent, Label key);
  Mxf436mDescNode(MxfNode* parent, MxfNode const& proto);
};

// Broadcast WAVE chunks; read only.
class MxfWavPhysicalDescNode : public MxfFileDescNode {
public:
  MxfWavPhysicalDescNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();
};

// A set below a file descriptor that adds coding parameters. Beyond the
// instance and generation UIDs its items have tags that the primer
// assigns and are reached by label.
class MxfSubDescNode : public MxfSmdNode {
public:
  // A new sub-descriptor of a kind, named by parent's sub-descriptor item.
  MxfSubDescNode(MxfFileDescNode* parent, KnownLabel key);
  MxfSubDescNode(MxfNode* parent, MxfNode const& proto);
};

class MxfAvcSubDescNode : public MxfSubDescNode {
public:
  explicit MxfAvcSubDescNode(MxfFileDescNode* parent);
  MxfAvcSubDescNode(MxfNode* parent, MxfNode const& proto);

  unsigned getBitRate() const { return getUint32(avcBitRate); }
  void setBitRate(unsigned r) { set(avcBitRate, r); }
  void setMaxGop(unsigned short g) { set(avcMaxGOP, g); }
  void setConstantB(bool b) { set(avcConstantBframes, b); }
  // True stores true; false removes the item.
  void setConstantGop(bool c);
  void setDecodeDelay(unsigned char d) { set(avcDecodingDelay, d); }
};

// Read only.
class MxfJpeg2000SubDescNode : public MxfSubDescNode {
public:
  explicit MxfJpeg2000SubDescNode(MxfFileDescNode* parent);
  MxfJpeg2000SubDescNode(MxfNode* parent, MxfNode const& proto);

  // The codestream's capabilities (0 when the item is missing).
  MxfTypes::J2KCapability getRsiz() const { return getJ2KCapability(Rsiz); }
  // The number of components (0 when the item is missing).
  unsigned short getCsiz() const { return getUint16(Csiz); }
  // Each component's sampling; null when the set does not hold the item.
  MxfMultiElem<MxfTypes::PictureComponent>* getComponentSizingArray() const {
    return const_cast<MxfJpeg2000SubDescNode*>(this)->getJ2KComponentSizingAry(PictureComponentSizing);
  }
};
