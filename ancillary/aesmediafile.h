// AES3 audio (file type 25, "aes") as a media object that exists only in
// memory: it describes AES3 clips (32-bit little-endian words at 48 kHz,
// one per channel and sample, channels interleaved) for the framework and
// for copies, and never reads or writes a sample. There is no AES file:
// the reader and the file writer refuse every request, and the lookup
// places nothing. What the object offers is the registered parameter
// set-up (initAudio, checkParam) and a memory writer with one audio track
// holding one clip of one edit, each claimed once.
//
// The movie describes itself as data (file type 23, encoding 14) while the
// object's own type is 25 and its clip's encoding "aes3".
//
// Ownership: the object owns its track, the track holds its clip by value,
// the clip holds its lookup by one reference. No lock: the fixed-size
// lookup places samples without one; the callers of a writer serialise its
// changes.
#pragma once

#include <vector>

#include "ancillary/rawmediafile.h"
#include "media/mediacoreerror.h"

class AesMediaObj;
class AesMediaTrackDesc;
class AesMediaClipDesc;

// The "AES" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem aesOpSubsystem;

// The clip's lookup: it keeps the summary it is given and places no sample.
class AesFixedMediaLookup : public MediaOffsetLookup {
public:
  // A new lookup over an empty summary, with one reference.
  static AesFixedMediaLookup* create(AesMediaClipDesc& clip);
  ~AesFixedMediaLookup() override;

  using MediaOffsetLookup::addSamples;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return 0; }
  // No sample has an offset: false with an OK result.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Keeps the summary; OK.
  OpResult update(MediaOffsetSummary const& summary) override;
  // Records nothing: false with an OK result.
  virtual bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, unsigned long long& count,
                          OpResult& result) const;

private:
  explicit AesFixedMediaLookup(AesMediaClipDesc& clip);

  AesMediaClipDesc* m_clip;   // not owned
};

class AesMediaClipDesc : public RawEssenceClipDesc<AesMediaObj, AesMediaTrackDesc, AesFixedMediaLookup> {
public:
  // Bytes of one channel's word in a sample.
  static unsigned const kWordBytes = 4;

  explicit AesMediaClipDesc(AesMediaTrackDesc& track);
  ~AesMediaClipDesc() override;

  // W 1 without a lookup, for parameters checkParam refuses, or for more
  // channels than a 32-bit sample size holds; then the framework's
  // set-up, the lookup's fixed size channels x 4 and at least one second
  // (the sample rate) of samples at a time.
  OpResult setParam(MediaClipParam const& param) override;
  // Silence: channels x 4 zero bytes for each whole sample of the duration;
  // false for none, or for more than a buffer holds.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> duration, bool flag) const override;

  // No video: false, param untouched.
  static bool initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
  // AES3 audio of the arguments (16 bits, 2 channels and 48 kHz for the
  // zeros), the sample size from the arguments as passed; checkParam's
  // answer.
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate,
                        unsigned sampleRate, unsigned bits, unsigned channels);
  // AES3 audio: 32-bit little-endian words at 48 kHz, one tick a sample,
  // some channels.
  static bool checkParam(MediaClipParam const& param);

  // Claims the clip: true the first time only.
  bool create();
  bool created() const { return m_created; }

private:
  bool m_created = false;
};

class AesMediaTrackDesc : public RawEssenceTrackDesc<AesMediaObj, AesMediaTrackDesc, AesMediaClipDesc> {
public:
  explicit AesMediaTrackDesc(AesMediaObj& obj);
  ~AesMediaTrackDesc() override;

  using MediaTrackDesc::createClip;
  // The one clip, once, on a writable movie, when it takes param; else
  // W 2 (W 5 when the movie is not writable).
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return m_numClips; }
  // The longest clip in seconds: 4,294,967,295 samples at the clip's rate.
  FixedPoint<16u> getMaxLength() const override;

  // Claims the track (its clip count goes from 0 to 1).
  bool create();
  AesMediaClipDesc& getAesClip() { return m_clip; }

private:
  friend RawEssenceTrackDesc<AesMediaObj, AesMediaTrackDesc, AesMediaClipDesc>;

  AesMediaClipDesc m_clip;
  unsigned m_numClips = 0;
};

class AesMediaObj : public RawMediaObj<AesMediaTrackDesc, fileTypeAes> {
public:
  struct OpenAsWriter {};

  // The memory writer.
  explicit AesMediaObj(OpenAsWriter);
  ~AesMediaObj() override;

  using MediaObj::createTrack;
  // The one track, once, for audio parameters it takes; else W 1 "unable
  // to create track".
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  // Every data type but video: {"aes"}; video: none.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  AesMediaTrackDesc* getAesTrack() { return m_track.get(); }

  // There is no AES file: W 1, null.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  // A new memory writer; result is left as it was.
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkAesMediaObj();
