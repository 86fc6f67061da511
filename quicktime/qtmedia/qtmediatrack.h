// The tracks, clips and lookups of a QuickTime movie: a track's sample
// table, user data and timecode handler; a clip's place in the track's
// media, its edits and its partner clip; and the lookup that answers where
// a clip's samples lie, with its read and write caches.
//
// Assembly of tracks from the tree, the lookups' table walks and the
// timecode track come with their own layers; until they are in place
// those operations answer "QT" code 3 (not implemented), false or null.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codecs/avc/avcibufhandler.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedpoint.h"
#include "foundation/refcount.h"
#include "media/essencetracker.h"
#include "media/nativedesc.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "quicktime/qtdesc/qttimecode.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatypes.h"
#include "quicktime/qtmedia/qtreadcache.h"

class QtAtomEditList;
class QtAtomSampleDesc;
class QtAudioSampleDesc;
class QtVideoSampleDesc;
class QtAtomMediaHdr;
class QtAtomTrakHdr;
class MediaTimecode;
class QtMediaClipDesc;
class QtMediaTrackDesc;
class QtSlaveSampleAllocator;
class QtTimecodeSampleDesc;
class QtTrackProto;

// How a track's user-data set reaches its "trak" atom: through the tree
// root under the object lock.
class QtTrakProxy : public QtUserDataSet::RootProxy {
public:
  explicit QtTrakProxy(QtMediaTrackDesc& track) : m_track(track) {}
  ~QtTrakProxy() override = default;
  BaseQtAtom const* getRootLocked() const override;
  QtUserDataSet::Lock& getLok() const override;

private:
  QtMediaTrackDesc& m_track;
};

// A track's properties, kept in its user data.
class QtTrackProperties : public UserDataProperties {
public:
  explicit QtTrackProperties(QtMediaTrackDesc& track) : m_track(track) {}
  ~QtTrackProperties() override;
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override;

private:
  QtMediaTrackDesc& m_track;
};

// The timecode track of a video track: found in a movie that is read,
// created in one that is written, kept in step with the video track. The
// atoms belong to the tree.
class QtTcHandler {
public:
  enum State : uint32_t { idle = 0, pending = 1, failed = 2 };

  explicit QtTcHandler(QtMediaTrackDesc& owner) : m_sampleTable(nullptr), m_owner(owner) {}
  ~QtTcHandler() = default;
  QtTcHandler(QtTcHandler const&) = delete;
  QtTcHandler& operator=(QtTcHandler const&) = delete;

  // Binds the handler to a timecode track met while assembling; true when
  // its timecode description was found.
  bool init(QtTrackProto& proto);
  bool getTc(QtTimeCode& out) const;
  uint32_t setTc(QtTimeCode const& tc) const;
  QtResizeAction addTcTrack() const;
  void update(QtAtomTrakHdr const& videoTkhd, QtAtomMediaHdr const& videoMdhd) const;
  uint32_t createAtoms(bool force, QtResizeAction* action) const;
  // The tree is going: the handler forgets its atoms. A timecode track it
  // made or found waits, with the timecode last set or read, to be made
  // again in the next tree. Reads nothing: the tree may be a broken one.
  void dropAtoms();
  // Media data a pending timecode sample needs.
  unsigned getMdatSizeNeeded() const { return m_state == pending ? 4 : 0; }
  uint32_t getState() const { return m_state; }

private:
  QtAtomTrakHdr const* m_tkhd = nullptr;
  QtAtomMediaHdr const* m_mdhd = nullptr;
  QtAtomEditList const* m_elst = nullptr;
  QtTimecodeSampleDesc const* m_desc = nullptr;
  QtSampleTable m_sampleTable;
  QtMediaTrackDesc& m_owner;
  mutable QtTimeCode m_pending;
  mutable uint32_t m_state = idle;
};

