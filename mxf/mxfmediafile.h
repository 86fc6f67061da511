// The MXF movie as the media framework sees it: the media object of one MXF
// file, its track descriptions and their clips, each clip owning the essence
// lookup that finds and places its samples (mxflookup.h).
//
// Opening, assembling and writing whole files live with the object's own
// operations; what is here is the state that the essence lookups read and
// set: the writing style, the node tree, the registered element ids, the
// object's lock, the special readers, the track's source package and user
// data, and the clip's element id, descriptor and source clips. Objects can
// be built directly (a memory object over a file of the caller's choosing),
// so that lookups can be driven without a parsed file around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "mediacoreerror.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "mxf/mxfelemid.h"
#include "mxf/mxfrational.h"
#include "mxf/mxftypes.h"
#include "nativedesc.h"

class MxfClipDesc;
class MxfFileDescNode;
class MxfIndexer;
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

// The writing styles, as bit sets: a combined style holds every bit of the
// styles it combines ("lowLatencyEvtr" is "lowLatency" and "evtr").
enum MxfFormatStyle : uint32_t {
  mxfStyleNone = 0,
  mxfStyleGeneric = 0x1,
  mxfStyleEvtr = 0x2,
  mxfStyleXml = 0x4,
  mxfStyleAs02 = 0x8,
  mxfStyleLowLatency = 0x10,
  mxfStyleLowLatencyEvtr = 0x12,
  mxfStyleRdd9 = 0x20,
  mxfStyleLowLatencyRdd9 = 0x30,
  mxfStyleAmberfinProxy = 0x40,
  mxfStyleLowLatencyAmberfinProxy = 0x50,
  mxfStyleRdd9Legacy = 0xB0,
  mxfStyleAs02_2009 = 0x108,
  mxfStyleAs02_2011 = 0x208,
  mxfStyleAs02Essence = 0x408,
};

// The "MXF" error subsystem of the media object and its lookups.
extern MediaCoreOpSubsystem mxfOpSubsystem;
// The MXF media object's debug bits (17 named bits, bit 0 first).
extern DebuggerOn mxfDebug;
// Non-zero: AVC-Intra frames keep their parameter sets when written.
extern DebuggerOn mxfPreserveSPS;

enum MxfDebugBit : unsigned {
  mxfDbgDisableGcTimecode = 0,
  mxfDbgEnableXlate = 1,
  mxfDbgDisableAes = 2,
  mxfDbgAesIsPcm = 3,
  mxfDbgClose = 4,
  mxfDbgFlush0 = 5,
  mxfDbgFlush1 = 6,
  mxfDbgPadToCbe = 7,
  mxfDbgDelayedWrite = 8,
  mxfDbgDelayedWriteAlloc = 9,
  mxfDbgDuration = 10,
  mxfDbgAllowMissingSamples = 11,
  mxfDbgOperations = 12,
  mxfDbgFooterOffsetFix = 13,
  mxfDbgVbeByteCountEncode = 14,
  mxfDbgExternalStartOffsetEncode = 15,
  mxfDbgReadIntercept = 16,
};

// The nodes built for one track of a new file: the partition that will hold
// its descriptor, the descriptor (or the multiple descriptor new ones go
// under), the source package, and what the track's lookup adds to it.
struct MxfTrackSet {
  MxfPartPackNode* partition = nullptr;
  MxfFileDescNode* descriptor = nullptr;
  MxfSourcePkgNode* package = nullptr;
  MxfTimeTrackNode* track = nullptr;
  MxfSequenceNode* sequence = nullptr;
  FixedMinVector<MxfSourceClipNode*, 8u> clips;

  // Where a new descriptor goes: under the descriptor (a multiple
  // descriptor), else under the source package.
  MxfSmdNode* getDescParent() const;
  // Keeps a descriptor already set.
  void setDescriptor(MxfFileDescNode* desc) {
    if (!descriptor) descriptor = desc;
  }
};

