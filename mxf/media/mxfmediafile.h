// The MXF movie as the media framework sees it: the media object of one MXF
// file and its track descriptions. Their clips, each owning the essence
// lookup that finds and places its samples, are described in
// mxf/media/mxfmediaclip.h (on the lookups' part of the clip,
// mxf/lookups/mxfclipdesc.h); the lookups see the object and its tracks
// through the interfaces they implement (mxf/lookups/mxflookuphost.h).
//
// Opening, assembling and writing whole files live with the object's own
// operations; what is here is the state that the essence lookups read and
// set: the writing style, the node tree, the registered element ids, the
// object's lock, the special readers, and the track's source package and
// user data. Objects can be built directly (a memory object over a file of
// the caller's choosing), so that lookups can be driven without a parsed
// file around them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <list>
#include <memory>
#include <vector>

#include "fileio/pathparser.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "media/mediacoreerror.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxftime.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/media/mxfuserdataset.h"
#include "media/nativedesc.h"
#include "mxf/media/mxfmediaclip.h"
#include "mxf/lookups/mxfdebugwatcher.h"

class DebugRecord;
class MxfDataDescNode;
struct MxfDescFacts;
class MxfFileDescNode;
class MxfPictDescNode;
class MxfSoundDescNode;
class MxfIndexer;
class MxfIndexTableNode;
class MxfMediaLookup;
class MxfMediaObj;
class MxfPartPackNode;
class MxfRootNode;
class MxfSequenceNode;
class MxfSmdNode;
class MxfSourceClipNode;
class MxfSourcePkgNode;
class MxfSystemStream;
class MxfTimeTrackNode;
class MxfTrackDesc;
class MxfYcDescNode;
class SpecialReader;
class UserDataSet;


// The movie description of an MXF object: its select in and out go to the
// object's in-place edits.
class MxfMediaMovieDesc : public PrivMovieDesc<MxfMediaObj> {
public:
  MxfMediaMovieDesc(MxfMediaObj& obj, MediaFileType type, unsigned timeScale, bool writable);
  OpResult setSelectIn(unsigned long long in) override;
  OpResult setSelectOut(unsigned long long out) override;
  // Creation and modification times (clock ticks), as the object last
  // stored them.
  long long creationTime = 0, modificationTime = 0;
  // The in and out points as stored, in movie units: select in, select out
  // (read back through the base description) and the out point that
  // follows select out (reserved words of the base).
  unsigned long long getOutPoint() const { return reserved2; }
  void storeSelectIn(unsigned long long in) { reserved0 = in; }
  void storeSelectOut(unsigned long long out) { reserved1 = out; }
  void storeOutPoint(unsigned long long out) { reserved2 = out; }
};

