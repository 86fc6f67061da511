// The WAV media object.
#include "audio/wavmediafile.h"

#include <cstring>

#include "audio/wavaudiofileio.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaregistrarutil.h"

// Presents a WAV file as a media object with one track and one clip, whose lookup maps samples to
// file offsets. Creating the track builds the clip, and the clip's constructor asks the object for
// the lookup. A reader then gets its layout and length from the parsed header, while a writer
// waits for createClip. The lookup also keeps the header's sizes right: normally once, when
// samples were added and it closes; under wavLengthFix it writes provisional sizes early, and
// WavMediaObj::close puts in the real ones for agents that ask. Files beyond the 32-bit limit go
// through writeRF64Header.
DebuggerOn wavLengthFix("wavLengthFix", 0, DebuggerTypes::Init());
MediaCoreOpSubsystem wavOpSubsystem("WAV");

namespace {

// The agent property of clients that want the header fixed at close.
constexpr uint32_t kLengthFixAgentProperty = 0x10000004;

AudioMediaUtil::Notes const wavNotes{wavOpSubsystem, "wavmediafile"};

OpResult warning(int code, char const* function, unsigned line, char const* text = nullptr) {
  return wavNotes.warning(code, function, line, text);
}

// Positioned little-endian writes; the byte count written.
int writeLe(BasicFileIO& file, unsigned long long offset, unsigned long long value, int n) {
  // At most 8 bytes, low byte first: 0x1234 with n = 2 becomes 34 12. A value wider than n bytes
  // loses its upper part, so callers cap it beforehand.
  unsigned char b[8];
  for (int i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
  return file.write(offset, b, n);
}

unsigned long long sizeOf(BasicFileIO const& file) {
  // A negative size counts as empty; cast as it is, it would become a huge unsigned number in the
  // callers' sums.
  long long s = file.size();
  return s > 0 ? static_cast<unsigned long long>(s) : 0;
}

}  // namespace

// ---- Lookup ----

WavFixedMediaLookup::WavFixedMediaLookup(WavMediaClipDesc& c, AutoRefPtr<BasicFileIO> file,
                                         MediaOffsetSummary const& summary)
    : FixedMediaLookup(summary), clip(c) {
  // A base offset of 0 means that nothing lies ahead of the samples. No header file is kept then,
  // and every header fix is passed over.
  if (file.get() && getBaseOffset() != 0) headerFile = file->clone(file->getPath());
  if (wavLengthFix.get() && headerFile.get() && headerFile->getMode() == BasicIOTypes::rw) fixWavHeader(false);
}

WavFixedMediaLookup* WavFixedMediaLookup::create(WavMediaClipDesc& clip, AutoRefPtr<BasicFileIO> file,
                                                 MediaOffsetSummary const& summary) {
  return new WavFixedMediaLookup(clip, file, summary);
}

WavFixedMediaLookup::~WavFixedMediaLookup() {
  // Catches a lookup destroyed without close(). Under wavLengthFix the final sizes are the
  // business of WavMediaObj::close.
  if (headerFile.get() && dirty && !wavLengthFix.get()) fixWavHeader(true);
}

void WavFixedMediaLookup::close() const {
  if (headerFile.get() && dirty && !wavLengthFix.get()) {
    fixWavHeader(true);
    // Cleared so that the destructor does not write the header a second time.
    dirty = false;
  }
  FixedMediaLookup::close();
}

bool WavFixedMediaLookup::needToBeChained() const {
  return headerFile.get() && headerFile->getMode() != BasicIOTypes::ro;
}

MediaClipDesc* WavFixedMediaLookup::getClip() { return &clip; }
MediaClipDesc const* WavFixedMediaLookup::getClip() const { return &clip; }

bool WavFixedMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  if (!FixedMediaLookup::addSamples(request, sample, result)) return false;
  // Only samples that the base class accepted make the header stale; a refused request leaves it
  // alone.
  dirty = true;
  return true;
}

OpResult WavFixedMediaLookup::update(MediaOffsetSummary const& summary) {
  OpResult r = FixedMediaLookup::update(summary);
  if (r && wavLengthFix.get() && headerFile.get() && headerFile->getMode() == BasicIOTypes::rw) fixWavHeader(false);
  return r;
}

