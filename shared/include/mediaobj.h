// The abstract movie of the library: one open or newly created media file
// (or a virtual movie) with its tracks, clips, media files and metadata.
// Every format derives its media object from MediaObj.
//
// Lifetime: a MediaObj is reference counted. A format object that is meant
// for the cache of open objects starts with two references (the opener's
// and the cache's); one that never enters the cache starts with one. The
// release that leaves 0 deletes an object without a cache identity; an
// object with a cache identity is deleted by the cache, never by release.
// isValid() is false once destruction has begun, so stale pointers can be
// recognised.
//
// Threads: preserve, release and the morph count are atomic; everything
// else runs on the caller's thread without a lock of the object, and
// callers that share a movie between threads serialise its changes. Reads
// (placing samples and reading them) may run on any number of threads at
// once, as when the cache of open objects hands one movie to many players:
// a format whose lookup grows state while it reads keeps that state under
// the object's read-state lock or a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "foundation/swversion.h"
#include "mediamoviedesc.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "mediatypes.h"

class BasicFileIO;
class DefaultMediaNamer;
class MediaAgent;
class MediaClipDesc;
class MediaClipParam;
class MediaFileList;
class MediaIoBuf;
class MediaObjImpl;
class MediaReadReq;
class MediaRecordReq;
class MediaRedZone;
class MediaSampleInMovie;
class MediaTimecode;
class MediaTrackDesc;
struct MediaReaderDesc;
struct MediaWriterDesc;
class RefCount;
class UserDataSet;
class XmlBuffer;

// The opaque handle of one media file of a movie: its index in the movie's
// media file list plus one; null means none. Never dereferenced.
class MediaIdRec;

// The interface root of the counted objects of the media model.
class IBase {
public:
  virtual ~IBase();
  virtual int preserve() = 0;
  virtual int release() = 0;
};

// The interface of a host's record train. The library only declares it and
// hands it out (MediaObj::getRecordTrainInterface); its operations are the
// host's.
class IRecordTrain : public virtual IBase {
public:
  ~IRecordTrain() override;
};

class MediaObj : public IBase {
public:
  // Added to 1 to give the initial reference count.
  enum CacheRefValue { noCacheRef = 0, cacheRef = 1 };
  // Bits that getState() reports.
  enum MediaObjStateBit : unsigned {
    noState = 0,
    shareableState = 1,       // a cached reader may be shared even when stale
    liveVersionState = 2,     // getVersion() always refreshes from the media files
  };
  // 0 asks for a read handle, any other value for the writable handle.
  enum ReadMode { readOnlyMode = 0, readWriteMode = 1 };
  // Diagnostics of the cache of open objects.
  enum Trace { traceList = 0, traceSummary = 1, traceFlush = 2 };

  // Defined by the cache and the naming layer.
  class Persist;
  class ScopeHold;
  struct NameReq;
  struct RenameReq;
  typedef BridgeHook<NameReq const&, bool> NameHook;

  static uint32_t const kValidWord = 543210;

  MediaObj(unsigned long long version, CacheRefValue cacheRefValue);
  ~MediaObj() override;
  MediaObj(MediaObj const&) = delete;
  MediaObj& operator=(MediaObj const&) = delete;

  // ---- The virtual interface, in slot order (100 entries) ----

  // 2-3: reference counting.
  int preserve() override;
  int release() override;

  // 4-6: identities. The file identity, the cache identity, and the
  // identity of one media file (null: none).
  virtual OsPathId getFileId() const;
  virtual OsPathId getPathId() const;
  virtual OsPathId getPathId(MediaIdRec* id) const;

  // 7-10: version and state.
  virtual unsigned long long getVersion() const;
  virtual void setVersion(unsigned long long version, bool flag);
  virtual unsigned getState() const;
  virtual SwVersion getMediaLayerVersion() const;