class MxfMediaObj : public MxfLookupMovie {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  // An object over an optional media file (the file becomes media 0), of
  // the given writing style, writable or not. Tracks are added with
  // addTrack.
  MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfFormatStyle style, bool writable);
  // The reader: takes the parsed tree over, assembles the tracks and
  // leaves the answer in isAssembled(). viaDir: reached through a bundle
  // directory.
  MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfRootNode* tree, unsigned long long version, OpenAsReader,
              bool viaDir);
  ~MxfMediaObj() override;

  // ---- Opening for reading ----
  // A plain file or a bundle directory; null with a warning (or, for a
  // directory without its inner file, with result untouched).
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  // ---- Opening for writing (registered with the framework) ----
  // A new MXF file (or bundle directory) and the object that writes it.
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice sizeAdvice,
                                  char const* style);
  // A writer without a file.
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);
  // The file writer: directoryId names the bundle directory (0 for a plain
  // file); style may be null or empty.
  MxfMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter, MediaContainment containment, OsPathId directoryId,
              char const* style);
  // The memory writer, without a file.
  explicit MxfMediaObj(OpenAsWriter);
  bool isAssembled() const { return assembled_; }
  bool isBundle() const { return bundle_; }
  PathParser const& getBundlePath() const { return bundlePath_; }
  // Builds the movie's tracks from the tree; true with at least one track.
  bool assembleTracks();
  // What assembly asks of the tracks it builds; tests put their own in.
  class TrackAssembly {
  public:
    virtual ~TrackAssembly();
    virtual MxfTrackDesc* make(unsigned index, MxfMediaObj& obj, MxfTimeTrackNode* track, OpResult& result);
    virtual MxfTimeTrackNode* getMatPkgTrk(MxfTrackDesc& track);
    virtual bool assemblyDone(MxfTrackDesc& track);
    virtual FixedPoint<16u> getTrackLength(MxfTrackDesc const& track);
  };
  bool assembleTracks(TrackAssembly& how);
  // Marks the object as a bundle reached through its directory (null: not
  // a bundle).
  void setBundlePath(char const* dir);
  // A video clip's rate becomes the movie's time scale while it has no
  // length.
  void updateMovieRate(MxfClipDesc& clip);
  MediaIdRec* allocMediaId(char const* path) { return MediaObj::allocMediaId(path); }
  MediaIdRec* allocMediaId(AutoRefPtr<BasicFileIO> file) { return MediaObj::allocMediaId(file); }
  using MediaObj::getMediaId;
  // The style names, in table order.
  static char const* const* getStyles();
  static unsigned getNumberOfStyles();
  using MediaObj::createTrack;
  using MediaObj::getTrack;

  // ---- Framework operations ----
  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks_.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  // A new last writer track with the parameters (while morphing).
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return mediaInHeader_; }
  void setMediaInHeader(bool b) { mediaInHeader_ = b; }
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  bool isVexmarMovie() const override;
  // A read of a clip that a registered special reader takes goes to that
  // reader; every other read goes to the file.
  OpResult vaRead(MediaReadReq const& request) const override;
  // A sample with a known (not negative) offset is written by the base and
  // its lookup is told; a provisional (negative) offset goes to the
  // lookup's write, whose false answer is a failed write.
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  void flush(MediaTrackDesc const* track, bool media) override;
  void setReadOnly() override;
  char const* getPath(MediaIdRec* id) const override;
  void setVersion(unsigned long long version, bool force) override;
  unsigned getState() const override;
  SwVersion getMediaLayerVersion() const override;
  bool tracksMustBeAligned() const override;
  bool isStream() const override { return false; }
  bool canHaveRefMedia() const override { return true; }
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  OpResult remove() override;
  unsigned long long getFrameLength() const override;
  bool getFinalFrameLength(unsigned long long& length) const override;
  MediaPropertyList const& getProperties() const override;
  UserDataSet const* getUserDataMovie() const override;
  UserDataSet* getUserDataMovie(bool create) override;
  OpResult requestStyle(char const* name, bool setContainment) override;
  char const* getStyle() const override;
  char const* const* getStyles(unsigned& count) const override;
  void* getParseRoot() override;
  MediaRedZone getRedZone(bool assumeWriting) const override;
  AutoPtr<char> toString(bool brief) const override;
  std::list<MediaObj*> getExternalRefMediaObj() const override;
  bool notifyLength(MediaTrackDesc& track) override;
  bool acceptReplacement(MediaObj const* other) override;
  // Brings the header metadata up to date (complete: the whole header).
  OpResult generateKlv(bool complete);
  // ---- In-place edits ----
  // The in and out points, as marks of the chosen material track (or of
  // the material package's Package Marker).
  virtual OpResult setSelectIn(unsigned long long in);
  virtual OpResult setSelectOut(unsigned long long out);
  // Writes one mark; the caller holds getLok().
  OpResult setSelectLocked(MxfTypes::KnownLabel mark, unsigned long long sample);
  OpResult setTimecode(MediaTimecode const& timecode) override;
  MediaTimecode getTimecode() const override;
  // The timecode of one frame, rewritten in its system item.
  OpResult setTimecode(MediaAgent agent, unsigned long long frame, MediaTimecode const& timecode) override;
  OpResult setTimecodeLocked(AutoRefPtr<BasicFileIO>& file, unsigned long long frame,
                             MxfTypes::S12MTimecode const& timecode, VexmarPosix::ScopeLock<Lock>& lock);
  OpResult setFrameTimecode(MediaAgent agent, unsigned long long frame, MxfTypes::S12MTimecode const& timecode);
  // After a start-timecode edit: frame f's system item says the start
  // plus f.
  OpResult followStartTimecode();
  OpResult setProxyUmid(MediaObj const& source) override;
  OpResult generateUmid() override;
  void setClipProperties(bool force) override;
  OpResult requestClipProperties(char const* names) override;
  MxfMovieUserData& getMovieUserData() { return userData_; }

  // ---- Renaming ----
  OpResult rename(char const* newPath, bool overwrite, NameHook* hook) override;
  OpResult renameMediaId(MediaIdRec* id, char const* newPath) override;
  OpResult reviewMediaName(DefaultMediaNamer& namer, NameReq& request, std::string& style) override;
  // Header metadata may be written: the movie description is writable.
  virtual bool mediaIoAllowed() const;
  // Every clip property the movie declares is one this reader knows;
  // otherwise logs the file as of an unrecognized format.
  bool clipPropertiesSupported() const;
  // Test seams of the reader: the relative clock that times the version
  // polling of a growing file, and the close-for-write watch calls.
  static long long (*nowRelative)();
  static int (*addFileWatch)(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  static bool (*removeFileWatch)(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  bool isFileWatchInstalled() const { return fileWatchInstalled_; }

  // ---- Writing: tracks ----
  // Grows the list with new writer tracks or cuts it (only while morphing).
  void setNumTracks(unsigned n);
  MediaTrackDesc* createTrack(MediaTrackDesc const& source, OpResult& result) override;

  // ---- Writing: header metadata creation ----
  OpResult createTree();
  OpResult createTreeLocked();
  OpResult createSmd(MxfRootNode* root);
  // Refused unless the style's layout holds the movie's tracks; the words
  // of the refusal ("" when it holds them).
  OpResult checkStyleTracks() const;
  std::string styleTracksRefusal() const;
  // ownRate: the track runs at the start timecode's own rate (a movie
  // without pictures has no picture rate to follow).
  MxfTimeTrackNode* createTimecodeTrack(MxfSourcePkgNode* pkg, bool ownRate = false);

  // ---- Writing: header, index and footer upkeep ----
  bool writeHeader();
  OpResult updateTreeLocked();
  OpResult updateAllLocked();
  bool updateHeaderLocked(MediaTrackDesc const* track);
  OpResult createComplete();
  void releaseKlv();
  MxfElemIdInfo* registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType first,
                            MxfTypes::EssenceElemType second) override;
  MxfElemIdInfo* registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType type);
  MxfElemIdInfo* registerIdVerbatim(MxfTypes::ElemId const& id) override;
  void forceFrameWrap() override;
  // True for the first order; the last one given wins.
  bool registerIndexItemOrder(MxfTypes::ItemOrder const& order) override;
  MxfTypes::ItemOrder const* getRegisteredItemOrder() const { return itemOrder_.get(); }

