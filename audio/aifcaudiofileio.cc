// AIFF and AIFC files.
#include "audio/aifcaudiofileio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fileio/fsfileio.h"
#include "foundation/messages.h"

using namespace AifcChunks;

namespace {

char const* const kAnnotation = "Created by Vexmar Video Networks";

unsigned long long fileSize(BasicFileIO* f) {
  long long s = f ? f->size() : 0;
  return s > 0 ? static_cast<unsigned long long>(s) : 0;
}

}  // namespace

AifcAudioFileIO::AifcAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Reader) : AudioFileIO(file) {
  desc = d;
  headerWritten = true;
  refuseText[0] = '\0';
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
  if (frames != comm.getNumSampleFrames()) {
    infoMsg("AifcAudioFileIO: expected %d frames, got %d\n", static_cast<int>(comm.getNumSampleFrames()),
            static_cast<int>(frames));
    comm.setNumSampleFrames(static_cast<uint32_t>(frames));
  }
}

void AifcAudioFileIO::setWriter(AudioStreamDesc& d) {
  refuseText[0] = '\0';
  d.endian = AudioMsbFirst;
  desc = d;
  comm.set(desc);
}

AifcAudioFileIO::AifcAudioFileIO(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, Writer) : AudioFileIO(file) {
  setWriter(d);
  headerWritten = false;
}

AifcAudioFileIO::AifcAudioFileIO(AudioStreamDesc& d, Writer) {
  setWriter(d);
  headerWritten = true;
  // A file attached later takes the samples behind its 96-byte header.
  dataOffset = 96;
}

AifcAudioFileIO::~AifcAudioFileIO() { flush(); }

AudioFileIO* AifcAudioFileIO::badParse(BasicFileIO* file, char const* reason) {
  errorMsg("%s: %s.\n", file ? file->getPath() : "(null)", reason);
  return nullptr;
}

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
  if (!reader->comm.isDecoded() || !reader->ssnd.isDecoded()) {
    reader->release();
    return nullptr;
  }
  if (reader->refuseText[0]) {
    badParse(file.get(), reader->refuseText);
    reader->release();
    return nullptr;
  }
  return reader;
}

AudioFileIO* AifcAudioFileIO::openFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  if (!path) return nullptr;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("AifcAF", path, BasicIOTypes::cr));
  file->advise(BasicIOTypes::smStripe);
  file->advise(BasicIOTypes::privateCache);
  if (file->exists() || !file->open()) return nullptr;
  AifcAudioFileIO* writer = new AifcAudioFileIO(file, d, Writer());
  if (!writer->writeHeader()) {
    writer->release();
    return nullptr;
  }
  return writer;
}

AudioFileIO* AifcAudioFileIO::openMemWriter(AudioFileType, AudioStreamDesc& d) {
  return new AifcAudioFileIO(d, Writer());
}

bool AifcAudioFileIO::fillBuf(unsigned n) { return fp.get() && buffer.fill(*fp, n, eof); }

GenericChunk* AifcAudioFileIO::findChunk(GenericChunk const& peeked) {
  ChunkIdType id = peeked.getID();
  if (id == chunkId("FORM") || id == chunkId("AIFF") || id == chunkId("AIFC")) return &form;
  if (id == chunkId("COMM")) return &comm;
  if (id == chunkId("MARK")) return &mark;
  if (id == chunkId("SSND")) return &ssnd;
  // Any other chunk is skipped when it fits in the header window.
  unsigned long long whole = 8ull + peeked.getSize() + (peeked.getSize() & 1);
  if (whole <= buffer.getCapacity()) return &unknown;
  infoMsg("unknown chunk: %s, size %d\n", peeked.idName().text, static_cast<int>(peeked.getSize()));
  return nullptr;
}

