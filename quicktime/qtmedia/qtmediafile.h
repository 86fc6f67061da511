// The QuickTime media object: a movie read from or written to a QuickTime
// file, presented through the media object framework.
//
// What is declared here: the object itself and its movie description,
// the proxy and property list over the movie's user data, and the write
// cache of a clip being recorded. The object opens movies for reading
// (the tree is read and assembled into tracks and clips; a tree that makes
// no movie is refused) and builds the writers; it hands media files to
// readers, looks up, reads and writes samples, builds and updates the atom
// tree of a new or growing movie, resizes, flushes and closes, keeps the
// movie's identity (UMID, maker, alias renames) and registers the format.
// The bodies live in files named by topic next to this one.
#pragma once

#include <string>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedpoint.h"
#include "foundation/locks.h"
#include "mediaobj.h"
#include "quicktime/qtframes/qtuserdataset.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "foundation/msgclamp.h"
#include "userdata/userdataproperties.h"

class BasicFileIO;
class MediaClipDesc;
class MediaTrackDesc;
class QtAtomIO;
class QtAtomHeader;
class QtAtomDataRefHdr;
class QtAtomRoot;
class QtMediaClipDesc;
class QtMediaLookup;
class QtMediaTrackDesc;
class QtSampleTable;
class QuicktimeMediaObj;
struct TimeCapacity;
#include "streams/obuf.h"

class QtMovieProto;
class QtTrackProto;
// The tracks a track refers to: those its "tref" names that have a
// prototype; without a "tref", a video track's first timecode track with
// clips.
std::vector<std::pair<QtAtomIdType, QtTrackProto*>> qtTrackLinks(QtMovieProto& movie, QtTrackProto const& track);

// The movie description of a QuickTime object. The select points are the
// object's own; the description admits the writers of the movie header.
class QtMediaMovieDesc : public PrivMovieDesc<QuicktimeMediaObj> {
public:
  QtMediaMovieDesc(QuicktimeMediaObj& obj, bool writable);
  ~QtMediaMovieDesc() override;
  OpResult setSelectIn(unsigned long long in) override;
  OpResult setSelectOut(unsigned long long out) override;
  // Stores the select points (movie ticks, 0: not set) that the base
  // description reads back.
  void setSelectPoints(unsigned long long in, unsigned long long out) {
    reserved0 = in;
    reserved1 = out;
  }

  // Admits one more writer of the header: false when the movie is not
  // writable, or when another writer is busy and track (when given) has
  // not grown past the length of the last admitted write. True records
  // the movie's length as that of the last admitted write.
  bool okToWrite(MediaTrackDesc const* track);
  // The admitted writer is done.
  void writingDone();
  int getActiveWriters() const { return m_activeWriters.getCount(); }

private:
  QuicktimeMediaObj& m_owner;
  AtomicCounter m_activeWriters{0};
  long long m_lastWriteLength = -1;
};

// How the movie's user-data set reaches the tree: the tree root under the
// object lock.
class QtRootProxy : public QtUserDataSet::RootProxy {
public:
  explicit QtRootProxy(QuicktimeMediaObj& obj) : m_obj(obj) {}
  BaseQtAtom const* getRootLocked() const override;
  QtUserDataSet::Lock& getLok() const override;

private:
  QuicktimeMediaObj& m_obj;
};

// The movie's properties, kept in its user data.
class QtMovieProperties : public UserDataProperties {
public:
  explicit QtMovieProperties(QuicktimeMediaObj& obj) : m_obj(obj) {}
  ~QtMovieProperties() override;
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override;

private:
  QuicktimeMediaObj& m_obj;
};

// The end of the bytes written so far to one media file outside the movie.
// Every clip writing to that file places its samples from here on, so that
// tracks sharing a file never overlap.
struct QtMediaFileEnd {
  std::mutex lock;
  unsigned long long end = 0;
};

struct QtAppendMark;
struct QtAppendPlan;

