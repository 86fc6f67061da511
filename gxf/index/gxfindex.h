// The index of a GXF file's media packets, one per client (media agent),
// and the per-track decoding details it builds from the map packet.
//
// The file has no complete index of its own, so the reader remembers every
// media packet it reads: each agent has a TrackSet, each track of a set a
// sorted map of IndexBlocks, and each block the places of 32 consecutive
// packets of one track. Slot i of a block holds the packet whose zero-based
// first field is the block's first field + i x the track's whole fields per
// packet (its stride). A set also keeps the last few per-field timecode sets
// of timecode packets.
//
// Media packets name their track by a 6-bit number; the map lists the
// tracks with their numbers. The details are kept in map order, and every
// operation that takes a track number finds its detail through the map's
// number-to-position table, so files numbering their tracks 0, 1, 2 ... and
// files with other numbers read alike.
//
// A stride of 0 (a hostile map: MPEG or DV without a one- or two-field
// video track, audio at an absurd field rate) counts as 1, so no index
// arithmetic divides by 0.
//
// No lock of its own: the owner serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/autorefptr.h"
#include "foundation/dlinkedlist.h"
#include "gxf/metadata/mappacket.h"
#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/packets/gxfsearch.h"
#include "gxf/packets/gxftimecode.h"
#include "mediaagent.h"

namespace GxfTypes {

class GxfIndexer {
public:
  static constexpr unsigned kSlots = 32;
  // Timecode sets kept per agent.
  static constexpr unsigned kMaxTcSets = 4;
  // Fields per audio packet until a map names an audio track.
  static constexpr unsigned kDefaultFieldsPerAudioPkt = 6;
  // Fields per ancillary-data packet when the map's aux information gives
  // none.
  static constexpr unsigned kDefaultAncFieldsPerPkt = 10;
  // Track numbers are 6 bits.
  static constexpr unsigned kTrackNumbers = 64;

  class IndexBlock {
  public:
    // How a walk down from a slot for an anchor picture ended.
    enum AnchorResult { anchorNotInBlock = 0, anchorGap = 1, anchorFound = 2 };
    // How filling a bracket from the block ended.
    enum BracketResult { bracketDone = 1, bracketNoLower = 2, bracketNoUpper = 3 };

    // An empty block of the track (its number) starting at firstField,
    // with a copy of the track's detail.
    IndexBlock(unsigned char track, unsigned firstField, TrackDetail const& td);
    IndexBlock(IndexBlock const&) = delete;
    IndexBlock& operator=(IndexBlock const&) = delete;

    // The number of td's packet that holds a zero-based field, and that
    // packet's first field. A detail without fields per packet counts one
    // field per packet.
    static unsigned getPacketNumber(unsigned field, TrackDetail const& td);
    static unsigned getPacketField(unsigned field, TrackDetail const& td);
    // Whole fields per packet of td for the block arithmetic (its floor
    // and ceiling), never 0.
    static unsigned strideOf(TrackDetail const& td);
    static unsigned ceilingOf(TrackDetail const& td);
    // The first field of the block that holds a zero-based field.
    static unsigned blockFieldOf(unsigned field, TrackDetail const& td);
    // e's anchor offset becomes its field distance from the anchor
    // picture (at most 2047).
    static void setAnchor(IndexEntry& e, IndexEntry const& anchor);

    unsigned char getTrackNum() const { return track_; }
    unsigned getFirstField() const { return firstField_; }
    // The first field of the next block.
    unsigned long long getOutField() const;
    TrackDetail const& getDetail() const { return detail_; }

    // The slot of a zero-based field, possibly 32 or more; a field below
    // the first is reported (internal error) and counts as the first.
    unsigned getSlot(unsigned field) const;
    IndexEntry const& getEntry(unsigned slot) const { return slots_[slot]; }
    IndexEntry& getEntry(unsigned slot) { return slots_[slot]; }
    // The first and last filled slots; -1 when the block is empty.
    int getFirstFilled() const;
    int getLastFilled() const;

