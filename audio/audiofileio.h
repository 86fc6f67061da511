// The audio-file layer: one abstract class through which every PCM audio
// file is read and written, the registries of the formats' readers and
// writers, and the opening of a file by type, suffix or probing.
//
// Each format registers an AudioReaderDesc and an AudioWriterDesc from a
// static file-init object under the name of its AudioFileType. The open
// functions report failure only by returning null; formats log their own
// parse errors.
#pragma once

#include <cstdint>

#include "audio/pcmaudiobuf.h"
#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/enummap.h"
#include "foundation/refcount.h"
#include "foundation/registrar.h"

// Audio file formats. Unrelated to MediaFileType: the numbers and first
// names differ.
enum AudioFileType : uint32_t {
  AudioFileUnknown = 0,
  AudioFileRaw = 1,
  AudioFileAifc = 2,   // AIFF and AIFC: "aifc", "aiff", "aif"
  AudioFileWav = 3,
  AudioFileDv = 4,
  AudioFileAac = 7,
};

// Value/name table of the file types: a value's name is its first name; a
// name maps to its value exactly (case counts).
EnumMap<AudioFileType> const& getAudioFileTypeMap();
// The type of a path's suffix (the text after the last '.' before the
// path's final character); 0 when there is none or it names no type.
AudioFileType mapSuffixToFileType(char const* path);

class AudioFileIO;

// A format's reader: how many leading bytes it needs to recognise a file,
// and the function that makes the reader (null when the file is not of the
// format; it may fill in desc).
struct AudioReaderDesc {
  typedef AudioFileIO* (*ReaderFn)(AutoRefPtr<BasicFileIO> file, unsigned char* header, AudioStreamDesc& desc);
  AudioFileType type = AudioFileUnknown;
  unsigned headerSize = 0;
  ReaderFn readerFn = nullptr;
};

// A format's writers: on a new file, and without a file (setFp later).
struct AudioWriterDesc {
  typedef AudioFileIO* (*FileWriterFn)(char const* path, AudioFileType type, AudioStreamDesc& desc);
  typedef AudioFileIO* (*MemWriterFn)(AudioFileType type, AudioStreamDesc& desc);
  AudioFileType type = AudioFileUnknown;
  FileWriterFn fileWriterFn = nullptr;
  MemWriterFn memWriterFn = nullptr;
};

// A frame range, and the byte range of the file that holds it.
struct AudioOffsetReq {
  AudioOffsetReq() = default;
  AudioOffsetReq(unsigned long long first, unsigned count) : first(first), count(count) {}
  unsigned long long first = 0;
  unsigned count = 0;
};
struct AudioOffsetInfo {
  unsigned long long offset = 0;
  unsigned size = 0;
};

class AudioIoBase {
public:
  virtual ~AudioIoBase() = default;
  virtual bool read(PcmAudioBuf& buf) = 0;
  virtual bool write(PcmAudioBuf& buf, bool flag) = 0;
  virtual AudioStreamDesc const& getDesc() const = 0;
};

class AudioFileIO : public AudioIoBase {
public:
  AudioFileIO() = default;
  explicit AudioFileIO(AutoRefPtr<BasicFileIO> file) : fp(file) {}
  // Closes the file, when one is set, and drops the reference to it.
  ~AudioFileIO() override;
  AudioFileIO(AudioFileIO const&) = delete;
  AudioFileIO& operator=(AudioFileIO const&) = delete;

  virtual AudioFileType getType() = 0;
  // Positions the next read at a frame.
  virtual bool seek(unsigned long long frame) = 0;
  // Sets the format of a file being written; false when refused.
  virtual bool setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned samples) = 0;
  // Sets the sample coding of a file being written (AudioFormatUnknown: the
  // format's own choice); false when the format cannot hold it, or cannot
  // change it any more. Formats that only hold linear PCM refuse A-law.
  virtual bool setCoding(AudioFormat coding) { return coding != AudioFormatALaw; }
  // Frames in the file now.
  virtual unsigned long long getNumSamples() = 0;
  // The byte range of a frame range; true when it lies in the file.
  virtual bool getMediaOffset(AudioOffsetReq const& req, AudioOffsetInfo& info) const = 0;
  // The byte range where a frame range is to be written; true when it can be.
  virtual bool addSamples(AudioOffsetReq const& req, AudioOffsetInfo& info) const = 0;
  virtual bool flush() { return true; }
  virtual bool writeHeader() { return true; }
  virtual int preserve() { return refs.preserve(); }
  // At 0 the object deletes itself; returns the new count.
  virtual int release();

  // A new holder of the file; empty when there is none.
  AutoRefPtr<BasicFileIO> getFp() const { return fp; }
  // Attaches a file (the previous one is released, not closed); warns when
  // the path changes. Returns true.
  bool setFp(AutoRefPtr<BasicFileIO> file);
  // The file's version; 0 without a file.
  unsigned long long getVersion() const;

  // Opens an existing file: by type, else by the path's suffix, else by
  // offering its first bytes to every reader in registry order. A new
  // object with one reference, or null.
  static AudioFileIO* openReader(char const* path, AudioStreamDesc& desc, AudioFileType type);
  // Why the last openReader of this thread refused a file of its format
  // (a reader that parsed it and found what it does not read, such as an
  // AIFC compression type), "" when it said nothing; readers set it with
  // noteRefusal. Each openReader starts it empty.
  static char const* lastRefusal();
  static void noteRefusal(char const* why);
  // Creates a file through the writer of the type (0: the suffix's type).
  static AudioFileIO* openFileWriter(char const* path, AudioStreamDesc& desc, AudioFileType type);
  // A writer without a file, for a registered type.
  static AudioFileIO* openMemWriter(AudioStreamDesc& desc, AudioFileType type);

  // Registration, from the formats' static file-init objects (priority 0).
  static int registerOpener(AudioReaderDesc const& desc);
  static int registerCreator(AudioWriterDesc const& desc);
  // Both registrations of a format at once.
  static void registerFormat(AudioFileType type, unsigned headerSize, AudioReaderDesc::ReaderFn reader,
                             AudioWriterDesc::FileWriterFn fileWriter, AudioWriterDesc::MemWriterFn memWriter);

protected:
  // A new file at path for a writer, named name, open in create mode with
  // size advice 1 and cache advice 0; empty when path is null, the file
  // already exists (it is never overwritten) or cannot be opened.
  static AutoRefPtr<BasicFileIO> createNewFile(char const* name, char const* path);

  AutoRefPtr<BasicFileIO> fp;
  RefCount refs{false, 1};
};

// An audio source or sink other than a file. Nothing in the library
// implements one or registers a creator.
class AudioDevice : public AudioIoBase {
public:
  typedef AudioDevice* (*Creator)();
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual bool setDesc(AudioStreamDesc const& desc) = 0;
  virtual unsigned getLatency() const = 0;
  virtual bool isRunning() const = 0;
  virtual char const* getName() const = 0;

  static int registerCreator(char const* name, Creator creator);
  // The device of the first registered creator; null when there is none.
  static AudioDevice* create();
};

Registrar<AudioReaderDesc>& getAudioFileReaderReg();
Registrar<AudioWriterDesc>& getAudioFileWriterReg();
Registrar<AudioDevice::Creator>& getAudioDeviceRegs();
// The largest headerSize registered so far.
extern unsigned maxAudioHeaderSize;

// Keeps the format units in a static link, so that their registrations run.
void forceAudioUtilLink();
// Link anchors of the format units.
void wavAudioFile();
void aifcAudioFile();
void rawAudioFile();