  // 11-15: origin and side-band files.
  virtual bool isVexmarMovie() const;
  virtual MediaTrackDesc* createTranslationTrack(unsigned track, MediaFileType type, OpResult& result);
  virtual bool acceptSideBandFiles(char const* path, std::list<std::string> const& files) const;
  virtual void getSideBandFiles(std::string& path, std::list<std::string>& files);
  virtual bool canHaveSideBandFiles() const;

  // 16-21: what every format supplies. The base body of getDesc() returns
  // the description the object keeps itself.
  virtual MediaMovieDesc& getDesc() = 0;
  virtual MediaMovieDesc const& getDesc() const = 0;
  virtual unsigned getNumTracks() const = 0;
  virtual MediaTrackDesc const* getTrack(unsigned index) const = 0;
  virtual MediaTrackDesc* getTrack(unsigned index) = 0;
  virtual MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) = 0;

  // 22-24.
  virtual MediaTrackDesc* createTrack(MediaTrackDesc const& source, OpResult& result);
  virtual void flush(MediaTrackDesc const* track, bool media);
  virtual void purge() const;

  // 25: whether the essence lies in the file that holds the header.
  virtual bool mediaInHeader() const = 0;

  // 26-29: capabilities.
  virtual bool tracksMustBeAligned() const;
  virtual bool supportsEmptyEdits() const;
  virtual bool isStream() const;
  virtual bool canHaveRefMedia() const;

  // 30-32: media files and re-reading.
  virtual AutoRefPtr<BasicFileIO> open(MediaIdRec* id, MediaAgent agent, ReadMode mode,
                                       OpResult& result) const;
  virtual OpResult close(MediaIdRec* id, MediaAgent agent) const;
  virtual OpResult reread() const;

  // 33-36: sample reads and writes. vaWrite owns the buffer in every case.
  virtual OpResult vaRead(MediaReadReq const& request) const;
  virtual OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const;
  virtual OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);
  virtual OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer);

  // 37-38: new tracks from other movies' tracks.
  virtual MediaTrackDesc* copyClips(MediaTrackDesc const& source, OpResult& result);
  virtual MediaTrackDesc* createClip(MediaTrackDesc const& source, MediaContainment containment,
                                     OpResult& result);

  // 39-41: renaming.
  virtual OpResult rename(char const* path, bool force, NameHook* hook);
  virtual OpResult renameMediaId(MediaIdRec* id, char const* path);
  virtual OpResult reviewMediaName(DefaultMediaNamer& namer, NameReq& request, std::string& name);

  // 42-43.
  virtual bool canReceive(MediaObj const& source, MediaEncodingType& encoding);
  virtual void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const = 0;

  // 44-47.
  virtual unsigned getPlayoutIopExtra() const;
  virtual void adviseCapacity(unsigned long long capacity);
  virtual MediaIdRec* commonId() const;
  virtual OpResult remove();

  // 48-54: recording, rates, timecode.
  virtual OpResult setRecording(bool on);
  virtual bool isRecording() const;
  virtual void inheritVideoRate(MediaVideoRate rate);
  virtual void setDefaultVideoRate(MediaVideoRate rate);
  virtual OpResult setTimecode(MediaTimecode const& timecode);
  virtual MediaTimecode getTimecode() const;
  virtual OpResult setTimecode(MediaAgent agent, unsigned long long sample, MediaTimecode const& timecode);

  // 55-61: media files. A null id names the first media file where an
  // index is taken.
  virtual char const* getPath(MediaIdRec* id) const;
  virtual unsigned long long getMediaSize(MediaIdRec* id) const;
  virtual MediaIdRec* getMediaId(unsigned index) const;
  virtual unsigned getMediaIndex(MediaIdRec* id) const;
  virtual unsigned getMediaCount() const;
  virtual AutoRefPtr<BasicFileIO> getFp(OpResult& result, MediaIdRec* id, MediaAgent agent) const;
  virtual AutoRefPtr<BasicFileIO> getFp(OpResult& result, MediaIdRec* id, bool writable,
                                        MediaAgent agent) const;

  // 62-64: lengths.
  virtual FixedPoint<16u> getMaxLength() const;
  virtual unsigned long long getFrameLength() const;
  virtual unsigned long long getReadSafeFrameLength() const;

  // 65-86.
  virtual bool getFinalFrameLength(unsigned long long& length) const;
  virtual MediaPropertyList const& getProperties() const;
  virtual bool canPrecharge() const;
  virtual bool canPrecharge(unsigned& gopLength) const;
  virtual UserDataSet const* getUserDataMovie() const;
  virtual UserDataSet* getUserDataMovie(bool create);
  virtual UserDataSet const* getUserDataTrack(unsigned index) const;
  virtual UserDataSet* getUserDataTrack(unsigned index, bool create);
  virtual OpResult requestStyle(char const* style, bool flag);
  virtual char const* getStyle() const;
  virtual char const* const* getStyles(unsigned& count) const;
  virtual char const* getUmid() const;
  virtual OpResult generateUmid();
  virtual OpResult setProxyUmid(MediaObj const& source);
  virtual char const* getSourceUmid(OpResult& result);
  virtual void beginMorph();
  virtual void endMorph();
  virtual void* getParseRoot();
  virtual char const* getClipProperties() const;
  virtual OpResult requestClipProperties(char const* list);
  virtual MediaRedZone getRedZone(bool flag) const;
  virtual AutoPtr<char> toString(bool verbose) const;

  // 87: the movies whose media this one refers to.
  virtual std::list<MediaObj*> getExternalRefMediaObj() const;

  // 88-91.
  virtual void setReadOnly();
  virtual void computeSyncAdjustments();
  virtual bool notifyLength(MediaTrackDesc& track);
  virtual bool acceptReplacement(MediaObj const* newer);

  // 92-97: clip properties and writers.
  virtual OpResult isClipSupported(char const* accepted) const;
  virtual bool addClipProperty(char const* name);
  virtual void resetClipProperties();
  virtual void setClipProperties(bool flag);
  virtual void addWriter();
  virtual void dropWriter();

  // 98: a writer whose owner takes its file away unless it is finished
  // (a copy of a finished source) needs no header on disk while it grows:
  // it writes its header once, when it is closed. Off for every writer
  // until its owner says so; writers that keep no interim header ignore it.
  virtual void setUnfinishedDiscarded(bool on);

  // 99: whether the track may give a sample a new size once its bytes are
  // written (a writer that reframes them): such a sample can move only
  // while it is the last one its track recorded, so a copy writes it
  // before it records the track's next one.
  virtual bool sizesSamplesOnWrite(MediaTrackDesc const& track) const;

  // ---- Identity and lifetime ----

  RefCount& getRefCount() const;
  int getReferenceCount() const;
  unsigned getSerialNum() const;
  bool hasState(unsigned bits) const { return (getState() & bits) != 0; }
  // Another thread may ask while the destructor runs.
  bool isValid() const { return validity_.load(std::memory_order_acquire) == kValidWord; }
  MediaObjImpl& getImpl() const { return *impl_; }
  MediaFileList& getMediaFileList() const;

  // The library's own version, 7.3.0.0.
  static SwVersion getThisSwVersion();
  // Runs the subsystem registry's start-up.
  static bool init();
  // Flushes the cache of open objects when it exists, then runs the
  // registry's shutdown.
  static bool shutdown();

  // ---- Media files (not virtual) ----

  MediaIdRec* allocMediaId(char const* path);
  MediaIdRec* allocMediaId(AutoRefPtr<BasicFileIO> file);
  MediaClipDesc* findClipUsing(MediaIdRec* id) const;
  void flush(MediaIdRec* id);
  bool allFilesOpen(MediaAgent agent, bool writable) const;
  unsigned getNumOpenFiles(MediaAgent agent) const;
  unsigned getDirtyOccupancy() const;
  unsigned getTotalOccupancy(MediaAgent agent, bool flag) const;
  unsigned getCacheSize(MediaAgent agent, bool flag) const;
  void disableLowLevelMessages();

  // ---- Rates, lengths and track numbering ----

  MediaTrackEnum getNext(MediaTrackEnum after, unsigned& index) const;
  MediaTrackEnum getTrackEnum(unsigned short index) const;
  unsigned getTrackIndex(MediaTrackEnum which) const;
  MediaTrackDesc* getTrack(MediaTrackEnum which);
  MediaTrackDesc const* getTrack(MediaTrackEnum which) const;
  // The rate whose exact frame rate lies within 1/200 of frameRate; 0 when none.
  static MediaVideoRate getVideoRate(FixedPoint<16u> frameRate);
  MediaVideoRate getVideoRate() const;
  // The exact frame rate of a rate; 1 for rates outside 1 to 8.
  static FixedPoint<16u> getRealVideoRate(MediaVideoRate rate);
  FixedPoint<16u> getRealVideoRate() const;
  // The clip clock of a rate; false for rates outside 1 to 8.
  static bool getSampleRateAndTicks(MediaVideoRate rate, unsigned& sampleRate, unsigned& ticks);
  unsigned getMoviePrecharge() const;
  unsigned getMovieGopLength() const;
  MediaContainment getContainment() const;
  SequenceCodingType getVideoSequenceCoding() const;
  MediaEncodingType calcEncoding() const;
  unsigned long long getSyncAdjustedFrame(unsigned long long frame, unsigned trackIndex) const;

  // ---- Metadata, morphing and edits ----

  MediaPropertyList& getPropertiesForUpd();
  OpResult setProperty(MediaProperty const& property);
  MediaProperty const* getProperty(MediaPropertyEnum::Name name) const;
  MediaPropertyList::ClipPropsProp get(MediaPropertyEnum::ClipProps) const;
  MediaPropertyList::PrechargeCountProp get(MediaPropertyEnum::PrechargeCount) const;
  MediaPropertyList::FirstFrameProp get(MediaPropertyEnum::FirstFrame) const;
  bool isMorphing() const;
  bool ensureMorphing(char const* caller) const;
  OpResult beginRollout();
  // Writes a finished document to a new file; an existing file is never
  // touched (the file is created exclusively, without following links).
  OpResult writeXmlToFile(XmlBuffer& document, char const* fileName);

  // ---- Formats, opening and creating (mediaregistrar.h) ----

  // Enter a format's reader or writer description under its file type's
  // name; the new number of entries, or -1 when refused.
  static int registerOpener(MediaReaderDesc const& desc, int priority);
  static int registerCreator(MediaWriterDesc const& desc, int priority);
  // Open a movie through the cache of open objects: the hint's reader, else
  // the readers of the path's suffix, else every reader by priority. Mode
  // 0 opens read-only. One reference for the caller, null on failure (code
  // 6 for a missing file, 8 when no reader took it).
  static MediaObj* openReader(char const* path, ReadMode mode, OpResult& result,
                              MediaFileType hint = fileTypeUnknown, bool reread = false);
  static MediaObj* openReader(OsPathId id, ReadMode mode, OpResult& result, MediaFileType hint = fileTypeUnknown,
                              bool reread = false);
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result, MediaFileType hint = fileTypeUnknown,
                              bool reread = false);
  static MediaObj* openReaderInt(AutoRefPtr<BasicFileIO> file, MediaFileType hint, OpResult& result, bool reread);
  // Create a new file with the writer of the type (0: of the path's
  // suffix), else of the style; recording, in the cache, one reference.
  // An existing file is refused, whatever morph. With morph the object is
  // morphing: tracks and clips are made, then endMorph. MXF makes tracks
  // only while morphing; the raw and audio formats take them either way.
  static MediaObj* openWriter(char const* path, bool morph, OpResult& result, MediaContainment containment,
                              MediaFileType type, char const* style, BasicIOTypes::SizeAdvice advice);
  static MediaObj* openTranslationObj(MediaFileType type, OpResult& result);
  MediaObj* createTranslationObj(OpResult& result) const;
  // The first n bytes of the file (zero past a short read); code 13 for an
  // empty file. The file stays open.
  static AutoArrayPtr<char> readRawHeader(AutoRefPtr<BasicFileIO> file, unsigned n, OpResult& result);

  // ---- The cache of open objects and re-reading ----

  // The open movie of a file identity, after any morph; one reference for
  // the caller, or null.
  static MediaObj* getOpenObj(OsPathId id);
  static void trace(Trace mode);
  // Moves every persistent reference of this object to newer.
  void replaceWith(MediaObj* newer);

  // ---- Finished by the opening, cache and sample I/O layers ----

  // A writer of the type held in memory only, not entered in the cache;
  // one reference for the caller.
  static MediaObj* openObj(MediaFileType type, OpResult& result);
  // The list sorted by address without repeats.
  std::list<MediaObj*> filterDupObjects(std::list<MediaObj*> objects) const;
  // Closes the agent's files, lets a writer go, then release().
  int release(MediaAgent agent, bool writer);
  // The same, handing back what the closes answered in closed: the first
  // failure of closing the agent's files or, when this was the last writer,
  // of closing the media files (bytes that never reached a file); empty
  // when every byte arrived.
  int release(MediaAgent agent, bool writer, OpResult& closed);
  static void flushAll(MediaObj const* object);
  // Logs a recorded request under the record tracker's debug bits.
  void log(MediaClipDesc const& clip, MediaRecordReq const& request);

  // ---- Sample reads and writes, record tracking (media/mediasampleio.cc) ----

  // Find the open movie of the sample's file identity and read or write
  // through it, holding a reference for the call; code 1 when no movie has
  // it open (no callback; the write's buffer is freed).
  static OpResult saRead(MediaReadReq const& request);
  static OpResult saWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);
  // Sets the read look-ahead of every media file for an agent.
  void setLookAhead(MediaAgent agent, unsigned count);
  // Formats mark their inner requests redirected with it.
  static void setReadReqOrigin(MediaReadReq& request, MediaReadReq::Origin origin);
  // Logs a written sample under the record tracker's debug bits.
  void log(MediaSampleInMovie const& sample);
  // The object's IRecordTrain with one reference taken for the holder, or
  // an empty holder when its class does not implement it.
  AutoReleasePtr<IRecordTrain> getRecordTrainInterface();

  // ---- Identities kept for the cache ----

  void setCacheId(OsPathId id);
  void setCachedFileId(OsPathId id);

