// WAV and RF64 files.
#include "audio/wavaudiofileio.h"

#include <algorithm>
#include <cstring>

#include "fileio/fsfileio.h"
#include "foundation/messages.h"

namespace {

// The header the writer keeps: RIFF 12, ds64 or JUNK 36, fmt 24, data 8.
unsigned const kRiffWithDs64 = 4 + (16 + 8) + (28 + 8);

unsigned long long fileSize(BasicFileIO* f) {
  long long s = f ? f->size() : 0;
  return s > 0 ? static_cast<unsigned long long>(s) : 0;
}

}  // namespace

WavAudioFileIO::WavAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Reader) : AudioFileIO(file) {
  desc = d;
  headerWritten = true;
  parseHeader();
  if (!data.isDefined() || !fmt.isDefined()) return;

  unsigned long long total = fileSize(fp.get());
  unsigned long long dataSize = disableRF64.get() ? data.getSize() : getDataSize();
  footerSize = 0;
  // A data size of 0 (a recording whose header was never updated) or one
  // beyond the file (a truncated recording) runs to the end of the file.
  if (dataSize != 0 && headerSize + dataSize <= total) footerSize = total - headerSize - dataSize;
  showWavChunks.msg("Wav footer: %d bytes\n", static_cast<int>(footerSize));

  d.bitsPerSample = fmt.getBitsPerSample();
  d.channels = fmt.getChannels();
  d.sampleRate = fmt.getSampleRate();
  d.numSamples = d.sampleRate / 30;
  d.endian = AudioLsbFirst;
  uint16_t f = fmt.getFormat();
  d.format = f == WaveFormatALaw ? AudioFormatALaw : f == WaveFormatPcm ? AudioFormatPcm : AudioFormatUnknown;
  desc = d;

  unsigned long long frame = desc.getNumSampleBytes(1ull);
  unsigned long long body = total > headerSize + footerSize ? total - headerSize - footerSize : 0;
  fmt.setFrameCount(frame ? body / frame : 0);
  readPos = headerSize;
}

void WavAudioFileIO::setWriter(AudioStreamDesc& d) {
  d.endian = AudioLsbFirst;
  desc = d;
  fmt.set(desc);
}

WavAudioFileIO::WavAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Writer) : AudioFileIO(file) {
  setWriter(d);
  headerWritten = false;
}

WavAudioFileIO::WavAudioFileIO(AudioStreamDesc& d, Writer) {
  setWriter(d);
  headerWritten = true;
  headerSize = disableRF64.get() ? 44 : 80;
}

WavAudioFileIO::~WavAudioFileIO() { close(); }

AudioFileIO* WavAudioFileIO::badParse(BasicFileIO* file, char const* reason) {
  errorMsg("%s: %s.\n", file ? file->getPath() : "(null)", reason);
  return nullptr;
}

AudioFileIO* WavAudioFileIO::openReader(AutoRefPtr<BasicFileIO> file, unsigned char* header, AudioStreamDesc& d) {
  if (!file.get() || !header) return nullptr;
  WavBuffer probe(header, 12, WavBuffer::HasData);
  WavRiffChunk riff;
  riff.decode(probe);
  if (riff.getID() != chunkId("RIFF") && riff.getID() != chunkId("RF64")) return nullptr;
  if (riff.getFormType() != chunkId("WAVE")) return badParse(file.get(), "'RIFF' chunk does not specify type WAVE");
  if (showWavChunks.get()) {
    infoMsg("wav read %s header:\n", file->getPath());
    riff.show();
  }
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);

  WavAudioFileIO* reader = new WavAudioFileIO(file, d, Reader());
  char const* reason = nullptr;
  WavFmtChunk const& f = reader->fmt;
  if (!reader->data.isDefined()) reason = "File does not contain properly formed 'data' chunk";
  else if (!f.isDefined() || !f.isValid() || f.getChannels() == 0 || f.getBitsPerSample() == 0)
    reason = "File does not contain properly formed 'fmt ' chunk";
  else if (f.isUnknown()) reason = "File format is unknown";
  if (reason) {
    badParse(file.get(), reason);
    reader->release();
    return nullptr;
  }
  return reader;
}

AudioFileIO* WavAudioFileIO::openFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  if (!path) return nullptr;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("WavAudioFileIO", path, BasicIOTypes::cr));
  file->advise(BasicIOTypes::smStripe);
  file->advise(BasicIOTypes::privateCache);
  if (file->exists() || !file->open()) return nullptr;
  WavAudioFileIO* writer = new WavAudioFileIO(file, d, Writer());
  if (!writer->writeHeader()) {
    writer->release();
    return nullptr;
  }
  return writer;
}

AudioFileIO* WavAudioFileIO::openMemWriter(AudioFileType, AudioStreamDesc& d) { return new WavAudioFileIO(d, Writer()); }

bool WavAudioFileIO::fillBuf(unsigned n) { return fp.get() && buffer.fill(*fp, n, eof); }