    // Files the entry into its slot. An equal entry changes nothing; a
    // different one moves the held entry one slot down when that slot is
    // empty, else it is refused (internal error). Long-GOP entries that
    // need an anchor look for it below them.
    OpResult addPacket(IndexEntry const& e);
    // Walks the slots below slot downwards for the I or P picture the
    // entry in slot refers to; when found, the entry's anchor offset
    // becomes the field distance (at most 2047) and its header is copied
    // into out (when given).
    AnchorResult findAnchor(int slot, MediaPacketHdr* out);
    // The same walk for an entry held elsewhere (a copy of slot's).
    AnchorResult findAnchorFor(int slot, IndexEntry& e) const;
    // The highest I or P picture among the top slots (down to the first
    // empty one); null when none.
    IndexEntry const* getLastAnchor() const;
    // Fills the bracket around the field from the slots, walking outwards
    // from the field's slot.
    BracketResult getIndex(unsigned field, IndexBracket& bracket) const;
    // Let the first slot (or the last filled of the top two) improve a
    // bracket that the neighbouring block could not complete.
    void checkFirstIndex(unsigned field, IndexBracket& bracket) const;
    void checkLastIndex(unsigned field, IndexBracket& bracket) const;
    // From the field's slot upwards, moves offset past the first known
    // packet that starts there, unless the packet is the track's packet
    // for the field or lies after it. True when offset moved.
    bool advance(unsigned char track, unsigned field, unsigned long long& offset) const;

    // "blk <first>={" then one line per filled slot, then "}".
    void toString(unsigned indent, FormatStr& s) const;
    AutoPtr<char> toString() const;
    void dump() const;

    DLinkNode<IndexBlock>& getNode() { return node_; }

  private:
    // Tests of an entry against a field, by the track's field counts.
    bool holds(IndexEntry const& e, unsigned field) const;
    bool precedes(IndexEntry const& e, unsigned field) const;
    // Applies the three tests of checkFirstIndex/checkLastIndex.
    void improve(IndexEntry const& e, unsigned field, IndexBracket& bracket) const;

    DLinkNode<IndexBlock> node_{*this};
    uint8_t track_;
    uint32_t firstField_;
    TrackDetail detail_;
    IndexEntry slots_[kSlots];
  };

  // One agent's index.
  class TrackSet {
  public:
    // First field of a block to the block.
    typedef std::map<unsigned, std::unique_ptr<IndexBlock>> BlockMap;

    TrackSet(MediaAgent agent, GxfIndexer const& owner);
    TrackSet(TrackSet const&) = delete;
    TrackSet& operator=(TrackSet const&) = delete;
    ~TrackSet();

    // Takes a timecode packet's timecode set, then files the packet.
    OpResult addPacket(MediaPacket& packet);
    OpResult addPacket(IndexEntry const& entry);
    bool findPacket(unsigned char track, unsigned field, IndexBracket& bracket, OpResult& res);
    bool findBounds(unsigned char track, IndexBracket& bracket);
    ScanResult skipTo(unsigned char track, unsigned field, unsigned long long& offset);
    bool getTimecode(unsigned field, PerFrameTimecode& tc);
    // Looks for entry's anchor in its block (firstField) and, when the
    // block holds none below it, in the block just before.
    OpResult findAnchor(BlockMap& map, unsigned firstField, IndexEntry& entry);

    MediaAgent const& getAgent() const { return agent_; }
    unsigned getNumBlocks() const { return blocks_.size(); }
    unsigned getNumTcSets() const { return tcSets_.size(); }
    // The first fields of the held timecode sets, oldest first.
    std::vector<unsigned> getTcSetFields() const;
    // The blocks of a track (its number); null for a number the map lacks.
    BlockMap const* getBlocks(unsigned char track) const;

    // "ag=<agent>,<n> tracks,{" then every block with its track, then "}".
    void toString(unsigned indent, FormatStr& s) const;
    AutoPtr<char> toString() const;
    void dump() const;

  private:
    BlockMap* mapOf(unsigned char track, TrackDetail const** td);
    // The block that holds the field, or the one before it when a packet
    // that begins there may hold the field; null when neither is known.
    BlockMap::iterator blockFor(BlockMap& map, TrackDetail const& td, unsigned field);

