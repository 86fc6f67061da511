// The essence lookups of MXF sound tracks: uncompressed PCM (BWF or AES3
// elements, D-10's eight-channel AES3 element, AC-3 or Dolby E carried in
// PCM) and A-law.
//
// The indexer counts edit units, the framework counts samples. Clip-wrapped
// audio has one sample per edit unit; frame-wrapped audio has the audio rate
// over the edit rate, which at the 1001-based rates follows a short repeating
// cadence. On read the lookups learn the cadence from the first edit units
// of the file and match it against a table of the standard ones; on write
// they check that every frame brings the expected number of samples.
#pragma once

#include <cstdint>

#include "audio/audioparseconfig.h"
#include "mxf/lookups/mxflookup.h"

class MxfPcmAudioLookup : public MxfMediaLookup {
public:
  // The sample counts of the edit units of one cadence cycle; phase is the
  // place in the cycle of edit unit 0. len 0: empty.
  struct Pattern {
    uint16_t len = 0;
    uint16_t total = 0;
    uint16_t counts[5] = {0, 0, 0, 0, 0};
    uint16_t phase = 0;

    bool empty() const { return len == 0; }
    bool initialized() const { return !empty(); }
    void zero() { *this = Pattern(); }
    SampleAndCount get(unsigned long long n) const;
  };
  // The standard cadences of 48 kHz audio.
  static Pattern const m_auStdPat[5];

  explicit MxfPcmAudioLookup(MxfClipDesc& clip);
  MxfPcmAudioLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfPcmAudioLookup() override;

  unsigned getFixedSize() const override { return 0; }
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long n) const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool durationUpdateCb(MxfTypes::DurationUpdateEvent const& event) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult updateKlv(MxfClipDesc& clip) const override;
  OpResult createComplete() override;
  void releaseKlv() override;
  OpResult updateParam() const override;
  unsigned long long unitShortfall(unsigned long long eu) const override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // Matches the observed counts against the standard cadences (once).
  void detectAudioPattern() const;
  MxfPcmAudioLookup* nonConst() const { return const_cast<MxfPcmAudioLookup*>(this); }
  // What the track says of compressed audio found in the PCM.
  AudioParse::CompressedAudioType getCompressedAudioType() const;
  char const* getCompressedAudioFormat() const;
  unsigned getCompressedAudioChannelCount() const;

  unsigned long long getNextEu() const { return nextEu; }
  Pattern const& getObserved() const { return observed; }
  Pattern const& getCadence() const { return cadence; }

protected:
  unsigned long long nextEu = 0;
  // A recorded edit unit held fewer samples than its frame: the sound's last.
  bool endedShort_ = false;
  // The end of the samples recorded frame by frame, under the indexer's
  // lock: a recording's own read of its short last edit unit ends there.
  unsigned long long recordedEnd_ = 0;
  mutable Pattern observed;
  mutable Pattern cadence;
};

class MxfAlawAudioLookup : public MxfMediaLookup {
public:
  // As the PCM pattern, with room for fifteen edit units and the video
  // rate that a table row serves (informative only).
  struct Pattern {
    uint16_t rateNum = 1;
    uint16_t rateDen = 1;
    uint16_t len = 0;
    uint16_t total = 0;
    uint16_t counts[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t phase = 0;

    bool empty() const { return len == 0; }
    bool initialized() const { return !empty(); }
    void zero() { *this = Pattern(); }
    SampleAndCount get(unsigned long long n) const;
  };
  // The standard cadences of 8 kHz A-law audio.
  static Pattern const m_auStdPat[7];

  explicit MxfAlawAudioLookup(MxfClipDesc& clip);
  MxfAlawAudioLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfAlawAudioLookup() override;

  unsigned getFixedSize() const override { return 0; }
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long n) const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool durationUpdateCb(MxfTypes::DurationUpdateEvent const& event) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  void releaseKlv() override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  void detectAudioPattern() const;
  MxfAlawAudioLookup* nonConst() const { return const_cast<MxfAlawAudioLookup*>(this); }

  unsigned long long getNextEu() const { return nextEu; }
  Pattern const& getObserved() const { return observed; }
  Pattern const& getCadence() const { return cadence; }

protected:
  unsigned long long nextEu = 0;
  // A recorded edit unit held fewer samples than its frame: the sound's last.
  bool endedShort_ = false;
  mutable Pattern observed;
  mutable Pattern cadence;
};
