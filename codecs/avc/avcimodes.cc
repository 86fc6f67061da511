// The AVC-Intra mode and proxy size tables and their lookups.
#include "codecs/avc/avcimodes.h"

#include "codecs/avc/avcistored.h"
#include "mediaobj.h"

namespace avcimodes_detail {

using AvcParse::Level_idc;

// Holds the frame layouts of AVC-Intra and the proxy picture sizes as constant tables, and finds
// rows in them. Each mode row is built by mode() from a ClassHeight, which supplies what one
// profile and height share, plus the row's own bit rate, frame rate, scan and black frame. The
// getAvciMode overloads walk the table from the top and return the first match, so row order
// counts where two rows share a key. Results point into the tables, so callers must not free them,
// and null means no match.
constexpr Profile_idc k50 = profileHigh10;
constexpr Profile_idc k100 = profileHigh422;
constexpr MediaVideoScanType kI = scanInterlaced;
constexpr MediaVideoScanType kP = scanProgressive;

// A height as the modes count it: 544 and 1088 are the coded heights of
// 540 and 1080.
unsigned modeLines(unsigned h) { return h == 544 ? 540 : h == 1088 ? 1080 : h; }

// The doubled comparison accepts the height of a single field: 540 finds the 1080 modes and 360
// the 720 modes. Callers pass h through modeLines first, so 544 arrives here as 540.
bool linesMatch(P2AvciMode const& m, unsigned h) { return m.lines == h || m.lines == 2 * h; }

// What every mode of one class and frame height shares: the level, the
// non-VCL part, and the VCL part at the rates counted from 30000/1001 and at
// those counted from 25.
struct ClassHeight {
  Profile_idc profile;
  Level_idc level;
  uint32_t lines;
  uint32_t nonVclSize;
  uint32_t vclSize2997;
  uint32_t vclSize25;
};

constexpr ClassHeight k50at1080{k50, AvcParse::level4, 1080, 9728, 223232, 271360};
constexpr ClassHeight k50at720{k50, AvcParse::level32, 720, 5632, 111104, 135168};
constexpr ClassHeight k100at1080{k100, AvcParse::level41, 1080, 9728, 462848, 559104};
constexpr ClassHeight k100at720{k100, AvcParse::level41, 720, 5632, 230912, 279040};

// A row given no black frame gets a null pointer and a size of 0, so the two always agree.
constexpr P2AvciMode mode(ClassHeight const& c, uint32_t bitrate, MediaVideoRate rate, MediaVideoScanType scan,
                          unsigned char const* black = nullptr, uint64_t blackSize = 0) {
  // Frames at 50 per second have the size of those at 25, and 59.94 and 23.976 share the size of
  // 29.97. Only the VCL part differs between the two families.
  bool from25 = rate == videoRate25 || rate == videoRate50;
  return {c.profile, c.level, c.lines, bitrate, rate, scan, from25 ? c.vclSize25 : c.vclSize2997,
          c.nonVclSize, black, blackSize};
}

}  // namespace avcimodes_detail

// Passes an array and its byte count as two arguments. The sizeof needs the array itself with its
// bound declared; on a pointer it would give the size of the pointer.
#define VX_AVCI_BLACK(name) name, sizeof name

// The 1080 rows of a class must stay ahead of its 720 rows. Both k100 heights have level41, so a
// lookup by profile, level, rate and scan for 25 progressive fits two rows and returns the 1080
// one.
P2AvciMode const c_P2AvciModes[kNumP2AvciModes] = {
    avcimodes_detail::mode(avcimodes_detail::k50at1080, 53500000, videoRate2997, avcimodes_detail::kI,
                           VX_AVCI_BLACK(g_black_50_1080_29_97_Interlaced)),
    avcimodes_detail::mode(avcimodes_detail::k50at1080, 54300000, videoRate25, avcimodes_detail::kI,
                           VX_AVCI_BLACK(g_black_50_1080_25_Interlaced)),
    avcimodes_detail::mode(avcimodes_detail::k50at1080, 53500000, videoRate2997, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_50_1080_29_97_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k50at1080, 54300000, videoRate25, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_50_1080_25_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k50at1080, 42600000, videoRate23976, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k50at720, 53300000, videoRate5994, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_50_720_59_94_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k50at720, 54100000, videoRate50, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_50_720_50_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k50at720, 26400000, videoRate2997, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k50at720, 27000000, videoRate25, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k50at720, 21300000, videoRate23976, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k100at1080, 111000000, videoRate2997, avcimodes_detail::kI,
                           VX_AVCI_BLACK(g_black_100_1080_29_97_Interlaced)),
    avcimodes_detail::mode(avcimodes_detail::k100at1080, 111800000, videoRate25, avcimodes_detail::kI,
                           VX_AVCI_BLACK(g_black_100_1080_25_Interlaced)),
    avcimodes_detail::mode(avcimodes_detail::k100at1080, 111000000, videoRate2997, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_100_1080_29_97_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k100at1080, 111800000, videoRate25, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_100_1080_25_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k100at1080, 88800000, videoRate23976, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k100at720, 111000000, videoRate5994, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_100_720_59_94_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k100at720, 111600000, videoRate50, avcimodes_detail::kP,
                           VX_AVCI_BLACK(g_black_100_720_50_Progressive)),
    avcimodes_detail::mode(avcimodes_detail::k100at720, 55400000, videoRate2997, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k100at720, 55800000, videoRate25, avcimodes_detail::kP),
    avcimodes_detail::mode(avcimodes_detail::k100at720, 44300000, videoRate23976, avcimodes_detail::kP),
};

