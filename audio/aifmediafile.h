// The AIFF media object: an AIFF or AIFC file as a movie of file type 18
// with one audio track holding one clip of big-endian PCM, whose samples lie
// at the data offset + n x frame size. The file is read and written through
// the AIFF audio file; the header gets its final counts when the lookup and
// the audio file are released.
//
// Failures are notes of the error subsystem "AIF" (the media core's texts).
#pragma once

#include "audio/audiofileio.h"
#include "mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "nativedesc.h"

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

  bool needToBeChained() const override;
  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;

  bool samplesWereAdded() const { return samplesAdded; }

private:
  AifFixedMediaLookup(AifMediaClipDesc& clip, AudioFileIO* audio, MediaOffsetSummary const& summary);

  AifMediaClipDesc& clip;
  AudioFileIO* audioFile;
  AutoRefPtr<BasicFileIO> ownFile;
  bool samplesAdded = false;
};

class AifMediaClipDesc : public NativeClipDesc<AifMediaObj, AifMediaTrackDesc, AifFixedMediaLookup> {
public:
  explicit AifMediaClipDesc(AifMediaTrackDesc& track);
  ~AifMediaClipDesc() override;

  void setLength(unsigned long long length) override;
  OpResult setParam(MediaClipParam const& param) override;
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit; }
  unsigned indexOf() const override { return 0; }
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> count, bool flag) const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  void setDefaultVideoRate(MediaVideoRate rate) override;

  // Marks the clip created; false when it already was.
  bool create();
  bool isCreated() const { return created; }

  static bool initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bits, unsigned channels);
  // Audio, PCM, 1 to 32 bits, channels, big-endian, 8000 to 96000 Hz, one
  // tick per sample.
  static bool checkParam(MediaClipParam const& param);

private:
  void restoreAudioFormat();

  MediaEditDesc edit;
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
  FixedPoint<16u> getMaxLength() const override;

  bool setLength(unsigned long long samples);
  AifMediaClipDesc& getAifClip() { return clip; }

private:
  AifMediaClipDesc clip;
};

class AifMediaObj : public MediaObj {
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

  using MediaObj::createTrack;
  using MediaObj::getTrack;
  using MediaObj::getFp;
  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return trackCount; }
  MediaTrackDesc const* getTrack(unsigned) const override { return track; }
  MediaTrackDesc* getTrack(unsigned) override { return track; }
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return fileTypeAiff; }
  virtual bool mediaIoAllowed() const { return true; }

  // Fixed size one frame, base the data offset, the audio file's frames.
  MediaOffsetSummary getOffsetData() const;
  OpResult setAudio(AudioStreamDesc const& desc);
  AudioFileIO* getFp() const { return audioFile; }

private:
  PrivMovieDesc<AifMediaObj> desc;
  AudioFileIO* audioFile;
  unsigned trackCount = 0;
  AifMediaTrackDesc* track = nullptr;
};

// Keeps this format in a static link.
void forceLinkAifMediaObj();
