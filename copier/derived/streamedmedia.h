// The streamed media object: a raw stream written as it comes, one video
// track with one clip whose samples lie one after another in a single file,
// with no header, index or wrapper. It serves file types 23 "data"
// (encoding "data") and 24 "mpg" (encoding "mpg1"), as a destination only:
// it is made by the writer registry (on a file or in memory) and filled by
// the framework's recording path. It cannot be opened for reading, and it
// cannot place its samples afterwards.
//
// Failures are notes of the "Streamed" branch of "MediaCore"; the track's
// clip refusals are notes of "MediaCore" itself.
#pragma once

#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "media/mediacoreerror.h"
#include "media/nativedesc.h"
#include "mediarecords.h"

class StreamedMediaObj;
class StreamedMediaClipDesc;

extern MediaCoreOpSubsystem smOpSubsystem;

// The lookup of the stream's clip: it only appends. Its summary keeps the
// samples stored so far and the offset where the next one goes.
class StreamedMediaLookup : public MediaOffsetLookup {
public:
  explicit StreamedMediaLookup(StreamedMediaClipDesc& clip);
  ~StreamedMediaLookup() override;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return 0; }
  // No sample is placed: false with an OK result.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Refused: the "MediaCore" internal error warning.
  OpResult update(MediaOffsetSummary const& summary) override;
  // The next sample only (a stream takes samples in order, without gaps):
  // one chunk at the stream's end, of the request's size. False with an OK
  // result for any other sample number.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;

private:
  StreamedMediaClipDesc& clip_;
};

class StreamedMediaClipDesc
    : public NativeClipDesc<StreamedMediaObj, NativeTrackDesc<StreamedMediaObj>, StreamedMediaLookup> {
public:
  explicit StreamedMediaClipDesc(NativeTrackDesc<StreamedMediaObj>& track);
  ~StreamedMediaClipDesc() override;

  // The base's parameters; on success a sample is the least a read gives,
  // and the bits per sample follow the bit rate.
  OpResult setParam(MediaClipParam const& param) override;
  // One edit; nothing changes.
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit_; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit_; }
  unsigned indexOf() const override { return 0; }
  // Nothing for "mpg1" (the buffer is emptied); else the object's black
  // frames for the span's whole samples.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> start, FixedPoint<16u> span, bool flag) const override;

  // True and marked the first time.
  bool create();
  bool isCreated() const { return created_; }
  // Bits per sample from the bit rate: bitrate x ticks per sample / sample
  // rate (a sample rate of 0 becomes 1).
  void acceptBitrate();
  // The clip's and its edit's length.
  void update(unsigned long long samples);

  // Video of the rate: 720 x 576 at 600/24 for 25 Hz and 50 Hz, else
  // 720 x 480 at 2997/100; 8 bits, one channel. True.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // No audio: false.
  static bool initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
    return false;
  }

private:
  MediaEditDesc edit_;
  bool created_ = false;
};

class StreamedMediaTrackDesc : public NativeTrackDesc<StreamedMediaObj> {
public:
  explicit StreamedMediaTrackDesc(StreamedMediaObj& obj);
  ~StreamedMediaTrackDesc() override;
  using MediaTrackDesc::createClip;
  using NativeTrackDesc<StreamedMediaObj>::setParam;

  // The one clip, once, on a writable object: "MediaCore" error 5 when it
  // is not writable, error 2 when the clip was made already.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return clipCount_; }
  MediaClipDesc* getClip(unsigned) override { return &clip_; }
  MediaClipDesc const* getClip(unsigned) const override { return &clip_; }
  unsigned indexOf() const override { return 0; }

  // True the first time: the clip counts from then on.
  bool create();
  // The picture size and the clip's parameters of the rate.
  void setVideoRate(MediaVideoRate rate);
  // The clip's length, and the track's.
  void update(unsigned long long samples);
  StreamedMediaClipDesc& getStreamedClip() { return clip_; }

private:
  StreamedMediaClipDesc clip_;
  unsigned clipCount_ = 0;
};

class StreamedMediaObj : public MediaObj {
public:
  // In memory; type 24 is "mpg1", any other "data".
  explicit StreamedMediaObj(MediaFileType type);
  // On an open file, with the type and encoding.
  StreamedMediaObj(AutoRefPtr<BasicFileIO> file, MediaFileType type, MediaEncodingType encoding);
  ~StreamedMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  using MediaObj::getVideoRate;

  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return trackCount_; }
  MediaTrackDesc const* getTrack(unsigned) const override { return track_; }
  MediaTrackDesc* getTrack(unsigned) override { return track_; }
  // The one video track, once: "Streamed" warning 1 "unable to create
  // track" otherwise (warning 5 when the object is not writable).
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  // "data" and "mpg" for video (or any media); none for other data.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return desc_.fileType; }
  virtual bool seek(unsigned) { return false; }
  virtual bool mediaIoAllowed() const { return true; }

  bool setVideoRate(MediaVideoRate rate);
  // n black frames of the object's rate (NTSC for 29.97 Hz, else PAL);
  // false for none, beyond a buffer's largest size, or when inflating
  // fails.
  bool getBlack(unsigned n, MediaSampleBuf& buffer) const;
  StreamedMediaTrackDesc* getStreamedTrack() const { return track_; }

  // The registered entry points. A reader is never made: "Streamed"
  // warning 1. A file writer takes types 23 and 24 (else warning 2).
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  // The stored black frames: gzip members of one frame each, a run of
  // 192-byte units (a 4-byte head and an MPEG-2 transport null packet).
  static unsigned const kBlackPalSize = 25920;
  static unsigned const kBlackNtscSize = 21120;

private:
  void construct(AutoRefPtr<BasicFileIO> const& file);

  PrivMovieDesc<StreamedMediaObj> desc_;
  StreamedMediaTrackDesc* track_ = nullptr;   // owned
  unsigned trackCount_ = 0;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkStreamedMediaObj();
