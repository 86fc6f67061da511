// The clip description of an MXF movie, as its essence lookups see it: one
// clip of a track, owning the lookup that finds and places its samples
// (mxflookup.h). Its lookup reaches the movie and the track through
// getOwnerMovie() and getOwnerTrack() (the interfaces of mxflookuphost.h).
//
// This class holds what the lookups use of the clip, defined beside this
// header (mxfclipdesc.cc) through those interfaces alone: a descriptor's
// encoding, essence-locator admission, the indexer, edits and edit rate,
// package navigation, element ids, DV pairing state and the precharge in
// edit units. Every clip is the media object's MxfMediaClip
// (mxf/media/mxfmediaclip.h), which derives from it and adds the clip's
// construction, lengths, writing and framework operations; the DV partner
// itself is found there (findPair), among the movie's tracks.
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

struct MxfDescFacts;
class MxfFileDescNode;
class MxfIndexer;
class MxfMediaLookup;
class MxfPartPackNode;
class MxfSequenceNode;
class MxfSmdNode;
class MxfSourceClipNode;
class MxfSourcePkgNode;
class MxfTimeTrackNode;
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

  // The other clip of a DV pair forgets this one.
  ~MxfClipDesc() override;

  // ---- Framework operations ----
  // getEdit answers null past the end.
  unsigned getNumEdits() const override;
  MediaEditDesc* getEdit(unsigned index) override;
  MediaEditDesc const* getEdit(unsigned index) const override;
  bool isSlave() const override;

  // ---- What the essence lookups use ----
  // The movie and the track that hold the clip, as the lookups see them.
  MxfLookupMovie& getOwnerMovie() { return NativeClipDesc::getNativeObj(); }
  MxfLookupMovie const& getOwnerMovie() const { return NativeClipDesc::getNativeObj(); }
  MxfLookupTrack& getOwnerTrack() { return NativeClipDesc::getNativeTrack(); }
  MxfLookupTrack const& getOwnerTrack() const { return NativeClipDesc::getNativeTrack(); }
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
  MxfElemIdInfo* registerIdVerbatim(MxfTypes::ElemId const& id);
  void forceFrameWrap();
  MxfFileDescNode* getMxfDesc() const { return desc_; }
  void setMxfDesc(MxfFileDescNode* desc) { desc_ = desc; }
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
  // The encoding a descriptor describes.
  static MediaEncodingType getEncoding(MxfFileDescNode const& desc);
  // The same from the descriptor's class, container and coding labels.
  static MediaEncodingType getEncoding(MxfDescFacts const& facts);
  using MediaClipDesc::getEncoding;

  // ---- Reading ----
  // Whether an essence locator may become a media file of obj: a plain
  // local path, relative ones taken beside the movie, that resolves
  // (links followed) inside the movie's folder tree or an allowed root of
  // the media files. path is the place admitted.
  static bool admitEssencePath(MediaObj const& obj, char const* located, std::string& path);
  // The material-package source clip that plays this clip's file-package
  // track; null when the tree holds none.
  static MxfSourceClipNode* getMatPkgClip(MxfTimeTrackNode* track);
  // DV pairs: the video clip is the master of the audio clip of the same
  // essence; both are resolved by the first question to either.
  virtual bool canHaveSlave() const;
  virtual bool canBeSlave() const;
  // The partner of a DV clip among the movie's tracks; null: none.
  virtual MxfClipDesc* findPair() const = 0;
  MediaClipDesc const* getSlaveClip() const override;

  // ---- Precharge ----
  unsigned long long calcMxfPrecharge() const;
  unsigned long long getMxfZeroPoint(MxfTimeTrackNode*& track) const;

protected:
  // A clip of the track, without a lookup: the media object's clip gives
  // it one.
  MxfClipDesc(MxfLookupTrack& track, MediaContainment containment);

private:
  // Settles the DV pair of both clips once; slaveFirst tries this clip as
  // the slave before trying it as the master.
  void resolvePair(bool slaveFirst) const;

protected:
  // Set by the media object's clip as it is built, read or written.
  FixedMinVector<MediaEditDesc, 2u> edits_;
  MxfFileDescNode* desc_ = nullptr;
  mutable MxfSourceClipNode* matPkgClip_ = nullptr;
  MxfSourceClipNode* srcPkgClip_ = nullptr;
  bool hasExternalMxf_ = false;
  // 0 not resolved, 1 no pair, 2 master, 3 slave.
  mutable unsigned pairing_ = 0;
  mutable MxfClipDesc* pair_ = nullptr;
  mutable unsigned long long cachedPrecharge_ = ~0ull;

private:
  MxfIndexer* indexer_ = nullptr;
  MxfTypes::ElemId elemId_;
};
