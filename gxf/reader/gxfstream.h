// Everything decoded of one GXF file: the map packet (first and latest),
// the UMF (and its chunks until complete), the field locator table, the
// end-of-stream packet, the first media packet of every track, the last
// media packet of the file, the per-agent media packet index, the average
// bytes per field, the duration with its listeners, the start timecodes
// and the MPEG picture size.
//
// The file reader creates the stream and hands it every packet it decodes
// (addDecodedPacket); the stream uses the reader to find the packet that
// holds a field of a track (findPacket: the index first, then a bracketed
// search of the file), and gives the time view of the material (duration,
// marks, timecodes).
//
// All state changes happen under the reader's recursive lock; methods whose
// names end in Lokd expect it held. Accessors read without it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/atomiccounter.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedminvector.h"
#include "foundation/fixedpoint.h"
#include "gxf/index/gxfindex.h"
#include "gxf/metadata/mappacket.h"
#include "gxf/metadata/umfpacket.h"
#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/packets/gxfsearch.h"
#include "gxf/reader/gxfio.h"

namespace GxfTypes {

// Why a packet is handed to the stream.
enum ScanOperation : uint32_t {
  OpenScan = 0,     // the opening read from offset 0
  SearchScan = 1,   // the packet searches
  EndScan = 2,      // the search of the end of the file
};

struct DecodeStream {};
struct EncodeStream {};

// Length in fields, mark in, mark out.
struct Duration {
  Duration() = default;
  Duration(unsigned f, unsigned in, unsigned out) : fields(f), markIn(in), markOut(out) {}
  bool operator==(Duration const& o) const {
    return fields == o.fields && markIn == o.markIn && markOut == o.markOut;
  }
  bool operator!=(Duration const& o) const { return !(*this == o); }
  uint32_t fields = 0;
  uint32_t markIn = 0;
  uint32_t markOut = 0;
};

class GxfStream;
// One bracketed search in progress (the stream's scanForPacketLokd).
struct BracketSearch;

struct DurationUpdateEvent {
  DurationUpdateEvent(GxfStream const& s, Duration d) : stream(&s), duration(d) {}
  GxfStream const* stream;
  Duration duration;
};

class GxfStream {
public:
  typedef BridgeHook<DurationUpdateEvent const&, bool> DurationHook;

  // The first media packet of a track and how often the opening scan met
  // a first packet of it again.
  struct CountedPacket {
    CountedPacket() = default;
    explicit CountedPacket(MediaPacket const& mp) : entry(mp) {}
    IndexEntry entry;
    uint32_t useCount = 0;
  };

  // How adjustFltBounds moves a search bound.
  enum Bounds : uint32_t {
    LowerToFirstPacket = 0,
    UpperToLastPacket = 1,
    LowerFromFlt = 2,
    UpperFromFlt = 3,
  };

  enum Mark : uint32_t { MarkIn = 0, MarkOut = 1 };

  // The bracketed search starts this many cycles plus one per map track.
  static constexpr unsigned kSearchCycles = 32;
  // A long-GOP video search starts this many fields before the field.
  static constexpr unsigned kAnchorBackoff = 40;
  // A field this close after a synced bound is walked to sequentially.
  static constexpr unsigned kWalkFields = 6;

  GxfStream(AutoRefPtr<GxfIo> io, DecodeStream);
  GxfStream(AutoRefPtr<GxfIo> io, EncodeStream);
  ~GxfStream();
  GxfStream(GxfStream const&) = delete;
  GxfStream& operator=(GxfStream const&) = delete;

  unsigned preserve() { return static_cast<unsigned>(++refs_); }
  unsigned release();

  // ---- Feeding decoded packets ----
  OpResult addDecodedPacket(AutoRefPtr<Packet>& packet, MediaAgent agent, ScanOperation op);
  OpResult installMapPacketLokd(AutoRefPtr<Packet>& packet, ScanOperation op);
  OpResult installUmfPacketLokd(AutoRefPtr<Packet>& packet);
  OpResult installFltPacketLokd(AutoRefPtr<Packet>& packet);
  OpResult noteEosPacketLokd(AutoRefPtr<Packet>& packet);
  OpResult noteMediaPacketLokd(AutoRefPtr<Packet>& packet, MediaAgent agent, ScanOperation op);
  // Why a media packet's preamble cannot be the one its writer made (a
  // track the map lacks, a media type of another kind than its track's, a
  // field past the end of a finished material); "" when it can.
  std::string preambleFault(MediaPacket const& mp) const;
  // The opening scan may stop: a map, every track seen, the last packet.
  bool decodeIsReady();
  // The opening scan stepped over a damaged packet: it then waits long
  // enough for a track whose first packet was the damaged one to show its
  // next packet.
  void noteOpenScanDamage() { openScanDamaged_ = true; }
  // The file may still grow: no end-of-stream packet, and the file is
  // open for writing somewhere (or unknown).
  bool isIncomplete() const;