private:
  // The path of media 0 for messages ("" without one), a URL's password
  // masked.
  AutoPtr<char> shownFirstMediaPath() const;
  // No further header update or media I/O: the description stops being
  // writable and modified is cleared; why is kept for the close.
  void cancelUpdates(char const* why);
  // The wrapper file's buffered bytes onto the disk, waiting; a write the
  // file layer could not complete is the failure.
  OpResult flushToDisk();
  // Every media file's buffered bytes onto the disk, waiting; a failure is
  // latched as the object's write failure.
  void flushFilesToDisk();
  // At the owner's close: the file of a new writer that was refused or
  // failed before its first frame reached the disk is removed.
  void removeIfNeverWritten();
  // What the first written MPEG-2 sample says of the stream: in the RDD 9
  // styles the descriptor's profile and level (its sequence extension); in
  // every style the field dominance (its first picture's field order).
  void takeStreamProfile(MediaSampleInMovie const& sample, uint8_t const* bytes, size_t size);
  void takeStreamProfile(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);
  // The sample's MPEG-2 clip while the first sample has something to say;
  // null for any other clip, and once it has said it.
  MxfClipDesc* streamProfileClip(MediaSampleInMovie const& sample);
  // Whether the file's edit units carry a timecode of their own (a system
  // item with one).
  bool hasFrameTimecodes() const;
  // The refusal of a header edit on a file this object does not write;
  // OK otherwise.
  OpResult refusedHeaderEdit(char const* where) const;
  // The write failure of the object's files, once one failed: from then on
  // every write answers it. The file of id is asked whether a write behind
  // the caller's back failed. OK while none did.
  OpResult latchedWriteFailure(MediaIdRec* id);
  // Keeps the first error of a failed write (EIO when none is known) and
  // says so once in the log.
  void latchWriteFailure(int error);