// Writes the data and RIFF sizes into the header. With closing set they come from endOffset;
// otherwise they are the largest that fit, so that a file still growing can be read up to its
// present end. A true result says that there was a header to size, while a failed write shows only
// in the error message.
bool WavFixedMediaLookup::fixWavHeader(bool closing) const {
  if (!headerFile.get()) return false;
  BasicFileIO& file = *headerFile;
  if (file.getMode() == BasicIOTypes::ro) file.setMode(BasicIOTypes::rw);
  unsigned long long base = getBaseOffset();
  unsigned fixed = getFixedSize();
  // No base, or frames of no size: there is no header to size.
  if (base < 8 || fixed == 0) return false;
  unsigned long long end = endOffset;
  // The RIFF size leaves out its own 8-byte header, so the default limit of 2^32 is reached at an
  // end offset of 4294967304.
  unsigned long long fullRiff = end > 8 ? end - 8 : 0;
  unsigned long long limit = DebuggerOn::get("migrateRF64Threshold");
  if (!limit) limit = 0x100000000ull;
  // Only a closing file is turned into RF64, since only then is its size final.
  if (closing && fullRiff >= limit && DebuggerOn::get("disableRF64") == 0) {
    WavMediaObj::writeRF64Header(file, base);
    return true;
  }
  // While the file is open, 2^32 stands in for the size: one more than fits, so the branch that
  // caps the sizes is always taken.
  unsigned long long real = closing ? (end > base ? end - base : 0) : 0x100000000ull;
  unsigned long long expectedData = real;
  unsigned long long expectedRiff = real + base - 8;
  uint32_t dataOut = static_cast<uint32_t>(real);
  uint32_t riffOut = static_cast<uint32_t>(expectedRiff);
  if (real > 0xFFFFFFFFull || expectedRiff > 0xFFFFFFFFull) {
    // The largest sizes that still fit: whole frames, RIFF size in 32 bits.
    unsigned long long most = (0x100000007ull - base) / fixed * fixed;
    // With base 44 and frames of 4 bytes, 4294967303 - 44 = 4294967259 is cut to 4294967256 data
    // bytes, and the RIFF size becomes 4294967292, just within 32 bits.
    dataOut = static_cast<uint32_t>(most);
    riffOut = static_cast<uint32_t>(base + most - 8);
    // Capped sizes are what an open file is meant to have, so they become the expected ones. On
    // closing, the real sizes stay expected, and the difference is reported below.
    if (!closing) {
      expectedData = dataOut;
      expectedRiff = riffOut;
    }
  }
  // The data size is the last field ahead of the samples, hence base - 4; the RIFF size follows
  // the id at offset 4.
  int wrData = writeLe(file, base - 4, dataOut, 4);
  int wrRiff = writeLe(file, 4, riffOut, 4);
  file.flush(false);
  bool dataDone = dataOut == expectedData && wrData > 0;
  bool riffDone = riffOut == expectedRiff && wrRiff > 0;
  if (!dataDone || !riffDone) {
    unsigned long long computed = numSamples * fixed;
    errorMsg("%s: can't update %s; off=%lld,[dmr]sz=%u/%u/%u,real=%llu,%llu,%llu,wr=%d/%d\n",
             FsFileIO::filePart(file.getPath()),
             !dataDone && !riffDone ? "data&riff sizes" : !dataDone ? "data size" : "riff size",
             static_cast<long long>(base - 4), dataOut, static_cast<uint32_t>(computed), riffOut, expectedData,
             computed, expectedRiff, wrData, wrRiff);
  }
  return true;
}

// ---- Clip ----

WavMediaClipDesc::WavMediaClipDesc(WavMediaTrackDesc& track)
    : PcmAudioClipDesc<WavMediaObj, WavMediaTrackDesc, WavFixedMediaLookup>(track) {
  WavMediaObj& obj = track.getNativeObj();
  // This runs inside the constructor of the media object, whose base part is complete by then.
  // createLookup depends on that, as it asks for the audio file and its offsets.
  lookup_ = obj.createLookup(*this);
  setMediaId(obj.getMediaId(0));
  setEncoding(encodingPcm);
  setEndian(endianLittle);
}

WavMediaClipDesc::~WavMediaClipDesc() = default;

OpResult WavMediaClipDesc::setParam(MediaClipParam const& p) {
  OpResult r = applyParam(p, checkParam);
  // Set only for an accepted layout; a refused one leaves the flag as it was.
  if (r) paramSet = true;
  return r;
}