WavGenericChunk* WavAudioFileIO::findChunk(WavGenericChunk const& peeked) {
  ChunkIdType id = peeked.getID();
  if (id == chunkId("RIFF") || id == chunkId("RF64")) return &riff;
  if (id == chunkId("ds64")) return &ds64;
  if (id == chunkId("fmt ")) return &fmt;
  if (id == chunkId("data")) return &data;
  // Any other chunk is skipped when it fits in the header window.
  if (8ull + peeked.getSize() <= buffer.getCapacity()) return &unknown;
  infoMsg("unknown chunk: %s, size %d\n", peeked.idName().text, static_cast<int>(peeked.getSize()));
  return nullptr;
}

unsigned long long WavAudioFileIO::getDataSize() const {
  return data.isSizeOverridden() ? ds64.getDataSize() : data.getSize();
}

// A data chunk ahead of the fmt chunk: remember where the samples start and
// step over them to look for the fmt chunk.
void WavAudioFileIO::skipData(unsigned long long payload) {
  dataBeforeFmt = true;
  dataOffset = buffer.getFileOffset();
  // Samples of unknown length leave nothing to find behind them.
  if (payload == 0) {
    eof = true;
    buffer.restartAt(dataOffset);
    return;
  }
  if (payload <= buffer.getLength()) {
    buffer.remove(static_cast<unsigned>(payload));
    return;
  }
  unsigned long long to = dataOffset + payload;
  buffer.restartAt(to);
  if (to > 0x7FFFFFFFFFFFFFFFull || fp->seek(static_cast<long long>(to), BasicIOTypes::atPoint) != static_cast<long long>(to))
    eof = true;
}

void WavAudioFileIO::parseHeader() {
  if (!buffer.allowFor(12)) return;
  while (!eof || buffer.getLength() > 0) {
    if (!fillBuf(8)) break;
    WavGenericChunk peeked;
    peeked.decode(WavGenericChunk::dontConsume, buffer);
    WavGenericChunk* chunk = findChunk(peeked);
    if (!chunk) break;
    unsigned long long need = chunk->getFixedSize();
    if (chunk->needsAllData()) need = std::max<unsigned long long>(need, 8ull + peeked.getSize());
    if (need > buffer.getCapacity()) {
      errorMsg("partial chunk at end of file.\n");
      break;
    }
    if (!fillBuf(static_cast<unsigned>(need))) break;
    chunk->decode(buffer);
    if (showWavChunks.get()) chunk->show();
    if (data.isDefined() && fmt.isDefined()) break;
    if (chunk == &data) skipData(disableRF64.get() ? data.getSize() : getDataSize());
  }
  unsigned long long first = dataBeforeFmt ? dataOffset : buffer.getFileOffset();
  if (first > 0xFFFFFFFFull) {
    // Samples that start beyond 4 GiB: not a header this layer can keep.
    data = WavDataChunk();
    return;
  }
  headerSize = static_cast<unsigned>(first);
  if (dataBeforeFmt && fp.get()) {
    // The read-ahead bytes are not samples: the first read starts at them.
    buffer.restartAt(headerSize);
    fp->seek(headerSize, BasicIOTypes::atPoint);
  }
  showWavChunks.msg("Wav header: %d bytes\n", static_cast<int>(headerSize));
}

bool WavAudioFileIO::read(PcmAudioBuf& buf) {
  if (!fp.get()) return false;
  buf.setEndian(AudioLsbFirst);
  if (desc != AudioStreamDesc(buf)) {
    AudioStreamDesc::Description a, b;
    errorMsg("%s mismatch:\n  expected %s\n  got %s\n", "WavAudioFileIO::read()", desc.render(a),
             AudioStreamDesc(buf).render(b));
    return false;
  }
  unsigned n = buf.getNumSampleBytes();
  if (n == 0) return true;
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  // Bytes after the samples (a trailing chunk) are not samples.
  // Without bytes after the samples, a read simply ends at the end of the
  // file (which may still grow).
  unsigned want = n;
  if (footerSize) {
    unsigned long long end = dataEnd();
    unsigned long long left = end > readPos ? end - readPos : 0;
    want = static_cast<unsigned>(std::min<unsigned long long>(n, left));
  }
  unsigned got = std::min(want, buffer.getLength());
  buffer.take(buf.getBuffer(), got);
  if (got < want) {
    int more = fp->read(buf.getBuffer() + got, static_cast<int>(want - got));
    if (more > 0) got += static_cast<unsigned>(more);
  }
  readPos += got;
  if (got != n) buf.setNumSampleBytes(got, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  if (showWavData.get()) show("read", buf);
  return got > 0;
}

bool WavAudioFileIO::write(PcmAudioBuf& buf, bool) {
  if (!fp.get() || desc != AudioStreamDesc(buf)) return false;
  if (showWavData.get()) show("write", buf);
  unsigned n = buf.getNumSampleBytes();
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  unsigned long long at = headerSize + desc.getNumSampleBytes(fmt.getFrameCount());
  if (n && fp->write(at, buf.getBuffer(), static_cast<int>(n)) != static_cast<int>(n)) return false;
  fmt.setFrameCount(fmt.getFrameCount() + buf.getNumSamples());
  headerWritten = false;
  return true;
}

bool WavAudioFileIO::seek(unsigned long long frame) {
  if (!fp.get()) return false;
  unsigned long long offset = headerSize + desc.getNumSampleBytes(frame);
  buffer.restartAt(offset);
  readPos = offset;
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  return fp->seek(static_cast<long long>(offset), BasicIOTypes::atPoint) == static_cast<long long>(offset);
}

bool WavAudioFileIO::setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned) {
  if (fmt.getSampleRate() == rate && fmt.getBitsPerSample() == bits && fmt.getChannels() == channels) return true;
  // Zero bits would give frames of no size.
  if (bits == 0 || bits > 32 || channels == 0 || channels > 32 || rate < 8000 || rate > 96000) return false;
  if (fmt.getFrameCount() != 0) return false;
  desc.sampleRate = rate;
  desc.bitsPerSample = bits;
  desc.channels = channels;
  fmt.setSampleRate(rate);
  fmt.setBitsPerSample(bits);
  fmt.setChannels(channels);
  headerWritten = false;
  writeHeader();
  return true;
}

