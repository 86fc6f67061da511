// The signal types of AVC-Intra user data (the source pack of the "UMID"
// packet) and what the SEI codecs derive from them.
#pragma once

#include <cstdint>

namespace AvcIntraTypes {

// 1 to 4 and 33 to 36 are 1080-line formats, 8, 9, 40 and 41 720-line
// formats; 0 is unknown.
enum AvcIntraStype : uint32_t {
  StypeUnknown = 0,
  Stype1080i2997_1440 = 1,
  Stype1080i25_1440 = 2,
  Stype1080p2997_1440 = 3,
  Stype1080p25_1440 = 4,
  Stype720p5994_960 = 8,
  Stype720p50_960 = 9,
  Stype1080i2997 = 33,
  Stype1080i25 = 34,
  Stype1080p2997 = 35,
  Stype1080p25 = 36,
  Stype720p5994 = 40,
  Stype720p50 = 41,
};

// The frame height of an accepted signal type, 0 for any other.
inline unsigned stypeLines(uint32_t s) {
  switch (s) {
    case 1: case 2: case 3: case 4: case 33: case 34: case 35: case 36:
      return 1080;
    case 8: case 9: case 40: case 41:
      return 720;
    default:
      return 0;
  }
}

inline bool isAcceptedStype(uint32_t s) { return stypeLines(s) != 0; }

// The types of 25 and 50 frames per second.
inline bool isStype2550(uint32_t s) {
  return s == 2 || s == 4 || s == 9 || s == 34 || s == 36 || s == 41;
}

}  // namespace AvcIntraTypes
