// The shape every raw video essence format (MPEG-2 video, MPEG-4 visual,
// ProRes, DNxHD) gives its movie: one object with one video track holding
// one clip of one edit, the samples found by a lookup over the one file.
// The templates below hold what that shape makes the same in each format;
// each format's classes derive from them and add their own parsing, set-up
// and lengths.
//
// A format's track class names its clip m_clip and befriends its
// RawEssenceTrackDesc base, which hands that clip out.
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

namespace CodecMediaUtil {

// A format's message maker: its error subsystem and source name put on a
// result (each format's note function).
using NoteFn = OpResult (*)(OpResult::Type type, int code, char const* function, unsigned line, char const* text);

}  // namespace CodecMediaUtil

// The sample lookup over the format's one file: it belongs to the clip and
// reads the file it was given.
template <class Clip>
class RawEssenceLookup : public MediaOffsetLookup {
public:
  void close() const override {
    if (m_file.get()) m_file->close();
  }
  MediaClipDesc* getClip() override { return &m_clip; }
  MediaClipDesc const* getClip() const override { return &m_clip; }
  // The offset of the first sample; 0 without one.
  unsigned long long getBaseOffset() const override {
    MediaSampleDesc sd;
    OpResult r;
    bool found = getMediaOffset(MediaPlayReq(), sd, r);
    r.discard();
    return found && sd.numChunks ? sd.chunks[0].offset : 0;
  }
  unsigned getFixedSize() const override { return 0; }

protected:
  RawEssenceLookup(Clip& clip, AutoRefPtr<BasicFileIO> file)
      : MediaOffsetLookup(MediaOffsetSummary()), m_clip(clip), m_file(file) {}

  Clip& m_clip;
  mutable AutoRefPtr<BasicFileIO> m_file;
};

// The one clip: embedded in the file, one edit, video only.
template <class Obj, class Track, class Lookup>
class RawEssenceClipDesc : public NativeClipDesc<Obj, Track, Lookup> {
public:
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &m_edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &m_edit; }
  unsigned indexOf() const override { return 0; }

  // No audio in these files.
  static bool initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
    return false;
  }

  // Bits per unit from the bit rate (a sample rate of 0 becomes 1), and at
  // most 140% of that per sample.
  void acceptBitrate() {
    if (this->getSampleRate() == 0) this->setSampleRate(1);
    unsigned bitsPerUnit = static_cast<unsigned>(static_cast<unsigned long long>(this->getBitrate()) *
                                                 this->getTicksPerSample() / this->getSampleRate());
    this->setBitsPerUnit(bitsPerUnit);
    this->setMaxBitsPerSample(bitsPerUnit * 140u / 100u);
  }

protected:
  explicit RawEssenceClipDesc(Track& track) : NativeClipDesc<Obj, Track, Lookup>(track, containmentEmbedded) {}

  // The object's stored black frames (Obj::getBlack) for a duration of
  // length ticks: as many whole frames as it holds.
  bool fillStoredBlack(MediaSampleBuf& buffer, FixedPoint<16u> length) const {
    unsigned ticks = this->getTicksPerSample();
    int frames = length.intValue();
    unsigned count = ticks && frames > 0 ? static_cast<unsigned>(frames) / ticks : 0;
    OpResult r = this->getNativeObj().getBlack(count, buffer);
    bool ok = r.success();
    r.discard();
    return ok;
  }

  MediaEditDesc m_edit;
};

// The one video track, handing out the format track's m_clip.
template <class Obj, class Track, class Clip>
class RawEssenceTrackDesc : public NativeTrackDesc<Obj> {
public:
  using ObjType = Obj;
  using NativeTrackDesc<Obj>::NativeTrackDesc;
  using MediaTrackDesc::createClip;

  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned) override { return &nativeClip(); }
  MediaClipDesc const* getClip(unsigned) const override { return &nativeClip(); }
  unsigned indexOf() const override { return 0; }

protected:
  Clip& nativeClip() { return static_cast<Track&>(*this).m_clip; }
  Clip const& nativeClip() const { return static_cast<Track const&>(*this).m_clip; }

  // The clip of a writer whose file is still empty, set up by param, the
  // first time only (Clip::create); otherwise null with a warning.
  MediaClipDesc* createOnlyClip(MediaClipParam const& param, OpResult& result, CodecMediaUtil::NoteFn note) {
    Obj& obj = this->getNativeObj();
    bool writable = obj.getDesc().writable;
    if (!nativeClip().create() || !writable || obj.size() != 0) {
      result = note(OpResult::WarningType,
                    writable ? MediaCoreOpSubsystem::unknownError : MediaCoreOpSubsystem::fileNotWritable,
                    "createClip", __LINE__, nullptr);
      return nullptr;
    }
    OpResult r = nativeClip().setParam(param);
    if (!r) {
      r.discard();
      result = note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "createClip", __LINE__, nullptr);
      return nullptr;
    }
    result = OpResult();
    return &nativeClip();
  }
};

// The movie: its description, the one track (made by the format's
// constructor) and whether a writer has set that track up yet.
template <class Track, MediaFileType Type>
class RawEssenceMediaObj : public MediaObj {
public:
  using MediaObj::createTrack;
  using MediaObj::getTrack;

  MediaMovieDesc& getDesc() override { return m_desc; }
  MediaMovieDesc const& getDesc() const override { return m_desc; }
  unsigned getNumTracks() const override { return m_numTracks; }
  MediaTrackDesc const* getTrack(unsigned) const override { return m_track.get(); }
  MediaTrackDesc* getTrack(unsigned) override { return m_track.get(); }
  bool mediaInHeader() const override { return true; }
  // Video and unspecified: {Type}.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override {
    CodecMediaUtil::videoFileTypes(type, Type, types);
  }
  virtual MediaFileType getType() const { return Type; }
  virtual bool mediaIoAllowed() const { return true; }

protected:
  RawEssenceMediaObj(unsigned long long version, unsigned movieSampleRate, bool writable, MediaEncodingType encoding,
                     MediaVideoRate videoRate, unsigned mediaCount)
      : MediaObj(version, cacheRef), m_desc(*this, Type, movieSampleRate, writable, encoding, videoRate, mediaCount) {}

  // Whether the track is there and of param's data type.
  bool trackTakes(MediaClipParam const& param) const { return m_track.get() && m_track->getType() == param.dataType; }
  // The track set up by param when allowed (and the set-up takes); else
  // null with the warning "unable to create track".
  MediaTrackDesc* setUpTrack(MediaClipParam const& param, bool allowed, OpResult& result,
                             CodecMediaUtil::NoteFn note) {
    if (allowed) {
      OpResult r = m_track->NativeTrackDesc<typename Track::ObjType>::setParam(param);
      if (r) {
        m_numTracks = 1;
        result = OpResult();
        return m_track.get();
      }
      r.discard();
    }
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createTrack", __LINE__,
                  "unable to create track");
    return nullptr;
  }

  PrivMovieDesc<MediaObj> m_desc;
  unsigned m_numTracks = 0;
  AutoPtr<Track> m_track;
};