// Per clip being written: where its samples go.
class QtWriteCache {
public:
  QtWriteCache(MediaClipDesc& clip, QtAtomRoot const* root);
  ~QtWriteCache();
  // Binds the cache to the clip it writes (the clip it was made for).
  void init(MediaClipDesc& clip) { m_bound = &clip; }
  MediaClipDesc* getClip() const { return m_bound; }
  // Samples added so far to a slave clip's sample numbers.
  unsigned long long getSlavePad() const { return m_slavePad; }
  QtWriteCache(QtWriteCache const&) = delete;
  QtWriteCache& operator=(QtWriteCache const&) = delete;

  // The allocator's placement once it exists, else the slow path that
  // chooses and makes the allocator first. All zero: not placed.
  QtSampleOffset allocSample(QtSampleLocation const& location, QtSampleTable const& table);
  // Chooses the allocator for the clip and places the first sample.
  QtSampleOffset slowAllocSample(QtSampleLocation const& location, QtSampleTable const& table);
  // Appends a request's samples to the tables; an empty edit up to a
  // sample. Both belong to the sample writer.
  bool addSamples(QtSampleTable const& table, MediaRecordReq const& request, MediaSampleDesc& out, OpResult& result);
  OpResult addEmptyEdit(QtSampleTable const& table, unsigned long long sampleNumber);
  // Takes the last appended request back from the tables, the track's
  // duration and the allocator when refused is its locator (the bytes of
  // its samples were refused); false when it is not the last request
  // appended or cannot be taken back.
  bool withdraw(QtSampleTable const& table, MediaSampleInMovie const& refused);
  // Media ticks to movie ticks, rounded to the nearest (halves up); 0
  // when the track's first clip has no sample rate.
  uint32_t mediaToMovie(unsigned long long mediaTime);
  // The sample description index of the clip's samples.
  unsigned getDescIndex() const;
  // Takes an allocator over (the one the slow path would choose).
  void setAllocator(QtSampleAllocator* allocator) { m_allocator = allocator; }
  // The tree is going: the allocator's chunks lie in its media data and
  // its root goes with it, so the next sample chooses an allocator again
  // in the tree then in place.
  void dropAllocator();
  QtSampleAllocator* getAllocator() const { return m_allocator.get(); }
  // The clip's allocator, chosen and made on first use under the media
  // object's lock: external media, a DV slave or master, audio with a
  // varying number of samples per frame, fixed-size or estimated variable
  // samples. Null when the clip has no QuickTime lookup or the table is
  // not valid.
  QtSampleAllocator* getAllocator(QtSampleTable const& table, unsigned sampleSize);

private:
  // The steps of addSamples that use the cache's own state: where the
  // request falls on the track (moved by a slave's padding), the edits it
  // extends, and where its bytes are placed.
  bool locateRequest(QtAppendPlan& plan, OpResult& result);
  bool extendEdits(QtAppendPlan& plan, OpResult& result);
  bool placeSamples(QtSampleTable const& table, QtAppendPlan const& plan, QtSampleOffset& placed, OpResult& result);

  MediaClipDesc& m_clip;
  AutoPtr<QtSampleAllocator> m_allocator;
  QtAtomRoot const* m_root;
  MediaClipDesc* m_bound = nullptr;
  unsigned long long m_slavePad = 0;
  unsigned m_movieTimeScale = 0;   // read on first use
  MsgClamp m_clamp;                // rate limit of the write path's messages
  // Media in another file: the end that file's clips share; null otherwise.
  std::shared_ptr<QtMediaFileEnd> m_fileEnd;
  // The tables before the last request appended, while it may be taken back.
  std::unique_ptr<QtAppendMark> m_last;
};

class QuicktimeMediaObj : public MediaObj {
public:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  struct OpenAsWriter {};
  struct OpenAsReader {};

  // The seconds of recording between header migrations of an embedded
  // file writer: the first migration and the span its jitter covers.
  static constexpr unsigned migrationBaseSeconds = 2400;
  static constexpr unsigned migrationJitterSeconds = 600;
  // What the liveness counter starts at.
  static constexpr uint32_t sentryValue = 0x51744d4f;

  // The seconds of recording at which the header's tables are grown, in
  // order; the last is the next migration (0: never).
  static constexpr unsigned numResizeSteps = 6;