  // ---- Accessors ----
  AutoRefPtr<MapPacket> getMapPacket() const { return map_; }
  AutoRefPtr<UmfPacket> getUmfPacket() const { return umf_; }
  AutoRefPtr<FieldLocTblPacket> getFltPacket() const { return flt_; }
  bool hasEndOfStream() const { return eos_.get() != nullptr; }
  bool hasFlt() const { return flt_.get() && flt_->isValid(); }
  GxfIndexer& getIndexer() { return index_; }
  GxfIndexer const& getIndexer() const { return index_; }
  TrackDetails const& getTrackDetail() const { return index_.getTrackDetail(); }
  // The detail of the packets numbered track (through the map's numbers);
  // a default detail for a number the map lacks.
  TrackDetail const& getTrackDetail(unsigned char track) const;
  // The detail's track type; trackUnknown for a number without a detail.
  TrackType getTrackDetailType(unsigned char track) const;
  unsigned getFieldsPerVideoPkt() const { return index_.getFieldsPerVideoPkt(); }
  FixedPoint<16u> getRealFieldRate() const;
  FixedPoint<16u> getRealFrameRate() const;
  FrameRate getFrameRateEnum() const;
  unsigned getPacketBytesByType(TrackType type) const { return type < 5 ? firstBytes_[type] : 0; }
  unsigned getFieldSizeEstimate(unsigned) const { return fieldSizeEstimate_; }
  unsigned getMpegPicHeight() const { return mpegHeight_; }
  unsigned getMpegPicWidth() const { return mpegWidth_; }
  unsigned getNumTrackTypes() const;
  UmfTrackNum getUmfTrackNum(unsigned track) const;
  unsigned long long getCreateTime() const;
  unsigned long long getModTime() const;
  GxfIo::Lock& getLok() const { return io_->getLok(); }
  char const* getPath() const { return io_->getPath(); }
  AutoRefPtr<BasicFileIO> getFp() { return io_->getFp(MediaAgent()); }
  GxfIo& getIo() const { return *io_; }
  void setFpHook(GxfIo::FileHook* hook) { io_->setFpHook(hook); }
  AutoPtr<GxfBuffer> readEssence(unsigned long long offset, unsigned size) { return io_->readEssence(offset, size); }
  OpResult close(MediaAgent agent);
  // The first packet of a track (invalid when none was met), the last
  // media packet, the first media offset.
  IndexEntry const& getFirstPacket(unsigned track) const;
  IndexEntry const& getLastPacket() const { return lastPacket_; }
  // The video packet with the greatest timeline field met by the end
  // scan; invalid when none was met.
  IndexEntry const& getLastVideoPacket() const { return lastVideo_; }
  unsigned long long getFirstMediaOffset() const { return firstMediaOffset_; }
  unsigned getSearchCycleLimit() const { return cycleLimit_; }

  // ---- Finding packets ----
  // The packet of track that holds field: the index first, then a search
  // of the file. entry is reset (with success) beyond the material's end.
  OpResult findPacket(MediaAgent agent, unsigned char track, unsigned field, IndexEntry& entry);
  // When the field locator table has an entry for every video packet:
  // reads the long-GOP picture of track that holds field and the pictures
  // before it back to its anchor where the table places them, and files
  // them, so that findPacket then answers from the index. Files nothing
  // and answers false when the table is coarser, the picture lies in the
  // track's first GOP, or a packet is not where the table says (damage, a
  // table that does not fit): the search does the work then.
  bool placeFromFltLokd(MediaAgent agent, unsigned char track, unsigned field);
  // Pictures placeFromFltLokd reads back from the field at most.
  static constexpr unsigned kFltAnchorPictures = 8;
  // Reads forward from a packet start until the packet of track that
  // holds field.
  ScanResult scanPacketLokd(MediaAgent agent, unsigned char track, unsigned long long offset, unsigned field,
                            IndexBracket& bracket);
  // The bracketed search between the known bounds of the field.
  ScanResult scanForPacketLokd(MediaAgent agent, unsigned char track, unsigned startField, unsigned field,
                               IndexBracket& bracket);
  void adjustFltBounds(Bounds mode, OffsetBound& bound, TrackDetail const& td, ScanResult& sr, unsigned n);
  // Files the marker of a packet known to be absent.
  void addMissingPacket(MediaAgent agent, unsigned char track, unsigned field);
  // The agent's index holds the marker of an absent packet for the field.
  bool isKnownMissing(MediaAgent agent, unsigned char track, unsigned field);
  // Packets a walk files as missing after one damaged stretch, at most.
  static constexpr unsigned kMaxMissingMarks = 64;

