// The GXF movie as the media object framework sees it: one track per
// non-timecode track of the map packet, the movie description (length,
// select points, creation and modification times), movie user data and
// properties, and the start timecode, all over one decoded stream.
//
// GXF files are read only. The file writer refuses, no sample can be
// recorded, and every change that would rewrite the file is refused or ends
// in the packet writer's refusal ("gxf" code 23). During the open the movie
// description is writable so that the user data found in the file can be
// stored; once the open is over it is read-only for good.
//
// One lock serves the whole movie: the stream's (the packet reader's
// recursive lock). Methods named ...Lokd expect it held.
#pragma once

#include <cstdint>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/fixedpoint.h"
#include "gxf/media/gxfuserdata.h"
#include "gxf/reader/gxfstream.h"
#include "mediaobj.h"
#include "userdata/userdataproperties.h"

class GxfMediaObj;
class GxfTrackDesc;

// Cache blocks per distinct track type, and playout I/O operations per
// track type.
extern DebuggerOn gxfCacheScale;
extern DebuggerOn gxfIopScale;

class GxfMediaMovieDesc : public PrivMovieDesc<GxfMediaObj> {
public:
  explicit GxfMediaMovieDesc(GxfMediaObj& obj);
  ~GxfMediaMovieDesc() override;
  // Forward to the object's select points.
  OpResult setSelectIn(unsigned long long in) override;
  OpResult setSelectOut(unsigned long long out) override;

  // The select points in movie units (read back through the base), and
  // the creation and modification times, microseconds since 1970.
  void storeSelectIn(unsigned long long v) { reserved0 = v; }
  void storeSelectOut(unsigned long long v) { reserved1 = v; }
  long long creationTime = 0;
  long long modificationTime = 0;

private:
  GxfMediaObj& obj_;
};

// The movie's properties, kept in its user data.
class GxfMovieProperties : public UserDataProperties {
public:
  explicit GxfMovieProperties(GxfMediaObj& obj) : obj_(obj) {}
  ~GxfMovieProperties() override;
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override;

private:
  GxfMediaObj& obj_;
};

class GxfMediaObj : public MediaObj {
public:
  typedef GxfTypes::GxfIo::Lock Lock;
  struct OpenAsReader {};
  struct OpenAsWriter {};
  enum Mark : uint32_t { markIn = 0, markOut = 1 };

