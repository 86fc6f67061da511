// WAV and RF64 files: the header parse of a file opened for reading, frame
// reads and writes, offsets for callers that move the bytes themselves, and
// the header writer that turns a growing file into RF64 at the size limit.
//
// The writer's header has a fixed length for the whole life of a file: 80
// bytes ("RIFF", "JUNK"/"ds64", "fmt ", "data"), or the classic 44 bytes
// under disableRF64, so rewriting it never touches samples. Frames are
// written with positioned writes behind the header, so a failed header
// rewrite can never make them land inside it.
#pragma once

#include "audio/pcmchunkfileio.h"
#include "audio/wavchunks.h"

class WavAudioFileIO : public PcmChunkFileIO {
public:
  struct Reader {};
  struct Writer {};

  // Parses the header of an open file; desc receives the format.
  WavAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& desc, Reader);
  // A writer on a new file (the header is written by the caller) or without one.
  WavAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& desc, Writer);
  WavAudioFileIO(AudioStreamDesc& desc, Writer);
  // Writes a pending header and closes the file.
  ~WavAudioFileIO() override;

  // Registry entries: a reader over the first 12 bytes of an open file, a
  // writer of a new file (never over an existing one), a writer without a
  // file.
  static AudioFileIO* openReader(AutoRefPtr<BasicFileIO> file, unsigned char* header, AudioStreamDesc& desc);
  static AudioFileIO* openFileWriter(char const* path, AudioFileType type, AudioStreamDesc& desc);
  static AudioFileIO* openMemWriter(AudioFileType type, AudioStreamDesc& desc);

  AudioFileType getType() override { return AudioFileWav; }
  // PCM or A-law, written into the tag; a change of tag only before the
  // first frame (then the header is rewritten).
  bool setCoding(AudioFormat coding) override;
  bool writeHeader() override;
  virtual bool close();

  unsigned getHeaderSize() const { return dataStart; }
  unsigned long long getFooterSize() const { return footerSize; }
  WavFmtChunk const& getFmt() const { return fmt; }
  bool isRf64() const { return ds64.isDefined(); }
  // A file read whose header's sizes account for every byte of it, as a
  // finished writer leaves them.
  bool sizesMatchFile() const { return complete; }

private:
  unsigned long long frameCount() const override { return fmt.getFrameCount(); }
  void setFrameCount(unsigned long long frames) const override { fmt.setFrameCount(frames); }
  bool hasFormat(unsigned rate, unsigned bits, unsigned channels) const override;
  void setFormat(unsigned rate, unsigned bits, unsigned channels) override;

  void parseHeader();
  // A writer's coding and sign as its tag says, into d.
  void takeCoding(AudioStreamDesc& d) const;
  WavGenericChunk* knownChunk(ChunkIdType id);
  unsigned long long getDataSize() const;
  void updateRiffAndDataSize(unsigned long long dataBytes);
  void skipData(unsigned long long payload);
  bool skipLargeChunk();

  WavRiffChunk riff;
  WavDs64Chunk ds64;
  mutable WavFmtChunk fmt;   // its frame count is the file's
  WavDataChunk data;
  WavUnknownChunk unknown;
  WavBuffer buffer;
  bool dataBeforeFmt = false;
  unsigned long long dataOffset = 0;   // first sample byte, as found by the parse
  bool complete = false;
};
