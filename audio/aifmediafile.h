// The AIFF media object: an AIFF or AIFC file as a movie of file type 18
// with one audio track holding one clip of big-endian PCM, whose samples lie
// at the data offset + n x frame size. The file is read and written through
// the AIFF audio file; the header gets its final counts when the lookup and
// closed, and again when it and the audio file are released.
//
// Failures are notes of the error subsystem "AIF" (the media core's texts).
#pragma once

#include "audio/audiomediautil.h"
#include "mediarecords.h"

class AifMediaObj;
class AifMediaTrackDesc;
class AifMediaClipDesc;

extern MediaCoreOpSubsystem aifOpSubsystem;

class AifFixedMediaLookup : public FixedMediaLookup {
public:
  // Takes a reference to the audio file and, when it has a file, a second
  // file object for the same path.
  static AifFixedMediaLookup* create(AifMediaClipDesc& clip, AudioFileIO* audio, MediaOffsetSummary const& summary);
  // When samples were added: the audio file takes the lookup's own file and
  // its sample count; then the audio file's reference goes, which rewrites
  // the header when it was the last.
  ~AifFixedMediaLookup() override;

  // When samples were added: the header gets the lookup's sample count now,
  // so that a closed file is complete while the object lives on (a cached
  // writer may be destroyed only much later).
  void close() const override;
  bool needToBeChained() const override;
  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;

  bool samplesWereAdded() const { return samplesAdded; }

private:
  AifFixedMediaLookup(AifMediaClipDesc& clip, AudioFileIO* audio, MediaOffsetSummary const& summary);
  // The audio file takes the lookup's own file and its sample count.
  void storeCount() const;

  AifMediaClipDesc& clip;
  AudioFileIO* audioFile;
  AutoRefPtr<BasicFileIO> ownFile;
  bool samplesAdded = false;
};

class AifMediaClipDesc : public PcmAudioClipDesc<AifMediaObj, AifMediaTrackDesc, AifFixedMediaLookup> {
public:
  explicit AifMediaClipDesc(AifMediaTrackDesc& track);
  ~AifMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override { return applyParam(param, checkParam); }

  // Marks the clip created; false when it already was.
  bool create();
  bool isCreated() const { return created; }

  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bits, unsigned channels);
  // Audio, PCM, 1 to 32 bits, channels, big-endian, 8000 to 96000 Hz, one
  // tick per sample.
  static bool checkParam(MediaClipParam const& param);

private:
  bool created = false;
};

class AifMediaTrackDesc : public NativeTrackDesc<AifMediaObj> {
public:
  AifMediaTrackDesc(AifMediaObj& obj, bool clipCreated);
  ~AifMediaTrackDesc() override;
  using MediaTrackDesc::createClip;
  using NativeTrackDesc<AifMediaObj>::setParam;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // 1 once the clip is created, else 0.
  unsigned getNumClips() const override { return clip.isCreated() ? 1 : 0; }
  MediaClipDesc* getClip(unsigned) override { return &clip; }
  MediaClipDesc const* getClip(unsigned) const override { return &clip; }
  unsigned indexOf() const override { return 0; }
  FixedPoint<16u> getMaxLength() const override { return AudioMediaUtil::maxLength(clip.getSampleRate()); }

  bool setLength(unsigned long long samples);
  AifMediaClipDesc& getAifClip() { return clip; }

private:
  AifMediaClipDesc clip;
};

class AifMediaObj : public PcmAudioMediaObj {
public:
  struct Reader {};
  struct Writer {};

  // Each takes over the caller's reference to the audio file.
  AifMediaObj(AudioFileIO* audio, AudioStreamDesc const& desc, Reader, OpResult& result);
  AifMediaObj(AudioFileIO* audio, Writer, OpResult& result);
  ~AifMediaObj() override;

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool flag, BasicIOTypes::SizeAdvice advice, char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  OpResult setAudio(AudioStreamDesc const& desc);
  // A file read whose header's counts account for all of it is finished.
  bool getFinalFrameLength(unsigned long long& length) const override;

private:
  bool clipReady() const override;
  // A created clip takes no new track.
  bool takesTrack() const override { return !clipReady(); }
  AifMediaTrackDesc* aifTrack() const { return static_cast<AifMediaTrackDesc*>(track); }
};

// Keeps this format in a static link.
void forceLinkAifMediaObj();