public:
  // Why this writer cannot finish its file ("" while it can): its updates
  // were cancelled, or a file of its essence was lost. The owner's close
  // then fails with it. The first reason stays.
  void noteUnfinished(char const* why) override {
    if (unfinishedReason_.empty() && why) unfinishedReason_ = why;
  }
  std::string const& getUnfinishedReason() const { return unfinishedReason_; }

  // ---- Writing: recording and sample writes ----
  OpResult forceOp1aPrecharge(unsigned frames);
  // The lookup of the clip a sample names; null when there is none.
  MxfMediaLookup* getLookup(MediaSampleInMovie const& sample) const;
  OpResult setRecording(bool recording) override;

  // ---- Writing: flush and close ----
  void flushInternalLocked(MediaIdRec* mediaId, MediaAgent agent, bool block);
  OpResult close(MediaIdRec* mediaId, MediaAgent agent) const override;
  OpResult closeInternalLocked(MediaIdRec* mediaId, MediaAgent agent);
  void flushExternalMxf(MediaTrackDesc* track, bool wait);
  void closeExternalMxf(MediaIdRec* mediaId, MediaAgent agent);
  unsigned getMetadataCacheBytes(unsigned blockSize, bool forWrite) const;
  unsigned getInternalEssenceCacheBytes() const;
  // Bits per second of the tracks' first clips (long-GOP at low rates
  // counts three times).
  unsigned getEssenceBitrate() const;
  // Test seam: runs the file-change callbacks of a file identity (a reader
  // told that the writer closed the file it follows).
  static void (*forceFileChange)(OsPathId const& id);

  // ---- Writing: AS-02 bundles ----
  // The bundle path follows the version file's directory.
  void updateBundlePath() const;
  // The manifest, the removal of a bundle (remove()) and the side-band
  // files walk the bundle directory: the bundle floor answers them
  // (mxf/media/mxfbundlecalls.h).
  OpResult writeManifest();
  OpResult writeShimFile(bool force);
  bool canHaveSideBandFiles() const override;
  void getSideBandFiles(std::string& extraDir, std::list<std::string>& files) override;
  bool acceptSideBandFiles(char const* srcDir, std::list<std::string> const& files) const override;
  MxfManifestFile& getManifest() { return manifest_; }
  MxfShimFile& getShim() { return shim_; }

  // ---- What the essence lookups use ----
  Lock& getLok() const override { return lock_; }
  // Has a node tree; with true, only one that is complete.
  bool hasKlv(bool complete) const override;
  // The node tree; the caller holds getLok(). Without one, and unless the
  // object is morphing, the header metadata is built first and the build's
  // result goes to result. May be null.
  MxfRootNode* getRootLocked(OpResult& result) const override;
  OpResult setStyle(MxfFormatStyle style) override;
  // Only before the first track and the first request: applies the style.
  bool requestStyle(MxfFormatStyle style);
  MxfFormatStyle getMxfStyle() const override { return style_; }
  MediaContainment getIntendedContainment() const override { return intendedContainment_; }
  bool isNewClip() const override { return newClip_; }
  // A track or clip of a new file was refused: a file that then gets no
  // frame is removed at the owner's close.
  void noteRefusedSetup() { refusedSetup_ = true; }
  // Why an opened file is not written even when asked for ("" when it may
  // be, or no reason is known).
  char const* getReadOnlyReason() const { return readOnlyWhy_.c_str(); }
  // The text of a refused edit: the file, that it is not open for writing,
  // and why when known.
  std::string notWritableText(char const* what) const;
  // The movie's video rate, snapped to the standard rates.
  MxfTypes::Rational getMxfVideoRate() const override;
  MxfElemIdInfo* registerId(MxfTypes::CpSystemScheme1Id id);
  MxfElemIdInfo* registerId(MxfTypes::GcSystemScheme1Id id);
  MxfElemIdSet& getElemIds() { return elemIds_; }
  void setWrapperCacheBlocks(bool essence) override;
  unsigned getWrapperCacheBlocks() const { return wrapperCacheBlocks_; }
  // The caller holds getLok(). A reader already registered is not added
  // again; unregistering keeps the order of the others.
  void registerReaderLokd(SpecialReader& reader);
  void unregisterReaderLokd(SpecialReader& reader);
  unsigned getSpecialReaderCount() const { return static_cast<unsigned>(specialReaders_.size()); }
  MxfSystemStream* getSystemStream() const { return systemStream_.get(); }
  MxfTrackDesc* getNativeTrack(unsigned index) const { return index < tracks_.size() ? tracks_[index] : nullptr; }
  bool markModified() const {
    modified_ = true;
    return true;
  }
  bool isModified() const { return modified_; }
  MxfMediaObj* nonConst() const { return const_cast<MxfMediaObj*>(this); }
  void setHasExternalMxf();
  bool getHasExternalMxf() const { return hasExternalMxf_; }
  MxfTypes::SystemTimecode const& getStartTimecode() const { return startTimecode_; }
  // The first essence stream's indexer ends its morph, then the object's.
  void endMorphInternal();
  // Sizes the file's cache for metadata (false) or essence writing (true).
  bool setWrapperCacheBlocks(BasicFileIO& file, bool forWrite);
  // The core read, with its failure logged (rate-limited unless the "read
  // intercept" debug bit is on); why names the path that led here.
  OpResult callCoreVaRead(MediaReadReq const& request, char const* why) const;
  // Hooks the tree and the read-completion service call.
  bool readCb(BasicIOTypes::ReadNotify const& notify);
  bool fileForAgent(MxfTypes::FileForAgent& request);
  MxfTypes::ParsedValues parseSystemElem(MxfTypes::ElemParse& parse);
  bool fileCloseForWriteCb();
  // ---- Following a recording another process writes in place ----
  // The header partition is still open and the tree is not scanned: the
  // writer keeps its footer written ahead and rewrites its index segment
  // and header in place at each flush, so the object's own tree stays as
  // it was when it was opened.
  // The newest reading of the file (a reference for the caller), null
  // until the file has changed since the object was opened.
  AutoRefPtr<MediaObj> getLatestReading() const;
  // Whether there is a newest reading yet: a placement asks this first,
  // so that one without a reading takes no reference and no lock.
  bool hasLatestReading() const { return hasLatestReading_.load(std::memory_order_acquire); }
  unsigned getContainerSize() const { return containerSize_; }
  unsigned getIndexSize() const { return indexSize_; }
  // A recording of known length (a copy) is told it before its header is
  // made, in seconds of a track; the longest track counts.
  void adviseSeconds(FixedPoint<16u> seconds) {
    if (seconds > advisedSeconds_) advisedSeconds_ = seconds;
  }
  // The index reserve of the header: the style's duration, or the advised
  // length (and a second of slack) when that is shorter.
  unsigned indexSecondsToReserve() const;
  unsigned getPartPadSize() const { return partPadSize_; }
  bool getPadToCbe() const { return padToCbe_; }
  bool isLeftToRight() const { return leftToRight_; }
  bool getUniquePartitionUse() const { return uniquePartitionUse_; }
  bool getWriteHeaderEnabled() const { return writeHeaderEnabled_; }
  bool isStyleRequested() const { return styleRequested_; }
  MxfIo& getIo() { return io_; }

  // ---- Set-up of an object built directly ----
  // Takes the tree over (null: none); complete says whether it counts as
  // complete for hasKlv(true).
  void setRoot(AutoPtr<MxfRootNode> root, bool complete);
  MxfRootNode* getRoot() const { return root_.get(); }
  // Appends a track (taken over); answers it.
  MxfTrackDesc* addTrack(MxfTrackDesc* track);
  unsigned indexOf(MxfTrackDesc const* track) const;
  void setIntendedContainment(MediaContainment c) { intendedContainment_ = c; }
  void setNewClip(bool b) { newClip_ = b; }
  void setVexmarMovie(bool b) { vexmarMovie_ = b; }
  // Null: the path of media 0.
  void setPath(char const* path);
  bool isReadOnly() const { return readOnly_; }
  unsigned getFlushCount() const { return flushCount_; }

