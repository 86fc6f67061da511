/*
 * Indexes, reads and builds a frame's payload of closed captions and raw VBI lines on top of
 * MpegEs positioning. Reading takes SetSgList and then Decode, which notes where the caption bytes
 * and the line bytes start; GetCc and GetVbiLines fetch the bytes later through those offsets.
 * Writing takes the buffer constructor and Reset, after which SetCcData patches fixed positions
 * and AddUvbiLine appends at a cursor. Both directions share the record constants below, so a
 * layout change has to be made for both.
 */
#include "gxf/media/gxfvbireader.h"

namespace gxfvbireader_detail {

constexpr unsigned short kCaptionType = 0x2107;
constexpr unsigned short kLineType = 0x2106;
constexpr unsigned short kLineMark = 0x8553;
constexpr unsigned kFieldBits = 3;
constexpr unsigned kLumaBit = 4;
// Where the writer places the caption bytes of field 1 and field 2, and the
// first line record.
constexpr unsigned kCcField1 = 8;
// The head fills bytes 0 to 7 and a field's two caption bytes take four stored ones, so field 2
// starts at 8 + 4 = 12 and ends at 15.
constexpr unsigned kCcField2 = 12;
constexpr unsigned kFirstLineRecord = 16;
constexpr unsigned char kNoCaption = 0x80;

constexpr unsigned char kCaptionHead[8] = {0x00, 0x00, 0x01, 0xB2, 0x73, 0x52, 0x21, 0x07};
constexpr unsigned char kLineHead[10] = {0x00, 0x00, 0x01, 0xB2, 0x73, 0x52, 0x21, 0x06, 0x85, 0x53};

// One caption byte as its two stored bytes, and back.
void storeCc(unsigned char b, unsigned char* out) {
  // 0x94 is stored as 84 89. With the top bit set no stored byte is zero, so captions cannot form
  // a start code.
  out[0] = static_cast<unsigned char>((b & 0x0F) | 0x80);
  out[1] = static_cast<unsigned char>((b >> 4) | 0x80);
}
// 84 89 gives 0x894, and the cast drops the 8 to leave 0x94.
unsigned char loadCc(unsigned char const* in) { return static_cast<unsigned char>(in[1] << 4 | (in[0] & 0x0F)); }

}  // namespace gxfvbireader_detail

using namespace gxfvbireader_detail;

GxfVbiReader::GxfVbiReader() : MpegEs(kNone) { Init(); }

GxfVbiReader::GxfVbiReader(unsigned char* buffer, unsigned size) : MpegEs(buffer, size) {
  Init();
  Write(kCaptionHead, sizeof kCaptionHead);
}

GxfVbiReader::~GxfVbiReader() = default;

bool GxfVbiReader::SetSgList(simpleSgl_s const* list, unsigned count) {
  return ImageReader::SetSgList(list, count, false);
}

void GxfVbiReader::Init() {
  for (auto& line : lines_) line[0] = line[1] = -1;
  for (uint32_t& o : offsets_) o = 0;
}

// ---- Reading -----------------------------------------------------------------

bool GxfVbiReader::Decode() {
  ccOffset_ = 0;
  numRecords_ = 0;
  Init();
  if (!Seek(0, 0, true)) return false;
  for (;;) {
    unsigned at = 0;
    // Running out of start codes is the normal end, so a payload without records also succeeds.
    if (!FindUserDataStartCode(UdGxf, &at, nullptr)) return true;
    unsigned short type = 0;
    if (!ReadBe(&type)) return false;
    if (type == kCaptionType) {
      // The offset lies behind the record head, so it is never 0 and 0 can stand for "no
      // captions".
      ccOffset_ = GetOffset(nullptr);
      continue;
    }
    if (type != kLineType) continue;
    unsigned short mark = 0, line = 0;
    unsigned char flags = 0;
    if (!ReadBe(&mark)) return false;
    if (mark != kLineMark) continue;
    if (!ReadBe(&line) || !Read(&flags)) return false;
    unsigned const field = flags & kFieldBits;
    if ((field != 1 && field != 2) || !(flags & kLumaBit)) continue;
    // The tables hold lines 1 to 31 and twelve records: anything else would
    // be written past them.
    if (line == 0 || line > kMaxLine || numRecords_ >= kMaxRecords) continue;
    offsets_[numRecords_] = GetOffset(nullptr);
    // A repeated line and field ends up at the later record, but the earlier one still uses up a
    // slot.
    lines_[line][field - 1] = static_cast<int8_t>(numRecords_);
    ++numRecords_;
  }
}

bool GxfVbiReader::GetCc(unsigned char* out) {
  unsigned char stored[8];
  if (!out || ccOffset_ == 0 || !ReadBlockAtOffset(ccOffset_, stored, sizeof stored)) return false;
  for (unsigned i = 0; i < 4; ++i) out[i] = loadCc(stored + 2 * i);
  return true;
}

bool GxfVbiReader::GetVbiLines(VbiLinesReceiver& receiver, VxFieldId field) {
  receiver.ClearLines();
  unsigned const f = field == vxField1 ? 0 : 1;
  for (unsigned line = 1; line <= kMaxLine; ++line) {
    int const index = lines_[line][f];
    if (index < 0) continue;
    unsigned char* buffer = receiver.AllocateBuffer();
    if (!buffer || !ReadBlockAtOffset(offsets_[index], buffer, kLineSize)) return false;
    if (!receiver.AddLine(buffer, line, true)) break;
  }
  return true;
}

// ---- Writing -----------------------------------------------------------------

bool GxfVbiReader::Reset() {
  writeCursor_ = kFirstLineRecord;
  // 0x80, no caption, in each of the four places.
  unsigned char none[8];
  for (unsigned i = 0; i < 4; ++i) storeCc(kNoCaption, none + 2 * i);
  return Seek(kCcField1, 0, false) && Write(none, sizeof none);
}

bool GxfVbiReader::SetCcData(VxFieldId field, unsigned char const* data) {
  if (!data) return false;
  unsigned char stored[4];
  storeCc(data[0], stored);
  storeCc(data[1], stored + 2);
  return Seek(field == vxField1 ? kCcField1 : kCcField2, 0, false) && Write(stored, sizeof stored);
}

bool GxfVbiReader::AddUvbiLine(VxFieldId field, unsigned line, unsigned char const* data, unsigned size, bool luma) {
  if (!data && size != 0) return false;
  // A record that does not fit is not begun.
  if (static_cast<unsigned long long>(writeCursor_) + sizeof kLineHead + 3 + size > GetNumBytes()) return false;
  unsigned char const flags = static_cast<unsigned char>((luma ? kLumaBit : 0) | (field == vxField1 ? 1 : 2));
  if (!Seek(writeCursor_, 0, false) || !Write(kLineHead, sizeof kLineHead) ||
      !WriteUint16Be(static_cast<unsigned short>(line)) || !WriteUint8(flags) || (size != 0 && !Write(data, size)))
    return false;
  // Moved only after a complete record: after a failed write the next call starts at the same
  // place.
  writeCursor_ = GetOffset(nullptr);
  return true;
}
