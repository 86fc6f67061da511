// The translation media object: a filter media object whose tracks stand
// in front of the tracks of one source media object. Every read of a
// translation track goes to the source track's object; a synchronous read
// converts the bytes that come back, sample by sample, into the essence
// the destination holds (AIFF-layout PCM is the pivot between a read
// converter and a write converter). Asynchronous reads deliver the real,
// unconverted sample.
//
// The copier makes it through the framework: createTranslationObj gives an
// object with one proxy track (no converter) per source track, and
// createTranslationTrack, inside a morph, adds the converting track the
// copier reads. The framework names the object TranslationMediaObj (its
// factories); the object class is TranslationMediaObj::Object.
#pragma once

#include <vector>

#include "copier/derived/essencetranslations.h"
#include "copier/derived/filtermedia.h"
#include "foundation/bridge.h"
#include "media/derivedmedia.h"
#include "media/mediapersist.h"
#include "mediaagent.h"

class TranslationMediaTrackDesc;
class TranslationMediaClipDesc;

class TranslationMediaObj::Object : public FilterMediaObj {
public:
  // An empty object for AES3 destinations.
  explicit Object(OpenAsWriter);
  ~Object() override;

  // For 18 ("aiff"), 19 ("wav") and 25 ("aes") an object with that
  // destination type (two references); null for any other type.
  static Object* make(MediaFileType dest);
  // The registered memory writer: an AES3 object whatever is asked for.
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  // Refused: a translation track is made from a source track only.
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  // A proxy track of the source track (while morphing).
  MediaTrackDesc* createTrack(MediaTrackDesc const& source, OpResult& result) override;
  // The converting track for the source track behind track index, for the
  // destination type (while morphing).
  MediaTrackDesc* createTranslationTrack(unsigned index, MediaFileType dest, OpResult& result) override;
  // None for video; {29} for any other data type.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  UserDataSet const* getUserDataMovie() const override;
  UserDataSet* getUserDataMovie(bool create) override;
  // As the source object answers: the translation shows its frames as they
  // are, none of them held back by a decoder that the source does not have.
  bool isStream() const override;

  MediaFileType getType() const override { return fileTypeTrans; }
  MediaFileType getDestType() const { return dest_; }
  // The source object of track 0; null without tracks.
  MediaObj* getRealObj() const;
  TranslationMediaTrackDesc* translationTrack(unsigned index) const;

private:
  MediaFileType dest_ = fileTypeAes;
};

class TranslationMediaTrackDesc : public FilterMediaTrackDesc {
public:
  TranslationMediaTrackDesc(TranslationMediaObj::Object& obj, MediaTrackDesc& real, unsigned index);
  ~TranslationMediaTrackDesc() override;

  MediaObj* getObj() override;
  MediaObj const* getObj() const override;
  TranslationMediaObj::Object& getXlationObj() const { return obj_; }
  MediaTrackDesc* getRealTrack() const { return real_; }
  MediaObj* getRealObj() const { return real_->getObj(); }
  void setDestSampleInfo(unsigned channels, unsigned bits);

  // A proxy clip of the source clip (while morphing).
  MediaClipDesc* copyClip(MediaClipDesc const& clip, OpResult& result) override;
  // A translating clip of the source clip for the destination type; the
  // video track (may be null) gives ancillary translations their format.
  MediaClipDesc* copyClip(MediaClipDesc const& clip, MediaFileType dest, MediaTrackDesc const* video,
                          OpResult& result);
  MediaPropertyList const* getProperties() const override;
  UserDataSet const* getUserData() const override;
  UserDataSet* getUserData(bool create) override;
  void inheritVideoRate(MediaVideoRate rate) override;

  MediaClipDesc* findSlave(MediaClipDesc* clip) override;
  OpResult vaRead(MediaReadReq const& request) const override;
  // The converting read: the source sample, through the converters.
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  // The source track's length, in this object's time scale.
  bool updateLength(bool force) override;
  bool copyMetaData(MediaTrackDesc const& source, unsigned first, unsigned last) override;
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;

  // The source locator of a translation track's locator: the real clip's
  // object, media id, track and clip, and the real chunks and size.
  bool proxyToReal(MediaSampleInMovie const& in, MediaSampleInMovie& out, MediaObj*& realObj) const;
  MediaIdRec* proxyToRealId(MediaIdRec* id) const;
  // The size of the translated sample; the sample's own size when the
  // translation keeps it.
  unsigned getTranslatedSampleSize(MediaSampleDesc const& sample) const;
  // The room a 436M ANC frame element is given in the clip's summary.
  static constexpr unsigned kAncElementSize = 6000;

