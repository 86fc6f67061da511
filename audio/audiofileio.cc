// The audio-file layer: registries, type names and opening by type, suffix
// or probing.
#include "audio/audiofileio.h"

#include <cstdio>

#include <cstring>
#include <memory>
#include <new>

#include "audio/aacaudiofileio.h"
#include "bufferio/fsfileio.h"
#include "foundation/messages.h"

namespace {

// Order matters: the first name of a value is the key its reader and writer are registered under.
// "aifc", "aiff" and "aif" all map to AudioFileAifc, whose key is "aifc", so the three suffixes
// reach the same format.
EnumPair<AudioFileType> const audioFileTypePairs[] = {
    {"unknown", AudioFileUnknown}, {"raw", AudioFileRaw}, {"aifc", AudioFileAifc}, {"aiff", AudioFileAifc},
    {"aif", AudioFileAifc},        {"dv", AudioFileDv},   {"wav", AudioFileWav},   {"aac", AudioFileAac},
};

char const* typeName(AudioFileType t) { return getAudioFileTypeMap().mapValue(t); }

}  // namespace

// Constant-initialised, so it already holds 0 when static objects of other units register their
// formats, whatever order those units start in.
unsigned maxAudioHeaderSize = 0;

EnumMap<AudioFileType> const& getAudioFileTypeMap() {
  static EnumMap<AudioFileType> const map(audioFileTypePairs,
                                          sizeof audioFileTypePairs / sizeof audioFileTypePairs[0]);
  return map;
}

// A function-local static is built on the first call, so a format's static init object can
// register before this unit's own statics have run. The other registries rely on the same thing.
Registrar<AudioReaderDesc>& getAudioFileReaderReg() {
  static Registrar<AudioReaderDesc> audioFileReaderRegs(true);
  return audioFileReaderRegs;
}

Registrar<AudioWriterDesc>& getAudioFileWriterReg() {
  static Registrar<AudioWriterDesc> audioFileWriterRegs(true);
  return audioFileWriterRegs;
}

Registrar<AudioDevice::Creator>& getAudioDeviceRegs() {
  static Registrar<AudioDevice::Creator> audioDeviceRegs(true);
  return audioDeviceRegs;
}

// "take.wav" gives "wav". "take.wav." gives "wav.", because a final dot is not counted, and that
// names no type. A dot in a directory, as in "a.b/take", gives "b/take", which is unknown as well.
AudioFileType mapSuffixToFileType(char const* path) {
  if (!path) return AudioFileUnknown;
  size_t len = strlen(path);
  if (len < 2) return AudioFileUnknown;
  // The last '.' among the characters before the final one.
  char const* dot = nullptr;
  for (size_t i = 0; i + 1 < len; ++i)
    if (path[i] == '.') dot = path + i;
  if (!dot) return AudioFileUnknown;
  AudioFileType t = AudioFileUnknown;
  return getAudioFileTypeMap().mapString(dot + 1, t) ? t : AudioFileUnknown;
}

// Raising maxAudioHeaderSize makes openReader fetch enough leading bytes for the most demanding
// format registered.
int AudioFileIO::registerOpener(AudioReaderDesc const& desc) {
  if (desc.headerSize > maxAudioHeaderSize) maxAudioHeaderSize = desc.headerSize;
  return getAudioFileReaderReg().registerElem(typeName(desc.type), desc, 0);
}

int AudioFileIO::registerCreator(AudioWriterDesc const& desc) {
  return getAudioFileWriterReg().registerElem(typeName(desc.type), desc, 0);
}

// A format may pass null for a function it does not offer; the open functions then return null for
// that use, and probing skips a missing reader.
void AudioFileIO::registerFormat(AudioFileType type, unsigned headerSize, AudioReaderDesc::ReaderFn reader,
                                 AudioWriterDesc::FileWriterFn fileWriter, AudioWriterDesc::MemWriterFn memWriter) {
  AudioReaderDesc r;
  r.type = type;
  r.headerSize = headerSize;
  r.readerFn = reader;
  registerOpener(r);
  AudioWriterDesc w;
  w.type = type;
  w.fileWriterFn = fileWriter;
  w.memWriterFn = memWriter;
  registerCreator(w);
}

AutoRefPtr<BasicFileIO> AudioFileIO::createNewFile(char const* name, char const* path) {
  if (!path) return AutoRefPtr<BasicFileIO>();
  AutoRefPtr<BasicFileIO> file(new FsFileIO(name, path, BasicIOTypes::cr));
  file->advise(BasicIOTypes::smStripe);
  file->advise(BasicIOTypes::privateCache);
  // The existence test comes first, so a file that is already there is never opened in create
  // mode.
  if (file->exists() || !file->open()) return AutoRefPtr<BasicFileIO>();
  return file;
}

int AudioDevice::registerCreator(char const* name, Creator creator) {
  return getAudioDeviceRegs().registerElem(name, creator, 0);
}

AudioDevice* AudioDevice::create() {
  Registrar<Creator>& regs = getAudioDeviceRegs();
  if (regs.countElem() == 0) return nullptr;
  Creator c = *regs.getElem(0);
  return c ? c() : nullptr;
}

AudioFileIO::~AudioFileIO() {
  // The file object may be shared through getFp; it is closed here even if others still hold it.
  if (fp.get()) fp->close();
}