private:
  MediaObjImpl* impl_;
  std::atomic<uint32_t> validity_;
};

// A movie description bound to its media object. It has no select points:
// formats that have them derive their own description and override both.
template <class Obj>
class PrivMovieDesc : public MediaMovieDesc {
public:
  PrivMovieDesc(Obj& obj, MediaFileType fileType, unsigned movieSampleRate, bool writable,
                MediaEncodingType encoding, MediaVideoRate videoRate, unsigned mediaCount)
      : MediaMovieDesc(fileType, movieSampleRate, writable, encoding, videoRate, mediaCount), obj_(obj) {}
  ~PrivMovieDesc() override {}

  MediaObj* getObj() const override { return &obj_; }
  OpResult setSelectIn(unsigned long long) override { return unsupported("setSelectIn"); }
  OpResult setSelectOut(unsigned long long) override { return unsupported("setSelectOut"); }

private:
  static OpResult unsupported(char const* function);

  Obj& obj_;
};

// The warning of the two select operations, shared by every instance.
OpResult privMovieDescUnsupported(char const* function, unsigned line);

template <class Obj>
OpResult PrivMovieDesc<Obj>::unsupported(char const* function) {
  return privMovieDescUnsupported(function, __LINE__);
}

// The link anchor for hosts that link the library statically: it keeps
// every format (and with it its registration) in the link.
void forceMediaUtilLink();