private:
  // The reader's steps after assembly, and the tree dropped with the tracks
  // that point into it.
  void followGrowingFile(BasicFileIO& file);
  // Reads the changed file again: the clips take the lengths it now
  // states, sample places come from it, and the buffered bytes of the
  // object's own file are dropped. Once the writer has closed the file,
  // the object stops following it.
  void readAgain();
  void readAgainLocked();
  // A reader's file whose header partition is still open.
  bool isRecordedElsewhere() const;
  void repairFooterOffsets(BasicFileIO& file);
  void dropTree();

  MxfMediaMovieDesc desc_;
  AutoPtr<MxfRootNode> root_;
  bool rootComplete_ = false;
  std::vector<MxfTrackDesc*> tracks_;  // owned
  mutable Lock lock_;
  AutoPtr<MxfSystemStream> systemStream_;
  MxfFormatStyle style_;
  MediaContainment intendedContainment_ = MediaContainment(0);
  bool newClip_ = false;
  bool vexmarMovie_ = false;
  bool readOnly_ = false;
  unsigned wrapperCacheBlocks_ = 0;
  unsigned flushCount_ = 0;
  std::string path_;
  std::string unfinishedReason_;
  MxfElemIdSet elemIds_;
  FixedMinVector<SpecialReader*, 2u> specialReaders_;
  // specialReaders_'s size, set under lock_ with it: a read finds none
  // without the lock (a reader registered just after the look is met as one
  // registered just after a locked one).
  std::atomic<unsigned> specialReaderCount_{0};
  // Reading and the layout of writing.
  long long lastFlushLength_ = -1;
  // Set by recording threads while a flush reads and clears it.
  mutable std::atomic<bool> modified_{false};
  MxfTypes::SystemTimecode startTimecode_;
  unsigned long long fileVersion_ = 0;
  mutable long long lastVersionCheck_ = 0;
  BridgeAnchor<MxfMediaObj, MxfTypes::FileForAgent&, bool> fileForAgentAnchor_{*this, &MxfMediaObj::fileForAgent};
  BridgeAnchor<MxfMediaObj, BasicIOTypes::ReadNotify const&, bool> readCbAnchor_{*this, &MxfMediaObj::readCb};
  BridgeAnchorVoid<MxfMediaObj, bool> fileCloseForWriteAnchor_{*this, &MxfMediaObj::fileCloseForWriteCb};
  BridgeAnchor<MxfMediaObj, MxfTypes::ElemParse&, MxfTypes::ParsedValues> parseSystemElemAnchor_{
      *this, &MxfMediaObj::parseSystemElem};
  bool fileWatchInstalled_ = false;
  std::atomic<bool> followsRecording_{false};
  // Set once latestReading_ holds a reading (read without the lock first).
  std::atomic<bool> hasLatestReading_{false};
  MediaObj* latestReading_ = nullptr;   // a counted reference
  mutable VexmarPosix::JMutex latestLock_;
  VexmarPosix::JMutex rereadLock_;
  bool styleRequested_ = false;
  bool padToCbe_ = false;
  bool leftToRight_ = false;
  bool assembled_ = true;
  bool hasExternalMxf_ = false;
  bool uniquePartitionUse_ = false;
  bool showFileInPath_ = false;
  bool writeHeaderEnabled_ = true;
  MxfMovieUserData userData_{*this};
  MxfMovieProperties properties_{*this};
  MxfIo io_;
  unsigned containerSize_ = 0, indexSize_ = 0, partPadSize_ = 0;
  FixedPoint<16u> advisedSeconds_;
  bool encodeVbeByteCount_ = false, encodeExtStartOffset_ = false;
  bool bundle_ = false;
  mutable PathParser bundlePath_;
  bool mediaInHeader_ = false;
  // The error number of the first failed write of the object's files; 0
  // while none failed.
  std::atomic<int> writeFailure_{0};
  std::atomic<bool> refusedSetup_{false};
  std::atomic<bool> profileTaken_{false};
  std::atomic<bool> dominanceTaken_{false};
  std::string readOnlyWhy_;
  std::unique_ptr<MxfTypes::ItemOrder> itemOrder_;
  MxfManifestFile manifest_;
  MxfShimFile shim_;
};

