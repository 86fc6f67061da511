// The system item stream of an MXF file being written, and the special
// readers by which a media object lets another object take over the reads
// of one clip.
#pragma once

#include <cstdint>

#include "fileio/basicio.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "foundation/opresult.h"
#include "mediarecords.h"
#include "streams/obuf.h"

class MediaIdRec;
class MxfElemIdInfo;
class MxfIndexer;
class MxfMediaLookup;
class MxfMediaObj;
class MxfPartPackNode;

// Registers the system item's element ids and creates its elements: the CP
// system metadata pack and package set for the RDD 9 styles, the GC system
// set for the others.
class MxfSystemStream {
public:
  explicit MxfSystemStream(MxfMediaObj& obj);
  ~MxfSystemStream();
  MxfSystemStream(MxfSystemStream const&) = delete;
  MxfSystemStream& operator=(MxfSystemStream const&) = delete;

  bool initEncode(MxfIndexer& indexer);
  // The partition is not used.
  bool createKlv(MxfPartPackNode& partition);

  MxfElemIdInfo* getSysElem() const { return sysElem; }
  MxfElemIdInfo* getPkgElem() const { return pkgElem; }
  MxfIndexer* getIndexer() const { return sysIndexer; }

private:
  MxfMediaObj& mediaObj;
  MxfElemIdInfo* sysElem = nullptr;
  MxfElemIdInfo* pkgElem = nullptr;
  MxfIndexer* sysIndexer = nullptr;
};

// Takes reads of one clip (media id, track and clip position) in place of
// the media object.
class SpecialReader {
public:
  SpecialReader(MediaIdRec* mediaId, unsigned trackIndex, unsigned clipIndex);
  explicit SpecialReader(MxfMediaLookup const& lookup);
  virtual ~SpecialReader();
  SpecialReader(SpecialReader const&) = delete;
  SpecialReader& operator=(SpecialReader const&) = delete;

  virtual OpResult vaRead(MxfMediaObj const& obj, MediaReadReq const& request) const = 0;
  virtual bool vIsHandled(MediaReadReq const& request) const;
  bool isHandled(MediaReadReq const& request) const;

  MediaIdRec* getMediaId() const { return mediaId; }
  unsigned getTrackIndex() const { return trackIndex; }
  unsigned getClipIndex() const { return clipIndex; }

private:
  MediaIdRec* mediaId;
  uint16_t trackIndex;
  uint16_t clipIndex;
};

// Answers the first range of a two-range frame read from a header kept in
// memory and reads only the second range from the file. At most infoBudget
// redirected reads are in flight; a further read waits for one to complete.
class ConstantHeader : public SpecialReader {
public:
  class OrigReadInfo {
  public:
    OrigReadInfo() = default;
    // Stores both (a copy of the hook: the caller's request, which holds
    // the hook handed over, may end before the read completes); answers
    // the old link.
    OrigReadInfo* alloc(BridgeHook<BasicIOTypes::ReadNotify const&, bool> const* hook, void const* tag);
    void free(OrigReadInfo* link) { next = link; }
    // The kept copy, null when none was given; valid while the record is
    // not reused.
    BridgeHook<BasicIOTypes::ReadNotify const&, bool> const* cb() const { return origCb.get(); }
    void const* tag() const { return origTag; }
    OrigReadInfo* getNext() const { return next; }

  private:
    OrigReadInfo* next = nullptr;
    KeptHook<BridgeHook<BasicIOTypes::ReadNotify const&, bool>> origCb;
    void const* origTag = nullptr;
  };

  // Takes the header buffer over.
  ConstantHeader(MediaIdRec* mediaId, unsigned trackIndex, unsigned clipIndex, unsigned long long headerOffset,
                 unsigned headerSize, vendrix_OBUF* header, unsigned infoBudget);
  ~ConstantHeader() override;

  OpResult vaRead(MxfMediaObj const& obj, MediaReadReq const& request) const override;
  bool vIsHandled(MediaReadReq const& request) const override;
  bool vaReadCb(BasicIOTypes::ReadNotify const& notice);
  OrigReadInfo* allocInfo(BridgeHook<BasicIOTypes::ReadNotify const&, bool> const* hook, void const* tag) const;
  void freeInfo(OrigReadInfo* info) const;

private:
  unsigned long long headerOffset;
  unsigned headerSize;
  vendrix_OBUF* header;
  BridgeAnchor<ConstantHeader, BasicIOTypes::ReadNotify const&, bool> readDoneAnchor;
  mutable VexmarPosix::JMutex infoLock;
  mutable unsigned infoBudget;
  mutable VexmarPosix::JLWSemaphore infoSem;
  mutable OrigReadInfo* freeInfos = nullptr;
};
