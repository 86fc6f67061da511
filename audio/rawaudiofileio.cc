// Headerless PCM files.
#include "audio/rawaudiofileio.h"

#include "bufferio/fsfileio.h"

// Treats a whole file as samples in a format the caller supplies, so frame 0 lies at byte 0 and
// offsets are plain multiples of the frame size. The static creators check the format before they
// make an object, and a static initializer registers them for AudioFileRaw. Reads and writes
// continue from the file's current position, and the length is derived from the file's size, with
// no counter to keep in step. While no file is attached, only the offset arithmetic gives results;
// reads, writes and seeks fail.
RawAudioFileIO::RawAudioFileIO(AudioStreamDesc const& d) : desc(d) {}

RawAudioFileIO::RawAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc const& d) : AudioFileIO(file), desc(d) {}

bool RawAudioFileIO::reasonable(AudioStreamDesc const& d) {
  return d.sampleRate > 8000 && d.sampleRate <= 96000 && d.bitsPerSample >= 1 && d.bitsPerSample <= 32 &&
         d.channels <= 8;
}

AudioFileIO* RawAudioFileIO::createReader(AutoRefPtr<BasicFileIO> file, unsigned char*, AudioStreamDesc& d) {
  if (!reasonable(d) || !file.get()) return nullptr;
  // The first byte is already a sample, so reading must start there wherever the file stood
  // before.
  file->seek(0, BasicIOTypes::atPoint);
  return new RawAudioFileIO(file, d);
}

AudioFileIO* RawAudioFileIO::createFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  // Checked before the file is opened, so a refused format does not touch the path.
  if (!reasonable(d)) return nullptr;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("RawAudioFileIO", path, BasicIOTypes::cr));
  if (!file->open()) return nullptr;
  return new RawAudioFileIO(file, d);
}

AudioFileIO* RawAudioFileIO::createMemWriter(AudioFileType, AudioStreamDesc& d) {
  if (!reasonable(d)) return nullptr;
  return new RawAudioFileIO(d);
}

bool RawAudioFileIO::read(PcmAudioBuf& buf) {
  if (!fp.get()) return false;
  unsigned n = buf.getNumSampleBytes();
  if (n == 0) return true;
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  int got = fp->read(buf.getBuffer(), static_cast<int>(n));
  // The end of the file and a read error both return false; a shorter read succeeds and shrinks
  // the buffer's sample size to what arrived.
  if (got <= 0) return false;
  return buf.setNumSampleBytes(static_cast<unsigned>(got), PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
}

bool RawAudioFileIO::write(PcmAudioBuf& buf, bool) {
  if (!fp.get()) return false;
  unsigned n = buf.getNumSampleBytes();
  if (n == 0) return true;
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  // A partial write counts as failure, though some bytes may already be in the file.
  return fp->write(buf.getBuffer(), static_cast<int>(n)) == static_cast<int>(n);
}

bool RawAudioFileIO::seek(unsigned long long frame) {
  if (!fp.get()) return false;
  unsigned long long offset = desc.getNumSampleBytes(frame);
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  return fp->seek(static_cast<long long>(offset), BasicIOTypes::atPoint) == static_cast<long long>(offset);
}

bool RawAudioFileIO::setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned) {
  // No header records the format, so bytes already stored would be taken for frames of the new
  // one.
  if (!fp.get() || fp->size() != 0) return false;
  if (bits > 32 || channels < 1 || channels > 8 || rate < 8000 || rate > 96000) return false;
  desc.sampleRate = rate;
  desc.bitsPerSample = bits;
  desc.channels = channels;
  // A tenth of a second per buffer: 48000 Hz gives 4800 frames.
  desc.numSamples = rate / 10;
  return true;
}

unsigned long long RawAudioFileIO::getNumSamples() {
  if (!fp.get()) return 0;
  long long size = fp->size();
  return size > 0 ? desc.getNumSamples(static_cast<unsigned long long>(size)) : 0;
}

bool RawAudioFileIO::getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  // Filled in before the file is checked, so the offset and size are set even when the result is
  // false.
  info.offset = desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  if (!fp.get()) return false;
  long long size = fp->size();
  return size > 0 && info.offset < static_cast<unsigned long long>(size);
}

// Only computes the range; there is no frame count to raise, as getNumSamples() asks the file.
bool RawAudioFileIO::addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  info.offset = desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  return fp.get() != nullptr;
}

namespace {
struct RawAudioFileInit {
  RawAudioFileInit() {
    AudioFileIO::registerFormat(AudioFileRaw, 0, RawAudioFileIO::createReader, RawAudioFileIO::createFileWriter,
                                RawAudioFileIO::createMemWriter);
  }
};
RawAudioFileInit rawAudioFileInit;
}  // namespace

// Does nothing when called, but a reference to it makes a linker take this object file from a
// static library, and the registration above with it.
void rawAudioFile() {}