unsigned long long WavAudioFileIO::dataEnd() const {
  unsigned long long total = fileSize(fp.get());
  return total > footerSize ? total - footerSize : 0;
}

unsigned long long WavAudioFileIO::getNumSamples() {
  if (!fp.get()) return 0;
  unsigned long long total = fileSize(fp.get());
  unsigned long long frame = desc.getNumSampleBytes(1ull);
  if (!frame || total <= headerSize + footerSize) return 0;
  return (total - headerSize - footerSize) / frame;
}

bool WavAudioFileIO::getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  if (!fp.get()) return false;
  info.offset = headerSize + desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  return info.offset < fileSize(fp.get());
}

bool WavAudioFileIO::addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  if (!fp.get()) return false;
  info.offset = headerSize + desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  fmt.setFrameCount(req.first + req.count);
  headerWritten = false;
  return true;
}

void WavAudioFileIO::updateRiffAndDataSize(unsigned long long dataBytes) {
  unsigned long long full = kRiffWithDs64 + dataBytes + 8;
  riff.setSize(kRiffWithDs64);
  if (full < WavDs64Chunk::getSizeLimit()) {
    data.setSampleBytes(static_cast<uint32_t>(dataBytes));
    riff.setSize(static_cast<uint32_t>(kRiffWithDs64 + dataBytes + 8));
    return;
  }
  ds64.setRiffSize(full);
  ds64.setDataSize(dataBytes);
  riff.overrideSize();
  data.overrideSize();
}

bool WavAudioFileIO::writeHeader() {
  unsigned long long dataBytes = desc.getNumSampleBytes(fmt.getFrameCount());
  bool classic = disableRF64.get() != 0;
  if (classic) {
    data.setSampleBytes(static_cast<uint32_t>(dataBytes));
    riff.setSize(4 + (fmt.getSize() + 8) + (data.getSize() + 8));
  } else {
    updateRiffAndDataSize(dataBytes);
  }
  buffer.reset();
  riff.encode(buffer);
  if (!classic) ds64.encode(buffer);
  fmt.encode(buffer);
  data.encode(buffer);
  unsigned length = buffer.getLength();
  if (showWavChunks.get()) {
    infoMsg("wav write %d-byte %s header:\n", static_cast<int>(length), fp.get() ? fp->getPath() : "mem");
    riff.show();
    if (!classic) ds64.show();
    fmt.show();
    data.show();
  }
  headerSize = length;
  if (!fp.get() || !fp->writable()) {
    buffer.reset();
    return fp.get() ? false : headerWritten;
  }
  int written = fp->write(0ull, buffer.ptrData(), static_cast<int>(length));
  buffer.reset();
  fp->flush(false);
  if (written != static_cast<int>(length)) return false;
  fp->seek(0, BasicIOTypes::fromEnd);
  headerWritten = true;
  return true;
}

bool WavAudioFileIO::close() {
  if (!headerWritten) writeHeader();
  if (fp.get()) fp->close();
  return true;
}

void WavAudioFileIO::show(char const* label, PcmAudioBuf& buf) const { showAudioData(label, buf, noteShown); }

void wavAudioFile() {}

namespace {
struct WavAudioFileInit {
  WavAudioFileInit() {
    AudioReaderDesc r;
    r.type = AudioFileWav;
    r.headerSize = 12;
    r.readerFn = WavAudioFileIO::openReader;
    AudioFileIO::registerOpener(r);
    AudioWriterDesc w;
    w.type = AudioFileWav;
    w.fileWriterFn = WavAudioFileIO::openFileWriter;
    w.memWriterFn = WavAudioFileIO::openMemWriter;
    AudioFileIO::registerCreator(w);
  }
};
WavAudioFileInit wavAudioFileInit;
}  // namespace
