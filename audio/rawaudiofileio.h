// Headerless PCM files: the caller supplies the format.
#pragma once

#include "audio/audiofileio.h"

class RawAudioFileIO : public AudioFileIO {
public:
  explicit RawAudioFileIO(AudioStreamDesc const& desc);
  RawAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc const& desc);

  // Rate above 8000 and at most 96000 Hz, bits 1 .. 32, at most 8 channels.
  static bool reasonable(AudioStreamDesc const& desc);
  // Accepts any file when desc is reasonable (the header is not examined).
  static AudioFileIO* createReader(AutoRefPtr<BasicFileIO> file, unsigned char* header, AudioStreamDesc& desc);
  static AudioFileIO* createFileWriter(char const* path, AudioFileType type, AudioStreamDesc& desc);
  static AudioFileIO* createMemWriter(AudioFileType type, AudioStreamDesc& desc);

  bool read(PcmAudioBuf& buf) override;
  bool write(PcmAudioBuf& buf, bool flag) override;
  AudioStreamDesc const& getDesc() const override { return desc; }
  AudioFileType getType() override { return AudioFileRaw; }
  bool seek(unsigned long long frame) override;
  // Only while the file is empty: bits at most 32, 1 .. 8 channels, 8000 ..
  // 96000 Hz; frames per buffer become rate / 10.
  bool setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned samples) override;
  unsigned long long getNumSamples() override;
  bool getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;
  bool addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;

private:
  AudioStreamDesc desc;
};