class QtMediaTrackDesc : public NativeTrackDesc<QuicktimeMediaObj> {
public:
  QtMediaTrackDesc(unsigned trackIndex, QuicktimeMediaObj& obj);
  ~QtMediaTrackDesc() override;
  QtMediaTrackDesc(QtMediaTrackDesc const&) = delete;
  QtMediaTrackDesc& operator=(QtMediaTrackDesc const&) = delete;

  // ---- Framework operations ----
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(m_clips.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  OpResult setParam(MediaTrackDesc const& other) override;
  OpResult setParam(MediaClipParam const& param) override;
  unsigned indexOf() const override { return m_trackIndex; }
  UserDataSet const* getUserData() const override;
  UserDataSet* getUserData(bool create) override;
  MediaPropertyList const* getProperties() const override { return &m_properties; }
  OpResult setProperty(MediaProperty const& property) override;
  OpResult setPrecharge(unsigned frames) override;
  OpResult beginRollout() override;
  // The framework's recording under the object's lock: the clip's edit and
  // length, the track's and the movie's lengths and the header's modified
  // flag change with every sample, and other tracks' writers and the
  // movie's readers use them at the same time.
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;
  // Whether the track's clips index frames where they lie in this file, a
  // file the writer did not make: nothing may be written to it.
  bool indexesInPlace(MediaIdRec* media) const;
  // Takes the last record back from the clip's edits and length and the
  // track's length (its samples' bytes were refused); false when the last
  // record is not that of where.
  bool withdrawRecord(MediaSampleInMovie const& where);
  // The request of the last record when it is that of where and can be
  // taken back; null otherwise.
  MediaRecordReq const* lastRecord(MediaSampleInMovie const& where) const;
  // The longest length any QuickTime track reaches: 2,146,946 / 24 s.
  FixedPoint<16u> getMaxLength() const override;
  bool setAspectRatio(MediaAspectRatio ratio) override;
  bool setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD) override;
  // Sets the ratio without the checks of a writer's request.
  virtual bool setAspectRatioIntern(MediaAspectRatio ratio);
  using MediaTrackDesc::getAspectRatio;

  // ---- Timecode ----
  // The start timecode: that of the first frame the track presents.
  MediaTimecode getTimecode() const;
  OpResult setTimecode(MediaTimecode const& timecode) const;
  // The timecode of the track's frame n (counted from the first frame it
  // presents; earlier frames count back from the start), wrapped to a day;
  // invalid without a start timecode.
  MediaTimecode getTimecodeAt(long long frame) const;

  // ---- Modified state ----
  bool isOldStyleQTMpeg() const;
  void userDataSetDirty(bool dirty);
  // Marks the object modified when changed; returns changed.
  bool markModified(bool changed) const;

  // ---- Assembly ----
  QtMediaTrackDesc& nonConst() const { return const_cast<QtMediaTrackDesc&>(*this); }
  QtSampleTable& getStbl() { return m_sampleTable; }
  QtSampleTable const& getStbl() const { return m_sampleTable; }
  // Keeps the atom only when it is a "trak".
  void setTrak(BaseQtAtom const* atom);
  // The tree is going: the track, its timecode handler and its clips'
  // caches forget every atom of it.
  void dropAtoms();
  BaseQtAtom const* getTrak() const { return m_trak; }
  void setMediaAtom(QtAtomHeader const& mdia) { m_sampleTable.setMdia(&mdia); }
  // n clips of indexes 0 .. n-1, embedded, replacing those held.
  void createEmptyClips(unsigned n);
  QtMediaClipDesc* getQtClip(unsigned index) const;
  bool addRefTarget(QtAtomIdType type, QtTrackProto& target);
  bool mergeUserData(bool clean);
  bool userDataIsDirty() const;
  QuicktimeMediaObj::Lock& getLok() const;
  // What the tree says of the track: its data type and picture size.
  void setDataType(MediaDataType type);
  void setSize(unsigned width, unsigned height);
  // The composition shift, partial-sync and dependency atoms of video whose
  // pictures are reordered: wanted when the table has "ctts" but none of
  // them; made as the last children of stbl, the shift given to "ctts"
  // too, and registered by the caller once the table is complete.
  struct ReorderAtoms {
    QtAtomCompShift const* cslg = nullptr;
    QtAtomSampleSync const* stps = nullptr;
    QtAtomSampleDepend const* sdtp = nullptr;
    static bool wanted(QtSampleTable const& table);
    static ReorderAtoms create(BaseQtAtom const* stbl, unsigned shift, QtAtomCompTime const* ctts);
    bool registerWith(QtSampleTable const& table) const { return table.addAppleAtoms(cslg, stps, sdtp); }
  };

