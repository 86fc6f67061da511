// Data, 436M and WAVE physical descriptors and the sub-descriptors: item
// tables and constructors.
#include "mxf/sets/smpte377subdesc.h"

namespace smpte377subdesc_detail {
using M = MxfTypes;

// Gives each descriptor class its constructors and item table. A class with rows of its own
// extends the list of its base class, and its constructors hand the result up the chain to the
// node base; the 436M and sub-descriptor classes add no rows and use an inherited list. Each
// extended list is built on the first call and then shared by all nodes of the class.
M::LocalSetMap const kDataRows[] = {
    {"dataCoding", 0x3E01, M::dataEsCoding},
};

M::LocalSetMap const kWavPhysicalRows[] = {
    {"codingHistory", 0x3D21, M::CodingHistory_UTF16},
    {"fileSecurityReport", 0x3D15, M::FileSecurityReport},
    {"fileSecurityWave", 0x3D16, M::FileSecurityWave},
    {"basicData", 0x3D22, M::BasicData_UTF16},
    {"startModulation", 0x3D23, M::StartOfModulation_UTF16},
    {"qualityEvent", 0x3D24, M::QualityEvent_UTF16},
    {"endModulation", 0x3D25, M::EndOfModulation_UTF16},
    {"qualityParameter", 0x3D26, M::QualityParameter_UTF16},
    {"operatorComment", 0x3D27, M::OperatorComment_UTF16},
    {"cueSheet", 0x3D28, M::CueSheet_UTF16},
    {"unknownBWFChunks", 0x3D33, M::UnknownBWF_Chunks},
};

// Binding the array by reference lets the compiler deduce N, so a row added to a table is counted
// without another edit: kWavPhysicalRows gives 11. A plain pointer would not compile here.
template <unsigned N> unsigned entries(M::LocalSetMap const (&)[N]) { return N; }
}  // namespace smpte377subdesc_detail

// ---- data descriptors ----

MxfDataDescNode::MxfDataDescNode(MxfSmdNode* parent)
    : MxfFileDescNode(parent, GenericDataEssenceDescriptor, getMapList()) {}

MxfDataDescNode::MxfDataDescNode(MxfSmdNode* parent, KnownLabel key) : MxfFileDescNode(parent, key, getMapList()) {}

MxfDataDescNode::MxfDataDescNode(MxfNode* parent, MxfNode const& proto)
    : MxfFileDescNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfDataDescNode::getMapList() {
  using namespace smpte377subdesc_detail;
  // The static is initialised on the first call only, and that call builds the base class's list
  // first. Later calls return the same pointer, so nodes may keep it.
  static LocalSetMapList const* list = MxfFileDescNode::getMapList()->append(kDataRows, entries(kDataRows));
  return list;
}

Mxf436mDescNode::Mxf436mDescNode(MxfSmdNode* parent, Label key)
    : MxfDataDescNode(parent, key == vbiData ? VbiDataDescriptor : AncPacketDataDescriptor) {}

Mxf436mDescNode::Mxf436mDescNode(MxfNode* parent, MxfNode const& proto) : MxfDataDescNode(parent, proto) {}

// ---- WAVE physical descriptor ----

MxfWavPhysicalDescNode::MxfWavPhysicalDescNode(MxfNode* parent, MxfNode const& proto)
    : MxfFileDescNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfWavPhysicalDescNode::getMapList() {
  using namespace smpte377subdesc_detail;
  static LocalSetMapList const* list =
      MxfFileDescNode::getMapList()->append(kWavPhysicalRows, entries(kWavPhysicalRows));
  return list;
}

// ---- sub-descriptors ----

MxfSubDescNode::MxfSubDescNode(MxfFileDescNode* parent, KnownLabel key)
    : MxfSmdNode(parent, NodeIsSmdParent(), key, MxfSmdNode::getMapList()) {}

MxfSubDescNode::MxfSubDescNode(MxfNode* parent, MxfNode const& proto)
    : MxfSmdNode(parent, proto, MxfSmdNode::getMapList()) {}

MxfAvcSubDescNode::MxfAvcSubDescNode(MxfFileDescNode* parent) : MxfSubDescNode(parent, AvcSubDescriptor) {}

MxfAvcSubDescNode::MxfAvcSubDescNode(MxfNode* parent, MxfNode const& proto) : MxfSubDescNode(parent, proto) {}

// False is never stored: the item is either true or absent. Someone reading the set therefore
// can't tell a GOP declared as varying from one about which nothing was said.
void MxfAvcSubDescNode::setConstantGop(bool c) {
  if (c) set(avcIdenticalGOP, true);
  else unset(avcIdenticalGOP);
}

MxfJpeg2000SubDescNode::MxfJpeg2000SubDescNode(MxfFileDescNode* parent)
    : MxfSubDescNode(parent, Jpeg2000SubDescriptor) {}

MxfJpeg2000SubDescNode::MxfJpeg2000SubDescNode(MxfNode* parent, MxfNode const& proto)
    : MxfSubDescNode(parent, proto) {}
