// STAND-IN: the SMPTE 436M frame element, with only the size of a line's
// header in front of its payload, which the MPEG-2 sample lookup needs to
// size the 436M element its SMPTE 328M ancillary data will become. The
// 436M step replaces this with the frame element codec and its views.
#pragma once

namespace S436m {

class FrameElementValue {
public:
  // Line number (2), wrapping type (1), payload sample coding (1), sample
  // count (2), array element count (4) and element size (4).
  static constexpr unsigned headerSize() { return 14; }
};

}  // namespace S436m
