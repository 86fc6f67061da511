// The timeline movie: a media object that owns no media file and is put
// together from tracks of other movies, its providers. Its members record
// holds the one lock of the timeline and everything under it: the movie
// descriptor, the tracks, the media-id maps, the mode, the stored timecode,
// the pool of mapped reads, the name "TL%d" and the version.
//
// Questions that every provider answers (style, UMID, removal, purging...)
// collect the providers under the lock and ask them without it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "mediaobj.h"
#include "mediatimecode.h"
#include "timeline/tlmappedread.h"
#include "timeline/tltrack.h"
#include "timeline/tluserdata.h"
#include "timeline/tlvalues.h"

namespace Timeline {

class TlMediaObj;
class TlMovieUserData;
class TlMovieProperties;

// The timeline's movie descriptor: time scale 1 until the first provider,
// writable, and selected points stored as given.
class TlMovieDesc : public PrivMovieDesc<TlMediaObj> {
public:
  explicit TlMovieDesc(TlMediaObj& obj);
  ~TlMovieDesc() override;
  OpResult setSelectIn(unsigned long long in) override;
  OpResult setSelectOut(unsigned long long out) override;

  unsigned long long selectIn = 0;
  unsigned long long selectOut = 0;
};

class TlMediaObjMembers {
public:
  TlMediaObjMembers(TlMediaObj& owner, Mode mode);
  // Deletes the tracks (and with them their segments), then the pool of
  // mapped reads under the lock, naming the reads still active.
  ~TlMediaObjMembers();
  TlMediaObjMembers(TlMediaObjMembers const&) = delete;
  TlMediaObjMembers& operator=(TlMediaObjMembers const&) = delete;

  typedef TlLock Lock;
  Lock& getMutex() const { return mutex; }
  TlMovieDesc& getMovie() { return movie; }
  TlMovieDesc const& getMovie() const { return movie; }
  std::vector<AutoPtr<TlTrackDesc>>& getTracks() { return tracks; }
  std::vector<AutoPtr<TlTrackDesc>> const& getTracks() const { return tracks; }
  // The owned track at i, unchecked.
  TlTrackDesc* getTrack(unsigned i) const { return tracks[i].get(); }
  std::vector<IdMap>& getIdMapVec() { return idMaps; }
  std::vector<IdMap> const& getIdMapVec() const { return idMaps; }
  Mode getMode() const { return mode; }
  void setMode(Mode m) { mode = m; }
  MrrPool& getPool() { return *pool; }
  typedef BridgeAnchor<TlMediaObj, BasicIOTypes::ReadNotify const&, bool> ReadAnchor;
  ReadHook const* getReadCb() const { return readCb.get(); }
  // Null while no timecode is stored.
  MediaTimecode const* getMovieTc() const { return movieTc.get(); }
  void setMovieTc(MediaTimecode const& tc);
  char const* getName() const { return name.get(); }
  unsigned getSerial() const { return serial; }
  unsigned long long getVersion() const { return static_cast<unsigned long long>(version.getCount()); }
  void incrementVersion() { ++version; }
  TlMovieUserData& getUserData() const { return *userData; }
  TlMovieProperties& getProperties() const { return *properties; }
  // Takes over a provider's description when the timeline has no track
  // yet; writable only when the source is and the mode is PassThroughMode.
  void copy(MediaMovieDesc const& src);

  static AtomicCounter s_serial;

private:
  mutable Lock mutex;
  TlMovieDesc movie;
  std::vector<AutoPtr<TlTrackDesc>> tracks;
  std::vector<IdMap> idMaps;
  Mode mode;
  AutoPtr<MrrPool> pool;
  AutoPtr<ReadAnchor> readCb;
  AutoPtr<MediaTimecode> movieTc;
  AutoPtr<TlMovieUserData> userData;
  AutoPtr<TlMovieProperties> properties;
  unsigned serial;
  FormatStr name;
  AtomicCounter version{1};
};

class TlMediaObj : public MediaObj, public TlTrackOwner {
public:
  // One reference, the creator's.
  explicit TlMediaObj(Mode mode);
  ~TlMediaObj() override;