unsigned char WavMediaClipDesc::silence() const {
  // A-law has no code for exact zero; 0x55 is one of the two nearest to it. Unsigned PCM has its
  // middle at 0x80, where zero bytes would be the lowest level.
  if (getEncoding() == encodingALaw) return 0x55;
  AudioFileIO const* audio = getNativeObj().getFp();
  return audio && audio->getDesc().hasUnsignedSamples() ? 0x80 : 0;
}

bool WavMediaClipDesc::initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate,
                                 unsigned sampleRate, unsigned bits, unsigned channels) {
  AudioMediaUtil::initAudio(p, encoding, rate, sampleRate, bits, channels, endianLittle);
  return checkParam(p);
}

bool WavMediaClipDesc::checkParam(MediaClipParam const& p) {
  return (p.encoding == encodingPcm || p.encoding == encodingALaw) && AudioMediaUtil::checkPcmParam(p, endianLittle);
}

// ---- Track ----

WavMediaTrackDesc::WavMediaTrackDesc(WavMediaObj& obj)
    : NativeTrackDesc<WavMediaObj>(obj, AudioMediaUtil::audioTrackParam()), clip(*this) {}

WavMediaTrackDesc::~WavMediaTrackDesc() = default;

// The clip is a member of the track, so the pointer stays the track's own, and a second call gives
// the same clip with a new layout.
MediaClipDesc* WavMediaTrackDesc::createClip(MediaClipParam const& p, OpResult& result) {
  if (!getNativeObj().getDesc().writable) {
    result = warning(MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  // The clip's refusal is the reason: the layout it does not take.
  OpResult r = clip.setParam(p);
  if (!r) {
    result = r;
    return nullptr;
  }
  result = OpResult();
  return &clip;
}

bool WavMediaTrackDesc::setLength(unsigned long long samples) {
  clip.setLength(samples);
  // The count is converted at the clip's sample rate, so the clip must have its layout before this
  // is called.
  FixedPoint<16u> units = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(samples), clip.getSampleRate());
  return updateDecodedLength(units.uint64Value());
}

// ---- Movie ----

WavMediaObj::WavMediaObj(AudioFileIO* audio, AudioStreamDesc const& d, Reader)
    : PcmAudioMediaObj(audio, wavNotes, fileTypeWav, d.sampleRate, false, mediaEncodingTypeFromAudioFormat(d.format)) {
  AutoRefPtr<BasicFileIO> file = audioFp();
  if (!file.get()) {
    // Without a file no track is made, so openReader has to check ok before it uses the object.
    ok = false;
    return;
  }
  track = new WavMediaTrackDesc(*this);
  // The order matters: setAudio gives the clip the sample rate that setLength converts with.
  if (!setAudio(d) || !wavTrack()->setLength(audio->getNumSamples())) {
    errorMsg("Can't set up WAV media object for %s\n", file->getPath());
    ok = false;
  }
  trackCount = 1;
  desc.setLength(*track);
  // Closing comes last because createOffsetSummary, reached through the new track, takes the
  // file's size only while the file is open.
  file->close();
}

WavMediaObj::WavMediaObj(AudioFileIO* audio, Writer)
    : PcmAudioMediaObj(audio, wavNotes, fileTypeWav, 48000, true, encodingPcm) {
  // The clip has no layout yet; createClip brings it.
  track = new WavMediaTrackDesc(*this);
}

// The audio file goes first: a writer's close rewrites the header from its
// frame count; then the lookup applies its own size fix.
WavMediaObj::~WavMediaObj() = default;

MediaObj* WavMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  AudioStreamDesc d;
  AudioFileIO* audio = openAudioReader(file, d, AudioFileWav, wavNotes, result);
  if (!audio) return nullptr;
  WavMediaObj* obj = new WavMediaObj(audio, d, Reader());
  if (!obj->ok) {
    // Samples of a coding no clip holds (floating-point ones) are named
    // with their layout: the caller learns what the file holds.
    auto const* wav = dynamic_cast<WavAudioFileIO const*>(audio);
    // The format is unknown when the header's tag is neither PCM nor A-law. The tag itself then
    // goes into the message: 3 is named as floating-point, and one outside the table is just "a
    // coding".
    if (wav && d.format == AudioFormatUnknown) {
      struct TagName {
        uint16_t tag;
        char const* name;
      };
      static TagName const names[] = {{WaveFormatFloat, "IEEE floating-point"}, {WaveFormatMuLaw, "mu-law"}};
      uint16_t const tag = wav->getFmt().getFormat();
      char const* name = "a coding";
      for (TagName const& n : names)
        if (n.tag == tag) name = n.name;
      FormatStr text("%s: WAV samples of format %u (%s), %u bits, %u channel%s at %u Hz, which this library does not "
                     "read (it reads integer PCM and A-law)",
                     file->getPath() ? file->getPath() : "", static_cast<unsigned>(tag), name, d.bitsPerSample,
                     d.channels, d.channels == 1 ? "" : "s", d.sampleRate);
      result = warning(MediaCoreOpSubsystem::operationUnsupported, "openReader", __LINE__, text.get());
    } else {
      result = warning(MediaCoreOpSubsystem::unknownError, "openReader", __LINE__);
    }
    // Comes after the warning, which still reads from the audio file that obj was given.
    AudioMediaUtil::discardUncached(obj);
    return nullptr;
  }
  result = OpResult();
  return obj;
}

