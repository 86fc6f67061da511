// AVC-Intra modes and proxy picture sizes, with the black frames stored
// for them (gzip members, see codecs/avc/avcistored.h).
//
// Every frame of one AVC-Intra mode has the same size: a fixed non-VCL part
// (access unit delimiter, SEI and the 512-byte SPS/PPS block) and a fixed
// VCL part (the slices, padded).
#pragma once

#include <cstdint>

#include "codecs/avc/avcenums.h"
#include "mediatypes.h"

struct P2AvciMode {
  AvcParse::Profile_idc profile;   // 110 (AVC-Intra 50) or 122 (AVC-Intra 100)
  AvcParse::Level_idc level;
  uint32_t lines;                  // frame height, 1080 or 720
  uint32_t bitrate;                // nominal, bits per second
  MediaVideoRate rate;
  MediaVideoScanType scan;
  uint32_t vclSize;                // the slices, padding included
  uint32_t nonVclSize;             // before the first slice, the SPS/PPS block included
  unsigned char const* black;      // the stored black frame, or null
  uint64_t blackSize;              // its bytes, 0 without one

  // The frame without the SPS/PPS block, and with it.
  unsigned naluSize() const { return vclSize + nonVclSize - 512; }
  unsigned naluSize_withSPS_PPS() const { return vclSize + nonVclSize; }
  // 8 x naluSize() x the exact frame rate, rounded.
  unsigned actualBitrate() const;
  // Whether b lies between bitrate - 1% and actualBitrate() + 1%.
  bool matchesBitrate(unsigned b) const;
};

struct AvcProxyMode {
  uint32_t width;
  uint32_t height;
  uint64_t frameSize;              // bytes of the inflated black frame
  unsigned char const* black;
  uint64_t blackSize;
};

constexpr unsigned kNumP2AvciModes = 20;
constexpr unsigned kNumAvcProxyModes = 10;
extern P2AvciMode const c_P2AvciModes[kNumP2AvciModes];
extern AvcProxyMode const c_avcProxyModes[kNumAvcProxyModes];

// The first mode with all four equal; null when none is.
P2AvciMode const* getAvciMode(AvcParse::Profile_idc profile, AvcParse::Level_idc level, MediaVideoRate rate,
                              MediaVideoScanType scan);
// The first mode of the profile, rate and scan whose lines are the height h
// or twice h (h 544 counts as 540, 1088 as 1080).
P2AvciMode const* getAvciMode(AvcParse::Profile_idc profile, unsigned lines, MediaVideoRate rate,
                              MediaVideoScanType scan);
// The first mode of the rate, scan and lines (as above) that accepts the bit
// rate rounded to the nearest 100,000.
P2AvciMode const* getAvciMode(unsigned bitrate, unsigned lines, MediaVideoRate rate, MediaVideoScanType scan);
// 122 from 100,000,000 bits per second, 110 from 50,000,000, else
// 0xFFFFFFFF (no AVC-Intra profile).
AvcParse::Profile_idc getAvciProfile(unsigned bitrate);
// The first proxy size with this width and height, or null.
AvcProxyMode const* getAvcProxyMode(unsigned width, unsigned height);
