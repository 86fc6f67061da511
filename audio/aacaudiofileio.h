// ADTS AAC files in the audio-file layer (type 7, "aac"): recognition and
// description only. A reader learns the stream's rate, channel count and bit
// rate from the headers of its first frames (at most 120); reading, writing
// and seeking PCM report failure, since AAC is neither decoded nor encoded
// here. Writers exist so that the registries can create an AAC file of a
// given description; they never write a byte of audio.
#pragma once

#include "audio/aacbuffer.h"
#include "audio/audiofileio.h"

class AacAudioFileIO : public AudioFileIO {
public:
  static const unsigned kProbeBytes = 42;
  static const unsigned kMaxScanHeaders = 120;

  ~AacAudioFileIO() override;

  bool read(PcmAudioBuf&) override { return false; }
  bool write(PcmAudioBuf&, bool) override { return false; }
  AudioStreamDesc const& getDesc() const override { return desc; }
  AudioFileType getType() override { return AudioFileAac; }
  bool seek(unsigned long long) override { return false; }
  // Accepted and ignored.
  bool setDesc(unsigned, unsigned, unsigned, unsigned) override { return true; }
  // The file's bytes less the data offset, in 16-bit frames of the channels.
  unsigned long long getNumSamples() override;
  bool getMediaOffset(AudioOffsetReq const&, AudioOffsetInfo&) const override { return false; }
  // True when a file is attached; nothing is recorded.
  bool addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;
  bool addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info);
  bool writeHeader() override;

  bool valid() const { return isValid; }

  // The registered entry points.
  static AudioFileIO* openReader(AutoRefPtr<BasicFileIO> file, unsigned char* probe, AudioStreamDesc& desc);
  static AudioFileIO* openFileWriter(char const* path, AudioFileType type, AudioStreamDesc& desc);
  static AudioFileIO* openMemWriter(AudioFileType type, AudioStreamDesc& desc);

private:
  enum Role { readerRole, fileWriterRole, memWriterRole };
  AacAudioFileIO(Role role, AutoRefPtr<BasicFileIO> file, AudioStreamDesc& desc);
  void scan(AudioStreamDesc& callerDesc);
  bool fill(unsigned n);

  AudioStreamDesc desc;
  bool headerWritten;
  uint32_t dataOffset = 0;
  bool eofSeen = false;
  AacBuffer buffer;
  bool isValid = true;
};

// Link anchor of the unit: keeps its registration in a static link.
void aacAudioFile();
