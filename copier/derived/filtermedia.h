// The abstract media object whose tracks are computed from the tracks of
// other media objects instead of being read from a file of its own: its
// own list of tracks, a movie description and movie user data; sample
// reads go to the track the locator names, sample writes are refused.
// Filter tracks add what every filter supplies (finding the filter clip
// that stands for a source clip, reads and writes through the filter,
// length updates, metadata copies, closing the media).
//
// The file type "filter" (28) is registered, but a filter object is never
// opened from a file or made as a file writer: both factories fail. A new
// object describes itself as file type 27 with time scale 2997 and has one
// media file, "<virtual>".
#pragma once

#include <vector>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "media/mediaoffsetlookup.h"
#include "userdata/userdataset.h"

class FilterMediaTrackDesc;
class FilterMediaClipDesc;

// The "MediaFilter" error subsystem: code 1 "internal error"; other codes
// have the framework's default text.
class FilterOpSubsystem {
public:
  enum Code { internalError = 1, noFileWriter = 2 };
  FilterOpSubsystem();
  operator OpSubsystem() const { return decl_.getId(); }
  static char const* getErrorName(int code);

private:
  OpSubsystemDecl decl_;
};

extern FilterOpSubsystem filterOpSubsystem;

class FilterMediaObj : public MediaObj {
public:
  enum OpenAsWriter { asWriter = 0 };

  explicit FilterMediaObj(OpenAsWriter);
  ~FilterMediaObj() override;

  // updateLength(false), then the description.
  MediaMovieDesc& getDesc() override;
  MediaMovieDesc const& getDesc() const override;
  unsigned getNumTracks() const override;
  // Null for an index past the tracks.
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  bool mediaInHeader() const override { return true; }
  UserDataSet* getUserDataMovie(bool create) override;
  using MediaObj::getUserDataMovie;
  unsigned long long getVersion() const override;

  // Reads through the track the locator names; the "MediaCore" internal
  // error warning when it names none.
  OpResult vaRead(MediaReadReq const& request) const override;
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  // Always the "MediaCore" internal error warning.
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  // Every track closes its media; the last failure is the answer.
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;

  // Each track's length update, in index order; true when one changed.
  bool updateLength(bool force);
  // The length update of one of the object's tracks; true when it changed.
  bool updateLength(FilterMediaTrackDesc& track, bool force);
  // The first filter clip, by track, that stands for the source clip.
  MediaClipDesc* findSlave(MediaClipDesc* clip);
  // The concrete filter's file type.
  virtual MediaFileType getType() const = 0;

  // The registered factories, both failing.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);

protected:
  PrivMovieDesc<FilterMediaObj>& getFilterDesc() { return desc_; }
  // Appends a track made by the concrete filter; its index is its place.
  FilterMediaTrackDesc* addTrack(FilterMediaTrackDesc* track);
  FilterMediaTrackDesc* filterTrack(unsigned index) const;

private:
  PrivMovieDesc<FilterMediaObj> desc_;
  std::vector<AutoPtr<FilterMediaTrackDesc>> tracks_;
  UserDataSet userData_;
  // Set while the tracks' lengths are updated.
  bool updatingLength_ = false;
};

class FilterMediaTrackDesc : public MediaTrackDesc {
public:
  explicit FilterMediaTrackDesc(unsigned index);
  ~FilterMediaTrackDesc() override;

  unsigned getNumClips() const override;
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override { return index_; }
  UserDataSet const* getUserData() const override { return &userData_; }
  UserDataSet* getUserData(bool) override { return &userData_; }
  // 0xFFFFFFFF / 48012 x 24, whole, / 24: about 89456.08.
  FixedPoint<16u> getMaxLength() const override;
  // Clips of a filter track are made only by the concrete filter.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  using MediaTrackDesc::createClip;
  OpResult setParam(MediaTrackDesc const& other) override;
  OpResult setParam(MediaClipParam const& param) override;
  // A filter track records nothing: false with an OK result.
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;

  virtual MediaClipDesc* findSlave(MediaClipDesc* clip) = 0;
  virtual OpResult vaRead(MediaReadReq const& request) const = 0;
  virtual OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const = 0;
  virtual OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) = 0;
  virtual OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) = 0;
  virtual bool updateLength(bool force) = 0;
  virtual bool copyMetaData(MediaTrackDesc const& source, unsigned first, unsigned last) = 0;
  virtual OpResult close(MediaIdRec* id, MediaAgent agent) const = 0;
  using MediaTrackDesc::close;

protected:
  // Appends a clip made by the concrete filter.
  FilterMediaClipDesc* addClip(FilterMediaClipDesc* clip);
  void setLength(unsigned long long length) { updateDecodedLength(length); }

private:
  std::vector<AutoPtr<FilterMediaClipDesc>> clips_;
  unsigned index_;
  UserDataSet userData_;
};

class FilterMediaClipDesc : public MediaClipDesc {
public:
  // Takes over the lookup's reference.
  FilterMediaClipDesc(MediaOffsetLookup* lookup, unsigned index);
  ~FilterMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  unsigned indexOf() const override { return index_; }
  void adviseCapacity(unsigned long long) override {}
  // in: the in point; out: 0xFFFFFFFF for an open length (0xFFFFFFFF),
  // else in point + length.
  bool getInOut(unsigned& in, unsigned& out) const override;
  MediaOffsetLookup* getLookup() override { return lookup_; }
  MediaOffsetLookup const* getLookup() const override { return lookup_; }

  // A filter offers no clip parameters for new tracks.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate,
                        unsigned sampleRate, unsigned bitsPerSample, unsigned channels);

protected:
  void setInPoint(unsigned in) { inPoint_ = in; }
  // Gives the lookup's reference back now (a clip whose lookup refers to
  // things the clip itself keeps alive).
  void releaseLookup() {
    if (lookup_) lookup_->release();
    lookup_ = nullptr;
  }
  unsigned getInPoint() const { return inPoint_; }

private:
  MediaOffsetLookup* lookup_;
  unsigned inPoint_ = 0;
  unsigned index_;
};

// The link anchor of this part: a static link that calls it keeps the
// filter type's registration.
void forceLinkFilterMediaObj();

class FilterMediaLookup : public MediaOffsetLookup {
public:
  // The summary of the lookup it stands in front of.
  explicit FilterMediaLookup(MediaOffsetLookup const* front);
  ~FilterMediaLookup() override;

  // The "MediaCore" internal error warning.
  OpResult update(MediaOffsetSummary const& summary) override;
  // A filter records nothing: false with an OK result.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
};
