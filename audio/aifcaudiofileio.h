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
#include "audio/audiofileio.h"

class AifcAudioFileIO : public AudioFileIO {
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

  bool read(PcmAudioBuf& buf) override;
  bool write(PcmAudioBuf& buf, bool flag) override;
  AudioStreamDesc const& getDesc() const override { return desc; }
  AudioFileType getType() override { return AudioFileAifc; }
  bool seek(unsigned long long frame) override;
  bool setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned samples) override;
  unsigned long long getNumSamples() override;
  bool getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;
  bool addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;
  bool flush() override;
  bool writeHeader() override;
  void show(char const* label, PcmAudioBuf& buf) const;

  unsigned getDataOffset() const { return dataOffset; }
  AifcChunks::CommChunk const& getComm() const { return comm; }
  bool isHeaderWritten() const { return headerWritten; }

  // "%s: %s.\n" with the file's path and the reason; returns null.
  static AudioFileIO* badParse(BasicFileIO* file, char const* reason);

private:
  void walkHeader();
  void placeSampleData();
  bool fillBuf(unsigned n);
  AifcChunks::GenericChunk* findChunk(AifcChunks::GenericChunk const& peeked);
  // Fills refuseText when the file cannot be read as PCM.
  void checkFormat();
  unsigned long long dataEnd() const;
  void setWriter(AudioStreamDesc& d);

  AudioStreamDesc desc;
  mutable bool headerWritten = true;
  unsigned dataOffset = 0;
  unsigned long long footerSize = 0;    // bytes after the sample data (reader)
  unsigned long long readPos = 0;       // file offset of the next sample byte read
  AifcChunks::FormChunk form;
  AifcChunks::SsndChunk ssnd;
  mutable AifcChunks::CommChunk comm;  // its frame count is the file's
  AifcChunks::MarkChunk mark;
  AifcChunks::UnknownChunk unknown;
  AifcBuffer buffer;
  bool eof = false;
  mutable bool noteShown = false;
  bool ssndBeforeComm = false;
  bool badSsnd = false;
  unsigned long long ssndDataOffset = 0;   // after the SSND fixed part
  char refuseText[96];                      // why a file is refused; empty when it is not
};
