// What the chunked PCM files share.
#include "audio/pcmchunkfileio.h"

#include <cstdio>

#include "foundation/messages.h"

// Serves the frame reads, writes and seeks of chunked PCM formats, between a file and a small
// header window. A derived class parses or builds its header in that window and holds the frame
// count, while the code here turns frame numbers into offsets: dataStart plus the bytes of the
// frames before. Reading empties the window before it goes to the file, so the window, the file
// position and readPos have to move together. Writing raises the frame count and clears
// headerWritten; the header in the file then lags behind until writeHeader builds it again and
// storeHeader puts it at offset 0.
PcmChunkFileIO::PcmChunkFileIO(Traits const& traits, AudioChunkBuffer& window, AutoRefPtr<BasicFileIO> file,
                               AudioStreamDesc& d)
    : AudioFileIO(file), traits(traits), window(window) {
  d.endian = traits.endian;
  desc = d;
  headerWritten = false;
}

PcmChunkFileIO::PcmChunkFileIO(Traits const& traits, AudioChunkBuffer& window, AudioStreamDesc& d, unsigned headerSize)
    : traits(traits), window(window) {
  // Set in the caller's description before the copy, so that desc and d agree on the byte order.
  d.endian = traits.endian;
  desc = d;
  dataStart = headerSize;
}

AudioFileIO* PcmChunkFileIO::badParse(BasicFileIO* file, char const* reason) {
  errorMsg("%s: %s.\n", file ? file->getPath() : "(null)", reason);
  return nullptr;
}

// A null reason accepts the reader, an empty one refuses it silently. The reason may point into
// the reader's own refuseText, so it has to be used before release().
AudioFileIO* PcmChunkFileIO::acceptReader(PcmChunkFileIO* reader, char const* reason) {
  if (!reason) return reader;
  if (*reason) {
    badParse(reader->fp.get(), reason);
    AudioFileIO::noteRefusal(reason);
  }
  reader->release();
  return nullptr;
}

bool PcmChunkFileIO::refuseBeyondLimits(char const* chunk, unsigned rate, unsigned bits, unsigned channels) {
  AudioStreamDesc::Description why;
  if (!AudioStreamDesc::beyondLimits(rate, bits, channels, why)) return false;
  snprintf(refuseText, sizeof refuseText, "'%s' chunk: %s", chunk, why.text);
  return true;
}

bool PcmChunkFileIO::writableFormat(char const* name, AudioStreamDesc const& d) {
  AudioStreamDesc::Description why;
  if (!AudioStreamDesc::beyondLimits(d.sampleRate, d.bitsPerSample, d.channels, why)) return true;
  errorMsg("%s: %s.\n", name, why.text);
  return false;
}

unsigned long long PcmChunkFileIO::fileBytes() const {
  long long s = fp.get() ? fp->size() : 0;
  return s > 0 ? static_cast<unsigned long long>(s) : 0;
}

unsigned long long PcmChunkFileIO::dataEnd() const {
  unsigned long long total = fileBytes();
  // A footer as large as the file or larger gives 0 instead of wrapping around.
  return total > footerSize ? total - footerSize : 0;
}

bool PcmChunkFileIO::moveTo(unsigned long long offset) {
  // The window restarts even when the move then fails, so bytes from the old place are not served
  // afterwards.
  window.restartAt(offset);
  if (!fp.get() || offset > 0x7FFFFFFFFFFFFFFFull) return false;
  return fp->seek(static_cast<long long>(offset), BasicIOTypes::atPoint) == static_cast<long long>(offset);
}

void PcmChunkFileIO::skipPayload(unsigned long long payload) {
  if (payload <= window.getLength()) {
    window.remove(static_cast<unsigned>(payload));
    return;
  }
  // The target counts from the window's offset, not from the file position, which is already ahead
  // by the bytes held. With a window at 20 holding 100 bytes, a payload of 5000 leads to 5020.
  if (!moveTo(window.getFileOffset() + payload)) eof = true;
}

bool PcmChunkFileIO::unknownFits(ChunkIdName const& id, uint32_t size, unsigned long long whole) const {
  // Any other chunk is skipped when it fits in the header window.
  if (whole <= window.getCapacity()) return true;
  infoMsg("unknown chunk: %s, size %d\n", id.text, static_cast<int>(size));
  return false;
}

bool PcmChunkFileIO::fitsWindow(unsigned long long need) const {
  if (need <= window.getCapacity()) return true;
  errorMsg("partial chunk at end of file.\n");
  return false;
}

