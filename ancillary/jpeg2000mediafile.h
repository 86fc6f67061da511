// JPEG 2000 picture essence (file type 31, "jp2c"; encoding "jpeg2000") as a
// media object that holds no essence of its own. Bare JPEG 2000 files are
// refused for reading and for writing, and the lookup places no sample.
// What the object offers is the JPEG 2000 clip parameters (the registered
// initVideo) and a memory writer: one video track with one clip of one
// edit, each created once, that take such parameters. Other containers
// that carry JPEG 2000 (MXF) reach the parameters through the writer
// description of file type 31.
//
// Ownership: the object owns its track, the track embeds its clip, the clip
// holds its lookup by one reference. No lock: the framework serialises
// calls on one object.
#pragma once

#include <vector>

#include "codecs/common/codecmediautil.h"
#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "media/nativedesc.h"

class Jpeg2000MediaObj;
class Jpeg2000MediaTrackDesc;
class Jpeg2000MediaClipDesc;

// The "jpeg2000" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem j2kOpSubsystem;

// The clip's lookup: it refuses to place samples (there is no essence to
// place them in) and takes recorded ones without counting them.
class Jpeg2000MediaLookup : public MediaOffsetLookup {
public:
  // A new lookup over an empty summary, with one reference.
  static Jpeg2000MediaLookup* create(Jpeg2000MediaClipDesc& clip);
  ~Jpeg2000MediaLookup() override;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return 0; }
  // Always false: error 3, "Bare J2K essence unsupported".
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // True with an OK result; nothing is recorded and sample is untouched.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  // The summary is not taken: OK.
  OpResult update(MediaOffsetSummary const&) override { return OpResult(); }

private:
  explicit Jpeg2000MediaLookup(Jpeg2000MediaClipDesc& clip);

  Jpeg2000MediaClipDesc* m_clip;   // not owned
};

class Jpeg2000MediaClipDesc : public NativeClipDesc<Jpeg2000MediaObj, Jpeg2000MediaTrackDesc, Jpeg2000MediaLookup> {
public:
  explicit Jpeg2000MediaClipDesc(Jpeg2000MediaTrackDesc& track);
  ~Jpeg2000MediaClipDesc() override;

  // Refused (W 1) unless the parameters are video and the track is not
  // audio; then bits per unit from the bit rate and 140% of it at most
  // per sample.
  OpResult setParam(MediaClipParam const& param) override;
  // One edit, always.
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &m_edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &m_edit; }
  unsigned indexOf() const override { return 0; }

  // JPEG 2000 video at rate (100 / 100 for a rate not known), one channel,
  // progressive; width, height, bit rate and summary as the caller set
  // them. False, param untouched, for another encoding.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // No audio: false, param untouched.
  static bool initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
    return false;
  }
  // True for video parameters.
  static bool checkParam(MediaClipParam const& param);

  // The largest sample for bitsPerUnit: 140% of it, formed in 64 bits and
  // held at 2^32 - 1 (a picture of more than about 3.8 MB would wrap 32
  // bits and size buffers far too small).
  static unsigned maxBitsPerSample(unsigned bitsPerUnit);

  // Raises the edit and clip length to count (never lowers them); the
  // clip's length in ticks.
  unsigned long long update(unsigned long long count);
  // True the first time, false after.
  bool create() { return m_created.first(); }

private:
  MediaEditDesc m_edit;
  CodecMediaUtil::OnceFlag m_created;
};

class Jpeg2000MediaTrackDesc : public NativeTrackDesc<Jpeg2000MediaObj> {
public:
  explicit Jpeg2000MediaTrackDesc(Jpeg2000MediaObj& obj);
  ~Jpeg2000MediaTrackDesc() override;

  using MediaTrackDesc::createClip;
  // The one clip, the first time only, on a writable and empty object.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned) override { return &m_clip; }
  MediaClipDesc const* getClip(unsigned) const override { return &m_clip; }
  unsigned indexOf() const override { return 0; }

  // The clip set up for JPEG 2000 at rate (and the data type taken when
  // type is not 0); false when the clip refuses it.
  bool setRate(MediaVideoRate rate, MediaDataType type);
  // The clip raised to count samples, and the track's length from it.
  void update(unsigned long long count);
  // True the first time, false after.
  bool create() { return m_created.first(); }
  Jpeg2000MediaClipDesc& getJpeg2000Clip() { return m_clip; }

private:
  CodecMediaUtil::OnceFlag m_created;
  Jpeg2000MediaClipDesc m_clip;
};

class Jpeg2000MediaObj : public MediaObj {
public:
  struct OpenAsWriter {};

  // The memory writer.
  explicit Jpeg2000MediaObj(OpenAsWriter);
  ~Jpeg2000MediaObj() override;

  using MediaObj::createTrack;
  using MediaObj::getTrack;

  MediaMovieDesc& getDesc() override { return m_desc; }
  MediaMovieDesc const& getDesc() const override { return m_desc; }
  unsigned getNumTracks() const override { return m_numTracks ? 1 : 0; }
  MediaTrackDesc const* getTrack(unsigned) const override { return m_track.get(); }
  MediaTrackDesc* getTrack(unsigned) override { return m_track.get(); }
  // The one track, once, when param's data type is the track's and the
  // track takes param; else W 1 "unable to create track".
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  // Video and unspecified data: {"jp2c"}; other data leaves types as it was.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;

  // The track's setRate for video; false without a track or when refused.
  bool setRate(MediaVideoRate rate);
  // The track raised to count samples, and the movie's length from it.
  void update(unsigned long long count);
  // The media size: no essence, always 0.
  unsigned long long size() const { return m_size; }
  Jpeg2000MediaTrackDesc* getJpeg2000Track() { return m_track.get(); }

  // Bare JPEG 2000 files are refused: E 3 "Raw J2K essence not supported.".
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  // A new memory writer; the file type is not used.
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  unsigned long long m_size = 0;
  bool m_numTracks = false;
  AutoPtr<Jpeg2000MediaTrackDesc> m_track;
  PrivMovieDesc<Jpeg2000MediaObj> m_desc;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkJpeg2000MediaObj();