  // ---- Sample description ----
  // A track none of whose clips could be described is left out of the
  // movie: its "trak" goes, and its clips take no samples. The refusal of
  // the description is kept for the records that are turned away.
  void noteDescRefusal(OpResult const& why);
  bool isLeftOut() const { return m_leftOut; }
  void markLeftOut() { m_leftOut = true; }
  // The warning of a record into the track: no sample description to
  // name, and why when the refusal is known.
  OpResult noDescriptionRefusal(char const* function, unsigned line) const;

  // ---- Timecode track ----
  unsigned getMdatSizeNeeded() const { return m_tcHandler.getMdatSizeNeeded(); }
  QtResizeAction addAtoms() const { return m_tcHandler.addTcTrack(); }
  void updateRefTrack(QtAtomTrakHdr const& tkhd, QtAtomMediaHdr const& mdhd) const {
    m_tcHandler.update(tkhd, mdhd);
  }
  QtTcHandler const& getTcHandler() const { return m_tcHandler; }

private:
  // The clip's edits and lengths and the track's length before the last
  // record, while it may be taken back.
  struct RecordMark {
    bool valid = false;
    unsigned clip = 0;
    unsigned long long sample = 0;
    unsigned long long clipLength = 0, rollout = 0, targetRollout = 0, trackLength = 0;
    std::vector<MediaEditDesc> edits;
    MediaRecordReq request;
  };

  std::vector<QtMediaClipDesc*> m_clips;
  RecordMark m_recordMark;
  QtSampleTable m_sampleTable;
  BaseQtAtom const* m_trak = nullptr;
  QtUserDataSet* m_userData = nullptr;
  uint32_t m_trackIndex;
  QtTrackProperties m_properties{*this};
  QtTcHandler m_tcHandler{*this};
  // The start timecode as last read or set, under the object's lock: the
  // placement of every frame asks for it.
  mutable MediaTimecode m_startTc;
  mutable bool m_startTcKnown = false;
  QtTrakProxy m_trakProxy{*this};
  std::string m_descRefusal;
  // The media file this writer made for the track's clips by reference;
  // null until the first such clip.
  MediaIdRec* m_ownMedia = nullptr;
  // The files of the track's clips by reference that index frames lying
  // in a file this writer did not make; nothing is written to them.
  std::set<MediaIdRec*> m_inPlaceMedia;
  // Gives a clip made to index frames in place, before its first frame,
  // the track's own media file instead.
  OpResult takeOwnMedia(QtMediaClipDesc& clip);
  bool m_leftOut = false;
};

class QtMediaLookup;

class QtMediaClipDesc : public NativeClipDesc<QuicktimeMediaObj, QtMediaTrackDesc, QtMediaLookup> {
public:
  // How the clip pairs with another (DV video and its embedded audio).
  enum PairState : uint32_t { pairUnknown = 0, pairNone = 1, pairMaster = 2, pairSlave = 3 };

  QtMediaClipDesc(unsigned index, QtMediaTrackDesc& track, MediaContainment containment);
  ~QtMediaClipDesc() override;
  QtMediaClipDesc(QtMediaClipDesc const&) = delete;
  QtMediaClipDesc& operator=(QtMediaClipDesc const&) = delete;

