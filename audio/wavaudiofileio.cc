// WAV and RF64 files.
#include "audio/wavaudiofileio.h"

#include "foundation/messages.h"

namespace {

// The header the writer keeps: RIFF 12, ds64 or JUNK 36, fmt 24, data 8.
unsigned const kRiffWithDs64 = 4 + (16 + 8) + (28 + 8);

PcmChunkFileIO::Traits const kWavTraits{"WavAudioFileIO::read()", AudioLsbFirst, showWavData, showWavChunks};

}  // namespace

WavAudioFileIO::WavAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Reader)
    : PcmChunkFileIO(kWavTraits, buffer, file) {
  desc = d;
  headerWritten = true;
  parseHeader();
  if (!data.isDefined() || !fmt.isDefined()) return;

  unsigned long long total = fileBytes();
  unsigned long long dataSize = disableRF64.get() ? data.getSize() : getDataSize();
  footerSize = 0;
  // A data size of 0 (a recording whose header was never updated) or one
  // beyond the file (a truncated recording) runs to the end of the file.
  // The 64-bit size is compared with what follows the header, so that no
  // sum wraps.
  if (dataSize != 0 && dataStart <= total && dataSize <= total - dataStart) footerSize = total - dataStart - dataSize;
  // A writer that finished the file wrote the sizes of what it holds: the
  // RIFF chunk ends where the file ends, and the samples inside it. A file
  // still being written states no sizes yet (0 or the largest), or sizes
  // its later bytes have passed.
  unsigned long long const riffSize = riff.getSize() == 0xFFFFFFFFu && ds64.isDefined() ? ds64.getRiffSize()
                                                                                         : riff.getSize();
  complete = dataSize != 0 && dataSize != 0xFFFFFFFFu && riffSize + 8 == total && dataStart <= total &&
             dataSize <= total - dataStart;
  showWavChunks.msg("Wav footer: %d bytes\n", static_cast<int>(footerSize));
  // A format no buffer of the library holds is refused (openReader says
  // why) before the caller's description learns of it.
  if (refuseBeyondLimits("fmt ", fmt.getSampleRate(), fmt.getBitsPerSample(), fmt.getChannels())) return;

  d.bitsPerSample = fmt.getBitsPerSample();
  d.channels = fmt.getChannels();
  d.sampleRate = fmt.getSampleRate();
  d.numSamples = d.sampleRate / 30;
  d.endian = AudioLsbFirst;
  uint16_t f = fmt.getFormat();
  d.format = f == WaveFormatALaw ? AudioFormatALaw : f == WaveFormatPcm ? AudioFormatPcm : AudioFormatUnknown;
  d.unsignedByteSamples = fmt.hasUnsignedSamples();
  desc = d;

  unsigned long long frame = desc.getNumSampleBytes(1ull);
  unsigned long long body = total > dataStart + footerSize ? total - dataStart - footerSize : 0;
  fmt.setFrameCount(frame ? body / frame : 0);
  readPos = dataStart;
}

WavAudioFileIO::WavAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Writer)
    : PcmChunkFileIO(kWavTraits, buffer, file, d) {
  fmt.set(desc);
  takeCoding(desc);
  takeCoding(d);
}

WavAudioFileIO::WavAudioFileIO(AudioStreamDesc& d, Writer)
    : PcmChunkFileIO(kWavTraits, buffer, d, disableRF64.get() ? 44 : 80) {
  fmt.set(desc);
  takeCoding(desc);
  takeCoding(d);
}

WavAudioFileIO::~WavAudioFileIO() { close(); }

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
  else if (!f.isDefined() || !f.isValid() || f.getChannels() == 0 || f.getBitsPerSample() == 0 ||
           f.getSampleRate() == 0)
    reason = "File does not contain properly formed 'fmt ' chunk";
  else if (f.isUnknown()) reason = "File format is unknown";
  // No description names mu-law: its bytes are neither PCM nor A-law.
  else if (f.getFormat() == WaveFormatMuLaw) reason = "mu-law samples are not supported";
  // Samples wider than a 32-bit word have no description a buffer can hold.
  else if (f.getBitsPerSample() > 32) reason = "Samples wider than 32 bits are not supported";
  // Nor any more channels or a higher rate than the limits of every stream.
  else if (reader->refuseText[0]) reason = reader->refuseText;
  return acceptReader(reader, reason);
}

AudioFileIO* WavAudioFileIO::openFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  return createFileWriter<WavAudioFileIO>("WavAudioFileIO", path, d);
}

AudioFileIO* WavAudioFileIO::openMemWriter(AudioFileType, AudioStreamDesc& d) {
  return writableFormat("WavAudioFileIO", d) ? new WavAudioFileIO(d, Writer()) : nullptr;
}

