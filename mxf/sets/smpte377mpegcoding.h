// Picture coding labels of the MPEG family: reads the level, profile and
// GOP structure out of an MPEG-2, MPEG-4 visual or AVC coding label, and
// builds such a label from them. Octets count from 0; octet 13 tells the
// family (0x10 MPEG-1, 0x20 MPEG-4 visual, 0x3x AVC, else MPEG-2) and
// octets 14 and 15 carry what the family puts there.
#pragma once

#include <cstdint>

#include "mxf/klv/mxfulpair.h"

class MxfMpegEsCoding : public MxfTypes::ULPair {
public:
  // Octet 13 of an MPEG-2 label.
  enum LevelAndProfile : uint32_t {
    lpUnknown = 0,
    lpMainMain = 1,     // MP@ML
    lp422Main = 2,      // 422P@ML
    lpMainHigh = 3,     // MP@HL
    lp422High = 4,      // 422P@HL
    lpMainHigh1440 = 5  // MP@H-1440
  };
  // Octet 14 of an MPEG-2 label above MP@ML (MP@ML codes 2 to 4 as 0x10 to
  // 0x12); 1 is what the D-10 labels carry.
  enum GopStructure : uint32_t { gopUnknown = 0, gopD10 = 1, gopIFrameOnly = 2, gopLong = 3, gopNoIFrames = 4 };
  // Octets 14 and 15 of an MPEG-4 visual label.
  enum Mpeg4Profile : uint32_t {};
  enum Mpeg4Level : uint32_t {};
  // Octets 14 and 15 of an AVC label.
  enum AvcProfile : uint32_t {
    avcBaseline = 0x11,   // the label the dictionary names AvcProxy
    avcMain = 0x20,
    avcExtended = 0x30,
    avcHigh = 0x40,
    avcHigh10 = 0x50,
    avcHigh422 = 0x60,
    avcHigh444 = 0x70
  };
  enum AvcLevel : uint32_t {};

  // A copy of label; null gives MP@ML I-Frame.
  explicit MxfMpegEsCoding(MxfTypes::ULPair const* label);
  // The MPEG-2 label of a level and profile and a GOP structure.
  MxfMpegEsCoding(LevelAndProfile lp, GopStructure gop);
  MxfMpegEsCoding(Mpeg4Profile p, Mpeg4Level l);
  MxfMpegEsCoding(AvcProfile p, AvcLevel l);

  bool isMpeg1() const { return octet(13) == 0x10; }
  bool isMpeg4() const { return octet(13) == 0x20; }
  bool isAvc() const { return (octet(13) >> 4) == 0x3; }
  bool isMpeg2() const { return !isMpeg1() && !isMpeg4() && !isAvc(); }
  // Octet 13 for an MPEG-2 label, else all bits set.
  LevelAndProfile getLevelAndProfile() const;
  // Octet 14 for an AVC label, else all bits set.
  AvcProfile getAvcProfile() const;
  // 1 to 4, 0 when the label does not say.
  GopStructure getGopStructure() const;

  // From the media model's MPEG-2 profile-and-level code (0x80004 MP@ML,
  // 0x80000 422P@ML, 0x40004 MP@HL, 0x40000 422P@HL, 0x60004 MP@H-1440);
  // any other code gives all bits set.
  static LevelAndProfile toMxfLevelAndProfile(unsigned code);
  // The reverse: 0 gives 0, above 5 all bits set.
  static unsigned toMpegLevelAndProfile(LevelAndProfile lp);
  // The H.264 profile_idc of a label's profile octet; -1 for any other.
  static int toAvcProfile(AvcProfile p);
};