  // ---- Opening and creating (registered with the framework) ----
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  // Always refuses: "GxfMedia" code 3 with the path.
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  // A writer held in memory, over a stream with no map or UMF.
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);
  // The style list ("generic") and its registered count (0).
  static char const* const* getStyles();
  static unsigned getNumberOfStyles() { return 0; }

  // The file watch the reader installs while the file may grow; tests put
  // a double of the file layer here.
  static int (*addFileWatch)(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  static bool (*removeFileWatch)(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  static void (*forceFileChange)(OsPathId const& id);

  GxfMediaObj(AutoRefPtr<GxfTypes::GxfStream> stream, unsigned long long version, OpenAsReader);
  explicit GxfMediaObj(OpenAsWriter);
  GxfMediaObj(char const* path, OpenAsWriter);
  ~GxfMediaObj() override;

  // ---- Framework operations ----
  unsigned getState() const override;
  SwVersion getMediaLayerVersion() const override { return SwVersion(); }
  bool isVexmarMovie() const override { return false; }
  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks_.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  using MediaObj::getTrack;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  MediaTrackDesc* createTrack(MediaTrackDesc const& source, OpResult& result) override;
  void flush(MediaTrackDesc const*, bool) override {}
  bool mediaInHeader() const override { return true; }
  bool isStream() const override { return false; }
  bool canHaveRefMedia() const override { return true; }
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  OpResult rename(char const* path, bool force, NameHook* hook) override;
  OpResult renameMediaId(MediaIdRec* id, char const* path) override;
  OpResult reviewMediaName(DefaultMediaNamer& namer, NameReq& request, std::string& name) override;
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  unsigned getPlayoutIopExtra() const override;
  OpResult setRecording(bool on) override;
  OpResult setTimecode(MediaTimecode const& timecode) override;
  OpResult setTimecode(MediaAgent agent, unsigned long long sample, MediaTimecode const& timecode) override;
  MediaTimecode getTimecode() const override;
  unsigned long long getFrameLength() const override;
  MediaPropertyList const& getProperties() const override { return properties_; }
  UserDataSet const* getUserDataMovie() const override { return &userData_; }
  UserDataSet* getUserDataMovie(bool) override { return &userData_; }
  OpResult requestStyle(char const* style, bool flag) override;
  OpResult generateUmid() override;
  OpResult setProxyUmid(MediaObj const& source) override;
  void* getParseRoot() override;
  OpResult requestClipProperties(char const* list) override;
  MediaRedZone getRedZone(bool flag) const override;
  bool notifyLength(MediaTrackDesc& track) override;
  bool acceptReplacement(MediaObj const*) override { return false; }
  void setClipProperties(bool) override {}

  // Select points in movie units (the time scale is 1000 per second).
  OpResult setSelectIn(unsigned long long t);
  OpResult setSelectOut(unsigned long long t);
  // Whether samples may be written: the description's writable flag.
  bool mediaIoAllowed() const { return desc_.writable; }

  // ---- For the tracks, clips and user data ----
  Lock& getLok() const { return stream_->getLok(); }
  GxfTypes::GxfStream* getStreamLokd() const { return stream_.get(); }
  GxfMediaObj* nonConst() const { return const_cast<GxfMediaObj*>(this); }
  GxfMediaMovieDesc& getGxfDesc() { return desc_; }
  GxfMovieUserData& getMovieUserData() { return userData_; }
  GxfTrackDesc* getGxfTrack(unsigned index) const { return index < tracks_.size() ? tracks_[index] : nullptr; }
  // The movie path for notes ("?" without one).
  char const* pathText() const;

  OpResult assembleTracks();
  OpResult collectUserData();
  // Moves the values the XML description holds into UMF pairs.
  OpResult copyUserDataToStream();
  // The select points from the stream's mark fields; the arguments are
  // not used.
  void updateMarkInOut(unsigned = 0, unsigned = 0);
  OpResult setSelectInOut(Mark mark, unsigned long long t, MediaAgent agent);
  unsigned getGxfPrechargeInFields(unsigned track, unsigned clip) const;
  unsigned getGxfFieldsPerVideoPkt() const;
  unsigned getGxfDurationInFrames(unsigned track, unsigned clip) const;
  void registerDurationUpdateCb(BridgeHook<GxfTypes::DurationUpdateEvent const&, bool>* hook);

  void calcWrapperCacheBlocks();
  unsigned getWrapperCacheBlocks() const { return cacheBlocks_; }
  bool fileCloseForWriteCb();
  bool readCb(BasicIOTypes::ReadNotify const& notify);
  bool fileForAgent(GxfTypes::FileForAgent& request);
  bool changeNoticePending() const { return noticePending_; }

private:
  // The stream's fields per video packet, 1 for none.
  unsigned perPacket() const;
  void watchGrowingFile(BasicFileIO& file);

  std::vector<GxfTrackDesc*> tracks_;
  mutable unsigned long long versionAtOpen_ = 0;
  mutable long long lastVersionCheck_ = 0;
  BridgeAnchor<GxfMediaObj, BasicIOTypes::ReadNotify const&, bool> readAnchor_{*this, &GxfMediaObj::readCb};
  GxfMediaMovieDesc desc_{*this};
  GxfMovieUserData userData_{*this};
  GxfMovieProperties properties_{*this};
  AutoRefPtr<GxfTypes::GxfStream> stream_;
  BridgeAnchorVoid<GxfMediaObj, bool> closeForWriteAnchor_{*this, &GxfMediaObj::fileCloseForWriteCb};
  BridgeAnchor<GxfMediaObj, GxfTypes::FileForAgent&, bool> fileForAgentAnchor_{*this, &GxfMediaObj::fileForAgent};
  uint32_t cacheBlocks_ = 0;
  bool noticePending_ = false;
};

void forceLinkGxfMediaObj();
