// The clip description of an MXF movie: one clip of a track, owning the
// essence lookup that finds and places its samples (mxflookup.h). Its
// lookup reaches the movie and the track through getOwnerMovie() and
// getOwnerTrack() (the interfaces of mxflookuphost.h); the media object's
// own code uses getNativeObj() and getNativeTrack(), which mxfmediafile.h
// defines.
//
// What the lookups use of the clip is defined beside this header
// (mxfclipdesc.cc) through those interfaces alone; the clip's
// construction, lengths, writing and framework operations are the media
// object's code (mxf/media/mxfclipdesc.cc and its neighbours), where its
// virtual table is made too.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/fixedminvector.h"
#include "foundation/genericid.h"
#include "mediarecords.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/lookups/mxflookuphost.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/values/mxfrational.h"

class MxfDataDescNode;
struct MxfDescFacts;
class MxfFileDescNode;
class MxfIndexer;
class MxfMediaLookup;
class MxfMediaObj;
class MxfPartPackNode;
class MxfPictDescNode;
class MxfSequenceNode;
class MxfSmdNode;
class MxfSoundDescNode;
class MxfSourceClipNode;
class MxfSourcePkgNode;
class MxfTimeTrackNode;
class MxfTrackDesc;
class MxfYcDescNode;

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

class MxfClipDesc : public NativeClipDesc<MxfLookupMovie, MxfLookupTrack, MxfMediaLookup> {
public:
  enum ProxyHandling { ownLookup = 0, targetOrOwnLookup = 1, targetLookupOnly = 2 };
  static constexpr ProxyHandling targetIfExternal = targetOrOwnLookup, targetOnly = targetLookupOnly;

