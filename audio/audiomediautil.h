// What the audio media objects share. The WAV and AIFF objects are one
// audio track holding one clip of PCM frames placed through their audio
// file (PcmAudioMediaObj, PcmAudioClipDesc); the AAC object shares the
// single-edit clip (SingleEditClipDesc). Also: filling a new audio clip's
// parameters, the checks every PCM clip must pass, silence, the formats'
// notes and registration, and giving up an object that never reached its
// opener's caller.
#pragma once

#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "foundation/fixedpoint.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "media/mediaregistrar.h"
#include "mediatypes.h"
#include "media/nativedesc.h"

class MediaObj;
class MediaSampleBuf;

namespace AudioMediaUtil {

// Fills p for a new PCM clip: data type audio, bits (16 when 0), channels
// (2 when 0), rate (48000 when 0) over 1 tick, the byte order given, a
// fixed sample size of one frame, base 0, and the bit rate of the frames.
void initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate videoRate, unsigned sampleRate,
               unsigned bits, unsigned channels, MediaEndian endian);

// Audio, 1 to 32 bits (0 would give frames of no size), channels, the byte
// order given, 8000 to 96000 Hz, one tick per sample. The encoding is
// checked by the caller.
bool checkPcmParam(MediaClipParam const& p, MediaEndian endian);
// The text of a clip layout a PCM file does not take: the sound's coding,
// sample size, channels, rate and byte order, the file's wrapper and what
// it takes.
std::string refusedLayout(char const* path, MediaClipParam const& p, MediaFileType wrapper);

// frames = the integer part of count / ticks per sample; false for none.
// Otherwise the buffer holds frames x frameBytes bytes of fill.
bool fillSilence(MediaSampleBuf& buf, FixedPoint<16u> count, unsigned ticksPerSample, unsigned frameBytes,
                 unsigned char fill);

// An object that starts with a reference for the cache of open objects but
// never reached it: both references go.
void discardUncached(MediaObj* obj);

// The parameters of a new audio track: data type audio, the rest default.
MediaClipParam audioTrackParam();

// The longest track: 4294967295 samples at rate (1 when 0).
FixedPoint<16u> maxLength(unsigned rate);

// A format's failures: notes of its error subsystem, located in its source
// file, a function and a line.
struct Notes {
  MediaCoreOpSubsystem& subsystem;
  char const* file;

  OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) const;
  OpResult warning(int code, char const* function, unsigned line, char const* text = nullptr) const {
    return note(OpResult::WarningType, code, function, line, text);
  }
};

}  // namespace AudioMediaUtil

// A clip with one edit from sample 0 over the clip's length.
template <class Obj, class Track, class Lookup>
class SingleEditClipDesc : public NativeClipDesc<Obj, Track, Lookup> {
public:
  SingleEditClipDesc(Track& track, MediaContainment containment)
      : NativeClipDesc<Obj, Track, Lookup>(track, containment) {}

  // The edit becomes in 0, length n, and so does the clip's length.
  void setLength(unsigned long long n) override {
    edit.set(0, n, false);
    MediaClipDesc::setLength(edit.getLength());
  }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit; }
  unsigned indexOf() const override { return 0; }
  void setDefaultVideoRate(MediaVideoRate rate) override { this->getNativeObj().getDesc().setStandard(rate); }

  static bool initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }

protected:
  MediaEditDesc edit;
};

// A movie of one audio track with one clip of PCM frames, read and written
// through its audio file: a frame's place in the file is the offset of
// frame 0 plus its number times the frame size.
class PcmAudioMediaObj : public MediaObj {
public:
  using MediaObj::createTrack;
  using MediaObj::getFp;
  using MediaObj::getTrack;
  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return trackCount; }
  MediaTrackDesc const* getTrack(unsigned) const override { return track; }
  MediaTrackDesc* getTrack(unsigned) override { return track; }
  bool mediaInHeader() const override { return true; }
  // One audio track, once: the track takes p and, when that does not make
  // its clip ready, the clip is created from p too. Else a warning (code 1,
  // "unable to create track").
  MediaTrackDesc* createTrack(MediaClipParam const& p, OpResult& result) override;
  // Audio and any other kind but video: the object's own file type.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return desc.fileType; }
  virtual bool mediaIoAllowed() const { return true; }

  // Fixed size one frame, base the offset of frame 0, the audio file's
  // frames; the end derived from them.
  virtual MediaOffsetSummary getOffsetData() const;
  AudioFileIO* getFp() const { return audioFile; }
  AudioMediaUtil::Notes const& getNotes() const { return notes; }