WavGenericChunk* WavAudioFileIO::knownChunk(ChunkIdType id) {
  if (id == chunkId("RIFF") || id == chunkId("RF64")) return &riff;
  if (id == chunkId("ds64")) return &ds64;
  if (id == chunkId("fmt ")) return &fmt;
  if (id == chunkId("data")) return &data;
  return nullptr;
}

unsigned long long WavAudioFileIO::getDataSize() const {
  return data.isSizeOverridden() ? ds64.getDataSize() : data.getSize();
}

// A data chunk ahead of the fmt chunk: remember where the samples start and
// step over them (and the pad byte behind an odd size) to look for the fmt
// chunk.
void WavAudioFileIO::skipData(unsigned long long payload) {
  dataBeforeFmt = true;
  dataOffset = buffer.getFileOffset();
  // Samples of unknown length leave nothing to find behind them.
  if (payload == 0) {
    eof = true;
    buffer.restartAt(dataOffset);
    return;
  }
  skipPayload(payload + (payload & 1));
}

// Broadcast files often carry a chunk ahead of the samples that is larger
// than the header window (a long LIST, JUNK, iXML or bext): one this walk
// does not read, and that ends inside the file, has its header consumed
// and its bytes stepped over in the file. True when one was.
bool WavAudioFileIO::skipLargeChunk() {
  if (!fillWindow(8)) return false;
  WavGenericChunk peeked;
  peeked.decode(WavGenericChunk::dontConsume, buffer);
  unsigned long long size = peeked.getSize();
  unsigned long long payloadAt = buffer.getFileOffset() + 8;
  if (knownChunk(peeked.getID()) || 8 + size + (size & 1) <= buffer.getCapacity() ||
      payloadAt + size > fileBytes())
    return false;
  unknown.WavGenericChunk::decode(buffer);   // the header alone
  if (traits.showChunks.get()) unknown.show();
  skipPayload(size + (size & 1));
  return true;
}

void WavAudioFileIO::parseHeader() {
  if (!buffer.allowFor(12)) return;
  while (!eof || buffer.getLength() > 0) {
    if (skipLargeChunk()) continue;
    WavGenericChunk* chunk =
        nextChunk<WavGenericChunk>(buffer, unknown, true, [this](ChunkIdType id) { return knownChunk(id); });
    if (!chunk) break;
    if (data.isDefined() && fmt.isDefined()) break;
    if (chunk == &data) skipData(disableRF64.get() ? data.getSize() : getDataSize());
  }
  unsigned long long first = dataBeforeFmt ? dataOffset : buffer.getFileOffset();
  if (first > 0xFFFFFFFFull) {
    // Samples that start beyond 4 GiB: not a header this layer can keep.
    data = WavDataChunk();
    return;
  }
  dataStart = static_cast<unsigned>(first);
  // The read-ahead bytes are not samples: the first read starts at them.
  if (dataBeforeFmt && fp.get()) moveTo(dataStart);
  showWavChunks.msg("Wav header: %d bytes\n", static_cast<int>(dataStart));
}

bool WavAudioFileIO::hasFormat(unsigned rate, unsigned bits, unsigned channels) const {
  return fmt.getSampleRate() == rate && fmt.getBitsPerSample() == bits && fmt.getChannels() == channels;
}

void WavAudioFileIO::setFormat(unsigned rate, unsigned bits, unsigned channels) {
  fmt.setFormat(rate, bits, channels);
  desc.unsignedByteSamples = fmt.hasUnsignedSamples();
}

bool WavAudioFileIO::setCoding(AudioFormat coding) {
  bool retag = WavFmtChunk::tagFor(coding) != fmt.getFormat();
  if (retag && frameCount() != 0) return false;
  fmt.setCoding(coding);
  takeCoding(desc);
  if (!retag) return true;
  headerWritten = false;
  writeHeader();
  return true;
}

void WavAudioFileIO::takeCoding(AudioStreamDesc& d) const {
  d.format = fmt.getFormat() == WaveFormatALaw ? AudioFormatALaw : AudioFormatPcm;
  d.unsignedByteSamples = fmt.hasUnsignedSamples();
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
    announceHeader("wav", length);
    riff.show();
    if (!classic) ds64.show();
    fmt.show();
    data.show();
  }
  dataStart = length;
  return storeHeader();
}

bool WavAudioFileIO::close() {
  if (!headerWritten) writeHeader();
  if (fp.get()) fp->close();
  return true;
}

void wavAudioFile() {}

namespace {
struct WavAudioFileInit {
  WavAudioFileInit() {
    AudioFileIO::registerFormat(AudioFileWav, 12, WavAudioFileIO::openReader, WavAudioFileIO::openFileWriter,
                                WavAudioFileIO::openMemWriter);
  }
};
WavAudioFileInit wavAudioFileInit;
}  // namespace
