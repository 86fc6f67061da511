// ADTS AAC files: recognition and description through the frame headers.
#include "audio/aacaudiofileio.h"

#include "audio/adtsheader.h"
#include "foundation/messages.h"

namespace aacaudiofileio_detail {

// The highest rate of the ADTS table.
constexpr unsigned highestAdtsRate() {
  int32_t highest = 0;
  for (int32_t rate : AdtsHeader::sampleRates) highest = rate > highest ? rate : highest;
  return static_cast<unsigned>(highest);
}

}  // namespace aacaudiofileio_detail

AacAudioFileIO::AacAudioFileIO(Role role, AutoRefPtr<BasicFileIO> file, AudioStreamDesc& callerDesc)
    : AudioFileIO(file), headerWritten(role != fileWriterRole) {
  if (role == readerRole) {
    desc = callerDesc;
    scan(callerDesc);
    return;
  }
  callerDesc.endian = AudioMsbFirst;
  desc = callerDesc;
  if (role == fileWriterRole) writeHeader();
}

AacAudioFileIO::~AacAudioFileIO() {
  if (!headerWritten) writeHeader();
}

bool AacAudioFileIO::fill(unsigned n) { return fp.get() && buffer.fill(*fp, n, eofSeen); }

// Reads the headers of the first frames, frame by frame from offset 0. A
// header whose frame length is below 7 bytes ends the frames (the length
// could not move the scan on); at the first header it leaves no frame, and
// the file is not taken as ADTS.
void AacAudioFileIO::scan(AudioStreamDesc& callerDesc) {
  AdtsHeader first;
  if (!buffer.allowFor(AdtsHeader::kSize) || !fp.get() ||
      fp->seek(0, BasicIOTypes::atPoint) != 0 || !fill(AdtsHeader::kSize) || !first.decode(buffer.ptrData()) ||
      first.frameLength < AdtsHeader::kSize) {
    isValid = false;
    return;
  }
  // A reserved sampling-frequency index (13 to 15) has no rate: such a
  // stream is damaged, and a description of rate 0 would be of no use.
  if (first.getSampleRate() == 0) {
    isValid = false;
    return;
  }
  unsigned long long frames = 1;
  unsigned long long bytes = first.frameLength;
  while (frames < kMaxScanHeaders) {
    buffer.reset();
    if (bytes > 0x7FFFFFFFFFFFFFFFull ||
        fp->seek(static_cast<long long>(bytes), BasicIOTypes::atPoint) != static_cast<long long>(bytes))
      break;
    if (!fill(AdtsHeader::kSize)) break;
    AdtsHeader h;
    if (!h.decode(buffer.ptrData())) {
      isValid = false;
      break;
    }
    if (h.frameLength < AdtsHeader::kSize) break;
    ++frames;
    bytes += h.frameLength;
  }

  // The format comes from the header's small fields alone, so it lies
  // within the limits of every stream whatever the file holds.
  static_assert(8 <= AudioStreamDesc::kMaxChannels &&
                    aacaudiofileio_detail::highestAdtsRate() <= AudioStreamDesc::kMaxSampleRate,
                "an ADTS header describes no stream beyond the limits");
  callerDesc.bitsPerSample = 16;
  callerDesc.channels = first.channelConfig == 7 ? 8 : first.channelConfig;
  callerDesc.sampleRate = first.getSampleRate();
  callerDesc.numSamples = 0;
  callerDesc.endian = AudioLsbFirst;
  // Bits per frame times frames per second (1024 samples a frame), rounded
  // up to a whole kilobit per second.
  unsigned long long perSecond = static_cast<uint32_t>(((bytes * 8 / frames) * callerDesc.sampleRate) >> 10);
  callerDesc.bitRate = static_cast<unsigned>((perSecond + 999) / 1000 * 1000);
  desc = callerDesc;
}

unsigned long long AacAudioFileIO::getNumSamples() {
  if (!fp.get()) return 0;
  long long size = fp->size();
  if (size <= static_cast<long long>(dataOffset)) return 0;
  return desc.getNumSamples(static_cast<unsigned long long>(size) - dataOffset);
}

bool AacAudioFileIO::addSamples(AudioOffsetReq const&, AudioOffsetInfo&) { return fp.get() != nullptr; }

bool AacAudioFileIO::addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  return const_cast<AacAudioFileIO*>(this)->addSamples(req, info);
}

bool AacAudioFileIO::writeHeader() {
  headerWritten = true;
  return true;
}

AudioFileIO* AacAudioFileIO::openReader(AutoRefPtr<BasicFileIO> file, unsigned char* probe, AudioStreamDesc& d) {
  AdtsHeader h;
  if (!probe || !file.get() || !h.decode(probe)) return nullptr;
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);
  AacAudioFileIO* reader = new AacAudioFileIO(readerRole, file, d);
  if (!reader->valid()) {
    reader->release();
    return nullptr;
  }
  return reader;
}

AudioFileIO* AacAudioFileIO::openFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  AutoRefPtr<BasicFileIO> file = createNewFile("AacAF", path);
  if (!file.get()) return nullptr;
  return new AacAudioFileIO(fileWriterRole, file, d);
}

AudioFileIO* AacAudioFileIO::openMemWriter(AudioFileType, AudioStreamDesc& d) {
  return new AacAudioFileIO(memWriterRole, AutoRefPtr<BasicFileIO>(nullptr), d);
}

namespace {
struct AacAudioFileInit {
  AacAudioFileInit() {
    AudioFileIO::registerFormat(AudioFileAac, AacAudioFileIO::kProbeBytes, AacAudioFileIO::openReader,
                                AacAudioFileIO::openFileWriter, AacAudioFileIO::openMemWriter);
  }
};
AacAudioFileInit aacAudioFileInit;
}  // namespace

void aacAudioFile() {}
