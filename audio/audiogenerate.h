// PCM test signals: per channel a ramp (each sample its own index) or one
// second of sine tone, repeated cyclically into interleaved buffers until the
// generator's length is used up. GenerateAudioFileIO reads a generator like
// a read-only audio file.
#pragma once

#include <vector>

#include "audio/audiobuffers.h"
#include "audio/audiofileio.h"

class AudioGenerateImpl;

class AudioGenerate : public AudioTypes {
public:
  // length frames in all (0xFFFFFFFFFFFFFFFF: practically endless); the two
  // trailing arguments are accepted and have no effect. No channel has a
  // signal until setRamp or setFreq gives it one; until then it is silent.
  AudioGenerate(AudioStreamDesc const& desc, unsigned long long length, unsigned, unsigned);
  virtual ~AudioGenerate();
  AudioGenerate(AudioGenerate const&) = delete;
  AudioGenerate& operator=(AudioGenerate const&) = delete;

  AudioStreamDesc const& getDesc() const;
  // Replaces the total length; frames already handed out stay counted.
  void setLength(unsigned long long length);
  unsigned long long getLength() const;
  // Frames of the channel's signal period; 0 for a channel that does not
  // exist.
  unsigned getSignalLength(unsigned channel) const;
  // Copies the next frames into buf, at most buf's frame count; false once
  // the length is used up or buf cannot take the generator's samples.
  bool fill(PcmAudioBuf& buf);
  // A ramp of count samples (at least 1) on every selected channel.
  bool setRamp(AudioChannelMask mask, unsigned count);
  // One second of sine tone of freq Hz at level percent of full scale on
  // every selected channel; the default level is 20.
  bool setFreq(AudioChannelMask mask, unsigned freq, unsigned level);
  bool setFreq(AudioChannelMask mask, unsigned freq);
  // A new reader on this generator (one reference), or null for an invalid
  // description. The generator must outlive it.
  AudioFileIO* createReader();

private:
  AudioGenerateImpl* impl;
};

class AudioGenerateImpl : public AudioTypes {
public:
  AudioGenerateImpl(AudioStreamDesc const& desc, unsigned long long length);

  // The single-channel operations; the mask forms run them for every
  // selected channel below the channel count and fail when any failed.
  bool generateRampChannel(unsigned channel, unsigned count);
  bool generateChannel(unsigned channel, unsigned freq, unsigned level);
  bool generateRamp(AudioChannelMask mask, unsigned count);
  bool generate(AudioChannelMask mask, unsigned freq, unsigned level);
  bool fill(PcmAudioBuf& buf);
  unsigned getSignalLength(unsigned channel) const;
  // desc with one channel: the format of a signal period.
  static AudioStreamDesc oneChannelOf(AudioStreamDesc const& desc);

  AudioStreamDesc stream;
  unsigned long long position = 0;
  unsigned long long length;
  AudioBufferArray signals;
  std::vector<unsigned> cursors;

private:
  bool checkChannel(unsigned channel) const;
  // Sizes the channel's period to count samples of the stream's width.
  bool sizePeriod(unsigned channel, unsigned count);
};

class GenerateAudioFileIO : public AudioFileIO {
public:
  explicit GenerateAudioFileIO(AudioGenerate& generator);

  bool read(PcmAudioBuf& buf) override;
  bool write(PcmAudioBuf&, bool) override { return false; }
  AudioStreamDesc const& getDesc() const override;
  AudioFileType getType() override { return AudioFileRaw; }
  bool seek(unsigned long long) override { return false; }
  bool setDesc(unsigned, unsigned, unsigned, unsigned) override { return false; }
  unsigned long long getNumSamples() override;
  bool getMediaOffset(AudioOffsetReq const&, AudioOffsetInfo&) const override { return false; }
  bool addSamples(AudioOffsetReq const&, AudioOffsetInfo&) const override { return false; }

private:
  AudioGenerate* generator;
};