bool PcmChunkFileIO::read(PcmAudioBuf& buf) {
  if (!fp.get()) return false;
  buf.setEndian(traits.endian);
  if (desc != AudioStreamDesc(buf)) {
    AudioStreamDesc::Description a, b;
    errorMsg("%s mismatch:\n  expected %s\n  got %s\n", traits.readWhat, desc.render(a), AudioStreamDesc(buf).render(b));
    return false;
  }
  unsigned n = buf.getNumSampleBytes();
  if (n == 0) return true;
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  // Bytes after the samples (a trailing chunk) are not samples. Without
  // them, a read simply ends at the end of the file (which may still grow).
  unsigned want = n;
  if (footerSize) {
    // With a file of 1000 bytes, a footer of 10 and readPos at 980, end is 990 and a request for
    // 40 bytes is cut to 10. A readPos at or past the end leaves 0.
    unsigned long long end = dataEnd();
    unsigned long long left = end > readPos ? end - readPos : 0;
    want = static_cast<unsigned>(std::min<unsigned long long>(n, left));
  }
  // The bytes read ahead with the header come first.
  unsigned got = std::min(want, window.getLength());
  window.take(buf.getBuffer(), got);
  if (got < want) {
    // The file stands right behind the bytes the window held, so the rest follows on without a
    // seek. An error here still leaves the window's bytes counted in got.
    int more = fp->read(buf.getBuffer() + got, static_cast<int>(want - got));
    if (more > 0) got += static_cast<unsigned>(more);
  }
  readPos += got;
  // A short read shrinks the sample size but keeps the allocation, so the buffer can be used again
  // for a full read.
  if (got != n) buf.setNumSampleBytes(got, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  if (traits.showData.get()) show("read", buf);
  return got > 0;
}

bool PcmChunkFileIO::write(PcmAudioBuf& buf, bool) {
  if (!fp.get() || desc != AudioStreamDesc(buf)) return false;
  if (traits.showData.get()) show("write", buf);
  unsigned n = buf.getNumSampleBytes();
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  unsigned long long frames = frameCount();
  // The place comes from the frame count, not from the file position: with dataStart 80 and 100
  // frames of 4 bytes, the next write goes to 480. The count rises only after a complete write, so
  // a retry after a short one lands on the same offset.
  unsigned long long at = dataStart + desc.getNumSampleBytes(frames);
  if (n && fp->write(at, buf.getBuffer(), static_cast<int>(n)) != static_cast<int>(n)) return false;
  setFrameCount(frames + buf.getNumSamples());
  headerWritten = false;
  return true;
}

bool PcmChunkFileIO::seek(unsigned long long frame) {
  if (!fp.get()) return false;
  unsigned long long offset = dataStart + desc.getNumSampleBytes(frame);
  // read() measures the distance to the footer from readPos, so it has to follow each seek.
  readPos = offset;
  return moveTo(offset);
}

bool PcmChunkFileIO::setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned) {
  if (hasFormat(rate, bits, channels)) return true;
  // Zero bits would give frames of no size.
  if (bits == 0 || bits > AudioStreamDesc::kMaxBitsPerSample || channels == 0 ||
      channels > AudioStreamDesc::kMaxChannels || rate < 8000 || rate > 96000)
    return false;
  // Frames already counted were laid out in the old format, and a new frame size would shift every
  // offset computed for them.
  if (frameCount() != 0) return false;
  desc.sampleRate = rate;
  desc.bitsPerSample = bits;
  desc.channels = channels;
  // desc drives the offsets and the header chunk drives the stored header, so both must change
  // before writeHeader().
  setFormat(rate, bits, channels);
  headerWritten = false;
  writeHeader();
  return true;
}

unsigned long long PcmChunkFileIO::getNumSamples() {
  if (!fp.get()) return 0;
  unsigned long long frame = desc.getNumSampleBytes(1ull);
  unsigned long long end = dataEnd();
  // The count comes from the file's size, not from the header, and an incomplete last frame is
  // dropped: 958 bytes of 4-byte frames give 239. The test for frame also prevents a division by
  // zero.
  if (!frame || end <= dataStart) return 0;
  return (end - dataStart) / frame;
}

bool PcmChunkFileIO::getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  if (!fp.get()) return false;
  info.offset = dataStart + desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  return info.offset < fileBytes();
}

bool PcmChunkFileIO::addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  if (!fp.get()) return false;
  info.offset = dataStart + desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  // Writes no samples; it sets the count to the end of the range instead of adding to it, so first
  // 100 and count 50 give 150.
  setFrameCount(req.first + req.count);
  headerWritten = false;
  return true;
}

void PcmChunkFileIO::announceHeader(char const* format, unsigned length) const {
  infoMsg("%s write %d-byte %s header:\n", format, static_cast<int>(length), fp.get() ? fp->getPath() : "mem");
}

bool PcmChunkFileIO::storeHeader() {
  unsigned length = window.getLength();
  if (!fp.get() || !fp->writable()) {
    window.reset();
    return fp.get() ? false : headerWritten;
  }
  int written = fp->write(0ull, window.ptrData(), static_cast<int>(length));
  window.reset();
  fp->flush(false);
  // After a short write headerWritten stays as it was and dataStart is not taken from this header.
  if (written != static_cast<int>(length)) return false;
  dataStart = length;
  fp->seek(0, BasicIOTypes::fromEnd);
  headerWritten = true;
  return true;
}

void PcmChunkFileIO::show(char const* label, PcmAudioBuf& buf) const { showAudioData(label, buf, noteShown); }
