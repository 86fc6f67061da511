// AIFF and AIFC files.
#include "audio/aifcaudiofileio.h"

#include <cstdio>

#include "foundation/messages.h"

using namespace AifcChunks;

namespace {

char const* const kAnnotation = "Created by Vexmar Video Networks";

PcmChunkFileIO::Traits const kAifcTraits{"AifcAudioFileIO::read()", AudioMsbFirst, showAiffData, showAiffChunks};

}  // namespace

AifcAudioFileIO::AifcAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Reader)
    : PcmChunkFileIO(kAifcTraits, buffer, file) {
  desc = d;
  headerWritten = true;
  walkHeader();
  showAiffChunks.msg("Aiff header: %d bytes\n", static_cast<int>(buffer.getFileOffset()));
  if (!comm.isDecoded() || !ssnd.isDecoded()) return;
  placeSampleData();
  checkFormat();
  if (refuseText[0]) return;

  double rate = comm.getSampleRate();
  d.bitsPerSample = comm.getSampleSize();
  d.channels = comm.getNumChannels();
  d.sampleRate = static_cast<unsigned>(rate);
  d.numSamples = static_cast<unsigned>(rate / 30);
  d.endian = AudioMsbFirst;
  desc = d;

  unsigned long long frames = getNumSamples();
  // A writer that finished the file wrote the counts of what it holds: the
  // FORM chunk ends where the file ends, and the frame count is the
  // samples'. A file still being written states neither yet.
  complete = form.getSize() != 0 && static_cast<unsigned long long>(form.getSize()) + 8 == fileBytes() &&
             ssnd.getSize() > 8 && frames == comm.getNumSampleFrames();
  if (frames != comm.getNumSampleFrames()) {
    infoMsg("AifcAudioFileIO: expected %d frames, got %d\n", static_cast<int>(comm.getNumSampleFrames()),
            static_cast<int>(frames));
    comm.setNumSampleFrames(static_cast<uint32_t>(frames));
  }
}

AifcAudioFileIO::AifcAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Writer)
    : PcmChunkFileIO(kAifcTraits, buffer, file, d) {
  comm.set(desc);
}

// A file attached later takes the samples behind its 96-byte header.
AifcAudioFileIO::AifcAudioFileIO(AudioStreamDesc& d, Writer) : PcmChunkFileIO(kAifcTraits, buffer, d, 96) {
  comm.set(desc);
}

AifcAudioFileIO::~AifcAudioFileIO() { flush(); }

AudioFileIO* AifcAudioFileIO::openReader(AutoRefPtr<BasicFileIO> file, unsigned char* header, AudioStreamDesc& d) {
  if (!file.get() || !header) return nullptr;
  AifcBuffer probe(header, 12, AifcBuffer::HasData);
  FormChunk formChunk;
  formChunk.decode(probe);
  if (formChunk.getID() != chunkId("FORM")) return nullptr;
  if (formChunk.getFormType() != chunkId("AIFF") && formChunk.getFormType() != chunkId("AIFC"))
    return badParse(file.get(), "'FORM' chunk does not specify type AIFF or AIFC");
  if (showAiffChunks.get()) {
    infoMsg("aiff read %s header:\n", file->getPath());
    formChunk.show();
  }
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);

  AifcAudioFileIO* reader = new AifcAudioFileIO(file, d, Reader());
  // Without both chunks the reader is refused silently.
  bool complete = reader->comm.isDecoded() && reader->ssnd.isDecoded();
  return acceptReader(reader, !complete ? "" : reader->refuseText[0] ? reader->refuseText : nullptr);
}

AudioFileIO* AifcAudioFileIO::openFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  return createFileWriter<AifcAudioFileIO>("AifcAF", path, d);
}

AudioFileIO* AifcAudioFileIO::openMemWriter(AudioFileType, AudioStreamDesc& d) {
  return writableFormat("AifcAF", d) ? new AifcAudioFileIO(d, Writer()) : nullptr;
}

GenericChunk* AifcAudioFileIO::knownChunk(ChunkIdType id) {
  if (id == chunkId("FORM") || id == chunkId("AIFF") || id == chunkId("AIFC")) return &form;
  if (id == chunkId("COMM")) return &comm;
  if (id == chunkId("MARK")) return &mark;
  if (id == chunkId("SSND")) return &ssnd;
  return nullptr;
}

