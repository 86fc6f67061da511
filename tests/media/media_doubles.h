// Test doubles of the media object framework's clips, tracks, lookups and
// movies, with every value settable.
#pragma once

#include "mediaobj_standin.h"

namespace mediatest {

class FakeMovieDesc : public MediaMovieDesc {
public:
  FakeMovieDesc(MediaFileType f, unsigned timeScale)
      : MediaMovieDesc(f, timeScale, false, encodingUnknown, videoRateUnknown, 0) {}
  MediaObj* getObj() const override { return nullptr; }
  OpResult setSelectIn(unsigned long long) override { return OpResult(); }
  OpResult setSelectOut(unsigned long long) override { return OpResult(); }
};

class FakeObj : public MediaObj {
public:
  explicit FakeObj(MediaFileType f) : desc(f, 600) {}
  MediaMovieDesc const& getDesc() const override { return desc; }
  FakeMovieDesc desc;
};

class FakeTrack : public MediaTrackDesc {
public:
  MediaDataType getType() const override { return type; }
  unsigned getWidth() const override { return width; }
  unsigned getHeight() const override { return height; }
  AspectRatio getAspect() const override { return aspect; }
  MediaVideoRate getVideoRate() const override { return rate; }
  unsigned long long getLength() const override { return length; }

  MediaDataType type = dataTypeVideo;
  unsigned width = 1920;
  unsigned height = 1080;
  AspectRatio aspect;
  MediaVideoRate rate = videoRate25;
  unsigned long long length = 0;
};

class FakeLookup : public MediaOffsetLookup {};

class FakeClip : public MediaClipDesc {
public:
  MediaEncodingType getEncoding() const override { return encoding; }
  MediaDataType getType() const override { return type; }
  SequenceCodingType getSequenceCoding() const override { return sequence; }
  MediaVideoRate getVideoRate() const override { return rate; }
  MediaChromaSample getChroma() const override { return chroma; }
  MediaVideoScanType getVscan() const override { return vscan; }
  unsigned getSampleRate() const override { return sampleRate; }
  unsigned getTicksPerSample() const override { return ticks; }
  unsigned getMaxBitsPerSample() const override { return maxBits; }
  unsigned getBitsPerUnit() const override { return bitsPerUnit; }
  unsigned getChannels() const override { return channels; }
  MediaEndian getEndian() const override { return endian; }
  unsigned getBitrate() const override { return bitrate; }
  unsigned getMinSamples() const override { return minSamples; }
  MediaObj* getObj() const override { return obj; }
  MediaTrackDesc const* getTrack() const override { return track; }
  MediaOffsetLookup const* getLookup() const override { return lookup; }
  bool getExtraParam(unsigned* out, unsigned n) const override {
    if (!hasExtra || n < 2) return false;
    out[0] = extra[0];
    out[1] = extra[1];
    return true;
  }

  MediaEncodingType encoding = encodingPcm;
  MediaDataType type = dataTypeAudio;
  SequenceCodingType sequence = sequenceIntra;
  MediaVideoRate rate = videoRate25;
  MediaChromaSample chroma = chromaNone;
  MediaVideoScanType vscan = scanUnknown;
  unsigned sampleRate = 48000;
  unsigned ticks = 1;
  unsigned maxBits = 24;
  unsigned bitsPerUnit = 32;
  unsigned channels = 2;
  MediaEndian endian = endianLittle;
  unsigned bitrate = 3072000;
  unsigned minSamples = 1920;
  MediaObj* obj = nullptr;
  MediaTrackDesc const* track = nullptr;
  MediaOffsetLookup const* lookup = nullptr;
  bool hasExtra = false;
  unsigned extra[2] = {0, 0};
};

}  // namespace mediatest