  bool hasConverter() const { return readConverter_ || writeConverter_; }
  EssenceTranslation getReadConverter() const { return readConverter_; }
  EssenceTranslation getWriteConverter() const { return writeConverter_; }
  TranslationMediaClipDesc* translationClip(unsigned index) const;

private:
  // The translating copy of a GXF ancillary clip beside the video track.
  MediaClipDesc* copyAncClip(MediaClipDesc const& clip, MediaTrackDesc const& video, OpResult& result);
  // The sound of the DV frames of a placement in clip clipIndex (got bytes
  // at source) into
  // the pivot as 16-bit big-endian samples from the first frame's first
  // sample; lead is the number of them before the sample placed. Refused
  // when the bytes are not whole frames, a frame does not carry the
  // clip's sound, or a frame's sound does not end where the clip's
  // timeline starts the next frame.
  OpResult readDvSound(unsigned clipIndex, MediaSampleInMovie const& real, MediaObj const& realObj,
                       unsigned char const* source, unsigned got, unsigned& lead) const;
  // The translating copy of an AVC clip in NAL-length framing as a
  // byte stream (start codes); the track then shows the prefix 0.
  MediaClipDesc* copyAvcClip(MediaClipDesc const& clip, OpResult& result);

  TranslationMediaObj::Object& obj_;
  MediaTrackDesc* real_;
  unsigned firstClip_ = 0;
  unsigned lastClip_ = 0xFFFFFFFFu;
  unsigned long long lastSourceLength_ = 0;
  // The buffers of converting reads, reused by every read of the track.
  mutable std::vector<unsigned char> input_;
  mutable std::vector<unsigned char> pivot_;
  unsigned srcBytesPerSample_ = 0;
  unsigned srcChannels_ = 0;
  unsigned dstBytesPerSample_ = 0;
  unsigned dstChannels_ = 0;
  FilterParam param_;
  EssenceTranslation readConverter_ = nullptr;
  EssenceTranslation writeConverter_ = nullptr;
  // The source track's properties with what the translation changes
  // (the AVC NAL unit prefix); used once ownProperties_ is set.
  MediaParams properties_;
  bool ownProperties_ = false;
};

class TranslationMediaLookup : public FilterMediaLookup {
public:
  TranslationMediaLookup(TranslationMediaClipDesc& clip, MediaOffsetLookup* real);
  ~TranslationMediaLookup() override;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  // The real sample In samples further on, below Out; its size the
  // translated one, its chunks marked (complemented) when that differs.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Sound takes the real clip's frames: the samples its source stores
  // with each frame, from where its source's frames start.
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  void trim(unsigned in, unsigned out) {
    in_ = in;
    out_ = out;
  }

private:
  TranslationMediaClipDesc& clip_;
  unsigned in_ = 0;
  unsigned out_ = 0xFFFFFFFFu;
  MediaOffsetLookup* real_;
};

class TranslationMediaClipDesc : public FilterMediaClipDesc {
public:
  TranslationMediaClipDesc(TranslationMediaTrackDesc& track, MediaClipDesc& real, unsigned index);
  ~TranslationMediaClipDesc() override;

  MediaTrackDesc* getTrack() override { return &track_; }
  MediaTrackDesc const* getTrack() const override { return &track_; }
  TranslationMediaTrackDesc& getTranslationTrack() const { return track_; }
  MediaClipDesc* getRealClip() override { return real_; }
  MediaClipDesc const* getRealClip() const override { return real_; }
  bool setRealClip(MediaClipDesc& clip) override;
  unsigned getNumEdits() const override;
  MediaEditDesc* getEdit(unsigned index) override;
  MediaEditDesc const* getEdit(unsigned index) const override;
  // Changes nothing: true only when the real clip has that many edits.
  void setNumEdits(unsigned count) override;
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second, bool flag) const override;
  SequenceCodingType getSequenceCoding() const override;
  bool isSlave() const override { return false; }
  MediaClipDesc* getSlaveClip() override;
  // In point in, length up to out (0xFFFFFFFF: the clip's end); false,
  // nothing changed, for an in point past the end.
  bool trim(unsigned in, unsigned out) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  TranslationMediaLookup* translationLookup() const;
  // The real clip's object, followed to each newer reading of its file
  // that the cache of open objects sets in its place; the index of the
  // real clip's track in it.
  MediaObj::Persist& getPersistProxy() const { return persistProxy_; }
  unsigned getPersistIndex() const { return persistIndex_; }

private:
  // A newer reading of the source: the translation lengths follow it.
  bool changeCb(MediaObj::Persist const& persist);

  TranslationMediaTrackDesc& track_;
  MediaClipDesc* real_;
  // A reference on the real clip's object, for as long as the clip lives.
  MediaObj* realObj_;
  MediaClipDesc* slave_ = nullptr;
  // Holds a second reference on the real object.
  mutable MediaObj::Persist persistProxy_;
  unsigned persistIndex_ = 0;
  BridgeAnchor<TranslationMediaClipDesc, MediaObj::Persist const&, bool> changeAnchor_;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkTranslationMediaObj();