void AifcAudioFileIO::walkHeader() {
  if (!buffer.allowFor(8)) return;
  while (!(comm.isDecoded() && ssnd.isDecoded()) && !(eof && buffer.getLength() == 0)) {
    if (!fillBuf(8)) break;
    GenericChunk peeked;
    peeked.decode(GenericChunk::dontConsume, buffer);
    GenericChunk* chunk = findChunk(peeked);
    if (!chunk) break;
    unsigned long long need = chunk->getFixedSize();
    if (chunk->needsAllData()) need = std::max(need, 8ull + peeked.getSize() + (peeked.getSize() & 1));
    if (need > buffer.getCapacity()) {
      errorMsg("partial chunk at end of file.\n");
      break;
    }
    if (!fillBuf(static_cast<unsigned>(need))) break;
    chunk->decode(buffer);
    if (showAiffChunks.get()) chunk->show();
    if (chunk != &ssnd) continue;
    ssndDataOffset = buffer.getFileOffset();
    if (comm.isDecoded()) break;
    // Sample data ahead of the COMM chunk: step over it to find COMM. Data of
    // unknown length (size 8) leaves nothing to find behind it.
    ssndBeforeComm = true;
    if (ssnd.getSize() <= 8) break;
    unsigned long long payload = ssnd.getSize() - 8ull + (ssnd.getSize() & 1);
    if (payload <= buffer.getLength()) {
      buffer.remove(static_cast<unsigned>(payload));
      continue;
    }
    unsigned long long to = ssndDataOffset + payload;
    buffer.restartAt(to);
    if (fp->seek(static_cast<long long>(to), BasicIOTypes::atPoint) != static_cast<long long>(to)) eof = true;
  }
}

// Where the samples lie: behind the SSND fixed part and its offset, up to
// the end of the SSND chunk when it is known and inside the file.
void AifcAudioFileIO::placeSampleData() {
  unsigned long long total = fileSize(fp.get());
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
  dataOffset = static_cast<unsigned>(start);
  readPos = start;
  unsigned skip = ssnd.getOffset();
  if (!ssndBeforeComm && skip <= buffer.getLength()) {
    buffer.remove(skip);
    return;
  }
  buffer.restartAt(start);
  fp->seek(static_cast<long long>(start), BasicIOTypes::atPoint);
}

void AifcAudioFileIO::checkFormat() {
  double rate = comm.getSampleRate();
  ChunkIdType type = comm.getCompressionType();
  if (comm.isTruncated() || comm.getNumChannels() == 0 || comm.getSampleSize() == 0 || !(rate >= 1) ||
      !(rate < 4294967296.0))
    snprintf(refuseText, sizeof refuseText, "File does not contain properly formed 'COMM' chunk");
  else if (form.getFormType() == chunkId("AIFC") && type != chunkId("NONE") && type != chunkId("twos"))
    snprintf(refuseText, sizeof refuseText, "AIFC compression type '%s' is not supported", ChunkIdName(type).text);
  else if (badSsnd)
    snprintf(refuseText, sizeof refuseText, "File does not contain properly formed 'SSND' chunk");
}

unsigned long long AifcAudioFileIO::dataEnd() const {
  unsigned long long total = fileSize(fp.get());
  return total > footerSize ? total - footerSize : 0;
}

bool AifcAudioFileIO::read(PcmAudioBuf& buf) {
  if (!fp.get()) return false;
  buf.setEndian(AudioMsbFirst);
  if (desc != AudioStreamDesc(buf)) {
    AudioStreamDesc::Description a, b;
    errorMsg("%s mismatch:\n  expected %s\n  got %s\n", "AifcAudioFileIO::read()", desc.render(a),
             AudioStreamDesc(buf).render(b));
    return false;
  }
  unsigned n = buf.getNumSampleBytes();
  if (n == 0) return true;
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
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
  if (showAiffData.get()) show("read", buf);
  return got > 0;
}