  // A timeline in VirtualMode over every track of movie; empty when the
  // tracks cannot be shown.
  static AutoRefPtr<MediaObj> wrap(AutoRefPtr<MediaObj> movie);

  // ---- MediaObj ----
  OsPathId getPathId() const override;
  using MediaObj::getPathId;
  unsigned long long getVersion() const override;
  SwVersion getMediaLayerVersion() const override;
  bool isVexmarMovie() const override;
  MediaMovieDesc& getDesc() override;
  MediaMovieDesc const& getDesc() const override;
  unsigned getNumTracks() const override;
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  using MediaObj::getTrack;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  MediaTrackDesc* createTrack(MediaTrackDesc const& source, OpResult& result) override;
  void purge() const override;
  bool mediaInHeader() const override;
  bool isStream() const override;
  bool canHaveRefMedia() const override;
  AutoRefPtr<BasicFileIO> open(MediaIdRec* id, MediaAgent agent, ReadMode mode, OpResult& result) const override;
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  OpResult reread() const override;
  OpResult vaRead(MediaReadReq const& request) const override;
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  MediaTrackDesc* createClip(MediaTrackDesc const& source, MediaContainment containment, OpResult& result) override;
  OpResult rename(char const* path, bool force, NameHook* hook) override;
  OpResult renameMediaId(MediaIdRec* id, char const* path) override;
  bool canReceive(MediaObj const& source, MediaEncodingType& encoding) override;
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  void adviseCapacity(unsigned long long capacity) override;
  MediaIdRec* commonId() const override;
  OpResult remove() override;
  OpResult setRecording(bool on) override;
  bool isRecording() const override;
  OpResult setTimecode(MediaTimecode const& timecode) override;
  MediaTimecode getTimecode() const override;
  using MediaObj::setTimecode;
  char const* getPath(MediaIdRec* id) const override;
  unsigned long long getMediaSize(MediaIdRec* id) const override;
  MediaIdRec* getMediaId(unsigned index) const override;
  unsigned getMediaIndex(MediaIdRec* id) const override;
  unsigned getMediaCount() const override;
  AutoRefPtr<BasicFileIO> getFp(OpResult& result, MediaIdRec* id, MediaAgent agent) const override;
  AutoRefPtr<BasicFileIO> getFp(OpResult& result, MediaIdRec* id, bool writable, MediaAgent agent) const override;
  FixedPoint<16u> getMaxLength() const override;
  OpResult requestStyle(char const* style, bool flag) override;
  char const* getStyle() const override;
  char const* const* getStyles(unsigned& count) const override;
  char const* getUmid() const override;
  OpResult generateUmid() override;
  void* getParseRoot() override;
  OpResult requestClipProperties(char const* list) override;
  MediaRedZone getRedZone(bool flag) const override;
  void setReadOnly() override;
  void computeSyncAdjustments() override;
  bool acceptReplacement(MediaObj const* newer) override;
  // The merged view of the providers' movie user data, as it stands (it
  // refills itself when used).
  UserDataSet const* getUserDataMovie() const override;
  UserDataSet* getUserDataMovie(bool create) override;
  // The properties kept in that view, refilled first.
  MediaPropertyList const& getProperties() const override;

  // Hands a flush on to the providers of track (every track when null),
  // except in VirtualMode, where the timeline stands for no provider.
  void flush(MediaTrackDesc const* track, bool media) override;
  using MediaObj::flush;

  // ---- Appended ----
  void setMode(Mode m) { members->setMode(m); }
  Mode getMode() const override { return members->getMode(); }