  // ---- Durations, marks and timecode ----
  // Appends a listener (the caller keeps it alive); a null one is refused.
  void registerDurationUpdateCb(DurationHook* hook);
  unsigned getDuration(unsigned, unsigned);
  // Recomputes the duration (re-reading the end of a grown file) and tells
  // the listeners when it changed.
  void updateDurationSlow();
  bool eofHasChanged();
  Duration const& getCachedDuration() const { return duration_; }
  unsigned getInField() const;
  unsigned getOutField() const;
  unsigned getMarkInField() const;
  unsigned getMarkOutField() const;
  unsigned getFirstField() const;
  unsigned getFirstValid(unsigned track, unsigned) const;
  unsigned getPrecharge(unsigned track, unsigned) const;
  PerFrameTimecode getStartTimecode(OpResult&) const;
  PerFrameTimecode getTimecode(MediaAgent agent, unsigned field);
  // Marks cannot be stored: the reader refuses every write.
  OpResult setMarkInOut(Mark mark, unsigned field, MediaAgent agent);
  OpResult setMarkInField(unsigned field, MediaAgent agent) { return setMarkInOut(MarkIn, field, agent); }
  OpResult setMarkOutField(unsigned field, MediaAgent agent) { return setMarkInOut(MarkOut, field, agent); }
  OpResult encodePacket(AutoRefPtr<MapPacket> map, MediaAgent agent);
  OpResult encodePacket(AutoRefPtr<UmfPacket> umf, MediaAgent agent);
  OpResult qPacketForEncode(AutoRefPtr<Packet> packet, MediaAgent agent);
  AutoRefPtr<MapPacket> getMapClone() const;
  AutoRefPtr<UmfPacket> getUmfClone() const;

private:
  void reviseFieldSizeEstimate();
  // The steps of scanForPacketLokd, each false once the search is over
  // (its outcome then in sr): the bounds and first guess it starts from
  // (a walk when the field lies close after a synced bound), the sync of
  // a guess to the next packet header, and the bounds narrowed by a media
  // packet at field mf that did not settle the search, with the next guess.
  bool startBracketLokd(MediaAgent agent, BracketSearch& s, IndexBracket& bracket, ScanResult& sr);
  bool syncToPacketLokd(MediaAgent agent, BracketSearch& s, ScanResult& sr);
  bool narrowLokd(MediaAgent agent, BracketSearch& s, unsigned mf, IndexBracket& bracket, ScanResult& sr);

  AtomicCounter refs_{0};
  AutoRefPtr<GxfIo> io_;
  bool newMap_ = false;
  bool tcSeen_ = false;
  uint8_t tcTrack_ = 0;
  GxfIndexer index_;
  Duration duration_;
  uint64_t firstMediaOffset_ = 0;
  uint32_t cycleLimit_ = kSearchCycles;
  uint32_t firstBytes_[5] = {0, 0, 0, 0, 0};
  PerFrameTimecode stripedTc_;
  PerFrameTimecode startTc_;
  FixedMinVector<CountedPacket, 24u> firstPackets_;
  bool allTracksSeen_ = false;
  bool wantMpegSize_ = false;
  // The map has no video track and a track without media type: sound alone.
  bool soundAlone_ = false;
  bool openScanDamaged_ = false;
  uint32_t mpegHeight_ = 0;
  uint32_t mpegWidth_ = 0;
  IndexEntry lastPacket_;
  IndexEntry lastVideo_;
  uint32_t fieldSizeEstimate_ = 0;
  FixedMinVector<DurationHook*, 8u> listeners_;
  AutoRefPtr<MapPacket> map_;
  AutoRefPtr<MapPacket> firstMap_;
  AutoRefPtr<UmfPacket> umf_;
  AutoRefPtr<UmfPacket> pendingUmf_;
  AutoRefPtr<FieldLocTblPacket> flt_;
  AutoRefPtr<EndOfStreamPacket> eos_;
  GxfLocalMsgClamp clamp_{1};
};

}  // namespace GxfTypes
