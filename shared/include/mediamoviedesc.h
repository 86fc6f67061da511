// The fixed description of one movie that every media object keeps: file
// type, time scale, writability, encoding, video standard and lengths.
#pragma once

#include <cstdint>

#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "mediatypes.h"

class MediaObj;
class MediaTrackDesc;

class MediaMovieDesc {
public:
  // The sixth argument is accepted and not kept.
  MediaMovieDesc(MediaFileType fileType, unsigned timeScale, bool writable, MediaEncodingType encoding,
                 MediaVideoRate standard, unsigned unused);
  virtual ~MediaMovieDesc();

  virtual MediaObj* getObj() const = 0;
  virtual OpResult setSelectIn(unsigned long long in) = 0;
  virtual OpResult setSelectOut(unsigned long long out) = 0;

  void setWritable(bool w) { writable = w; }
  void setRecording(bool r) { recording = r; }
  void setStandard(MediaVideoRate r) { standard = r; }
  void setNumMedia(unsigned n) { numMedia = n; }
  // Records the track's length and keeps the greatest one seen.
  void setLength(MediaTrackDesc const& track);
  // The lengths, each read whole: readers of an object that the cache
  // shares with its recording writer poll them while the writer sets them.
  // The writer's own thread may read the fields directly.
  uint64_t getLength() const { return __atomic_load_n(&length, __ATOMIC_ACQUIRE); }
  uint64_t getMaxLength() const { return __atomic_load_n(&maxLength, __ATOMIC_ACQUIRE); }
  // The selected in and out points in timeScale units, 0 when unset.
  // Formats that keep a selection hold it in the first two reserved words;
  // the others never set them, so their movies read as unselected.
  unsigned long long getSelectIn() const { return reserved0; }
  unsigned long long getSelectOut() const { return reserved1; }
  // t in units of rate per second, converted to timeScale units; 0 for a
  // rate of 0.
  FixedPoint<16u> convertFrom(FixedPoint<16u> t, unsigned rate) const;

  MediaFileType fileType;
  unsigned timeScale;         // units per second of the movie's times
  bool writable;
  bool recording;
  uint64_t reserved0;         // the four reserved words belong to the
  uint64_t reserved1;         // media objects that derive from this
  unsigned numMedia;
  MediaEncodingType encoding;
  MediaVideoRate standard;
  uint64_t length;            // of the track last reported
  uint64_t reserved2;
  uint64_t maxLength;         // the greatest length reported
  uint64_t reserved3;
};