protected:
  // Takes over the caller's reference to the audio file; the movie gets a
  // media id for the audio file's file when it has one.
  PcmAudioMediaObj(AudioFileIO* audio, AudioMediaUtil::Notes const& notes, MediaFileType type, unsigned rate,
                   bool writable, MediaEncodingType encoding);
  // The audio file goes first (a writer's last reference rewrites its
  // header from its frame count), then the track with its lookup.
  ~PcmAudioMediaObj() override;

  // Whether the clip has its parameters, and whether a new track is taken.
  virtual bool clipReady() const = 0;
  virtual bool takesTrack() const { return true; }

  // The audio file's file object; empty when there is none.
  AutoRefPtr<BasicFileIO> audioFp() const;
  // The audio file of a reader, attached to the caller's file object; null
  // when the file does not open as type, with a warning of notes (code 2,
  // "openReader") in result.
  static AudioFileIO* openAudioReader(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, AudioFileType type,
                                      AudioMediaUtil::Notes const& notes, OpResult& result);
  // The audio file of a new writer, 48 kHz 16-bit stereo in the processor's
  // byte order: in memory, or on a new file at path (none without a path).
  // Null with a warning of notes (the function given) in result: code 7
  // and "<path>: the file exists; ..." for an existing file (never
  // replaced), code 5 and "<path>: the file cannot be created" when it
  // cannot be made, else code 2.
  static AudioFileIO* openAudioWriter(char const* path, AudioFileType type, bool inMemory,
                                      AudioMediaUtil::Notes const& notes, char const* function, OpResult& result);

  PrivMovieDesc<MediaObj> desc;
  AudioFileIO* audioFile;
  MediaTrackDesc* track = nullptr;   // owned
  unsigned trackCount = 0;

private:
  AudioMediaUtil::Notes const& notes;
};

// The clip of a PcmAudioMediaObj: the audio file's format, silence of its
// frame size, and recorded samples counted by the audio file.
template <class Obj, class Track, class Lookup>
class PcmAudioClipDesc : public SingleEditClipDesc<Obj, Track, Lookup> {
public:
  explicit PcmAudioClipDesc(Track& track) : SingleEditClipDesc<Obj, Track, Lookup>(track, containmentEmbedded) {}

  // Silence of the clip's frames.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> count, bool) const override {
    AudioFileIO const* audio = this->getNativeObj().getFp();
    if (!audio) return false;
    AudioStreamDesc const& d = audio->getDesc();
    return AudioMediaUtil::fillSilence(buffer, count, this->getTicksPerSample(), d.bytesPerSample() * d.channels,
                                       silence());
  }
  // The audio file counts the frames (first + count) before the clip does.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override {
    result = OpResult();
    AudioOffsetInfo info;
    AudioFileIO* audio = this->getNativeObj().getFp();
    if (!audio || !audio->addSamples(AudioOffsetReq(request.sample, request.count), info)) return false;
    return MediaClipDesc::addSamples(request, sample, result);
  }

protected:
  // The byte of silent samples.
  virtual unsigned char silence() const { return 0; }

  // The audio file takes p's rate, bits and channels first; p must pass
  // check; a writer's audio file takes p's coding, so that the file labels
  // its samples as what they are (PCM as PCM, A-law as A-law; a reader's
  // coding is the file's own). Then the clip takes p and the lookup a fresh
  // offset summary. A refusal after the audio file took the format gives
  // it the clip's format back.
  OpResult applyParam(MediaClipParam const& p, bool (*check)(MediaClipParam const&)) {
    Obj& obj = this->getNativeObj();
    AudioFileIO* audio = obj.getFp();
    if (!audio)
      return obj.getNotes().warning(MediaCoreOpSubsystem::internalError, "setParam", __LINE__,
                                    "the sound file is not open");
    if (!audio->setDesc(p.sampleRate, p.maxBitsPerSample, p.channels, 0))
      return obj.getNotes().warning(MediaCoreOpSubsystem::operationUnsupported, "setParam", __LINE__,
                                    AudioMediaUtil::refusedLayout(obj.getPath(nullptr), p, obj.getDesc().fileType).c_str());
    bool writer = obj.getDesc().writable;
    if (!check(p) || (writer && !audio->setCoding(audioFormatFromMediaEncodingType(p.encoding)))) {
      restoreAudioFormat();
      return obj.getNotes().warning(MediaCoreOpSubsystem::operationUnsupported, "setParam", __LINE__,
                                    AudioMediaUtil::refusedLayout(obj.getPath(nullptr), p, obj.getDesc().fileType).c_str());
    }
    OpResult r = MediaClipDesc::setParam(p);
    if (!r) {
      restoreAudioFormat();
      if (writer) audio->setCoding(audioFormatFromMediaEncodingType(this->getEncoding()));
      return r;
    }
    if (Lookup* lookup = this->getNativeLookup()) lookup->update(obj.getOffsetData()).discard();
    this->setMinSamples(p.sampleRate);
    return OpResult();
  }

private:
  void restoreAudioFormat() {
    this->getNativeObj().getFp()->setDesc(this->getSampleRate(), this->getMaxBitsPerSample(), this->getChannels(),
                                          0);
  }
};
