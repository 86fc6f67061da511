// The VBI payload a GXF file carries per frame as MPEG-2 user data:
// closed captions of both fields and uncompressed 720-byte VBI lines.
//
// Each record is 00 00 01 B2, the GXF identifier 73 52 and a big-endian
// record type: 0x2107, captions, then 8 bytes (field 1's two caption bytes,
// then field 2's, each byte b stored as (b & 0x0F) | 0x80 and
// (b >> 4) | 0x80); 0x2106, a VBI line, then 85 53, the line number
// (big-endian), a flags byte (bits 0-1 the field, bit 2 luma) and the
// line's bytes. Other types are skipped.
//
// The writer lays out the caption record at bytes 0 to 15 and the line
// records from byte 16.
#pragma once

#include <cstdint>

#include "codecs/mpeg2/mpeges.h"
#include "gxf/media/vbireader.h"

class GxfVbiReader : public MpegEs, public IVbiReader {
public:
  static constexpr unsigned kLineSize = 720;
  // Lines 1 to kMaxLine, and at most kMaxRecords line records per payload.
  static constexpr unsigned kMaxLine = 31;
  static constexpr unsigned kMaxRecords = 12;

  // A reader with no lines.
  GxfVbiReader();
  // A writer over the buffer; writes the caption record head at byte 0.
  GxfVbiReader(unsigned char* buffer, unsigned size);
  ~GxfVbiReader() override;

  using MpegEs::SetSgList;
  // The payload's list, read as one image.
  bool SetSgList(simpleSgl_s const* list, unsigned count);

  // ---- Reading ----
  // Indexes the payload's caption record and its luma line records of
  // field 1 or 2. Line records for lines outside 1 to 31 and those past the
  // twelfth are ignored. False only when a record head cannot be read; the
  // records indexed before stay usable.
  bool Decode();
  bool HasCc() const { return ccOffset_ != 0; }
  // out[0..3]: field 1's two caption bytes, then field 2's.
  bool GetCc(unsigned char* out);
  // ClearLines, then the lines of field 1 (vxField1) or of field 2 (any
  // other value) in ascending order, each 720 bytes with luma set; a
  // missing buffer or a failed read answers false, a receiver that wants
  // no more lines ends the walk.
  bool GetVbiLines(VbiLinesReceiver& receiver, VxFieldId field) override;

  // ---- Writing ----
  // Next line record at byte 16; no captions.
  bool Reset();
  // data[0] and data[1]: the field's caption bytes.
  bool SetCcData(VxFieldId field, unsigned char const* data);
  // One line record of size bytes at the write cursor.
  bool AddUvbiLine(VxFieldId field, unsigned line, unsigned char const* data, unsigned size, bool luma);

  // An empty line table.
  void Init();

private:
  uint32_t ccOffset_ = 0;
  uint32_t numRecords_ = 0;
  // The record index of each line (1 to 31) and field (1, 2); -1 absent.
  int8_t lines_[kMaxLine + 1][2];
  uint32_t offsets_[kMaxRecords];
  uint32_t writeCursor_ = 16;
};
