// The values the GXF reader passes between its searches: an indexed media
// packet (IndexEntry), the outcome of a packet search or scan (ScanResult),
// the field/offset ends of a search range (OffsetBound, OffsetBracket) and
// the three index entries around a field (IndexBracket). Plain values,
// copied freely; fields are absolute field numbers of the material.
#pragma once

#include <cstdint>

#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "gxf/packets/gxfmediapacket.h"
#include "codecs/common/valueops.h"

namespace GxfTypes {

class IndexEntry {
public:
  // Essence follows the packet header and the media packet header.
  static constexpr unsigned kEssenceStart = Packet::kHeaderSize + MediaPacketHdr::kSize;

  // Empty: not valid.
  IndexEntry() = default;
  explicit IndexEntry(MediaPacket const& packet) { *this = packet; }
  // The marker of a missing packet: offset and length 1.
  IndexEntry(MissingPacket tag, TrackMediaType type, unsigned char track, unsigned field)
      : hdr_(tag, type, track, field), codedLength_(1), fileOffset_(1) {}
  IndexEntry& operator=(MediaPacket const& packet);

  bool isValid() const { return fileOffset_ != 0; }
  bool isMissing() const { return fileOffset_ == 1 && codedLength_ == 1; }
  bool isUseable() const { return isValid() && !isMissing() && !hdr_.needsAnchor(); }
  unsigned long long getFileOffset() const { return fileOffset_; }
  unsigned getCodedLength() const { return codedLength_; }
  unsigned long long getEssenceOffset() const { return fileOffset_ + kEssenceStart; }
  // The packet's length after both headers; 0, reported as an internal
  // error, when the length cannot hold them.
  unsigned getEssenceLength() const;
  unsigned long long getPacketEnd() const { return fileOffset_ + codedLength_; }
  MediaPacketHdr& getHeader() { return hdr_; }
  MediaPacketHdr const& getHeader() const { return hdr_; }
  PerFrameTimecode& getTimecode() { return timecode_; }
  PerFrameTimecode const& getTimecode() const { return timecode_; }
  void reset() { *this = IndexEntry(); }

  // Entries order by the media field number.
  bool operator<(IndexEntry const& o) const { return field() < o.field(); }
  bool operator>(IndexEntry const& o) const { return field() > o.field(); }
  bool operator<=(IndexEntry const& o) const { return field() <= o.field(); }
  bool operator>=(IndexEntry const& o) const { return field() >= o.field(); }
  bool operator==(IndexEntry const& o) const {
    return codedLength_ == o.codedLength_ && fileOffset_ == o.fileOffset_ && hdr_ == o.hdr_;
  }

  // "** missing **", or "<length>b@<offset>," and the header's text.
  AutoPtr<char> toString() const;

private:
  unsigned field() const { return hdr_.getMediaField(); }

  MediaPacketHdr hdr_;
  uint32_t codedLength_ = 0;
  uint64_t fileOffset_ = 0;
  PerFrameTimecode timecode_;
};

// The outcome of a packet search or scan: a result, whether the packet was
// found, counters, and a progress text built while the gxfDebug bit "scan"
// is on.
class ScanResult : public OpResultCarrier {
public:
  ScanResult() : diag_(128) {}
  ScanResult(ScanResult const& o);
  ScanResult& operator=(ScanResult const&) = default;

  // r replaces the held result when it is more severe, or when the held
  // result is empty and r is not; ties keep the first.
  ScanResult& operator+=(OpResult const& r);
  // o's result replaces the held one only when more severe; found follows
  // o, the counters add up and o's text is appended.
  ScanResult& operator+=(ScanResult const& o);
  ScanResult& operator+=(FormatStr const& text) {
    addDiag(text);
    return *this;
  }
  // Appends a comma-separated item; lines wrap after 79 characters.
  void addDiag(FormatStr const& text);
  void addDiag(char const* text);

  ScanResult& setFound() {
    found_ = true;
    return *this;
  }
  bool found() const { return found_ && result.success(); }
  bool hasError() const { return result.failure(); }
  bool isVetoed() const { return result.getCode() == GxfOpSubsystem::scanVetoed; }
  bool hasEof() const { return result.getCode() == GxfOpSubsystem::eofInfo; }
  void dropError() { result.discard(); }

  void incScanCount() { ++scans_; }
  void incPacketCount() { ++packets_; }
  void incEstimates() { ++estimates_; }
  unsigned getScanCount() const { return scans_; }
  unsigned getPacketCount() const { return packets_; }
  unsigned getNumEstimates() const { return estimates_; }
  FormatStr const& getDiag() const { return diag_; }

  // The result becomes error 16 "can't converge" raised at where.
  ScanResult& setCantConverge(OpCodeLocation const& where);
  // Logs the counters and the text (when there is text); the result.
  OpResult& showDiag();

private:
  FormatStr diag_;
  bool found_ = false;
  uint32_t scans_ = 0;
  uint32_t packets_ = 0;
  uint32_t estimates_ = 0;
};

enum OffsetType : uint32_t {
  EstimateOffset = 0,   // may lie inside a packet: resynchronise first
  SyncedOffset = 1,     // the start of a packet
};

// One end of a search range. An offset of 0 is not a bound.
struct OffsetBound {
  OffsetBound() = default;
  OffsetBound(unsigned f, unsigned long long o, OffsetType t, unsigned index)
      : field(f), offset(o), type(t), fltIndex(index) {}
  static OffsetBound estimate(unsigned f, unsigned long long o, unsigned index) {
    return OffsetBound(f, o, EstimateOffset, index);
  }
  static OffsetBound synced(unsigned f, unsigned long long o) { return OffsetBound(f, o, SyncedOffset, 0); }
  // The entry's packet start and first field, synced; the table index stays.
  OffsetBound& operator=(IndexEntry const& e) {
    offset = e.getFileOffset();
    field = e.getHeader().getMediaFieldZero();
    type = SyncedOffset;
    return *this;
  }

  bool isValid() const { return offset != 0; }
  bool isEstimate() const { return type == EstimateOffset; }
  bool isSynced() const { return type == SyncedOffset; }

  uint32_t field = 0;
  uint64_t offset = 0;
  OffsetType type = EstimateOffset;
  uint32_t fltIndex = 0;
};

struct OffsetBracket {
  OffsetBound lower;
  OffsetBound upper;
};

// The nearest known packet before a field, the packet that holds it (or a
// missing-packet marker) and the nearest known packet after it.
struct IndexBracket {
  IndexBracket() = default;
  IndexBracket(MissingPacket tag, TrackMediaType type, unsigned char track, unsigned field)
      : middle(tag, type, track, field) {}

  IndexEntry lower;
  IndexEntry middle;
  IndexEntry upper;
};

}  // namespace GxfTypes