  // ---- Opening and creating (registered with the framework) ----
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  // Never fails; neither the type nor the result is looked at.
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);
  // Logs "<path>: <reason>." and answers null.
  static MediaObj* badParse(BasicFileIO* file, char const* reason);

  // The reader over a tree read from file (the object takes the tree
  // over); isAssembled() tells whether the tree made a movie. The version
  // is asked of the file itself.
  QuicktimeMediaObj(AutoRefPtr<BasicFileIO> file, QtAtomRoot* root, unsigned long long version, OpenAsReader);

  // The memory writer, without a file.
  explicit QuicktimeMediaObj(OpenAsWriter);
  // The file writer over a created and opened file; option is the writer
  // option of the framework.
  QuicktimeMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter, MediaContainment containment, bool option);
  ~QuicktimeMediaObj() override;

  // ---- Mode ----
  // Refused once the object has tracks.
  bool setQt7(bool on);
  bool isQt7() const { return m_qt7; }
  // A new disk identity after a relocation; false without a tree or when
  // the tree does not need one.
  bool updateId();
  bool updateIdSlow();
  // The movie length at which the movie atom began to move (0: none);
  // reported and cleared when the move completes.
  void setRelocStart(unsigned long long length) { m_relocStart = length; }
  unsigned long long getRelocStart() const { return m_relocStart; }

  // ---- Assembly from the tree ----
  // Sets a clip's media file, containment, rates, encoding, chroma, scan,
  // bit rates and the track's picture size from sample description
  // descIndex (1-based) under mdia; false when the clip cannot be made.
  bool assembleClip(QtMediaClipDesc& clip, QtAtomHeader const& mdia, unsigned descIndex);
  void setClipProperties(bool force) override;
  OpResult requestClipProperties(char const* list) override;
  // Movies whose movie time scale was written as the VBI track's where the
  // MPEG track's was meant: true when this movie is one; apply repairs it.
  bool fixIncorrectClipDuration(bool apply);

  // ---- Identity ----
  // Reads the movie's user-data atoms into its set; clean: the set then
  // counts as unchanged.
  void mergeUserData(bool clean);
  OpResult generateUmid() override;
  OpResult setProxyUmid(MediaObj const& source) override;
  void endMorph() override;
  SwVersion getMediaLayerVersion() const override;
  bool isVexmarMovie() const override;
  OpResult renameMediaId(MediaIdRec* id, char const* path) override;
  // The movie's path for messages: the media file list's, or the tree's
  // for a file that is not on disk.
  char const* messagePath() const;

  // ---- Framework operations ----
  MediaMovieDesc& getDesc() override { return m_desc; }
  MediaMovieDesc const& getDesc() const override { return m_desc; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(m_tracks.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return m_mediaInHeader; }
  // An edit list keeps a gap in a track as an empty edit.
  bool supportsEmptyEdits() const override { return true; }
  // A movie's tracks may refer to media files of their own beside it, or
  // to the frames of another file where they lie.
  bool canHaveRefMedia() const override { return true; }
  // AVC pictures with 3-byte start codes grow or shrink when their units
  // are given 4-byte lengths: until the track's samples are known to come
  // with lengths already, each is sized again at its write.
  bool sizesSamplesOnWrite(MediaTrackDesc const& track) const override;
  // A movie's samples are whole where its tables list them: no picture is
  // held back the way a decoder of an elementary stream holds its last one.
  bool isStream() const override { return false; }
  // A movie read whose header lists what the file holds (a movie atom, no
  // fragments, top-level atoms of stated sizes that end where the file
  // ends) is finished.
  bool getFinalFrameLength(unsigned long long& length) const override;
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  // Brings the header to disk (blocking without a track), then the media
  // files of a reference movie; nothing while morphing or when the track
  // has not grown since the last flush.
  void flush(MediaTrackDesc const* track, bool media) override;
  using MediaObj::flush;
  // Without interim headers a flush brings nothing to disk, and no bound
  // rewrites the header: the close writes it whole, once.
  void setUnfinishedDiscarded(bool on) override;
  bool unfinishedDiscarded() const { return m_unfinishedDiscarded; }
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  // Not ready while the movie is written, by this object or another.
  MediaRedZone getRedZone(bool flag) const override;
  // A longer track marks the object modified.
  bool notifyLength(MediaTrackDesc& track) override;
  // The framework's file object; a file that is played gets the media
  // cache that the movie's bit rates need.
  AutoRefPtr<BasicFileIO> getFp(OpResult& result, MediaIdRec* id, bool writable, MediaAgent agent) const override;
  using MediaObj::getFp;
  // Read-only from now on: the header is never written.
  void setReadOnly() override;
  void* getParseRoot() override { return m_tree; }
  MediaPropertyList const& getProperties() const override { return m_properties; }
  OpResult setTimecode(MediaTimecode const& timecode) override;
  // The timecode of the first video track that is not VBI; the empty
  // timecode without one.
  MediaTimecode getTimecode() const override;
  using MediaObj::setTimecode;
  UserDataSet const* getUserDataMovie() const override { return &m_userData; }
  UserDataSet* getUserDataMovie(bool create) override;
  using MediaObj::getTrack;

  // ---- Operations of its own, after the framework's ----
  virtual OpResult setSelectIn(unsigned long long in);
  virtual OpResult setSelectOut(unsigned long long out);
  // Movies of older writers: MPEG tracks laid out as old QuickTime MPEG,
  // and intra MPEG whose first edit starts at sample 1.
  virtual bool isOldStyleQTMpeg() const;
  virtual bool isOldStyleIFrame() const;
  // Sample reads and writes are allowed while the movie is writable.
  virtual bool mediaIoAllowed() const { return m_desc.writable; }
  // The 16-byte UMID label prefix for the movie's tracks.
  virtual unsigned char const* getUmidPrefix() const;

  // ---- Sample reads and writes ----
  // AAC frames come with an ADTS header in front, key frames of long-GOP
  // AVC of other writers with the stored SPS/PPS in front; samples of
  // unknown size are brought into the cache and placed again.
  OpResult vaRead(MediaReadReq const& request) const override;
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  // The clip's lookup prepares the bytes (AVC-Intra headers, length-prefixed
  // NAL units, AAC without ADTS headers) before they are written.
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  // The redirected reads; each ends the outer request through its hook.
  OpResult vaReadAac(MediaReadReq const& request) const;
  OpResult vaReadAvc(MediaReadReq const& request) const;
  OpResult vaReadRct(MediaReadReq const& request) const;

  // ---- Completions of asynchronous sample reads ----
  bool readCbRct(BasicIOTypes::ReadNotify const& notify);
  bool readCbAvc(BasicIOTypes::ReadNotify const& notify);
  bool readCbAac(BasicIOTypes::ReadNotify const& notify);

  // ---- Tracks and tree ----
  // Takes a track description over as the last track (track creation
  // hands its track over here).
  void adoptTrack(QtMediaTrackDesc* track);
  QtMediaTrackDesc* getNativeTrack(unsigned index) const;
  // The lookup of the clip a sample names; null when the track or clip is
  // not there or its lookup is not a QuickTime one.
  QtMediaLookup* getLookup(MediaSampleInMovie const& sample) const;
  // The tree; the caller holds getLok(). A new movie's tree is built on
  // first use once its tracks are declared (not while morphing); null while
  // it cannot be built, and for a movie whose file was refused.
  QtAtomRoot const* getRootLocked() const;
  // Builds or updates the tree under the object's lock.
  OpResult updateAll();
  // Takes a tree over (the tree building and the reader hand it over).
  void adoptTree(QtAtomRoot* tree) { m_tree = tree; }
  // The sample table atoms of a new track under stbl; the header update
  // after a change of the tracks. Both belong to the tree building. A
  // refusal of the track's description comes back in described (the
  // track keeps its text for the records it turns away).
  bool createSampleTable(BaseQtAtom const* stbl, unsigned trackIndex, OpResult& described);
  // The whole tree of a new movie from the tracks (the caller holds
  // getLok()); a warning, code 1, without tracks or while one is built.
  OpResult createTree();
  // Lets the tree go with what points into it: the tracks' atoms and the
  // free ranges of its media data atoms, so that a failed build leaves
  // nothing behind that a later one could trip over.
  void dropTree();
  // The recording is over: the chunks being filled give their unused ends
  // back and the media data atom that ends the file loses its free end.
  void trimMediaData();
  // Each clip's lookup sizes its tables for the length advised to it, or
  // fits them to the entries they hold.
  void applyCapacityAdvice();
  void fitTablesToEntries();
  // A closed copy of every frame of a sound clip ends its media where the
  // source's presented sound ends: its last frame, when the source's was
  // short, lasts as long as that one did (not a whole frame).
  void endSoundWherePresented();
  // Some clip was told the length it will have (the movie is a copy).
  bool lengthAdvised() const;
  // A new file holds a movie from the moment it exists: an empty one,
  // until the tracks' first header replaces it (a writer killed before
  // that leaves a movie that opens and says it is empty).
  void writePlaceholder();
  // The number of headers written to the file so far.
  unsigned getHeaderWrites() const { return m_headerWrites; }
  // Takes out of the tree the "trak" of every track that has clips and
  // no sample description (all refused): readers refuse a movie whose
  // track lists samples of no description. Such a track stays left out.
  void leaveOutUndescribed();
  // Fill the empty container of a new track's atoms for track number
  // track.
  void createTrak(QtAtomHeader const& trak, unsigned track);
  void createEdits(QtAtomHeader const& edts, unsigned track);
  void createMdia(QtAtomHeader const& mdia, unsigned track);
  void createMinf(QtAtomHeader const& minf, unsigned track);
  // A track made from another track's description (only while morphing).
  MediaTrackDesc* createTrack(MediaTrackDesc const& source, OpResult& result) override;
  // Keeps the track aperture atoms of a video track behind its "tkhd";
  // false without the track, or without a "tkhd" to put new ones behind.
  bool updateTapt(QtAtomHeader const& trak, unsigned track);
  // Fills the movie header and every track from the media model.
  OpResult updateTree();
  // One track's header, edit list, media header and data references.
  OpResult updateTrak(unsigned track);
  OpResult updateEdits(unsigned track);
  OpResult updateMdia(QtAtomHeader const& mdia, unsigned track);
  OpResult updateMinf(QtAtomHeader const& minf, unsigned track);
  // The number (from 1) of the data reference in dref that names the media
  // file id, the movie itself being the self reference; one is added at the
  // end when none does. 0 for an id the movie does not know.
  unsigned mediaAliasNumber(QtAtomDataRefHdr const& dref, MediaIdRec* id);
  OpResult updateHeader(MediaTrackDesc const* track);
  // Rewrites the header after a track grew; the caller holds getLok().
  OpResult updateHeaderLocked(MediaTrackDesc const* track);
  // Builds or updates the tree and settles its growth or relocation; the
  // caller holds getLok().
  OpResult updateAllLocked();
  // Writes the tree; a failure clears the writable flag for good.
  OpResult writeHeader();
  // Whether the movie atom must move behind the media to be rewritten
  // without a moment at which the file holds no whole movie atom.
  bool mustMoveToRewrite(QtAtomMoov const& moov);
  // Gives a movie atom about to be stored at the end of the file its
  // backup slot.
  void prepareSafeRewrite();
  // Frame N of MPEG movies is playable: some track whose last clip is
  // MPEG-2 or AVC counts P and B pictures. Worked out once.
  bool isMpegFrameNPlayable() const;
  // Replaces the tracks by n empty ones, numbered 0 .. n-1.
  void setNumTracks(unsigned n);
  // Raises the movie time scale to a video clip's sample rate while the
  // tree is not built.
  void setSampleRate(MediaClipParam const& param);
  // Clears the dirty flag of atom, of its following siblings and of all
  // their descendants.
  static void clearDirty(BaseQtAtom const* atom);
  Lock& getLok() const { return m_lock; }
  QtChunkAllocator& getChunkAllocator() { return m_chunkAllocator; }
  QtUserDataSet& getMovieUserData() { return m_userData; }
  // The shared end of a media file outside the movie, made at base on the
  // first call for that file. Called under the object's lock.
  std::shared_ptr<QtMediaFileEnd> getMediaFileEnd(MediaIdRec* id, unsigned long long base);

  // ---- Writing: resize, flush and close ----
  // Grows the tables by the reasons the movie atom collected: to 60 s,
  // then 2400 s and 10800 s (each with a random stagger unless migration
  // is fixed), then the longest length. The caller holds getLok().
  QtResizeAction checkForResize();
  // The seconds the tables are sized for next, from the tracks' combined
  // capacity; 0 when the capacity already covers the longest length and
  // the sample tables were the only reason (that reason is then dropped).
  FixedPoint<16u> resizeTarget(TimeCapacity const& total, QtResizeReq& reasons) const;
  // The movie's own file, opened for writing when the movie is writable.
  AutoRefPtr<BasicFileIO> getMovieFp();
  // A new movie's header goes to disk, whole but listing nothing yet,
  // before its first sample is recorded, so that a recording killed at any
  // moment leaves a movie that opens. Success when it is there (or the
  // object writes no file); the caller holds getLok().
  OpResult writeHeaderBeforeFirstSample();
  // Writes the header again when the track has grown by the bound the
  // settings give (qtHeaderFrames, qtHeaderSeconds) since the last write.
  void writeHeaderAtBound(unsigned trackIndex);
  // The bytes of a recorded sample were refused: its request is taken back
  // from the clip's tables and the track's lengths when it is the last one
  // the clip appended. Otherwise the movie would list a sample without its
  // bytes: that is reported as an error naming the movie, track and sample,
  // the result says so, and the movie takes no more samples.
  void withdrawRefused(MediaSampleInMovie const& sample, OpResult& result);
  // An AVC picture whose units take more room with 4-byte NAL lengths than
  // it was placed with (more 3-byte start codes than its spare units give
  // back) is, when it is the last sample its clip listed, taken back,
  // listed again at the size it takes and written there. False when that
  // cannot be tried (the refusal stands); result is the write's otherwise.
  bool writeAtFittedSize(QtMediaLookup& lookup, MediaSampleInMovie const& sample,
                         std::vector<unsigned char> const& bytes, OpResult& result);
  // Why the movie takes no more samples; empty while it takes them.
  std::string const& getLostSample() const { return m_lostSample; }
  // True when the movie on disk has its final form.
  bool flushInternalLocked(MediaIdRec* mediaId, MediaAgent agent, bool block);
  // Waits until the file holds what its cache still holds (a waited flush).
  void landHeaderLocked();
  OpResult closeInternalLocked(MediaIdRec* mediaId, MediaAgent agent) const;

  // ---- State ----
  bool isModified() const { return m_headerDirty; }
  bool isAssembled() const { return m_assembled; }
  bool isWriter() const { return m_writer; }
  // Seconds of recording at which the header is next migrated (0: never).
  unsigned long long getNextMigration() const { return m_resizeSteps[numResizeSteps - 1].uint64Value(); }
  FixedPoint<16u> getResizeStep(unsigned i) const { return i < numResizeSteps ? m_resizeSteps[i] : FixedPoint<16u>(); }
  // Sets the modified flag; true.
  bool markModified() const {
    m_headerDirty = true;
    return true;
  }
  unsigned getMediaCacheBlocks() const { return m_mediaCacheBlocks.load(std::memory_order_relaxed); }
  long long getCreateTime() const { return m_createTime; }
  long long getModTime() const { return m_modTime; }

protected:
  // Liveness: the counter starts at the sentry; the destructor is the one
  // that moves it on.
  uint32_t m_staticSentry = sentryValue;
  std::atomic<uint32_t> m_liveness{sentryValue};

private:
  void initWriter();
  // Tracks and clips from the tree; true when the tree made a movie.
  bool assembleTracks(BaseQtAtom const* root);
  // The B and P pictures of a GOP and the decode delay of MPEG and AVC
  // tracks, found by looking up the frames from lead on; stored as soft
  // user data that leaves a clean set clean.
  void discoverGop(unsigned long long lead, bool hasLongGop);
  // Movie times from the movie header, the old-style MPEG shift of the
  // selection and the clean state of a freshly read tree.
  void finishReader();
  bool anyUserDataDirty() const;
  MediaTrackDesc* createTrackWith(MediaClipParam const* param, MediaTrackDesc const* source, OpResult& result);

  QtMediaMovieDesc m_desc;
  QtAtomRoot* m_tree = nullptr;
  bool m_buildingTree = false;
  // The owner's close of a writer given no tracks builds an empty movie.
  bool m_buildingEmpty = false;
  // The tree was laid out here (a new movie), not read from the file: its
  // movie atom gets a backup slot and is never left half written.
  bool m_ownLayout = false;
  bool m_headerOnDisk = false;                  // a header was written
  // The owner removes the file unless it is closed whole (a copy): the
  // header is written before the first sample and at the close only.
  bool m_unfinishedDiscarded = false;
  // The owner's close is writing the last header: no sample follows it.
  bool m_closing = false;
  unsigned m_headerWrites = 0;
  std::string m_cancelled;   // why the updates of the file were cancelled
  // The file holds the empty movie written when it was made, which the
  // first header of the movie's tracks replaces where it lies.
  bool m_placeholder = false;
  std::vector<unsigned long long> m_headerLengths;   // each track's length then
  mutable bool m_headerDirty = true;
  // The last flush's header update was refused with an error (a layout the
  // writer cannot write, a failed write): no wait for the final form
  // outlasts that.
  bool m_headerRefused = false;
  bool m_mediaInHeader = false;
  bool m_assembled = true;
  // Why a reader did not assemble: the first track refused and its reason.
  std::string m_refusal;
  // A sample listed whose bytes were refused and that could not be taken
  // back; empty while none.
  std::string m_lostSample;
  bool m_writer = true;
  std::vector<QtMediaTrackDesc*> m_tracks;
  FixedPoint<16u> m_resizeSteps[numResizeSteps] = {60, 2400, 600, 10800, 3600, 0};
  unsigned long long m_relocStart = 0;   // movie duration noted for the identity update
  QtRootProxy m_rootProxy{*this};
  QtUserDataSet m_userData;
  mutable Lock m_lock;
  QtMovieProperties m_properties{*this};
  QtChunkAllocator m_chunkAllocator;
  std::map<MediaIdRec*, std::shared_ptr<QtMediaFileEnd>> m_mediaFileEnds;
  AutoPtr<QtAtomIO> m_atomIo;
  AutoRefPtr<BasicFileIO> m_file;
  // Written by readers on any thread, always to the same value for a movie.
  mutable std::atomic<uint32_t> m_mediaCacheBlocks{0};
  unsigned long long m_lastFlushDuration = 0;
  bool m_qt7 = true;
  mutable bool m_frameNPlayableKnown = false;
  mutable bool m_frameNPlayable = false;
  BridgeAnchor<QuicktimeMediaObj, BasicIOTypes::ReadNotify const&, bool> m_readRct{*this,
                                                                                   &QuicktimeMediaObj::readCbRct};
  BridgeAnchor<QuicktimeMediaObj, BasicIOTypes::ReadNotify const&, bool> m_readAvc{*this,
                                                                                   &QuicktimeMediaObj::readCbAvc};
  BridgeAnchor<QuicktimeMediaObj, BasicIOTypes::ReadNotify const&, bool> m_readAac{*this,
                                                                                   &QuicktimeMediaObj::readCbAac};
  uint32_t m_reservationId = 0;
  vendrix_OBUF* m_obuf = nullptr;
  // Guards the ADTS header reservation and pool buffer: completions of AAC
  // reads run on several threads at once.
  VexmarPosix::JMutex m_adtsLock;
  MediaContainment m_containment;
  long long m_createTime = 0;
  long long m_modTime = 0;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkQtMediaObj();