// The number after the height is the inflated size, while the macro adds the size of the stored
// bytes. Each width and height pair occurs once, so the order of these rows does not matter.
AvcProxyMode const c_avcProxyModes[kNumAvcProxyModes] = {
    {320, 240, 736, VX_AVCI_BLACK(g_black_320_240)},   {352, 240, 636, VX_AVCI_BLACK(g_black_352_240)},
    {352, 288, 734, VX_AVCI_BLACK(g_black_352_288)},   {432, 240, 549, VX_AVCI_BLACK(g_black_432_240)},
    {640, 360, 1103, VX_AVCI_BLACK(g_black_640_360)},  {320, 256, 462, VX_AVCI_BLACK(g_black_320_256)},
    {352, 256, 494, VX_AVCI_BLACK(g_black_352_256)},   {352, 320, 599, VX_AVCI_BLACK(g_black_352_320)},
    {432, 256, 575, VX_AVCI_BLACK(g_black_432_256)},   {640, 392, 1161, VX_AVCI_BLACK(g_black_640_392)},
};

#undef VX_AVCI_BLACK

unsigned P2AvciMode::actualBitrate() const {
  // For k50at1080 at 25 frames: 271360 + 9728 - 512 = 280576 bytes, times 8 and 25 gives
  // 56,115,200, which is above the nominal 54,300,000.
  return (MediaObj::getRealVideoRate(rate) * (8u * naluSize())).round().uintValue();
}

bool P2AvciMode::matchesBitrate(unsigned b) const {
  // The window runs from the nominal rate to the higher actual one, so a caller may give either.
  // For k50at1080 at 25 it is 53,757,000 to 56,676,352, both ends included.
  if (b < bitrate - bitrate / 100) return false;
  unsigned a = actualBitrate();
  return b <= a + a / 100;
}

P2AvciMode const* getAvciMode(AvcParse::Profile_idc profile, AvcParse::Level_idc level, MediaVideoRate rate,
                              MediaVideoScanType scan) {
  // The height is not part of this key; callers that know it get a sharper answer from the
  // overload that takes lines.
  for (P2AvciMode const& m : c_P2AvciModes)
    if (m.profile == profile && m.level == level && m.rate == rate && m.scan == scan) return &m;
  return nullptr;
}

P2AvciMode const* getAvciMode(AvcParse::Profile_idc profile, unsigned lines, MediaVideoRate rate,
                              MediaVideoScanType scan) {
  unsigned h = avcimodes_detail::modeLines(lines);
  for (P2AvciMode const& m : c_P2AvciModes)
    if (m.profile == profile && m.rate == rate && m.scan == scan && avcimodes_detail::linesMatch(m, h)) return &m;
  return nullptr;
}

P2AvciMode const* getAvciMode(unsigned bitrate, unsigned lines, MediaVideoRate rate, MediaVideoScanType scan) {
  // Integer division drops the remainder, so adding half a step first rounds to the nearest:
  // 53,449,999 becomes 53,400,000 and 53,450,000 becomes 53,500,000.
  unsigned rounded = (bitrate + 50000u) / 100000u * 100000u;
  unsigned h = avcimodes_detail::modeLines(lines);
  // No profile is given here. The bit rate window tells the two classes apart: at 1080 interlaced
  // 25 the rows are 54,300,000 and 111,800,000, far outside each other's window.
  for (P2AvciMode const& m : c_P2AvciModes)
    if (m.rate == rate && m.scan == scan && avcimodes_detail::linesMatch(m, h) && m.matchesBitrate(rounded))
      return &m;
  return nullptr;
}

AvcParse::Profile_idc getAvciProfile(unsigned bitrate) {
  // The higher threshold must be tested first, since a rate that passes it passes the lower one
  // too. Frame rate and height play no part.
  if (bitrate >= 100000000u) return profileHigh422;
  if (bitrate >= 50000000u) return profileHigh10;
  return profileNone;
}

AvcProxyMode const* getAvcProxyMode(unsigned width, unsigned height) {
  // Both dimensions must match exactly; unlike the mode lookups, this one neither maps coded
  // heights nor accepts field heights.
  for (AvcProxyMode const& m : c_avcProxyModes)
    if (m.width == width && m.height == height) return &m;
  return nullptr;
}