  // A clip of the track with the parameters given, without a lookup: the
  // caller gives it one with setLookup (a factory of MxfMediaLookup, or a
  // kind's constructor).
  MxfClipDesc(MxfTrackDesc& track, MediaClipParam const& param);
  // The reader clips of a source clip of the material package: picture,
  // sound and data descriptors. isValid() tells whether the clip can be
  // kept; result carries what refused it.
  MxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfPictDescNode& desc, OpResult& result);
  MxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfSoundDescNode& desc,
              OpResult& result);
  MxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc, OpResult& result);
  // The clip a data descriptor gets: a 436M clip for the VBI and ANC
  // containers, else the data clip (which refuses them). Null when none.
  static MxfClipDesc* createMxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                        MxfDataDescNode& desc, OpResult& result);
  // The writer clips: one that receives the samples of a clip of another
  // movie, and one made from a style, data type and encoding (436M data).
  MxfClipDesc(unsigned index, MxfTrackDesc& track, MediaClipDesc const& src, MediaContainment containment,
              OpResult& result);
  MxfClipDesc(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
              MediaEncodingType encoding, MediaContainment containment, OpResult& result);
  // The factory of the track's createClip from a clip of another movie.
  static MxfClipDesc* createMxfClipDesc(unsigned index, MxfTrackDesc& track, MediaClipDesc const& src,
                                        MediaContainment containment, OpResult& result);
  // The writer description's parameter fillers.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bitsPerSample, unsigned channels);
  ~MxfClipDesc() override;

  // ---- Writing ----
  OpResult updateParam();
  void adviseCapacity(unsigned long long samples) override;
  bool markModified(bool modified);
  void setRecordingExternalMxf(bool on) const;
  void flushExternalMxf(bool block);
  void closeExternalMxf(MediaAgent agent) const;
  OpResult createKlv(MxfTrackSet& set);
  OpResult createComplete();
  void releaseKlv();
  OpResult generateKlv(bool forceHeaderWrite);
  MxfElemIdInfo* registerIdVerbatim(MxfTypes::ElemId const& id);

  // ---- Framework operations ----
  // AES3 sound takes the channels in use and their sample width from the
  // extra parameters (getExtraParam).
  OpResult setParam(MediaClipParam const& param) override;
  // AES3 sound: the channels in use and the bits of each sample that carry
  // audio, as the essence declares them (see setAes3Declared); false when
  // it declares none.
  bool getExtraParam(unsigned* values, unsigned count) const override;
  // Only while morphing. Edits beyond the count asked for are dropped (the
  // length becomes that of the edits kept); new ones are empty ranges at
  // 0. getEdit answers null past the end.
  void setNumEdits(unsigned count) override;
  unsigned getNumEdits() const override;
  MediaEditDesc* getEdit(unsigned index) override;
  MediaEditDesc const* getEdit(unsigned index) const override;
  unsigned indexOf() const override;
  SequenceCodingType getSequenceCoding() const override;
  bool isSlave() const override;
  bool updateDecodedLength(unsigned long long length) override;
  // Samples of a recording that another process writes are placed by the
  // newest reading of the file once there is one.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  bool getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  // True when the newest reading answered (placed: its answer).
  bool placeThroughLatest(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result, bool offsets,
                          bool& placed) const;
  // Recording: the package durations follow every batch and the rollout.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult beginRollout() override;
  void close() const override;

  // ---- What the essence lookups use ----
  // The movie and the track that hold the clip, as the lookups see them.
  MxfLookupMovie& getOwnerMovie() { return NativeClipDesc::getNativeObj(); }
  MxfLookupMovie const& getOwnerMovie() const { return NativeClipDesc::getNativeObj(); }
  MxfLookupTrack& getOwnerTrack() { return NativeClipDesc::getNativeTrack(); }
  MxfLookupTrack const& getOwnerTrack() const { return NativeClipDesc::getNativeTrack(); }
  // The same as the media object's own code sees them (defined with the
  // object, in mxfmediafile.h).
  inline MxfMediaObj& getNativeObj();
  inline MxfMediaObj const& getNativeObj() const;
  inline MxfTrackDesc& getNativeTrack();
  inline MxfTrackDesc const& getNativeTrack() const;
  // Adopts a new lookup (its creation reference); releases the one before.
  void setLookup(MxfMediaLookup* lookup);
  MxfMediaLookup* getMxfLookup(ProxyHandling handling = ownLookup) const;
  MxfIndexer* getIndex() const;
  void setIndex(MxfIndexer* indexer);
  // The id set here or registered for writing; else the one the source
  // package track's number gives (empty when a link is missing).
  MxfTypes::ElemId getMxfElemId() const;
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
  // D-10 sound: every sample of the AES3 element holds eight 32-bit slots
  // (the clip's channels and bits per unit), of which the essence declares
  // how many are in use and how many bits of each carry audio. A count
  // outside 1 to 8 or a width outside 1 to 24 declares nothing (0, 0).
  void setAes3Declared(unsigned channels, unsigned bits);
  unsigned getAes3Channels() const { return aes3Channels_; }
  unsigned getAes3Bits() const { return aes3Bits_; }
  // The descriptor's subsampling from the clip's chroma; a siting of 255
  // takes the chroma's usual one.
  void setChromaKlv(MxfYcDescNode& desc, MxfTypes::ChromaSiting siting) const;
  MxfTypes::Rational getEditRate() const;
  // The precharge in edit units, computed on first use and cached; set
  // fills the cache (an object built directly has nothing to compute from).
  unsigned long long getMxfPrecharge() const;
  void setMxfPrecharge(unsigned long long p) { cachedPrecharge_ = p; }
  // The DV master of this clip, resolving the pair on first use.
  virtual MxfClipDesc* getMasterClip() const;
  // Pairs the two clips at once (this one the slave); null: no pair.
  void setMasterClip(MxfClipDesc* master);
  // The stored material-package clip, else the one that plays the track's
  // source-package track (stored once found).
  MxfSourceClipNode* getMatPkgClip() const;
  void setMatPkgClip(MxfSourceClipNode* clip) { matPkgClip_ = clip; }
  // The stored source-package clip, else searched on every call.
  MxfSourceClipNode* getSrcPkgClip() const;
  void setSrcPkgClip(MxfSourceClipNode* clip) { srcPkgClip_ = clip; }
  // Also tells the track.
  void setHasExternalMxf();
  bool hasExternalMxf() const { return hasExternalMxf_; }
  bool hasMxfStyle(MxfFormatStyle style) const;
  unsigned long long getDecodedLength() const { return decodedLength_; }
  // The encoding a descriptor describes.
  static MediaEncodingType getEncoding(MxfFileDescNode const& desc);
  // The same from the descriptor's class, container and coding labels.
  static MediaEncodingType getEncoding(MxfDescFacts const& facts);
  using MediaClipDesc::getEncoding;

  // ---- Reading ----
  bool isValid() const { return valid_; }
  OpResult initLookup();
  unsigned long long getIndexDuration() const;
  bool isVbe() const;
  static MediaChromaSample getChromaFromKlv(MxfYcDescNode const* yc);
  // Whether an essence locator may become a media file of obj: a plain
  // local path, relative ones taken beside the movie, that resolves
  // (links followed) inside the movie's folder tree or an allowed root of
  // the media files. path is the place admitted.
  static bool admitEssencePath(MediaObj const& obj, char const* located, std::string& path);
  // The material-package source clip that plays this clip's file-package
  // track; null when the tree holds none.
  static MxfSourceClipNode* getMatPkgClip(MxfTimeTrackNode* track);
  GenericUmid getSrcPkgUmid() const;
  MxfFormatStyle getMxfStyle() const;
  void close(MediaAgent agent);
  // DV pairs: the video clip is the master of the audio clip of the same
  // essence; both are resolved by the first question to either.
  virtual bool canHaveSlave() const;
  virtual bool canBeSlave() const;
  virtual MxfClipDesc* findPair() const;
  MediaClipDesc const* getSlaveClip() const override;

  // ---- Lengths, precharge and duration ----
  long long getMxfClipLength() const;
  virtual bool getFinalMxfClipLength(unsigned long long& length) const;
  unsigned long long calcMxfDuration() const;
  unsigned long long calcMxfPrecharge() const;
  unsigned long long getMxfPrechargeSamples() const;
  unsigned long long calcMxfPrechargeSamples() const;
  void invalidateCachedPrecharge() const;
  unsigned long long getMxfZeroPoint(MxfTimeTrackNode*& track) const;
  unsigned long long getMxfStartPos() const;
  bool assemblyDone();
  virtual OpResult acceptPrecharge();