  // ---- Editing ----
  // Where addTracks places a provider's tracks: each on a new track after the
  // timeline's last of its type, or on the track of the same type and
  // ordinal as in the provider.
  enum Placement : uint32_t { NewTracks = 0, SameTracks = 1 };
  // Shows providerTrack on the track target (0: a new one; video 0 or
  // audio 0 are made when missing, ordinal n when n - 1 exists; type 3: the
  // provider track's type). The times are seconds, each may be null: where
  // in the provider to start and how much to show, where on the timeline
  // to start and how long. A failure leaves no new track behind.
  OpResult addTrack(MediaTrackDesc& providerTrack, MediaTrackEnum target, FixedPoint<16u> const* provTime,
                    FixedPoint<16u> const* provDuration, FixedPoint<16u> const* tlTime,
                    FixedPoint<16u> const* tlDuration);
  // addTrack of every track of provider from provTime; the first failure
  // is returned and the tracks added before it stay.
  OpResult addTracks(AutoRefPtr<MediaObj> provider, Placement placement, FixedPoint<16u> const* provTime);
  // Deletes a track; the later tracks move down one index.
  OpResult removeTrack(MediaTrackEnum which);
  // Keeps [start, start + duration) seconds of every track, start measured
  // from the first zero point (null: 0), a null duration meaning to the end.
  // Moves the selected points, the first frame and the timecode with it.
  OpResult subClip(FixedPoint<16u> const* start, FixedPoint<16u> const* duration);
  // Places the registered filter param names over start..start + duration
  // seconds of track which.
  OpResult addFilter(FilterParam const& param, MediaTrackEnum which, FixedPoint<16u> const* start,
                     FixedPoint<16u> const* duration);
  // The bookkeeping after an edit of track: its clips (every track's when
  // the first zero point moved), the length and the version.
  void recalcTrackGeom(TlTrackDesc& track, double oldZeroPoint);

  // ---- TlTrackOwner ----
  char const* getTlName() const override { return members->getName(); }
  MediaVideoRate getVideoRate() const override;
  double getRealVideoRate() const override;
  void removeReferences(TlSegment const& seg) override;
  // The first zero point of track 0; 0 without tracks.
  double calcFirstZeroPoint() override;
  MediaObj* getMediaObj() override { return this; }
  MappedReadReq* allocReadReq() override;
  void recycleMrr(MappedReadReq& mrr) override;
  ReadHook const* getReadCb() const override { return members->getReadCb(); }
  MappedReadReq* convertToMrrLokd(BasicIOTypes::ReadNotify const& notice) override;
  void leakMrrLokd(MappedReadReq& mrr) override;
  // Every provider read the timeline issues completes here, on the
  // provider's thread: the requester hears back once, and the record goes
  // back to the pool.
  bool readCb(BasicIOTypes::ReadNotify const& notice);

  // ---- Not virtual ----
  TlMediaObjMembers* getMembers() const { return members.get(); }
  TlMediaObjMembers::Lock& getLok() const override { return members->getMutex(); }
  TlMediaObj* nonConst() const { return const_cast<TlMediaObj*>(this); }
  // The track at index; past the end a logged error and track 0 (null
  // without tracks).
  TlTrackDesc* getNativeTrack(unsigned index) const;
  TlTrackDesc* getNativeTrack(MediaTrackEnum which) const;
  // A new empty track of the type at the end; the lock is held.
  TlTrackDesc* appendTrackLokd(MediaDataType type);
  // The movie's length becomes its longest track's.
  void updateLength();
  // Every provider once, in track order.
  void getAllObj(MediaObjVec& out) const;
  void getAllObjLokd(MediaObjVec& out) const;

  // Media ids: id n stands for id map n - 1.
  unsigned allocIdMapLokd(IdMap const& map) override;
  unsigned allocIdMap(IdMap const& map);
  // A copy of the map of id (the first for null); an empty map past the end.
  IdMap getIdMapLokd(MediaIdRec* id) const;
  IdMap getIdMap(MediaIdRec* id) const;

private:
  // The provider and its own media id behind a timeline media id; false
  // when the id stands for none.
  bool providerOf(MediaIdRec* id, AutoRefPtr<MediaObj>& provider, MediaIdRec*& providerId) const;
  // The providers' common text (style, UMID): null when any differs.
  char const* commonText(char const* (*of)(MediaObj const&)) const;

  AutoPtr<TlMediaObjMembers> members;
};

}  // namespace Timeline
