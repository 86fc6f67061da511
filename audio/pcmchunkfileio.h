// What the chunked PCM files (WAV and RF64, AIFF and AIFC) share: the walk
// over the chunk headers in the header window, frame reads that serve the
// bytes read ahead first and stop at the footer, frame writes at positioned
// offsets behind the header (so a failed header rewrite can never make them
// land inside it), seeking, the offset arithmetic of the media objects, the
// format change of a writer, storing a built header and the data dump.
//
// The formats keep what is their own: the chunks, where the samples start
// and end, the frame count's home, and the header they build.
#pragma once

#include <algorithm>

#include "audio/audiofileio.h"
#include "audio/chunkbuffer.h"
#include "foundation/debugger.h"

class PcmChunkFileIO : public AudioFileIO {
public:
  bool read(PcmAudioBuf& buf) override;
  bool write(PcmAudioBuf& buf, bool flag) override;
  AudioStreamDesc const& getDesc() const override { return desc; }
  bool seek(unsigned long long frame) override;

  // Before the first frame only: bits 1 .. 32, 1 .. AudioStreamDesc::kMaxChannels
  // channels, 8000 .. 96000 Hz; the header is rewritten. The present format
  // is accepted as is.
  bool setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned samples) override;
  unsigned long long getNumSamples() override;
  bool getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;
  bool addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const override;
  // "%s%s:\n" with the label and, the first time, " (output printed as
  // big-endian)", then the samples.
  virtual void show(char const* label, PcmAudioBuf& buf) const;

  bool isHeaderWritten() const { return headerWritten; }

  // "%s: %s.\n" with the file's path and the reason; returns null.
  static AudioFileIO* badParse(BasicFileIO* file, char const* reason);

  // What tells the formats apart in the shared paths.
  struct Traits {
    char const* readWhat;     // the reader named in a format mismatch
    AudioEndianness endian;   // the byte order of the samples
    DebuggerOn& showData;     // dump every buffer read and written
    DebuggerOn& showChunks;   // print each chunk read and written
  };