bool AifcAudioFileIO::write(PcmAudioBuf& buf, bool) {
  if (!fp.get() || desc != AudioStreamDesc(buf)) return false;
  if (showAiffData.get()) show("write", buf);
  unsigned n = buf.getNumSampleBytes();
  if (n > buf.getNumAllocBytes() || n > 0x7FFFFFFFu) return false;
  unsigned long long at = dataOffset + desc.getNumSampleBytes(static_cast<unsigned long long>(comm.getNumSampleFrames()));
  if (n && fp->write(at, buf.getBuffer(), static_cast<int>(n)) != static_cast<int>(n)) return false;
  comm.setNumSampleFrames(comm.getNumSampleFrames() + buf.getNumSamples());
  headerWritten = false;
  return true;
}

bool AifcAudioFileIO::seek(unsigned long long frame) {
  if (!fp.get()) return false;
  unsigned long long offset = dataOffset + desc.getNumSampleBytes(frame);
  buffer.restartAt(offset);
  readPos = offset;
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  return fp->seek(static_cast<long long>(offset), BasicIOTypes::atPoint) == static_cast<long long>(offset);
}

bool AifcAudioFileIO::setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned) {
  if (comm.getSampleRate() == rate && comm.getSampleSize() == bits && comm.getNumChannels() == channels) return true;
  // Zero bits would give frames of no size.
  if (bits == 0 || bits > 32 || channels == 0 || channels > 32 || rate < 8000 || rate > 96000) return false;
  if (comm.getNumSampleFrames() != 0) return false;
  desc.sampleRate = rate;
  desc.bitsPerSample = bits;
  desc.channels = channels;
  comm.setFormat(rate, bits, channels);
  headerWritten = false;
  writeHeader();
  return true;
}

unsigned long long AifcAudioFileIO::getNumSamples() {
  if (!fp.get()) return 0;
  unsigned long long frame = desc.getNumSampleBytes(1ull);
  unsigned long long end = dataEnd();
  if (!frame || end <= dataOffset) return 0;
  return (end - dataOffset) / frame;
}

bool AifcAudioFileIO::getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  if (!fp.get()) return false;
  info.offset = dataOffset + desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  return info.offset < fileSize(fp.get());
}

bool AifcAudioFileIO::addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const {
  if (!fp.get()) return false;
  info.offset = dataOffset + desc.getNumSampleBytes(req.first);
  info.size = desc.getNumSampleBytes(req.count);
  comm.setNumSampleFrames(static_cast<uint32_t>(req.first + req.count));
  headerWritten = false;
  return true;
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
    infoMsg("aiff write %d-byte %s header:\n", static_cast<int>(length), fp.get() ? fp->getPath() : "mem");
    form.show();
    comm.show();
    ssnd.show();
    anno.show();
  }
  if (!fp.get() || !fp->writable()) {
    buffer.reset();
    return fp.get() ? false : headerWritten;
  }
  int written = fp->write(0ull, buffer.ptrData(), static_cast<int>(length));
  buffer.reset();
  fp->flush(false);
  if (written != static_cast<int>(length)) return false;
  dataOffset = length;
  fp->seek(0, BasicIOTypes::fromEnd);
  headerWritten = true;
  return true;
}

void AifcAudioFileIO::show(char const* label, PcmAudioBuf& buf) const { showAudioData(label, buf, noteShown); }

void aifcAudioFile() {}

namespace {
struct AifcAudioFileInit {
  AifcAudioFileInit() {
    AudioReaderDesc r;
    r.type = AudioFileAifc;
    r.headerSize = 12;
    r.readerFn = AifcAudioFileIO::openReader;
    AudioFileIO::registerOpener(r);
    AudioWriterDesc w;
    w.type = AudioFileAifc;
    w.fileWriterFn = AifcAudioFileIO::openFileWriter;
    w.memWriterFn = AifcAudioFileIO::openMemWriter;
    AudioFileIO::registerCreator(w);
  }
};
AifcAudioFileInit aifcAudioFileInit;
}  // namespace