  // The writers' clip set-ups: a QuickTime clip takes its parameters from
  // its sample description, never from an encoding and rate alone.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned bits,
                        unsigned channels, unsigned sampleRate);

  // ---- Framework operations ----
  OpResult setParam(MediaClipParam const& param) override;
  // Only while the movie morphs; the movie is then modified.
  void setNumEdits(unsigned count) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  bool getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  void adviseCapacity(unsigned long long ticks) override;
  IndexCounts getIndexCounts() const override;
  void adviseIndexCounts(IndexCounts const& counts) override;
  SequenceCodingType getSequenceCoding() const override;
  unsigned getNumEdits() const override { return static_cast<unsigned>(m_edits.size()); }
  MediaEditDesc* getEdit(unsigned index) override;
  MediaEditDesc const* getEdit(unsigned index) const override;
  unsigned indexOf() const override { return m_index; }
  bool isSlave() const override;
  MediaClipDesc const* getSlaveClip() const override;
  using MediaClipDesc::getSlaveClip;
  virtual MediaClipDesc const* getMasterClip() const;
  // DV video may carry the audio of a DV audio clip in its frames: the
  // video clip is the master, the audio clip its slave.
  bool canHaveSlave() const;
  bool canBeSlave() const;
  // The DV clip of the same index and media file in the first track of the
  // other data type; null when none.
  QtMediaClipDesc* findPair() const;
  // Takes the other role of a pair the partner resolved.
  void pairWith(QtMediaClipDesc& partner, PairState state);

  // ---- Accessors ----
  QtMediaClipDesc& nonConst() const { return const_cast<QtMediaClipDesc&>(*this); }
  void setQtOffset(unsigned long long offset) { m_qtOffset = offset; }
  unsigned long long getQtOffset() const { return m_qtOffset; }
  void setKlvPacked(bool on) { m_klvPacked = on; }
  bool getKlvPacked() const { return m_klvPacked; }
  void setIsSelfAnchored(bool on) { m_selfAnchored = on; }
  bool isSelfAnchored() const { return m_selfAnchored; }
  // AVC-Intra essence: intra AVC whose NAL units follow start codes (the
  // track's NAL length prefix 0 or unknown), unless its frames are known
  // to be of no AVC-Intra size. Intra AVC with length prefixes ("avc1" with
  // its parameter sets in the description) is stored and read as any other
  // AVC.
  bool isAvcIntraEssence() const;
  // Intra AVC of another encoder (a copy's source frames are of no
  // AVC-Intra class size): stored as "avc1" with NAL lengths, never in the
  // AVC-Intra layout, whose fixed frame sizes it does not have.
  void setOtherIntraAvc(bool on) { m_otherIntraAvc = on; }
  bool isOtherIntraAvc() const { return m_otherIntraAvc; }
  // The FourCC of the description a read clip's samples have (0 for a
  // clip that was not read from a movie): a copy of plain MPEG-2 keeps the
  // name its source gave the stream.
  void setSourceFormat(QtAtomIdType format) { m_sourceFormat = format; }
  QtAtomIdType getSourceFormat() const { return m_sourceFormat; }
  // What a compressed sound clip's edit presents, to the media tick: where
  // it starts (inside a frame, past the priming) and how long it lasts.
  // The clip's edit counts whole frames; a copy of every frame presents
  // exactly this. frames: the frames the edit spans, 0 when not known.
  // A picture clip's edit may start inside a picture too: offset is the
  // media ticks from the presentation of the picture at its in point to
  // where the edit starts, less than a picture (negative when it starts
  // inside the picture before, which is not shown). lead: a late sound
  // track's time before its edit (its empty edits), in media ticks; 0
  // when it has none.
  struct Presented {
    unsigned long long start = 0;
    unsigned long long ticks = 0;
    unsigned long long frames = 0;
    long long offset = 0;
    unsigned long long lead = 0;
  };
  void setPresented(Presented const& p) { m_presented = p; }
  Presented const& getPresented() const { return m_presented; }
  // A read AAC clip counts the priming frames before its edit in its
  // length (sample 0 is the first of them): its samples end at its length,
  // where other clips' end past their precharge.
  void setCountsPriming(bool on) { m_countsPriming = on; }
  bool countsPriming() const { return m_countsPriming; }
  // The samples of the track's timeline ahead of the clip's first, which
  // hold no media (a late track's empty edits); 0 for most clips. A clip
  // with a lead gap counts its own samples from its first media sample
  // and places a frame of the timeline past the gap there.
  void setLeadGap(unsigned long long samples) { m_leadGap = samples; }
  unsigned long long getLeadGap() const { return m_leadGap; }
  SampleAndCount getSampleAndCount(unsigned long long frame) const override;
  // The sample after the clip's last.
  unsigned long long sampleEnd() const;
  uint32_t getPairState() const { return m_pairState; }
  // The chroma sampling the track's user data records ("chromaSample"),
  // else the clip's own.
  MediaChromaSample calcChromaSample() const;
  // A new description of the clip's essence in stsd: video and audio of the
  // encodings QuickTime can describe; code 17 for any other.
  OpResult addQtDesc(QtAtomSampleDesc const& stsd, char const* path);
  // Fill a description from the clip's parameters and its track's.
  OpResult updateVideoDesc(QtAtomSampleDesc const& stsd, QtVideoSampleDesc const& desc);
  OpResult updateAudioDesc(QtAtomSampleDesc const& stsd, QtAudioSampleDesc const& desc);
  // The pixel aspect ("pasp") and clean aperture ("clap") of the track's
  // display aspect. Always true.
  bool updateAspectRatio(QtVideoSampleDesc const& desc);
  // Records the chroma sampling in the track's user data (411, 420, 422,
  // 444); chromaNone records nothing.
  void udpateUserDataChromaSample(MediaChromaSample chroma);

  // ---- Chunk layout and composition-offset seed ----
  // Frames one chunk of a new track holds: by encoding, bit rate and the
  // movie's video rate, or the debug variables' override.
  unsigned getFramesPerChunk() const;
  // The seed the track's user data holds (the current key, else the older
  // one); null without one.
  QtAtomCompTime::SparseSeed const* getSparseSeed() const;
  // A seed of a writer known to have stored faulty ones, when the debug
  // switch asks for those to be ignored.
  bool ignoreFaultyCttsSparseSeed() const;
  // Opening: the stored seed goes to the track's "ctts".
  void updateCttsSparseSeed();
  // Stores seed in the track's user data, creating the set.
  void setUdvSparseSeed(QtAtomCompTime::SparseSeed const& seed);
  // Header update: a stored seed follows the "ctts" atom's current one.
  void updateUdvSparseSeed();