// The picture sizes that tell a stored field height from a frame height.
struct VideoResolution {
  enum Flags : uint16_t {
    sizeClassMask = 0x07,
    interlacedOnly = 0x08,
    progressiveOnly = 0x10,
    eitherScan = 0x18,
    lines525 = 0x20,
    lines625 = 0x40,
  };
  uint16_t width, height, flags;
  static VideoResolution const resolutions[13];
  // The row of that width and height; null when there is none.
  static VideoResolution const* lookup(unsigned width, unsigned height);
  // Some row of that height is an interlaced standard-definition size.
  static bool is525i625i(unsigned height);
};

class MxfTrackDesc : public MxfLookupTrack {
public:
  // A track of the object with the parameters given; the object takes it
  // over with addTrack.
  MxfTrackDesc(MxfMediaObj& obj, MediaClipParam const& param);
  // A reader track built from a material-package track (a writer track
  // without one). result goes to the clip constructors; isValid() tells
  // whether the track can be presented.
  MxfTrackDesc(unsigned index, MxfMediaObj& obj, MxfTimeTrackNode* materialTrack, OpResult& result);
  ~MxfTrackDesc() override;

  // ---- Reading ----
  bool isValid() const { return valid_; }
  MxfTrackDesc* nonConst() const { return const_cast<MxfTrackDesc*>(this); }
  MxfFormatStyle getMxfStyle() const;
  bool markModified(bool modified);
  void setHasExternalMxf() override;
  bool getHasExternalMxf() const { return hasExternalMxf_; }
  void updDurationInactiveClips();
  unsigned long long getDurationInactiveClips() const { return durationInactiveClips_; }
  MxfTimeTrackNode* getMatPkgTrk() override;
  MxfTimeTrackNode const* getMatPkgTrk() const override;
  MxfTimeTrackNode* getSrcPkgTrk() override;
  MxfTimeTrackNode* getSourcePkgTcTrack();
  MxfFileDescNode* getMxfDesc();
  GenericUmid getSrcPkgUmid() const;
  bool isMasterTrack() const;
  MxfTrackDesc* getMasterTrack();
  MxfTrackDesc const* getMasterTrack() const;
  MxfFileDescNode* getMasterMultiDesc();
  void setTcSlave(MxfTimeTrackNode& tcTrack);
  MxfTypes::Rational getEditRate() const override;
  FixedPoint<16u> getTrackLength() const;
  unsigned long long getFrameLength() const override;
  // The track's length in edit units once every clip's file is closed.
  virtual bool getFinalFrameLength(unsigned long long& length) const;
  // 1 or 2: what the stored picture height is multiplied by (a field
  // height counts twice).
  unsigned calcHeightAdjustment() const;
  bool needOriginShift() const;
  // needOriginShift, as the length rules' inputs answer it (a test may put
  // a stand-in in force: mxfcliplength.h).
  bool shiftsOrigin() const override;
  // The first clip indexer, in clip order.
  MxfIndexer* getIndex() const;
  // Gives every clip the indexer.
  void setIndex(MxfIndexer* indexer);
  bool initExternalIndex(MxfIndexTableNode& segment);
  bool isVbe() const;
  // Settles every clip once the movie is assembled, then checks a D-10
  // picture's height against frame 0's sequence header.
  bool assemblyDone();
  void close(MediaIdRec* mediaId, MediaAgent agent) const;
  using MxfLookupTrack::close;
  // Forgets every reference into the node tree (it is being rebuilt).
  void clearTreeRefs();
  // Compares a D-10 picture's height with the sequence header in frame
  // (frame 0 of the track): warns and takes the header's height when they
  // differ.
  void checkD10Height(MediaIoBuf const& frame);
  MxfMediaObj::Lock& getLok() const { return getNativeObj().getLok(); }
  MxfMediaObj& getNativeObj() const { return static_cast<MxfMediaObj&>(MxfLookupTrack::getNativeObj()); }
  using MediaTrackDesc::createClip;

