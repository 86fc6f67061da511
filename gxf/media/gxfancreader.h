// The ancillary-data chunks of a GXF ancillary track: one chunk per field
// (4676 bytes for standard definition, 6340 otherwise; an interlaced frame
// holds two, field 1 first), each a list of ANC packets (SMPTE 291 words)
// and uncompressed VBI lines tagged with their line numbers.
//
// A chunk, all words 32-bit little-endian, tags four ASCII bytes in file
// order: "pad " alone for a field that carries nothing; otherwise "finf",
// 4, the field number, "LIST", chunk size - 20, "anc ", then records of
// "pos ", 12, line - 1, channel (0 luma), space (1 vertical ancillary),
// kind ("pyld" ANC packet, "vbi " 720-byte line), payload size and the
// payload, and last "pad " with the bytes left to the chunk's end. An ANC
// payload is DID, SDID, data count, the user words and the checksum, each a
// 16-bit word with the SMPTE 291 parity bits. ANC records of standard
// definition carry field lines; the reader hands out frame lines.
//
// Reading: SetSgList over the frame's chunks, Decode, then GetAncPackets or
// GetVbiLines. Writing: SetSgList over a buffer of whole chunks, the
// sources (SetVbiFrom, SetAncFrom), Encode.
#pragma once

#include <cstdint>

#include "gxf/media/ancfilter.h"
#include "codecs/common/ancreader.h"
#include "streams/imagereader.h"
#include "gxf/media/vbireader.h"
#include "vidfmt.h"

class AncPacketsSource;

class GxfAncReader : public ImageReader, public AncReader, public IVbiReader {
public:
  static char const gClassName[];   // "GxfAncReader"
  static constexpr unsigned kSdFieldSize = 4676;
  static constexpr unsigned kHdFieldSize = 6340;
  static constexpr unsigned kMaxRecords = 132;
  static constexpr unsigned kVbiLineSize = 720;
  // A record head: "pos ", 12, line, channel, space, kind, payload size.
  static constexpr unsigned kRecordHeadSize = 28;

  GxfAncReader();
  explicit GxfAncReader(VxVideoFormat format);
  ~GxfAncReader() override;

  // The bytes of one field's chunk.
  static unsigned GetFieldBufferSize(VxVideoFormat format);
  // The 8-bit value with its SMPTE 291 parity bits (bit 8 set for an odd
  // number of ones, bit 9 its inverse).
  static unsigned short MakeAncWord(unsigned char value);

  using ImageReader::SetSgList;

  // ---- Reading ----
  // Indexes the records of every field of the buffer. False on a buffer
  // that is not whole chunks of the format, a bad tag or field number, a
  // record running past its chunk, or more than 132 records; the records
  // indexed before the failure stay readable.
  bool Decode(VxVideoFormat format);
  bool HasAncData() const { return hasAnc_; }
  bool HasUvbiLines() const { return hasVbi_; }
  // The ANC packets of a field (vxFieldBoth: of both), in record order, as
  // frame lines. False when the receiver refuses or gives no buffer, or a
  // packet does not fit its record; the first failure ends the walk.
  bool GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) override;
  // The 720-byte VBI lines of a field (vxFieldBoth: of both) in record
  // order; the first failure ends the walk with false.
  bool GetVbiLines(VbiLinesReceiver& receiver, VxFieldId field) override;

  // ---- Writing ----
  // No lines, no sources.
  void Reset();
  // Bit i of mask: line i is given (lines 1 to 31); each field's data holds
  // its lines' 720 bytes one after the other in mask order (null: none).
  void SetVbiFrom(unsigned mask, unsigned char const* field1, unsigned char const* field2);
  // The packets of each field (null: none) and the filter they must pass
  // (null: every packet passes).
  void SetAncFrom(AncPacketsSource const* field1, AncPacketsSource const* field2, AncFilter const* filter);
  bool HasAncOrUvbiToEncode() const;
  // Writes every field's chunk of the construction format into the buffer:
  // the lines that fit, then the packets that fit. The buffer's byte count,
  // or 0 when a write failed.
  unsigned Encode();
  // One record head at the cursor; its 28 bytes, or 0 when a write failed.
  unsigned WriteSampleDescription(unsigned line, bool anc, unsigned size);

  // Clears the sources, the line data and the records.
  void Init();
  // Clears the records and what the last decode found.
  void DecoderReset();

private:
  struct Record {
    bool anc = false;
    bool luma = false;
    bool vanc = false;
    uint32_t field = 0;
    uint32_t line = 0;
    uint32_t payloadOffset = 0;
    uint32_t payloadSize = 0;
  };

  bool readWord(uint32_t* value, unsigned end);
  bool writeTag(uint32_t tag);
  bool decodeField(unsigned index, unsigned fieldSize, VxVideoFormat format);
  bool encodeField(unsigned field, unsigned fieldSize);
  bool wanted(Record const& r, VxFieldId field) const;

  VxVideoFormat format_ = vxVidFmtInvalid;
  uint32_t vbiMask_ = 0;
  unsigned char const* vbiData_[2] = {nullptr, nullptr};
  AncPacketsSource const* ancSource_[2] = {nullptr, nullptr};
  AncFilter const* filter_ = nullptr;
  Record records_[kMaxRecords];
  uint32_t numRecords_ = 0;
  bool hasAnc_ = false;
  bool hasVbi_ = false;
};