private:
  unsigned long long m_qtOffset = 0;
  std::vector<MediaEditDesc> m_edits;
  mutable uint32_t m_pairState = pairUnknown;
  mutable QtMediaClipDesc* m_partner = nullptr;
  uint32_t m_index;
  bool m_klvPacked = false;
  bool m_selfAnchored = false;
  bool m_otherIntraAvc = false;
  QtAtomIdType m_sourceFormat = 0;
  Presented m_presented;
  bool m_countsPriming = false;
  unsigned long long m_leadGap = 0;
};

// Every segment of a buffer as host memory; empty when it has none or
// cannot be translated.
std::vector<iovec> qtHostSegments(vendrix_OBUF* buffer);

class QtMediaLookup : public MediaOffsetLookup {
public:
  // The clip's read and write caches.
  class Cache {
  public:
    explicit Cache(QtMediaClipDesc& clip) : m_write(clip, nullptr) {}
    void init(QtMediaClipDesc& clip);
    QtReadCache& getRead() { return m_read; }
    QtReadCache const& getRead() const { return m_read; }
    QtWriteCache& getWrite() { return m_write; }

  private:
    QtReadCache m_read;
    QtWriteCache m_write;
  };

  static QtMediaLookup* create(QtMediaClipDesc& clip);
  // Remembers the table and readies the caches for the clip.
  void init(QtSampleTable& table);