    MediaAgent agent_;
    GxfIndexer const& owner_;
    std::vector<BlockMap> maps_;   // one per track detail, in map order
    DLinkedList<IndexBlock> blocks_{"TrackSet", 0};
    DLinkedList<PerFrameTcSet> tcSets_{"gxfTcList", 0};   // most recently used last
    uint32_t fieldsPerVideoPkt_;
  };

  GxfIndexer();
  GxfIndexer(GxfIndexer const&) = delete;
  GxfIndexer& operator=(GxfIndexer const&) = delete;
  ~GxfIndexer();

  // Builds the track details from the map's tracks. A track count other
  // than the one already built fails (bad decode data).
  OpResult init(MapPacket::Tracks const& tracks);
  // File a packet into the agent's index; always success (a packet that
  // cannot be filed is reported and not indexed). Nothing before init.
  OpResult addPacket(MediaPacket& packet, MediaAgent agent);
  OpResult addPacket(IndexEntry const& entry, MediaAgent agent);
  // The known packets around field of the track (its number): true when
  // the bracket holds the packet for the field (a missing-packet marker
  // counts) or a lower packet that may. False for an agent without index.
  bool findPacket(MediaAgent agent, unsigned char track, unsigned field, IndexBracket& bracket, OpResult& res);
  // The nearest known video packets before and after the bracket's middle
  // entry, at least a video packet's fields away from it.
  bool findBounds(MediaAgent agent, IndexBracket& bracket);
  // Moves offset past the run of known packets that start there, stopping
  // at the track's packet for the field.
  OpResult skipTo(MediaAgent agent, unsigned char track, unsigned field, unsigned long long& offset);
  // The timecode of a field from the agent's timecode sets; the track is
  // not used.
  bool getTimecode(MediaAgent agent, unsigned char track, unsigned field, PerFrameTimecode& tc) const;
  // Drops the agent's index.
  OpResult close(MediaAgent agent);

  unsigned getNumTracks() const { return details_.size(); }
  // By position in the map; out of range is reported and gives a default
  // detail.
  TrackDetail const& getTrackDetail(unsigned char i) const;
  TrackDetails const& getTrackDetail() const { return details_; }
  // The map position of the track a packet numbers; -1 when the map has
  // no such track.
  int getTrackPosition(unsigned trackNum) const;
  // The detail of the track a packet numbers; null when the map has none.
  TrackDetail const* findTrackDetail(unsigned trackNum) const;
  // A packet header's last field and whether it holds a field, by this
  // index's details, found through the map's table of track numbers; a track
  // the map lacks is reported and gives 0 or false.
  unsigned getOutField(MediaPacketHdr const& hdr) const;
  bool containsField(MediaPacketHdr const& hdr, unsigned field) const;
  unsigned getFieldPerAudioPkt() const { return fieldsPerAudioPkt_; }
  unsigned getFieldsPerVideoPkt() const { return fieldsPerVideoPkt_; }
  // The number of the first track with one or two fields per packet; -1
  // when none.
  int getVideoTrack() const { return videoTrack_; }
  double getRealFieldRate() const { return realFieldRate_; }
  // Real field rate / fields per video packet (1 when there are none).
  double getRealFrameRate() const;
  // The agent's index; null when it has none.
  TrackSet const* getTrackSet(MediaAgent agent) const;
  unsigned getNumTrackSets() const { return static_cast<unsigned>(sets_.size()); }

private:
  TrackSet* trackSetOf(MediaAgent agent, bool make);
  TrackDetail buildDetail(MapPacket::Tracks const& tracks, unsigned j) const;

  mutable std::map<void const*, std::unique_ptr<TrackSet>> sets_;
  AutoRefPtr<FieldLocTblPacket> flt_;
  TrackDetails details_;
  int32_t positions_[kTrackNumbers];   // track number to map position, -1 none
  uint32_t fieldsPerAudioPkt_ = kDefaultFieldsPerAudioPkt;
  uint32_t fieldsPerVideoPkt_ = 0;
  int32_t videoTrack_ = -1;
  double realFieldRate_ = 0;
};

}  // namespace GxfTypes
