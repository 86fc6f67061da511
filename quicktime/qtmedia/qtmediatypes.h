// Small values of the QuickTime media object: the aspect-ratio calculator
// that fills a video track's clean aperture, pixel aspect and display
// widths, the jitter source that staggers header migrations, and the
// capacity records that tell how long a recording can still run.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/fixedpoint.h"
#include "mediatypes.h"
#include "quicktime/qtatoms/qtatomfields.h"

class MediaClipDesc;

// The apertures of a picture of width x height pixels shown at a display
// aspect ratio: high definition (720 lines and more) and standard definition
// may ask for the broadcast clean aperture; proxies (under 480 lines) always
// show the whole picture.
class QtAspectRatioCalculator {
public:
  QtAspectRatioCalculator() = default;

  // Always true.
  bool calculate(uint32_t width, uint32_t height, uint32_t aspectNum, uint32_t aspectDen, bool clean);

  QtFraction cleanWidth;               // clean aperture width, pixels
  QtFraction pixelAspect;              // horizontal spacing / vertical spacing
  QtFraction cleanDisplayWidth;        // clean aperture shown at the pixel aspect
  QtFraction productionDisplayWidth;   // the whole picture shown at the pixel aspect
  uint32_t cleanHeight = 0;            // clean aperture lines
};

// A linear congruential source of values 0..32767. Writers on any thread
// share one, so the state advances by compare-and-swap: every caller gets a
// value of the sequence and the single-threaded sequence is the plain one.
class Rand {
public:
  explicit Rand(uint32_t seed) : m_state(seed) {}
  Rand(Rand const&) = delete;
  Rand& operator=(Rand const&) = delete;

  static constexpr uint32_t next(uint32_t state) { return state * 214013u + 2531011u; }
  static constexpr uint32_t valueOf(uint32_t state) { return (state >> 16) & 0x7fff; }

  uint32_t value() const { return valueOf(m_state.load(std::memory_order_relaxed)); }
  // The present value; the state then advances.
  uint32_t operator++(int) {
    uint32_t old = m_state.load(std::memory_order_relaxed);
    while (!m_state.compare_exchange_weak(old, next(old), std::memory_order_relaxed)) {
    }
    return valueOf(old);
  }
  uint32_t state() const { return m_state.load(std::memory_order_relaxed); }

private:
  std::atomic<uint32_t> m_state;
};

// The fixed size of a D-10 (IMX) frame at a video rate and bit rate: 30,
// 40 and 50 Mb/s at 29.97 Hz and 25 Hz; 0 for any other rate or a higher
// bit rate.
unsigned qtD10FrameSize(MediaVideoRate rate, unsigned bitrate);

// What a track's tables can still take.
struct SampleCapacity {
  bool needs64Bit = false;              // chunk offsets past 4 GiB
  unsigned long long samples = 0;       // samples the tables can still take
  FixedPoint<16u> longestLength;        // seconds the track allows
};

// The same in seconds; summed over tracks, the movie's capacity.
struct TimeCapacity {
  TimeCapacity() = default;
  // Seconds = samples / the clip's media rate; 0 for a clip without a rate.
  TimeCapacity(SampleCapacity const& capacity, MediaClipDesc const& clip);

  // The flag of either, the larger seconds, the smaller longest length.
  TimeCapacity& operator+=(TimeCapacity const& other);

  bool needs64Bit = false;
  FixedPoint<16u> seconds;
  FixedPoint<16u> longestLength{FixedPoint<16u>::MaxValue};
};