  // ---- Framework operations ----
  MediaClipDesc* getClip() override { return &m_clip; }
  MediaClipDesc const* getClip() const override { return &m_clip; }
  // The first chunk's offset, else the summary's base.
  unsigned long long getBaseOffset() const override;
  // 0 for KLV-packed frames; the table's fixed sample size, else the
  // summary's.
  unsigned getFixedSize() const override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  bool getFrameInfo(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // The PCM of a clip that counts the sound ahead of its edit: its frames
  // start at the edit's in-point.
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  // Checks that the tables have room for the request (raising resize
  // reasons and growing the header when they do not), then appends.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult addEmptyEdit(unsigned long long sampleNumber) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  // The stored summary, completed from a fixed-size table.
  MediaOffsetSummary getSummary() const override;
  // read: the caller will read the bytes (rather than only ask for frame
  // facts).
  virtual bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool read,
                              OpResult& result) const;
  // A video frame of a track with a timecode track carries its timecode.
  void stampTimecode(long long sampleNumber, MediaSampleDesc& sample) const;

  // ---- Capacity and sizes ----
  SampleCapacity getCapacity() const;
  // Sizes the tables for that many seconds of the clip's samples.
  void setSampleCapacity(FixedPoint<16u> seconds) const;
  void addChunkCapacity() const;
  void addEditCapacity() const;
  unsigned getBytesPerSample() const;
  // Intra when every sample is a key frame (no sync table, or one listing
  // every sample), else long GOP.
  SequenceCodingType getSequenceCoding() const;
  unsigned long long getRecordedSamples() const { return m_recordedSamples; }
  unsigned long long getRecordedBytes() const { return m_recordedBytes; }

  // A clip of known length (a copy) sizes its tables once for that many
  // seconds, as soon as it has them.
  void adviseCapacity(FixedPoint<16u> seconds);
  // What the copied part of the source's index lists (see
  // MediaClipDesc::adviseIndexCounts); the tables it bounds are sized for
  // it, with room to spare, instead of for a key frame and a composition
  // offset of its own every sample and a run of chunks every second chunk.
  void adviseIndexCounts(MediaClipDesc::IndexCounts const& counts);
  MediaClipDesc::IndexCounts getIndexCounts() const;
  FixedPoint<16u> getCapacityAdvice() const { return m_capacityAdvice; }
  void applyCapacityAdvice() const;
  // At the owner's close: every table holds its entries and no more.
  void fitTablesToEntries() const;
  QtChunkAllocator& getChunkAlloc() const;
  QtSampleTable const* getTable() const { return m_table; }
  Cache& getCache() { return m_cache; }
  // The write cache's allocator when it is a slave's, made now for a slave
  // clip that has recorded nothing yet: the master hands over its first
  // chunk before the slave's first request. Null for any other clip.
  QtSlaveSampleAllocator* getSlaveAllocator();
  // The AVC-Intra buffer handler of an intra AVC clip, made on first use;
  // null for every other clip.
  AvciBufHandler* getAvciBufHandler();
  // The samples written are on disk (for readers of a recording).
  void notifyWrite(MediaSampleInMovie const& sample);
  // Takes the last request appended back (its bytes were refused); false
  // when sample is not its locator or it cannot be taken back.
  bool withdraw(MediaSampleInMovie const& sample);
  // The tree is going: the caches let go of its tables and media data.
  void dropAtoms();