protected:
  // The steps every reader constructor shares: the lookup from the
  // factory, the containment and the decode sample rate.
  void initReader(MxfFileDescNode& desc, MxfSourceClipNode& clip);
  MediaContainment recalcContainment() const;
  void initMediaId();
  void setDecodeSampleRate();
  void setValid(bool v) { valid_ = v; }
  // The picture and sound readers' own steps, after the shared ones: the
  // descriptor's items, with its picture or sound coding label as the
  // dictionary knows it, become the clip's parameters; valid only at the end.
  void mapPictDesc(MxfPictDescNode& desc, MxfTypes::KnownLabel coding, OpResult& result);
  void mapSoundDesc(MxfSoundDescNode& desc, MxfTypes::KnownLabel coding, OpResult& result);

private:
  // Settles the DV pair of both clips once; slaveFirst tries this clip as
  // the slave before trying it as the master.
  void resolvePair(bool slaveFirst) const;

private:
  FixedMinVector<MediaEditDesc, 2u> edits_;
  MxfIndexer* indexer_ = nullptr;
  MxfTypes::ElemId elemId_;
  MxfFileDescNode* desc_ = nullptr;
  mutable MxfSourceClipNode* matPkgClip_ = nullptr;
  MxfSourceClipNode* srcPkgClip_ = nullptr;
  bool hasExternalMxf_ = false;
  unsigned long long decodedLength_ = 0;
  unsigned aes3Channels_ = 0, aes3Bits_ = 0;
  // On read, the length a closed partition states (with the precharge),
  // taken at assembly; all ones when none does.
  unsigned long long statedLength_ = ~0ull;
  bool valid_ = true;
  unsigned index_ = 0;
  // 0 not resolved, 1 no pair, 2 master, 3 slave.
  mutable unsigned pairing_ = 0;
  mutable MxfClipDesc* pair_ = nullptr;
  mutable unsigned long long cachedPrecharge_ = ~0ull;
  mutable unsigned long long cachedPrechargeSamples_ = ~0ull;
};