class MxfMediaObj : public MediaObj {
public:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;

  // An object over an optional media file (the file becomes media 0), of
  // the given writing style, writable or not. Tracks are added with
  // addTrack.
  MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfFormatStyle style, bool writable);
  ~MxfMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;

  // ---- Framework operations ----
  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks_.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  // Tracks are made with addTrack: a warning, code 1.
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return false; }
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  bool isVexmarMovie() const override { return vexmarMovie_; }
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

  // ---- What the essence lookups use ----
  Lock& getLok() const { return lock_; }
  // Has a node tree; with true, only one that is complete.
  bool hasKlv(bool complete) const;
  // The node tree; the caller holds getLok(). Null (with a warning) without
  // one.
  MxfRootNode* getRootLocked(OpResult& result) const;
  OpResult setStyle(MxfFormatStyle style);
  MxfFormatStyle getMxfStyle() const { return style_; }
  bool hasMxfStyle(MxfFormatStyle bits) const { return (style_ & bits) == bits; }
  MediaContainment getIntendedContainment() const { return intendedContainment_; }
  bool isNewClip() const { return newClip_; }
  // The movie's video rate, snapped to the standard rates.
  MxfTypes::Rational getMxfVideoRate() const;
  MxfElemIdInfo* registerId(MxfTypes::CpSystemScheme1Id id);
  MxfElemIdInfo* registerId(MxfTypes::GcSystemScheme1Id id);
  MxfElemIdSet& getElemIds() { return elemIds_; }
  void setWrapperCacheBlocks(bool essence);
  bool getWrapperCacheBlocks() const { return wrapperCacheBlocks_; }
  // The caller holds getLok(). A reader already registered is not added
  // again; unregistering keeps the order of the others.
  void registerReaderLokd(SpecialReader& reader);
  void unregisterReaderLokd(SpecialReader& reader);
  unsigned getSpecialReaderCount() const { return static_cast<unsigned>(specialReaders_.size()); }
  MxfSystemStream* getSystemStream() const { return systemStream_.get(); }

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
  PrivMovieDesc<MxfMediaObj> desc_;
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
  bool wrapperCacheBlocks_ = false;
  unsigned flushCount_ = 0;
  std::string path_;
  MxfElemIdSet elemIds_;
  FixedMinVector<SpecialReader*, 2u> specialReaders_;
};

class MxfTrackDesc : public NativeTrackDesc<MxfMediaObj> {
public:
  // A track of the object with the parameters given; the object takes it
  // over with addTrack.
  MxfTrackDesc(MxfMediaObj& obj, MediaClipParam const& param);
  ~MxfTrackDesc() override;
  using MediaTrackDesc::createClip;
  using NativeTrackDesc<MxfMediaObj>::setParam;

  // Clips are made with addClip: a warning, code 1.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips_.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override;
  MediaPropertyList const* getProperties() const override { return &props_; }
  MediaPropertyList* getPropertiesForUpd() override { return &props_; }
  UserDataSet const* getUserData() const override { return userData_.get(); }
  // Made (simple stream type) when missing and create is true.
  UserDataSet* getUserData(bool create) override;
  FixedPoint<16u> getMaxLength() const override;

  MxfClipDesc* getMxfClip(unsigned index) const { return index < clips_.size() ? clips_[index] : nullptr; }
  // Appends a clip (taken over); answers it.
  MxfClipDesc* addClip(MxfClipDesc* clip);
  unsigned indexOf(MxfClipDesc const* clip) const;
  MxfSourcePkgNode* getSrcPkg() const { return srcPkg_; }
  void setSrcPkg(MxfSourcePkgNode* pkg) { srcPkg_ = pkg; }
  // A property of this track's own, not passed on to the movie.
  OpResult setLocalProperty(MediaProperty const& property);

private:
  std::vector<MxfClipDesc*> clips_;  // owned
  MxfSourcePkgNode* srcPkg_ = nullptr;
  MediaParams props_;
  AutoPtr<UserDataSet> userData_;
};