int AudioFileIO::release() {
  // The count is kept in a local because the object, refs included, is gone after the delete.
  int n = refs.release();
  if (n == 0) delete this;
  return n;
}

// A differing path is only reported; the new file is attached regardless. Passing an empty pointer
// detaches the current file without a warning.
bool AudioFileIO::setFp(AutoRefPtr<BasicFileIO> file) {
  if (fp.get() && file.get() && fp.get() != file.get()) {
    char const* oldPath = fp->getPath();
    char const* newPath = file->getPath();
    if (oldPath && newPath && strcmp(oldPath, newPath) != 0)
      warningMsg("AudioFileIO::setFp: changing path from %s to %s\n", oldPath, newPath);
  }
  fp = file;
  return true;
}

unsigned long long AudioFileIO::getVersion() const { return fp.get() ? fp->getVersion() : 0; }

namespace {
// What a reader of this thread said as it refused the file it was given.
thread_local char lastReaderRefusal[200] = {};
}  // namespace

// Points into this thread's own buffer. The next openReader or noteRefusal on the same thread
// overwrites the text, so copy it to keep it.
char const* AudioFileIO::lastRefusal() { return lastReaderRefusal; }

void AudioFileIO::noteRefusal(char const* why) {
  // Text beyond 199 characters is cut off, and null is stored as an empty string.
  std::snprintf(lastReaderRefusal, sizeof lastReaderRefusal, "%s", why ? why : "");
}

// Reads one header, large enough for every registered format, and hands it to the readers. A type
// that is given or found from the suffix is final: if its reader refuses, no other is tried.
// Probing happens only when the type remains unknown.
AudioFileIO* AudioFileIO::openReader(char const* path, AudioStreamDesc& desc, AudioFileType type) {
  lastReaderRefusal[0] = '\0';
  if (!path) return nullptr;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("AudioFileIO", path, BasicIOTypes::ro));
  // A file another back end serves (a URL, such as a transport stream's
  // sound delivered as a WAV image) makes its bytes as they are read: the
  // header is read alone, not with the cache block around it (seconds of
  // sound to decode, and the container to walk for them). The file's later
  // readers fill the cache as usual.
  struct HeaderAlone {
    BasicFileIO& file;
    bool const served;
    HeaderAlone(BasicFileIO& f, char const* p) : file(f), served(std::strstr(p, "://") != nullptr) {
      if (served) file.advise(BasicIOTypes::noCacheFill);
    }
    // Runs on every return path, so normal cache filling is restored even after a failure. Being
    // declared after file, this object is destroyed first, while its reference is still valid.
    ~HeaderAlone() {
      if (served) file.advise(BasicIOTypes::allowCacheFill);
    }
  } const headerAlone(*file, path);
  if (!file->open()) return nullptr;

  unsigned want = maxAudioHeaderSize;
  std::unique_ptr<unsigned char[]> header(new (std::nothrow) unsigned char[want ? want : 1]);
  if (!header) return nullptr;
  int got = 0;
  if (want) {
    got = file->read(header.get(), static_cast<int>(want));
    // A short read is accepted, since a small file may still satisfy a format with a small header.
    // Only an empty or failed read ends the attempt.
    if (got < 1) return nullptr;
  }
  unsigned have = static_cast<unsigned>(got);

  if (type == AudioFileUnknown) type = mapSuffixToFileType(path);
  Registrar<AudioReaderDesc>& regs = getAudioFileReaderReg();
  if (type != AudioFileUnknown) {
    AudioReaderDesc rd;
    char const* name = typeName(type);
    if (!name || !regs.lookup(name, rd) || !rd.readerFn || have < rd.headerSize) return nullptr;
    return rd.readerFn(file, header.get(), desc);
  }
  for (int i = 0; i < regs.countElem(); ++i) {
    AudioReaderDesc const& rd = *regs.getElem(static_cast<unsigned>(i));
    // A reader may touch all headerSize bytes without checking, so one that needs more than was
    // read must be passed over.
    if (!rd.readerFn || rd.headerSize > have) continue;
    // The first reader to accept wins, so a format with weak recognition can claim a file ahead of
    // those after it in registry order.
    if (AudioFileIO* reader = rd.readerFn(file, header.get(), desc)) return reader;
  }
  return nullptr;
}

AudioFileIO* AudioFileIO::openFileWriter(char const* path, AudioStreamDesc& desc, AudioFileType type) {
  if (!path) return nullptr;
  if (type == AudioFileUnknown) type = mapSuffixToFileType(path);
  char const* name = typeName(type);
  AudioWriterDesc wd;
  if (type == AudioFileUnknown || !name || !getAudioFileWriterReg().lookup(name, wd) || !wd.fileWriterFn)
    return nullptr;
  return wd.fileWriterFn(path, type, desc);
}

AudioFileIO* AudioFileIO::openMemWriter(AudioStreamDesc& desc, AudioFileType type) {
  // There is no path to take a suffix from, so AudioFileUnknown always fails here.
  char const* name = typeName(type);
  AudioWriterDesc wd;
  if (type == AudioFileUnknown || !name || !getAudioFileWriterReg().lookup(name, wd) || !wd.memWriterFn)
    return nullptr;
  return wd.memWriterFn(type, desc);
}

void forceAudioUtilLink() {
  rawAudioFile();
  wavAudioFile();
  aifcAudioFile();
  aacAudioFile();
}