void AifcAudioFileIO::walkHeader() {
  if (!buffer.allowFor(8)) return;
  while (!(comm.isDecoded() && ssnd.isDecoded()) && !(eof && buffer.getLength() == 0)) {
    GenericChunk* chunk = nextChunk<GenericChunk>(buffer, unknown, true, [this](ChunkIdType id) { return knownChunk(id); });
    if (!chunk) break;
    if (chunk != &ssnd) continue;
    ssndDataOffset = buffer.getFileOffset();
    if (comm.isDecoded()) break;
    // Sample data ahead of the COMM chunk: step over it to find COMM. Data of
    // unknown length (size 8) leaves nothing to find behind it.
    ssndBeforeComm = true;
    if (ssnd.getSize() <= 8) break;
    skipPayload(ssnd.getSize() - 8ull + (ssnd.getSize() & 1));
  }
}

// Where the samples lie: behind the SSND fixed part and its offset, up to
// the end of the SSND chunk when it is known and inside the file.
void AifcAudioFileIO::placeSampleData() {
  unsigned long long total = fileBytes();
  unsigned long long start = ssndDataOffset + ssnd.getOffset();
  uint32_t size = ssnd.getSize();
  if (start > total || start > 0xFFFFFFFFull || (size > 8 && ssnd.getOffset() > size - 8u)) {
    badSsnd = true;
    return;
  }
  footerSize = 0;
  if (size > 8) {
    unsigned long long end = start + (size - 8u - ssnd.getOffset());
    if (end <= total) footerSize = total - end;
  }
  dataStart = static_cast<unsigned>(start);
  readPos = start;
  unsigned skip = ssnd.getOffset();
  if (!ssndBeforeComm && skip <= buffer.getLength()) {
    buffer.remove(skip);
    return;
  }
  moveTo(start);
}

void AifcAudioFileIO::checkFormat() {
  double rate = comm.getSampleRate();
  ChunkIdType type = comm.getCompressionType();
  if (comm.isTruncated() || comm.getNumChannels() == 0 || comm.getSampleSize() == 0 || !(rate >= 1) ||
      !(rate < 4294967296.0))
    snprintf(refuseText, sizeof refuseText, "File does not contain properly formed 'COMM' chunk");
  else if (form.getFormType() == chunkId("AIFC") && type != chunkId("NONE") && type != chunkId("twos"))
    snprintf(refuseText, sizeof refuseText,
             "AIFC compression type '%s' is not supported (%u-bit samples, %u channel%s at %.0f Hz; AIFC is read "
             "as big-endian integer PCM)",
             ChunkIdName(type).text, static_cast<unsigned>(comm.getSampleSize()),
             static_cast<unsigned>(comm.getNumChannels()), comm.getNumChannels() == 1 ? "" : "s", rate);
  else if (badSsnd)
    snprintf(refuseText, sizeof refuseText, "File does not contain properly formed 'SSND' chunk");
  // Samples wider than a 32-bit word have no description a buffer can hold.
  else if (comm.getSampleSize() > 32)
    snprintf(refuseText, sizeof refuseText, "Samples wider than 32 bits are not supported");
  // Nor any more channels or a higher rate than the limits of every stream.
  else
    refuseBeyondLimits("COMM", static_cast<unsigned>(rate), comm.getSampleSize(), comm.getNumChannels());
}

bool AifcAudioFileIO::hasFormat(unsigned rate, unsigned bits, unsigned channels) const {
  return comm.getSampleRate() == rate && comm.getSampleSize() == bits && comm.getNumChannels() == channels;
}

bool AifcAudioFileIO::flush() { return headerWritten ? true : writeHeader(); }

bool AifcAudioFileIO::writeHeader() {
  uint32_t dataBytes = comm.getNumSampleFrames() * static_cast<uint32_t>(desc.bytesPerSample()) * desc.channels;
  ssnd.setSampleBytes(dataBytes);
  form.resetSize();
  form.addChunkSize(comm);
  // The annotation's pad keeps the sample data 4-byte aligned.
  unsigned pad = (TextChunk::textSize(kAnnotation, 0) + form.getSize() + 8) % 4;
  TextChunk anno(chunkId("ANNO"), kAnnotation, pad ? 4 - pad : 0);
  form.addChunkSize(anno);
  form.addChunkSize(ssnd);
  buffer.reset();
  form.encode(buffer);
  comm.encode(buffer);
  anno.encode(buffer);
  ssnd.encode(buffer);
  unsigned length = buffer.getLength();
  if (showAiffChunks.get()) {
    announceHeader("aiff", length);
    form.show();
    comm.show();
    ssnd.show();
    anno.show();
  }
  return storeHeader();
}

void aifcAudioFile() {}

namespace {
struct AifcAudioFileInit {
  AifcAudioFileInit() {
    AudioFileIO::registerFormat(AudioFileAifc, 12, AifcAudioFileIO::openReader, AifcAudioFileIO::openFileWriter,
                                AifcAudioFileIO::openMemWriter);
  }
};
AifcAudioFileInit aifcAudioFileInit;
}  // namespace