class MxfClipDesc : public NativeClipDesc<MxfMediaObj, MxfTrackDesc, MxfMediaLookup> {
public:
  enum ProxyHandling { ownLookup = 0, targetOrOwnLookup = 1, targetLookupOnly = 2 };

  // A clip of the track with the parameters given, without a lookup: the
  // caller gives it one with setLookup (a factory of MxfMediaLookup, or a
  // kind's constructor).
  MxfClipDesc(MxfTrackDesc& track, MediaClipParam const& param);
  ~MxfClipDesc() override;

  // ---- Framework operations ----
  OpResult setParam(MediaClipParam const& param) override;
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit_; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit_; }
  unsigned indexOf() const override;
  SequenceCodingType getSequenceCoding() const override;
  bool isSlave() const override { return master_ != nullptr; }
  bool updateDecodedLength(unsigned long long length) override;
  void close() const override;

  // ---- What the essence lookups use ----
  // Adopts a new lookup (its creation reference); releases the one before.
  void setLookup(MxfMediaLookup* lookup);
  MxfMediaLookup* getMxfLookup(ProxyHandling handling = ownLookup) const;
  MxfIndexer* getIndex() const;
  void setIndex(MxfIndexer* indexer);
  MxfTypes::ElemId getMxfElemId() const { return elemId_; }
  void setMxfElemId(MxfTypes::ElemId const& id) { elemId_ = id; }
  // Registers the clip's essence element with the object's element-id set:
  // with a clip-wrapped type of 0, or once the set holds two or more
  // elements, every element is frame wrapped, else the single element is
  // clip wrapped. Null when the item type is full.
  MxfElemIdInfo* registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType type);
  MxfElemIdInfo* registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType clipWrap,
                            MxfTypes::EssenceElemType frameWrap);
  void forceFrameWrap();
  MxfFileDescNode* getMxfDesc() const { return desc_; }
  void setMxfDesc(MxfFileDescNode* desc) { desc_ = desc; }
  // The descriptor's subsampling from the clip's chroma; a siting of 255
  // takes the chroma's usual one.
  void setChromaKlv(MxfYcDescNode& desc, MxfTypes::ChromaSiting siting) const;
  MxfTypes::Rational getEditRate() const;
  unsigned getMxfPrecharge() const { return precharge_; }
  void setMxfPrecharge(unsigned p) { precharge_ = p; }
  MxfClipDesc* getMasterClip() const { return master_; }
  void setMasterClip(MxfClipDesc* master) { master_ = master; }
  MxfSourceClipNode* getMatPkgClip() const { return matPkgClip_; }
  void setMatPkgClip(MxfSourceClipNode* clip) { matPkgClip_ = clip; }
  MxfSourceClipNode* getSrcPkgClip() const { return srcPkgClip_; }
  void setSrcPkgClip(MxfSourceClipNode* clip) { srcPkgClip_ = clip; }
  void setHasExternalMxf() { hasExternalMxf_ = true; }
  bool hasExternalMxf() const { return hasExternalMxf_; }
  bool hasMxfStyle(MxfFormatStyle style) const;
  unsigned long long getDecodedLength() const { return decodedLength_; }
  // The encoding a descriptor describes.
  static MediaEncodingType getEncoding(MxfFileDescNode const& desc);
  using MediaClipDesc::getEncoding;

private:
  MediaEditDesc edit_;
  MxfIndexer* indexer_ = nullptr;
  MxfTypes::ElemId elemId_;
  MxfFileDescNode* desc_ = nullptr;
  unsigned precharge_ = 0;
  MxfClipDesc* master_ = nullptr;
  MxfSourceClipNode* matPkgClip_ = nullptr;
  MxfSourceClipNode* srcPkgClip_ = nullptr;
  bool hasExternalMxf_ = false;
  unsigned long long decodedLength_ = 0;
};