  // A new clip from parameters: embedded 436M data, or the clip a writer
  // of the parameters' format describes.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips_.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override;
  MediaPropertyList const* getProperties() const override { return &props_; }
  MediaPropertyList* getPropertiesForUpd() override { return &props_; }
  UserDataSet const* getUserData() const override { return userData_.get(); }
  // Made under the object lock when missing and create is true.
  UserDataSet* getUserData(bool create) override;
  // The set's dirty state; false without a set.
  bool userDataIsDirty() const;
  void userDataSetDirty(bool dirty);
  // Fills the track's set from the descriptive metadata of the tree (a new
  // set is kept only when the walk found something).
  bool copyDmFromKlv();
  MxfTrackUserData* getMxfUserData() const { return userData_.get(); }
  // Test seam: the file package track, as assembly would find it.
  void setSrcPkgTrk(MxfTimeTrackNode* track) { srcPkgTrk_ = track; }
  FixedPoint<16u> getMaxLength() const override;

  // ---- Writing: clips, parameters, properties, aspect ratio ----
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  MxfMediaClip* createEmbeddedClip(MediaClipParam const& param, OpResult& result);
  OpResult setParam(MediaTrackDesc const& source) override;
  OpResult setParam(MediaClipParam const& param) override;
  OpResult setProperty(MediaProperty const& property) override;
  bool setAspectRatio(MediaAspectRatio ratio) override;
  bool setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD) override;
  bool setAspectRatioIntern(MediaAspectRatio ratio);

  // ---- Writing: header metadata ----
  OpResult createKlv(MxfTrackSet& set);
  OpResult createComplete();
  void releaseKlv();

  // ---- Writing: recording ----
  OpResult setPrecharge(unsigned frames) override;
  OpResult forcePrecharge(unsigned frames);
  OpResult setTargetRollout(unsigned frames) override;
  OpResult beginRollout() override;
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& sample, OpResult& result) override;
  // The material- and file-package sequence durations after a change.
  void updatePackageDurations();
  void setRecordingExternalMxf(bool recording) const;
  void flushExternalMxf(bool flag);
  void closeExternalMxf(MediaIdRec* mediaId, MediaAgent agent) const;

  MxfMediaClip* getMxfClip(unsigned index) const { return index < clips_.size() ? clips_[index] : nullptr; }
  // Appends a clip (taken over); answers it.
  MxfMediaClip* addClip(MxfMediaClip* clip);
  unsigned indexOf(MxfClipDesc const* clip) const;
  // The file package; on read found through the first clip that knows
  // its material-package source clip, and kept.
  MxfSourcePkgNode* getSrcPkg() const override;
  void setSrcPkg(MxfSourcePkgNode* pkg) { srcPkg_ = pkg; }
  // A property of this track's own, not passed on to the movie.
  OpResult setLocalProperty(MediaProperty const& property) override;

