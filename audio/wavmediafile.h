// The WAV media object: a WAV or RF64 file as a movie of file type 19 with
// one audio track holding one clip with one edit, whose samples lie at
// header size + n x frame size. The file is read and written through the
// WAV audio file; the object keeps the header sizes right while a file is
// recorded and turns a recording past the size limit into RF64 when it is
// closed.
//
// Failures are warnings of the error subsystem "WAV" (the media core's
// texts); turning a file into RF64 reports errors.
#pragma once

#include "audio/audiomediautil.h"
#include "foundation/debugger.h"
#include "mediaagent.h"
#include "mediarecords.h"

class WavMediaObj;
class WavMediaTrackDesc;
class WavMediaClipDesc;

// Fix the header when an agent that asks for it (property 0x10000004)
// closes the movie, and claim the largest sizes while recording.
extern DebuggerOn wavLengthFix;
extern MediaCoreOpSubsystem wavOpSubsystem;

class WavFixedMediaLookup : public FixedMediaLookup {
public:
  static WavFixedMediaLookup* create(WavMediaClipDesc& clip, AutoRefPtr<BasicFileIO> file,
                                     MediaOffsetSummary const& summary);
  // Fixes the header of a recording (without wavLengthFix) before it goes.
  ~WavFixedMediaLookup() override;

  void close() const override;
  // True while the header file may be written.
  bool needToBeChained() const override;
  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult update(MediaOffsetSummary const& summary) override;

  // Writes the data and RIFF sizes (the final ones when closing, the
  // largest plain ones while recording), or turns the file into RF64 when
  // it closes past the size limit. False without a header file.
  bool fixWavHeader(bool closing) const;
  WavFixedMediaLookup* nonConst() const { return const_cast<WavFixedMediaLookup*>(this); }
  bool isDirty() const { return dirty; }
  BasicFileIO* getHeaderFile() const { return headerFile.get(); }

private:
  WavFixedMediaLookup(WavMediaClipDesc& clip, AutoRefPtr<BasicFileIO> file, MediaOffsetSummary const& summary);

  WavMediaClipDesc& clip;
  AutoRefPtr<BasicFileIO> headerFile;   // a second file object for the header
  mutable bool dirty = false;
};

class WavMediaClipDesc : public PcmAudioClipDesc<WavMediaObj, WavMediaTrackDesc, WavFixedMediaLookup> {
public:
  explicit WavMediaClipDesc(WavMediaTrackDesc& track);
  ~WavMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;

  // Whether a writer's clip has received its parameters.
  bool hasParam() const { return paramSet; }

  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bits, unsigned channels);
  // Audio, PCM or A-law, 1 to 32 bits, channels, little-endian, 8000 to
  // 96000 Hz, one tick per sample.
  static bool checkParam(MediaClipParam const& param);

private:
  // Silence: 0x55 for A-law, 0x80 for unsigned 8-bit PCM, else 0.
  unsigned char silence() const override;

  bool paramSet = false;
};

class WavMediaTrackDesc : public NativeTrackDesc<WavMediaObj> {
public:
  explicit WavMediaTrackDesc(WavMediaObj& obj);
  ~WavMediaTrackDesc() override;
  using MediaTrackDesc::createClip;
  using NativeTrackDesc<WavMediaObj>::setParam;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned) override { return &clip; }
  MediaClipDesc const* getClip(unsigned) const override { return &clip; }
  unsigned indexOf() const override { return 0; }
  // 4294967295 samples at the clip's rate.
  FixedPoint<16u> getMaxLength() const override { return AudioMediaUtil::maxLength(clip.getSampleRate()); }

  // The clip's length and the track's, in the movie's units.
  bool setLength(unsigned long long samples);
  WavMediaClipDesc& getWavClip() { return clip; }

private:
  WavMediaClipDesc clip;
};

class WavMediaObj : public PcmAudioMediaObj {
public:
  struct Reader {};
  struct Writer {};

  // Each takes over the caller's reference to the audio file.
  WavMediaObj(AudioFileIO* audio, AudioStreamDesc const& desc, Reader);
  WavMediaObj(AudioFileIO* audio, Writer);
  ~WavMediaObj() override;

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool flag, BasicIOTypes::SizeAdvice advice, char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  // A file read whose header's sizes account for all of it is finished.
  bool getFinalFrameLength(unsigned long long& length) const override;

  // Fixed size one frame, base the header size, the audio file's frames;
  // the end is the media file's size while it is open, or the data end
  // when that comes first.
  MediaOffsetSummary createOffsetSummary() const;
  MediaOffsetSummary getOffsetData() const override { return createOffsetSummary(); }
  // Where the samples end when something follows the data chunk in the
  // file (a LIST after "data" is no audio): the data chunk's end. ~0 when
  // nothing follows it: the samples run to the file's end, as those of a
  // recording whose data size is 0 or the largest do.
  unsigned long long dataEnd() const;
  // The lookup over createOffsetSummary, whose samples never pass dataEnd.
  WavFixedMediaLookup* createLookup(WavMediaClipDesc& clip);
  bool setAudio(AudioStreamDesc const& desc);
  bool isOk() const { return ok; }

  // Turns a file with the 80-byte header into RF64: "ds64" with the 64-bit
  // sizes from the file's size, 0xFFFFFFFF in both 32-bit size fields.
  static OpResult writeRF64Header(BasicFileIO& file, unsigned long long base);

private:
  bool clipReady() const override;
  WavMediaTrackDesc* wavTrack() const { return static_cast<WavMediaTrackDesc*>(track); }

  bool ok = true;
};

// Keeps this format in a static link.
void forceLinkWavMediaObj();
