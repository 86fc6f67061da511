// The format-neutral description of one clip's essence: what it is, how
// fast it runs, its picture or audio layout, its bit rate, where its
// samples lie, and further properties. Two parameter sets match when their
// clips are interchangeable; each distinct set has a process-wide id.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "mediaproperty.h"
#include "mediatypes.h"
#include "vidfmt.h"

class MediaClipDesc;
class MediaTrackDesc;
struct ZiRozidSummary1;

// Where a clip's samples lie in its media file.
class MediaOffsetSummary {
public:
  MediaOffsetSummary() = default;
  // An end of 0 becomes base + count x size; the flag is not used.
  MediaOffsetSummary(unsigned size, unsigned long long base, unsigned long long count,
                     unsigned long long end, bool unused);
  MediaOffsetSummary(MediaOffsetSummary const&) = default;
  MediaOffsetSummary& operator=(MediaOffsetSummary const&) = default;

  void set(MediaOffsetSummary const& o) { *this = o; }
  void set(unsigned size, unsigned long long base, unsigned long long count, unsigned long long end);
  void set(unsigned size, unsigned long long base, unsigned long long count);
  void setNumSamples(unsigned long long n) { numSamples = n; }
  // A new fixed sample size recounts the samples between base and end.
  void updateSampleSize(unsigned size);

  uint32_t sampleSize = 0;     // 0 when samples vary in size
  uint64_t baseOffset = 0;
  uint64_t numSamples = 0;
  uint64_t endOffset = 0;
};

class MediaClipParam {
public:
  // 1: everything unknown or zero, ticksPerSample 1.
  MediaClipParam();
  // 2
  MediaClipParam(MediaEncodingType e, MediaDataType d, MediaVideoRate r, unsigned width, unsigned height,
                 AspectRatio a);
  // 3: a sample rate or ticks of 0 becomes 1; bitrate from the rate
  // (integer quotient first), channels and bits per unit.
  MediaClipParam(MediaEncodingType e, MediaDataType d, MediaFileType f, SequenceCodingType s,
                 MediaVideoRate r, unsigned width, unsigned height, MediaChromaSample chroma,
                 MediaVideoScanType vscan, unsigned sampleRate, unsigned ticksPerSample,
                 unsigned maxBitsPerSample, unsigned bitsPerUnit, unsigned channels, MediaEndian endian,
                 MediaOffsetSummary const& summary, AspectRatio a);
  // 4: as 3, and a sample rate or ticks of 0 also raises an error.
  MediaClipParam(MediaEncodingType e, MediaDataType d, MediaVideoRate r, MediaOffsetSummary const& summary,
                 unsigned sampleRate, unsigned ticksPerSample, unsigned maxBitsPerSample,
                 unsigned bitsPerUnit, unsigned channels, MediaEndian endian, unsigned width,
                 unsigned height, AspectRatio a);
  // 5: data type and rate from the track; the rates are kept as given and
  // the bitrate is sampleRate x channels x bitsPerUnit.
  MediaClipParam(MediaTrackDesc const& track, MediaEncodingType e, MediaOffsetSummary const& summary,
                 unsigned sampleRate, unsigned ticksPerSample, unsigned maxBitsPerSample,
                 unsigned bitsPerUnit, unsigned channels, MediaEndian endian, unsigned width,
                 unsigned height, AspectRatio a);
  // 6: read back from a clip; its properties are not copied.
  explicit MediaClipParam(MediaClipDesc const& clip);
  // 7: from the public track summary and frame structure.
  MediaClipParam(ZiRozidSummary1 const& s, VxFrameStruct fs);
  // The copy gets a copy of the properties and no extra parameters.
  MediaClipParam(MediaClipParam const& o);
  // Copies everything, extra parameters included.
  MediaClipParam& operator=(MediaClipParam const& o);
  ~MediaClipParam();

  MediaPropertyList const& getParams() const { return *params; }
  OpResult setParam(MediaProperty const& p) { return params->set(p); }
  // A copy of the named property; an empty one when absent.
  MediaProperty getParam(MediaPropertyEnum::Name n) const;

  // The file type the encoding implies (not the stored fileType).
  MediaFileType getFileType() const { return getFileType(encoding, endian); }
  static MediaFileType getFileType(MediaEncodingType e, MediaEndian endian);

  // sampleRate / ticksPerSample from the stored videoRate (the argument is
  // the rate the caller stored there); an error for an unknown rate.
  OpResult initSampleRate(MediaVideoRate r);
  // Ask the writer of the file type to fill this set; false when there is
  // none or it cannot write the essence.
  bool initVideo(MediaFileType f, MediaEncodingType e, MediaVideoRate r);
  bool initAudio(MediaFileType f, MediaEncodingType e, MediaVideoRate r, unsigned sampleRate,
                 unsigned bitsPerSample, unsigned channels);

  // The id of the first stored set that matches this one; a new id, in
  // first-come order, for a set that matches none.
  unsigned getParamId() const;
  bool paramIdMatch(MediaClipParam const& o) const;
  bool operator==(MediaClipParam const& o) const { return paramIdMatch(o); }
  bool operator!=(MediaClipParam const& o) const { return !paramIdMatch(o); }

  // "video,mpeg,720x480,30000/1001hz,ntsc,4:2:0,interlaced,0bpu,8000000bps"
  AutoPtr<char> toString() const;

  MediaEncodingType encoding = encodingUnknown;
  MediaDataType dataType = dataTypeUnknown;
  MediaFileType fileType = fileTypeUnknown;
  SequenceCodingType sequenceCoding = sequenceIntra;
  MediaVideoRate videoRate = videoRateUnknown;
  uint32_t width = 0;
  uint32_t height = 0;
  MediaChromaSample chroma = chromaNone;
  MediaVideoScanType vscan = scanUnknown;
  uint32_t sampleRate = 0;        // samples per second x ticksPerSample
  uint32_t ticksPerSample = 1;
  uint32_t maxBitsPerSample = 0;
  uint32_t bitsPerUnit = 0;
  uint32_t channels = 0;
  MediaEndian endian = endianBig;
  uint32_t bitrate = 0;
  MediaOffsetSummary offsetSummary;
  AspectRatio aspect;
  uint32_t extraParams[2] = {0, 0};

private:
  void copyFields(MediaClipParam const& o);
  bool ratesMatch(MediaClipParam const& o) const;

  MediaParams* params;
};

// MPEG-2 profile and level: (level << 16) + profile, profile 4 Main or
// 0 4:2:2, level 4 High, 6 High-1440 or 8 Main.
unsigned calcMpegLevelAndProfile(unsigned width, unsigned height, MediaChromaSample chroma,
                                 unsigned bitrate, MediaVideoRate rate, bool flag);