MediaObj* WavMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType, bool,
                                      BasicIOTypes::SizeAdvice, char const*) {
  AudioFileIO* audio = openAudioWriter(path, AudioFileWav, false, wavNotes, "openFileWriter", result);
  return audio ? new WavMediaObj(audio, Writer()) : nullptr;
}

MediaObj* WavMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  AudioFileIO* audio = openAudioWriter(nullptr, AudioFileWav, true, wavNotes, "openMemWriter", result);
  return audio ? new WavMediaObj(audio, Writer()) : nullptr;
}

bool WavMediaObj::clipReady() const { return wavTrack()->getWavClip().hasParam(); }

OpResult WavMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  if (wavLengthFix.get() && track) {
    // The id that comes back is compared with the one asked for, so another property's true value
    // does not start the fix. It runs ahead of MediaObj::close, while the lookup can still write.
    GenericProperty<MediaAgentPropId> p = agent->getProperty(static_cast<MediaAgentPropId>(kLengthFixAgentProperty));
    if (static_cast<uint32_t>(p.propId()) == kLengthFixAgentProperty && p.boolValue())
      if (WavFixedMediaLookup* lookup = wavTrack()->getWavClip().getNativeLookup()) lookup->fixWavHeader(true);
  }
  return MediaObj::close(id, agent);
}

bool WavMediaObj::getFinalFrameLength(unsigned long long& length) const {
  // Every false return leaves this all-ones value, which stands for a length not known. An object
  // open for writing may still grow, and a header whose sizes do not cover the file proves nothing
  // about its end.
  length = ~0ull;
  WavAudioFileIO const* wav = dynamic_cast<WavAudioFileIO const*>(audioFile);
  if (desc.writable || !wav || !wav->sizesMatchFile()) return false;
  length = getFrameLength();
  return true;
}

MediaOffsetSummary WavMediaObj::createOffsetSummary() const {
  MediaOffsetSummary s = PcmAudioMediaObj::getOffsetData();
  AutoRefPtr<BasicFileIO> file = audioFp();
  if (getMediaId(0) && file.get() && file->isOpen()) {
    unsigned long long end = sizeOf(*file);
    unsigned long long data = dataEnd();
    // The samples end at the file's end or at the footer, whichever comes first. A file of 1000
    // bytes with a footer of 100 gives 900.
    s.endOffset = end < data ? end : data;
  }
  return s;
}

unsigned long long WavMediaObj::dataEnd() const {
  WavAudioFileIO const* wav = dynamic_cast<WavAudioFileIO const*>(audioFile);
  AutoRefPtr<BasicFileIO> file = audioFp();
  unsigned long long footer = wav ? wav->getFooterSize() : 0;
  // All ones means no bound, so that the minimum in createOffsetSummary falls to the file size.
  if (footer == 0 || !file.get()) return ~0ull;
  unsigned long long size = sizeOf(*file);
  return size > footer ? size - footer : 0;
}

WavFixedMediaLookup* WavMediaObj::createLookup(WavMediaClipDesc& clip) {
  WavFixedMediaLookup* lookup = WavFixedMediaLookup::create(clip, audioFp(), createOffsetSummary());
  lookup->setDataEnd(dataEnd());
  return lookup;
}

