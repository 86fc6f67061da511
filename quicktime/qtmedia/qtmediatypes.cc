// The aspect-ratio calculator and the capacity records.
#include "quicktime/qtmedia/qtmediatypes.h"

#include "mediaclipdesc.h"

namespace qtmediatypes_detail {

// 720 x 576 pictures have fixed apertures per display aspect.
struct PalAperture {
  uint32_t aspectNum, aspectDen;
  QtFraction cleanWidth, pixelAspect, cleanDisplayWidth, productionDisplayWidth;
};

PalAperture const kPalApertures[] = {
    {16, 9, QtFraction(41472, 59), QtFraction(118, 81), QtFraction(1024), QtFraction(9440, 9)},
    {4, 3, QtFraction(704), QtFraction(12, 11), QtFraction(768), QtFraction(2360, 3)},
};

}  // namespace qtmediatypes_detail

bool QtAspectRatioCalculator::calculate(uint32_t width, uint32_t height, uint32_t aspectNum, uint32_t aspectDen,
                                        bool clean) {
  using namespace qtmediatypes_detail;
  QtFraction const aspect(aspectNum, aspectDen);
  QtFraction frame(width, height);
  if (height >= 720) {
    if (clean) {
      cleanHeight = height - 18;
      if (frame.equals(4, 3))
        cleanWidth = QtFraction(width - 24);
      else if (frame.equals(16, 9))
        cleanWidth = QtFraction(width - 32);
      else
        cleanWidth = QtFraction(59) * width / QtFraction(60);
    } else {
      cleanHeight = height;
      cleanWidth = QtFraction(width);
    }
  } else if (height < 480) {
    cleanWidth = QtFraction(width);
    cleanHeight = height;
  } else {
    if (height == 486) height = 480;
    cleanHeight = height;
    if (width == 720 && height == 576) {
      for (PalAperture const& p : kPalApertures) {
        if (!aspect.equals(p.aspectNum, p.aspectDen)) continue;
        cleanWidth = p.cleanWidth;
        pixelAspect = p.pixelAspect;
        cleanDisplayWidth = p.cleanDisplayWidth;
        productionDisplayWidth = p.productionDisplayWidth;
        return true;
      }
    }
    uint32_t const w = clean ? width - 16 : width;
    cleanWidth = QtFraction(w);
    frame = QtFraction(w, cleanHeight);
  }
  pixelAspect = aspect / frame;
  cleanDisplayWidth = pixelAspect * cleanWidth;
  productionDisplayWidth = pixelAspect * width;
  return true;
}

TimeCapacity::TimeCapacity(SampleCapacity const& capacity, MediaClipDesc const& clip)
    : needs64Bit(capacity.needs64Bit), longestLength(capacity.longestLength) {
  FixedPoint<16u> const rate = clip.getMediaRate();
  if (rate > FixedPoint<16u>(0)) seconds = FixedPoint<16u>(capacity.samples) / rate;
}

TimeCapacity& TimeCapacity::operator+=(TimeCapacity const& other) {
  needs64Bit = needs64Bit || other.needs64Bit;
  if (other.seconds > seconds) seconds = other.seconds;
  if (other.longestLength < longestLength) longestLength = other.longestLength;
  return *this;
}
