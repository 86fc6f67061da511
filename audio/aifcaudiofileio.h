// AIFF and AIFC files: the header walk of a file opened for reading (AIFC
// read only for uncompressed big-endian PCM, "NONE" and "twos"), frame
// reads and writes, offsets for the AIFF media object, and the writer's
// fixed 96-byte "AIFF" header (COMM, ANNO, SSND) rewritten when the file is
// flushed or closed.
//
// The sample data starts after the SSND chunk's offset and blockSize fields
// plus its offset; it ends at the end of the SSND chunk when its size is
// above 8 and lies inside the file, else at the end of the file (a
// recording whose header was never updated).
#pragma once

#include "audio/aifcchunks.h"
#include "audio/pcmchunkfileio.h"

class AifcAudioFileIO : public PcmChunkFileIO {
public:
  struct Reader {};
  struct Writer {};

  AifcAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& desc, Reader);
  AifcAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& desc, Writer);
  AifcAudioFileIO(AudioStreamDesc& desc, Writer);
  // Flushes (a writer's header gets its final counts), then closes.
  ~AifcAudioFileIO() override;

  static AudioFileIO* openReader(AutoRefPtr<BasicFileIO> file, unsigned char* header, AudioStreamDesc& desc);
  static AudioFileIO* openFileWriter(char const* path, AudioFileType type, AudioStreamDesc& desc);
  static AudioFileIO* openMemWriter(AudioFileType type, AudioStreamDesc& desc);

  AudioFileType getType() override { return AudioFileAifc; }
  bool flush() override;
  bool writeHeader() override;

  unsigned getDataOffset() const { return dataStart; }
  AifcChunks::CommChunk const& getComm() const { return comm; }
  // A file read whose header's counts account for every byte of it, as a
  // finished writer leaves them.
  bool sizesMatchFile() const { return complete; }

private:
  unsigned long long frameCount() const override { return comm.getNumSampleFrames(); }
  void setFrameCount(unsigned long long frames) const override {
    comm.setNumSampleFrames(static_cast<uint32_t>(frames));
  }
  bool hasFormat(unsigned rate, unsigned bits, unsigned channels) const override;
  void setFormat(unsigned rate, unsigned bits, unsigned channels) override { comm.setFormat(rate, bits, channels); }

  void walkHeader();
  void placeSampleData();
  AifcChunks::GenericChunk* knownChunk(ChunkIdType id);
  // Fills refuseText when the file cannot be read as PCM, or its format is
  // beyond the limits of every stream.
  void checkFormat();

  AifcChunks::FormChunk form;
  AifcChunks::SsndChunk ssnd;
  mutable AifcChunks::CommChunk comm;  // its frame count is the file's
  AifcChunks::MarkChunk mark;
  AifcChunks::UnknownChunk unknown;
  AifcBuffer buffer;
  bool ssndBeforeComm = false;
  bool badSsnd = false;
  bool complete = false;
  unsigned long long ssndDataOffset = 0;   // after the SSND fixed part
};