bool WavMediaObj::setAudio(AudioStreamDesc const& d) {
  MediaClipParam p(mediaEncodingTypeFromAudioFormat(d.format), dataTypeAudio, videoRateUnknown,
                   MediaOffsetSummary(d.bytesPerSample(), 0, 0, 0, false), d.sampleRate, 1, d.bitsPerSample,
                   d.bitsPerSample, d.channels, d.endian == AudioLsbFirst ? endianLittle : endianBig, 0, 0,
                   AspectRatio());
  OpResult r = wavTrack()->getWavClip().setParam(p);
  bool good = r.success();
  // The refusal itself is dropped; openReader sees ok turned false and words its own warning.
  r.discard();
  return good;
}

// Turns a finished plain header into an RF64 one in place. This needs a JUNK or ds64 chunk
// directly behind the 12-byte RIFF header, with its id at 12, the RIFF size at 20 and the data
// size at 28.
OpResult WavMediaObj::writeRF64Header(BasicFileIO& file, unsigned long long base) {
  unsigned long long size = sizeOf(file);
  // The fifth byte stays zero and ends the string for the message below.
  char id[5] = {};
  if (file.read(12ull, id, 4) < 4) {
    AutoPtr<char> stack = getStackTrace();
    FormatStr text("WavMediaObj: failed to read chunk in file \"%s\" (size %llu) at offset %d\n%s\n", file.getPath(),
                   size, 12, stack.get());
    return wavNotes.note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "writeRF64Header", __LINE__,
                         text.get());
  }
  // With any other chunk here, the writes below would run over its contents.
  if (memcmp(id, "JUNK", 4) != 0 && memcmp(id, "ds64", 4) != 0) {
    AutoPtr<char> stack = getStackTrace();
    FormatStr text("WavMediaObj: unexpected chunk id \"%s\" in file \"%s\" (size %llu) at offset %d\n%s\n", id,
                   file.getPath(), size, 12, stack.get());
    return wavNotes.note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "writeRF64Header", __LINE__,
                         text.get());
  }
  // The sizes come from the file itself: 5000000080 bytes with base 80 give 5000000000 of data and
  // a RIFF size of 5000000072.
  unsigned long long dataSize = size > base ? size - base : 0;
  unsigned long long riffSize = size > 8 ? size - 8 : 0;
  int wrDs64 = writeLe(file, 20, riffSize, 8);
  bool ds64Done = wrDs64 > 0;
  wrDs64 = writeLe(file, 28, dataSize, 8);
  ds64Done = ds64Done && wrDs64 > 0;
  // The id follows its sizes, and "RF64" is written last of all, so neither name is put down ahead
  // of the numbers it announces.
  wrDs64 = file.write(12ull, "ds64", 4);
  ds64Done = ds64Done && wrDs64 > 0 && base != 0;
  // A base below 8 leaves no room for a data chunk header, and base - 4 could wrap around; the
  // write is left out and counts as failed.
  int wrData = base >= 8 ? writeLe(file, base - 4, 0xFFFFFFFFu, 4) : 0;
  bool dataDone = wrData > 0;
  int wrRiff = writeLe(file, 4, 0xFFFFFFFFu, 4);
  bool riffDone = wrRiff > 0;
  wrRiff = file.write(0ull, "RF64", 4);
  riffDone = riffDone && wrRiff > 0;
  file.flush(false);
  if (dataDone && riffDone && ds64Done) return OpResult();
  FormatStr parts;
  // Lists the parts that failed, for example "data & ds64".
  for (auto [done, name] : {std::pair{dataDone, "data"}, std::pair{riffDone, "riff"}, std::pair{ds64Done, "ds64"}}) {
    if (done) continue;
    if (!parts.empty()) parts.cat(" & ");
    parts.cat(name);
  }
  FormatStr text("%s: can't update %s size; off=%lld,dataSize=%llu,riffSize=%llu,wr=%d/%d/%d\n",
                 FsFileIO::filePart(file.getPath()), parts.get(), static_cast<long long>(base) - 4, dataSize, riffSize,
                 wrData, wrRiff, wrDs64);
  return wavNotes.note(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, "writeRF64Header", __LINE__,
                       text.get());
}

namespace {
// The reader at opener priority 1 (a firm signature), the writers at
// creator priority 0.
MediaFormatRegistration<WavMediaObj, WavMediaClipDesc> wavMediaFileInit(fileTypeWav, 1, 0);
}  // namespace

// Does nothing when called. A reference to it from elsewhere makes the linker take in this object
// file from a library, and with it the static registration above.
void forceLinkWavMediaObj() {}
