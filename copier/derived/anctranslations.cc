/*
 * Converts ancillary and VBI essence one frame at a time between GXF, raw VBI, MPEG-2 user data
 * and the 436M frame element, which is a 2-byte big-endian line count followed by line elements.
 * The writers leave the first two bytes free, append elements behind them and fill in the count
 * last, because it is settled only once the lines are through. The raw VBI, 436M and MPEG paths
 * build or check the 14-byte line header by hand, while the GXF paths leave that to a reader
 * feeding a convertor. Failures go through one helper that leaves a note and yields false, so a
 * destination may be half written by then.
 */
#include "copier/derived/anctranslations.h"

#include <cstring>
#include <vector>

#include "codecs/common/vbiframeheader.h"
#include "codecs/common/ancillarytypes.h"
#include "codecs/common/bytebuffer.h"
#include "codecs/mpeg2/mpeges.h"
#include "copier/derived/gxfancto436.h"
#include "copier/derived/translationerror.h"
#include "foundation/byteorder.h"
#include "gxf/media/gxfancreader.h"

namespace EssenceTranslations {

namespace {

constexpr unsigned kVbiLine = 720;
// Stride of a VBI line element, 14 + 720 = 734 bytes; the VBI writer and reader below both step by
// it, so they must change together.
constexpr unsigned kLineElement = 14 + kVbiLine;
// Bounds the line loop when writing; when reading, it bounds both the line number and the lines
// per field.
constexpr unsigned kMaxVbiLine = 23;
// A line element's header: line, wrapping, coding, sample count, array
// count and array element size.
constexpr unsigned kLineHeader = 14;
// Ancillary packets of lines past this one are not carried over.
constexpr unsigned kMaxAncLine = 31;

// Shifts make the result independent of the host's byte order; 720 becomes 02 D0, and bits above
// the low 16 are lost.
inline void putBe16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
// Copied with memcpy because the fields sit at offsets 6 and 10 of an element, where p need not be
// aligned for a 32-bit store.
inline void putBe32(unsigned char* p, uint32_t v) {
  v = hton_u32(v);
  std::memcpy(p, &v, 4);
}
inline unsigned getBe16(unsigned char const* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
inline uint32_t getBe32(unsigned char const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntoh_u32(v);
}

// Its result is false in every case, so a caller can note the failure and leave in a single return
// statement.
bool refuse(int code, char const* function, unsigned line, char const* text = nullptr) {
  translationNote(OpResult::ErrorType, code, function, line, text);
  return false;
}

// Decodes a frame of GXF ancillary data; the reader keeps pointers into src.
bool decodeGxfAnc(GxfAncReader& reader, unsigned char const* src, unsigned srcSize, FilterParam const& param) {
  // The order matters: the source must be set before decoding, and a null or empty source fails
  // before the reader is touched.
  return src && srcSize && reader.SetSgList(src, srcSize) && reader.Decode(getVideoFormat(param.getParam()));
}

}  // namespace

bool GxfAncToMxf436mAnc(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned,
                        unsigned, unsigned, unsigned dstSize, FilterParam const& param) {
  GxfAncReader reader;
  if (!decodeGxfAnc(reader, src, srcSize, param))
    return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mAnc", __LINE__);
  if (!reader.HasAncData()) {
    // Lack of packets counts as success, so this leaves an information note, not an error, and
    // returns before the destination is checked or written.
    translationNote(OpResult::InfoType, MediaCoreOpSubsystem::fileNonExistant, "GxfAncToMxf436mAnc", __LINE__,
                    "no ancillary data packets");
    return true;
  }
  if (!dst || dstSize < 2) return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mAnc", __LINE__);
  // The convertor's output starts behind the two bytes kept for the count; the size check above
  // keeps dstSize - 2 from wrapping.
  ByteBuffer out(dst + 2, dstSize - 2, ByteBuffer::BufferEmpty);
  GxfAncTo436Convertor conv(GxfAncTo436Convertor::StoreAncPackets(), out, getVideoFormat(param.getParam()));
  if (!reader.GetAncPackets(&conv, vxFieldBoth))
    return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mAnc", __LINE__);
  // A second buffer over the first two bytes takes the count, which the convertor can give only
  // after the packets have passed through it.
  ByteBuffer head(dst, 2, ByteBuffer::BufferEmpty);
  if (!S436m_ex::AncFrameElemHeader(static_cast<uint16_t>(conv.getNumPackets())).encode(head))
    return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mAnc", __LINE__);
  if (count) *count = 1;
  return true;
}

bool GxfAncToMxf436mVbi(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned,
                        unsigned, unsigned, unsigned dstSize, FilterParam const& param) {
  GxfAncReader reader;
  if (!decodeGxfAnc(reader, src, srcSize, param))
    return refuse(MediaCoreOpSubsystem::readError, "GxfAncToMxf436mVbi", __LINE__);
  if (!reader.HasUvbiLines())
    return refuse(MediaCoreOpSubsystem::fileNonExistant, "GxfAncToMxf436mVbi", __LINE__, "no uncompressed vbi lines");
  if (!dst || dstSize < 2) return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mVbi", __LINE__);
  ByteBuffer out(dst + 2, dstSize - 2, ByteBuffer::BufferEmpty);
  GxfAncTo436Convertor conv(GxfAncTo436Convertor::StoreVbiLines(), out, getVideoFormat(param.getParam()), vxField1);
  if (!reader.GetVbiLines(conv, vxField1))
    return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mVbi", __LINE__);
  // The convertor was built for field 1 and must be switched before the second pass, so that its
  // active field matches the lines the reader hands it.
  conv.setActiveField(vxField2);
  if (!reader.GetVbiLines(conv, vxField2))
    return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mVbi", __LINE__);
  ByteBuffer head(dst, 2, ByteBuffer::BufferEmpty);
  if (!S436m_ex::AncFrameElemHeader(static_cast<uint16_t>(conv.getNumPackets())).encode(head))
    return refuse(MediaCoreOpSubsystem::internalError, "GxfAncToMxf436mVbi", __LINE__);
  if (count) *count = 1;
  return true;
}

bool VbiToMxf436mVbi(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned,
                     unsigned, unsigned, unsigned dstSize, FilterParam const&) {
  VbiFrameHeader header;
  // Only 8-bit luma lines are 720 samples of coding 4.
  if (!src || !dst || !header.readFrom(src, srcSize) || header.getType() != VbiFrameHeader::kLumaOnly ||
      header.getDepth() != VbiFrameHeader::kDepth8)
    return refuse(MediaCoreOpSubsystem::operationUnsupported, "VbiToMxf436mVbi", __LINE__,
                  "not an 8-bit luma vbi frame: only VBI frames of 8-bit luma lines are translated to 436M");
  unsigned const mask = header.getLineMask() & ~1u;
  unsigned const lines = 2 * VbiFrameHeader::getNumLines(mask);
  // Every present line (a line 0 included) lies in the source.
  if (header.getSize() > srcSize)
    return refuse(MediaCoreOpSubsystem::readError, "VbiToMxf436mVbi", __LINE__, "vbi frame shorter than its lines");
  // Computed in 64 bits so that the product cannot wrap; four lines need 2 + 4 * 734 = 2938 bytes.
  if (2 + static_cast<unsigned long long>(lines) * kLineElement > dstSize)
    return refuse(MediaCoreOpSubsystem::writeError, "VbiToMxf436mVbi", __LINE__, "no room for the vbi lines");
  unsigned char* p = dst + 2;
  for (unsigned field = 0; field < 2; ++field) {
    for (unsigned k = 1; k <= kMaxVbiLine; ++k) {
      if (!(mask >> k & 1u)) continue;
      putBe16(p, k);
      p[2] = static_cast<unsigned char>(field == 0 ? S436m_ex::VancField1 : S436m_ex::VancField2);
      p[3] = S436m_ex::Coding8BitLuma;
      putBe16(p + 4, kVbiLine);
      putBe32(p + 6, kVbiLine);
      putBe32(p + 10, 1);
      std::memcpy(p + 14, src + header.getLineOffset(field, k), kVbiLine);
      p += kLineElement;
    }
  }
  putBe16(dst, lines);
  std::memset(p, 0, dstSize - static_cast<size_t>(p - dst));
  if (count) *count = 1;
  return true;
}

bool Mxf436mVbiToVbi(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned,
                     unsigned, unsigned, unsigned dstSize, FilterParam const&) {
  if (!src || !dst || srcSize < 2)
    return refuse(MediaCoreOpSubsystem::readError, "Mxf436mVbiToVbi", __LINE__, "no frame element");
  unsigned const n = getBe16(src);
  // Field 1's lines, then the same lines of field 2.
  if (n % 2 || n / 2 > kMaxVbiLine)
    return refuse(MediaCoreOpSubsystem::readError, "Mxf436mVbiToVbi", __LINE__, "line count is not two fields");
  // The check above limits n to 46, so a damaged count cannot cause a large allocation.
  std::vector<unsigned> numbers(n);
  std::vector<unsigned char const*> payloads(n);
  unsigned long long at = 2;
  unsigned mask = 0;
  // This pass only validates and collects, leaving the destination untouched until every element
  // has been accepted.
  for (unsigned i = 0; i < n; ++i) {
    if (at + kLineElement > srcSize)
      return refuse(MediaCoreOpSubsystem::readError, "Mxf436mVbiToVbi", __LINE__, "line element past the sample");
    unsigned char const* e = src + at;
    unsigned const line = getBe16(e);
    unsigned const wrapping = i < n / 2 ? S436m_ex::VancField1 : S436m_ex::VancField2;
    // Field 1 lines must strictly ascend, which also rules out duplicates, and field 2 must repeat
    // them in the same order. With n = 4, the numbers 10, 12, 10, 12 pass, while 10, 12, 10, 13
    // fail at the last element.
    bool const sameLine = i < n / 2 ? (i == 0 || line > numbers[i - 1]) : line == numbers[i - n / 2];
    if (e[2] != wrapping || e[3] != S436m_ex::Coding8BitLuma || line < 1 || line > kMaxVbiLine || !sameLine ||
        getBe16(e + 4) != kVbiLine || getBe32(e + 6) != kVbiLine || getBe32(e + 10) != 1)
      return refuse(MediaCoreOpSubsystem::readError, "Mxf436mVbiToVbi", __LINE__, "not a vbi line element");
    numbers[i] = line;
    payloads[i] = e + 14;
    // Both fields set the same bits, so the mask describes the lines of one field, as the frame
    // header expects.
    mask |= 1u << line;
    at += kLineElement;
  }
  VbiFrameHeader header;
  if (!header.init(mask, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8) || header.getSize() > dstSize)
    return refuse(MediaCoreOpSubsystem::writeError, "Mxf436mVbiToVbi", __LINE__, "no room for the vbi frame");
  std::memcpy(dst, header.bytes(), header.getHeaderSize());
  // Offsets come from the header just built, so each payload lands where a reader of that header
  // looks for it.
  for (unsigned i = 0; i < n; ++i)
    std::memcpy(dst + header.getLineOffset(i < n / 2 ? 0 : 1, numbers[i]), payloads[i], kVbiLine);
  if (count) *count = 1;
  return true;
}

bool readAncDataSmpte328(MpegEs& es, unsigned char* buffer, unsigned size, unsigned* read) {
  // The first 16 bits are read only to move the stream on; mpegvTo436m already has field and line
  // from GetAncSmpte328.
  unsigned skipped = 0, groups = 0;
  return es.ReadBits(16, &skipped) && es.ReadBits(16, &groups) && es.ReadPayloadSmpte328(groups, buffer, size, read);
}

bool mpegvTo436m(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned,
                 unsigned, unsigned, unsigned dstSize, FilterParam const&) {
  if (!dst || dstSize <= 1) return refuse(MediaCoreOpSubsystem::writeError, "mpegvTo436m", __LINE__);
  // Throughout the loop, room is the number of bytes from p to the end of the destination; both
  // must move by the same amount.
  unsigned room = dstSize - 2;
  unsigned char* p = dst + 2;
  unsigned lines = 0;
  MpegEs es(const_cast<unsigned char*>(src), src ? srcSize : 0);
  MpegStartCodeVal code;
  unsigned header = 0;
  if (src && srcSize && es.FindPixUdSmpteHeader328(&code, &header) && code == mpegUserDataStartCode) {
    unsigned position = 0;
    while (room >= kLineHeader) {
      unsigned start = 0, size = 0, line = 0;
      VxFieldId field = vxFieldBoth;
      if (!es.Seek(position, 0, true) || !es.GetAncSmpte328(&start, &size, &field, &line)) break;
      // The next search starts at this item's data id and passes it; the
      // items only move on.
      if (start == 0 || start - 1 <= position) break;
      position = start - 1;
      if (line > kMaxAncLine) continue;
      // The packet lands with its 3-byte flag in the last bytes of the line
      // header, its DID where the array starts.
      unsigned char* flag = p + kLineHeader - 3;
      unsigned got = 0;
      if (!es.Seek(start, 0, true) || !readAncDataSmpte328(es, flag, room - (kLineHeader - 3), &got) ||
          got > room - (kLineHeader - 3))
        return refuse(MediaCoreOpSubsystem::readError, "mpegvTo436m", __LINE__, "ancillary data item does not read");
      // At least six bytes are needed before flag[5], the data count, may be read. The flag must
      // be checked now, since the header written below overlays these three bytes.
      if (got < 6 || flag[0] != 0x00 || flag[1] != 0xFF || flag[2] != 0xFF)
        return refuse(MediaCoreOpSubsystem::readError, "mpegvTo436m", __LINE__, "no ancillary data flag");
      unsigned const dataCount = flag[5];
      // Flag, DID, SDID, data count, user data words and checksum.
      if (dataCount + 7u > got)
        return refuse(MediaCoreOpSubsystem::readError, "mpegvTo436m", __LINE__, "ancillary packet past its item");
      // DID, SDID and data count come before the user data words. A data count of 2 gives 5
      // samples, padded to an array of 8, so the element takes 22 bytes.
      unsigned const samples = dataCount + 3;
      unsigned const array = (samples + 3) & ~3u;
      if (kLineHeader + array > room)
        return refuse(MediaCoreOpSubsystem::writeError, "mpegvTo436m", __LINE__, "no room for the packet");
      // Clears the padding, and with it the checksum read in behind the samples. When no padding
      // is needed, the checksum lies just past the element, where the next element or the final
      // clearing overwrites it.
      std::memset(p + kLineHeader + samples, 0, array - samples);
      putBe16(p, line);
      p[2] = static_cast<unsigned char>(field == vxField1 ? S436m_ex::VancField1 : S436m_ex::VancField2);
      p[3] = S436m_ex::Coding8BitLuma;
      // The sample count leaves the padding out, while the array count that follows includes it.
      putBe16(p + 4, samples);
      putBe32(p + 6, array);
      putBe32(p + 10, 1);
      p += kLineHeader + array;
      room -= kLineHeader + array;
      ++lines;
    }
  }
  // Also wipes what the last read left behind its element; a picture without usable user data
  // arrives here with p still at dst + 2 and a count of 0.
  std::memset(p, 0, room);
  putBe16(dst, lines);
  if (count) *count = lines;
  return true;
}

}  // namespace EssenceTranslations
