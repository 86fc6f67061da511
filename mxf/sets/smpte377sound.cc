// Sound essence descriptors: item tables and constructors.
#include "mxf/sets/smpte377sound.h"

namespace smpte377sound_detail {
using M = MxfTypes;

// Each row ties a name and a local tag to a dictionary label. These eight rows also reach the
// WAVE, AES3 and MPEG audio descriptors, whose lists are built on this one, so a change here
// affects all four.
M::LocalSetMap const kSoundRows[] = {
    {"audioRate", 0x3D03, M::audioRate},
    {"locked", 0x3D02, M::locked},
    {"refLevel", 0x3D04, M::auRef},
    {"mode", 0x3D05, M::esFormulation},
    {"chanCount", 0x3D07, M::nChan},
    {"bits", 0x3D01, M::bitsPerSample},
    {"dialNorm", 0x3D0C, M::dialNorm},
    {"soundEsCoding", 0x3D06, M::auCompression},
};

M::LocalSetMap const kWaveRows[] = {
    {"blockAlign", 0x3D0A, M::blockAlign},
    {"seqOffset", 0x3D0B, M::seqOffset},
    {"averageBps", 0x3D09, M::avgBytesPerSec},
    {"chanAssign", 0x3D32, M::chanAssign},
    {"peVersion", 0x3D29, M::peVersion},
    {"peFormat", 0x3D2A, M::peFormat},
    {"peValue", 0x3D2B, M::peValue},
    {"peBlockSize", 0x3D2C, M::peBlockSz},
    {"peakChan", 0x3D2D, M::peakChan},
    {"peakFrames", 0x3D2E, M::peakFrames},
    {"peakSampleOff", 0x3D2F, M::peakSmpOff},
    {"peTimestamp", 0x3D30, M::peTime},
    {"peData", 0x3D31, M::peData},
    {"unknownChunks", 0x3D33, M::unkChunks},
};

M::LocalSetMap const kAesRows[] = {
    {"emphasis", 0x3D0D, M::emphasis},
    {"blockStart", 0x3D0F, M::blockStartOffset},
    {"auxBits", 0x3D08, M::auxBitsMode},
    {"chanStatus", 0x3D10, M::channelStatusMode},
    {"fixChanStatus", 0x3D11, M::fixedChannelStatusData},
    {"userDataMode", 0x3D12, M::userDataMode},
    {"fixedUserData", 0x3D13, M::fixedUserData},
};

// The tag 0 stands for an item without a fixed tag. It is addressed by its label, and getTagOf
// answers 0 for it.
M::LocalSetMap const kMpegAudioRows[] = {
    {"mpegAudioBitRate", 0, M::MpegAudioBitRate},
};

// Takes the count from the array type, so adding a row to a table needs no second edit. A plain
// pointer does not compile here.
template <unsigned N> unsigned rows(M::LocalSetMap const (&)[N]) { return N; }
}  // namespace smpte377sound_detail

// ---- generic sound descriptor ----

MxfSoundDescNode::MxfSoundDescNode(MxfSmdNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfFileDescNode(parent, key, list ? list : getMapList()) {}

// A derived class passes its own longer list; null selects the list of this class. getMapList is
// static, so it can be called before the base is constructed.
MxfSoundDescNode::MxfSoundDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfFileDescNode(parent, proto, list ? list : getMapList()) {}

MxfTypes::LocalSetMapList const* MxfSoundDescNode::getMapList() {
  using namespace smpte377sound_detail;
  // The list is made once, on the first call, and the same pointer is returned from then on.
  // Calling the base getMapList inside the initialiser makes sure the base list exists first,
  // whatever order the classes are used in.
  static LocalSetMapList const* list = MxfFileDescNode::getMapList()->append(kSoundRows, rows(kSoundRows));
  return list;
}

// ---- WAVE ----

MxfWaveDescNode::MxfWaveDescNode(MxfSmdNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfSoundDescNode(parent, key, list ? list : getMapList()) {}

MxfWaveDescNode::MxfWaveDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfSoundDescNode(parent, proto, list ? list : getMapList()) {}

MxfTypes::LocalSetMapList const* MxfWaveDescNode::getMapList() {
  using namespace smpte377sound_detail;
  // Extends the sound list, not the file descriptor list, so a WAVE descriptor can look up the 8
  // sound rows as well as its own 14.
  static LocalSetMapList const* list = MxfSoundDescNode::getMapList()->append(kWaveRows, rows(kWaveRows));
  return list;
}

// ---- AES3 ----

MxfAesDescNode::MxfAesDescNode(MxfSmdNode* parent) : MxfWaveDescNode(parent, aesEssence, getMapList()) {}

// There is no list parameter, so the AES3 list is always the one in use and the null fallbacks of
// the base constructors are not taken.
MxfAesDescNode::MxfAesDescNode(MxfNode* parent, MxfNode const& proto) : MxfWaveDescNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfAesDescNode::getMapList() {
  using namespace smpte377sound_detail;
  // The chain runs through WAVE and sound: 8 + 14 + 7 gives 29 rows on top of those of the file
  // descriptor.
  static LocalSetMapList const* list = MxfWaveDescNode::getMapList()->append(kAesRows, rows(kAesRows));
  return list;
}

// ---- MPEG audio ----

MxfMpegAudioDescNode::MxfMpegAudioDescNode(MxfSmdNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfSoundDescNode(parent, key, list ? list : getMapList()) {}

MxfMpegAudioDescNode::MxfMpegAudioDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfSoundDescNode(parent, proto, list ? list : getMapList()) {}

MxfTypes::LocalSetMapList const* MxfMpegAudioDescNode::getMapList() {
  using namespace smpte377sound_detail;
  // Built on the sound list directly, so the WAVE rows, such as blockAlign, are not part of it.
  static LocalSetMapList const* list =
      MxfSoundDescNode::getMapList()->append(kMpegAudioRows, rows(kMpegAudioRows));
  return list;
}