private:
  std::vector<MxfMediaClip*> clips_;  // owned
  MxfSourcePkgNode* srcPkg_ = nullptr;
  MxfTrackProperties props_{*this};
  AutoPtr<MxfTrackUserData> userData_;
  bool valid_ = true;
  bool hasExternalMxf_ = false;
  unsigned long long durationInactiveClips_ = 0;
  MxfTimeTrackNode* matPkgTrk_ = nullptr;
  MxfTimeTrackNode* srcPkgTrk_ = nullptr;
  mutable MxfTypes::Rational editRate_{1, 1};
  // The position given by the reader constructor; ~0u: the object's list
  // tells.
  unsigned index_ = ~0u;
};

inline MxfMediaObj& MxfMediaClip::getNativeObj() { return static_cast<MxfMediaObj&>(getOwnerMovie()); }
inline MxfMediaObj const& MxfMediaClip::getNativeObj() const {
  return static_cast<MxfMediaObj const&>(getOwnerMovie());
}
inline MxfTrackDesc& MxfMediaClip::getNativeTrack() { return static_cast<MxfTrackDesc&>(getOwnerTrack()); }
inline MxfTrackDesc const& MxfMediaClip::getNativeTrack() const {
  return static_cast<MxfTrackDesc const&>(getOwnerTrack());
}

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkMxfMediaObj();