  // ---- AVC parameter sets and NAL framing ----
  // Rewrites, in place, each 00 00 00 01 start code of an Annex B sample as
  // the 4-byte big-endian length of the NAL unit behind it; false (nothing
  // changed) when the sample holds no such start code. A 00 00 01 start
  // code has no room for a length and stays: shortCode, when given, is
  // set when the sample holds one.
  static bool convertPart10To15(unsigned count, iovec* segments, bool* shortCode = nullptr);
  bool convertPart10To15(vendrix_OBUF* buffer, bool* shortCode = nullptr) const;
  // The start codes an Annex B sample holds, nothing changed: whether one
  // is 00 00 00 01 and whether one is 00 00 01 (not the end of the first
  // kind).
  struct StartCodes {
    bool full = false;
    bool shortCode = false;
  };
  static StartCodes findStartCodes(unsigned count, iovec const* segments);
  // Gives an Annex B sample of size bytes with 00 00 01 start codes its
  // 4-byte NAL lengths within that same size, into out (size bytes; not
  // data): the room comes from the units a stored sample needs no more
  // (parameter sets equal to those of the "avcC", which the first such
  // sample fills; access unit delimiters; filler data), and the bytes left
  // over become one filler NAL unit (type 12) behind the picture's units.
  // No unit is changed or left out otherwise. False, with why, when the
  // units do not fit or the bytes are not Annex B. With outSize the result
  // fills that many bytes of out instead.
  bool fitPart10To15(unsigned char const* data, size_t size, unsigned char* out, std::string& why,
                     size_t outSize = 0);
  // The same with the stored parameter sets given (empty: none).
  static bool fitAnnexB(unsigned char const* data, size_t size, unsigned char* out, std::string const& sps,
                        std::string const& pps, std::string& why, size_t outSize = 0);
  // The bytes such a sample takes with its 4-byte lengths and without the
  // units it needs no more, nothing left over: the size a sample that does
  // not fit its place is placed at again. 0 when the bytes are not Annex B.
  size_t fittedSize(unsigned char const* data, size_t size) const;
  // Stores the first SPS and PPS of a length-prefixed sample in video
  // sample description 1; false when either is missing.
  bool setSpsPps(unsigned length, unsigned char const* data);
  bool setSpsPps(vendrix_OBUF* buffer);
  unsigned getSpsPpsLength() const;
  unsigned char const* getSpsppsBuf() const;
  // The stored parameter sets as a buffer of the source's pool, kept by the
  // lookup (callers duplicate it); null when there are none.
  vendrix_OBUF* getSpsppsObuf(vendrix_obSourceId_t source) const;
  uint32_t getNalState() const { return m_nalState; }

  // ---- Preparing samples for writing ----
  // True when out (and outBuf) are to be written instead of the inputs. A
  // failed result refuses the write.
  bool vsPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, MediaIoBuf const& inBuf,
                      MediaIoBuf& outBuf, OpResult& result);
  bool vaPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, vendrix_OBUF* buffer,
                      OpResult& result);
  // The completion of reads whose bytes nobody wants: lets the buffer go.
  bool readCb(BasicIOTypes::ReadNotify const& notify);
  // Held by a record request while it runs.
  RefCount& getInUse() const { return m_inUse; }

protected:
  explicit QtMediaLookup(QtMediaClipDesc& clip);
  ~QtMediaLookup() override;

private:
  QtMediaClipDesc& m_clip;
  QtSampleTable* m_table = nullptr;
  unsigned long long m_recordedSamples = 0;
  unsigned long long m_recordedBytes = 0;
  // What the last request appended added to the two counts above.
  unsigned long long m_lastSamples = 0, m_lastBytes = 0;
  Cache m_cache;
  FixedPoint<16u> m_capacityAdvice;
  MediaClipDesc::IndexCounts m_indexAdvice;
  mutable RefCount m_inUse{false, 0};
  BridgeAnchor<QtMediaLookup, BasicIOTypes::ReadNotify const&, bool> m_readHook{*this, &QtMediaLookup::readCb};
  AutoPtr<AvciBufHandler> m_avci;
  mutable vendrix_OBUF* m_spspps = nullptr;
  // Guards m_spspps: read completions build and use it on several threads.
  mutable VexmarPosix::JMutex m_spsppsLock;
  mutable uint32_t m_spsppsReservation = 0;
  uint32_t m_nalState = ~0u;
  EssenceTracker m_essence;
};
