// The aspect-ratio calculator and the capacity records.
#include "quicktime/qtmedia/qtmediatypes.h"

#include "mediaclipdesc.h"

namespace qtmediatypes_detail {

// 720 x 576 pictures have fixed apertures per display aspect.
struct PalAperture {
  uint32_t aspectNum, aspectDen;
  QtFraction cleanWidth, pixelAspect, cleanDisplayWidth, productionDisplayWidth;
};

// Exact fractions: in the 16:9 row 41472/59 x 118/81 is 1024, and 720 x 118/81 is 9440/9.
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
      // Here frame stays the whole picture, so trimming leaves the pixel aspect alone: 1920x1080
      // at 16:9 gives a 1888x1062 aperture, pixel aspect 1 and display widths 1888 and 1920.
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
    // Must precede the two uses of height below: 486 lines count as 480 in both the clean height
    // and the frame ratio.
    if (height == 486) height = 480;
    cleanHeight = height;
    // The table is used whatever clean says; a display aspect it lacks falls through to the
    // computation below.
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
    // Unlike in high definition, the aspect spans the trimmed width: 720x480 at 4:3, clean, gives
    // 704/480, pixel aspect 10/11 and clean display width 640.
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
  // The test avoids dividing by zero; 300 samples at rate 25 give 12 seconds.
  if (rate > FixedPoint<16u>(0)) seconds = FixedPoint<16u>(capacity.samples) / rate;
}

// A default-constructed record is the neutral start of a sum, since its longest length is the
// maximum value.
TimeCapacity& TimeCapacity::operator+=(TimeCapacity const& other) {
  needs64Bit = needs64Bit || other.needs64Bit;
  if (other.seconds > seconds) seconds = other.seconds;
  if (other.longestLength < longestLength) longestLength = other.longestLength;
  return *this;
}

namespace qtmediatypes_detail {

// Frame bytes at bit rates up to 35, 45 and 55 Mb/s.
struct D10Sizes {
  MediaVideoRate rate;
  unsigned bytes[3];
};
D10Sizes const d10Sizes[] = {
    {videoRate2997, {125440, 166912, 208896}},
    {videoRate25, {150528, 200192, 250368}},
};
// Parallel to D10Sizes::bytes and ascending, because the lookup takes the first limit that holds.
unsigned const d10Limits[3] = {35000000, 45000000, 55000000};

}  // namespace qtmediatypes_detail

unsigned qtD10FrameSize(MediaVideoRate rate, unsigned bitrate) {
  using namespace qtmediatypes_detail;
  for (D10Sizes const& s : d10Sizes) {
    if (s.rate != rate) continue;
    // Limits are inclusive: 40000000 at 25 Hz passes 35000000, stops at 45000000 and returns
    // 200192.
    for (unsigned i = 0; i < 3; ++i)
      if (bitrate <= d10Limits[i]) return s.bytes[i];
  }
  return 0;
}
