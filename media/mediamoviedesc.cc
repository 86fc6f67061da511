/*
 * Keeps a movie's format values with its current and longest length, and converts times from
 * another rate into the movie's time scale.
 */
#include "mediamoviedesc.h"

#include "mediatrackdesc.h"

MediaMovieDesc::MediaMovieDesc(MediaFileType fileType, unsigned timeScale, bool writable,
                               MediaEncodingType encoding, MediaVideoRate standard, unsigned)
    : fileType(fileType), timeScale(timeScale), writable(writable), recording(false), reserved0(0),
      reserved1(0), numMedia(0), encoding(encoding), standard(standard), length(0), reserved2(0),
      maxLength(0), reserved3(0) {}

MediaMovieDesc::~MediaMovieDesc() = default;

void MediaMovieDesc::setLength(MediaTrackDesc const& track) {
  uint64_t now = track.getLength();
  __atomic_store_n(&length, now, __ATOMIC_RELEASE);
  // setLength only raises maxLength: lengths 10, 20, 5 leave length 5 and maxLength 20.
  if (now > maxLength) __atomic_store_n(&maxLength, now, __ATOMIC_RELEASE);
}

FixedPoint<16u> MediaMovieDesc::convertFrom(FixedPoint<16u> t, unsigned rate) const {
  if (rate == timeScale) return t;
  if (rate == 0) return FixedPoint<16u>();  // no rate, no time
  // At time scale 50, a time of 10 at rate 25 becomes 10 * 50 / 25 = 20.
  return t * timeScale / rate;
}