protected:
  // The window is the format's own header buffer (a member constructed after
  // this base; it is not used before). A reader of file:
  PcmChunkFileIO(Traits const& traits, AudioChunkBuffer& window, AutoRefPtr<BasicFileIO> file)
      : AudioFileIO(file), traits(traits), window(window) {}
  // A writer of d, whose byte order becomes the format's: on a file (its
  // header still to be written), or without one (the header counts as
  // written; a file attached later takes the samples behind headerSize).
  PcmChunkFileIO(Traits const& traits, AudioChunkBuffer& window, AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d);
  PcmChunkFileIO(Traits const& traits, AudioChunkBuffer& window, AudioStreamDesc& d, unsigned headerSize);

  // The frame count kept in the format's header chunk.
  virtual unsigned long long frameCount() const = 0;
  virtual void setFrameCount(unsigned long long frames) const = 0;
  // Whether the header chunk holds this format, and setting it there.
  virtual bool hasFormat(unsigned rate, unsigned bits, unsigned channels) const = 0;
  virtual void setFormat(unsigned rate, unsigned bits, unsigned channels) = 0;

  // The file's size; 0 without a file.
  unsigned long long fileBytes() const;
  // The file offset where the samples end: the file's size less the footer.
  unsigned long long dataEnd() const;
  // Makes n bytes held in the window, reading the file on.
  bool fillWindow(unsigned n) { return fp.get() && window.fill(*fp, n, eof); }
  // Drops the window's bytes and moves the file to offset; false when the
  // file cannot be placed there.
  bool moveTo(unsigned long long offset);
  // Steps over payload bytes that start at the window's file offset; a
  // step the file cannot take ends the walk (eof).
  void skipPayload(unsigned long long payload);

  // The next chunk of a header walk, decoded into the object that known(id)
  // gives for its id, else into unknown when the whole chunk (8 + size, and
  // a pad byte after an odd size when padOdd) fits in the window. Null when
  // the walk must stop: the file ends, an unknown chunk does not fit
  // ("unknown chunk: %s, size %d\n") or a chunk is cut short ("partial
  // chunk at end of file.\n"). Chunk, the format's chunk base, is given
  // explicitly.
  template <class Chunk, class Buffer, class Known>
  Chunk* nextChunk(Buffer& buf, Chunk& unknown, bool padOdd, Known known);

  // "%s write %d-byte %s header:\n" with the format's name, the length and
  // the file's path ("mem" without a file).
  void announceHeader(char const* format, unsigned length) const;
  // Writes the header built in the window at offset 0 of the file, then
  // flushes and moves to the end of the file; the window is emptied. On
  // success the samples start behind it and the header is written. Without
  // a file: whether the header counts as written; a read-only file: false.
  bool storeHeader();
  // A new reader as it is, or null (after "%s: %s.\n" when the reason is
  // not empty) when a reason refuses it.
  static AudioFileIO* acceptReader(PcmChunkFileIO* reader, char const* reason);
  // When a header's format is beyond the limits of every stream
  // (AudioStreamDesc::beyondLimits), refuseText becomes "'<chunk>' chunk: "
  // and the field with its value; true when it did.
  bool refuseBeyondLimits(char const* chunk, unsigned rate, unsigned bits, unsigned channels);
  // Whether a writer may be made for d: a format beyond the limits is
  // refused with "%s: %s.\n" (the writer's name and the field).
  static bool writableFormat(char const* name, AudioStreamDesc const& d);
  // A writer of a new file at path with its header written, or null (no
  // file is made for a format beyond the limits).
  template <class Format>
  static AudioFileIO* createFileWriter(char const* name, char const* path, AudioStreamDesc& d);

  Traits const& traits;
  AudioChunkBuffer& window;
  AudioStreamDesc desc;
  mutable bool headerWritten = true;
  unsigned dataStart = 0;              // file offset of the first sample byte
  unsigned long long footerSize = 0;   // bytes after the sample data (reader)
  unsigned long long readPos = 0;      // file offset of the next sample byte read
  bool eof = false;
  mutable bool noteShown = false;
  char refuseText[200] = {};           // why a file is refused; empty when it is not

private:
  // Whether an unknown chunk of whole bytes fits in the window; logs it
  // when it does not.
  bool unknownFits(ChunkIdName const& id, uint32_t size, unsigned long long whole) const;
  // Whether need bytes fit in the window; logs a partial chunk when not.
  bool fitsWindow(unsigned long long need) const;
};

template <class Chunk, class Buffer, class Known>
Chunk* PcmChunkFileIO::nextChunk(Buffer& buf, Chunk& unknown, bool padOdd, Known known) {
  if (!fillWindow(8)) return nullptr;
  Chunk peeked;
  peeked.decode(Chunk::dontConsume, buf);
  unsigned long long whole = 8ull + peeked.getSize() + (padOdd ? (peeked.getSize() & 1) : 0);
  Chunk* chunk = known(peeked.getID());
  if (!chunk) {
    if (!unknownFits(peeked.idName(), peeked.getSize(), whole)) return nullptr;
    chunk = &unknown;
  }
  unsigned long long need = chunk->getFixedSize();
  if (chunk->needsAllData()) need = std::max(need, whole);
  if (!fitsWindow(need)) return nullptr;
  if (!fillWindow(static_cast<unsigned>(need))) return nullptr;
  chunk->decode(buf);
  if (traits.showChunks.get()) chunk->show();
  return chunk;
}

template <class Format>
AudioFileIO* PcmChunkFileIO::createFileWriter(char const* name, char const* path, AudioStreamDesc& d) {
  if (!writableFormat(name, d)) return nullptr;
  AutoRefPtr<BasicFileIO> file = createNewFile(name, path);
  if (!file.get()) return nullptr;
  Format* writer = new Format(file, d, typename Format::Writer());
  if (!writer->writeHeader()) {
    writer->release();
    return nullptr;
  }
  return writer;
}
