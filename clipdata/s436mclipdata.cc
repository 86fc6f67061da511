/*
 * Converts ancillary data between SMPTE 436M elements in the frame buffer and neutral frames in
 * the user buffer. KLV transport is switched on first, because both directions parse the frame's
 * keys and lengths; accessFrameData then picks extraction or insertion. Extraction walks the
 * element's lines and appends a neutral packet for each, completing the neutral header last.
 * Insertion builds the whole element in the scratch bytes, which element_ views, and changes the
 * frame only once the new element is known to fit the space of the old items.
 */
#include "clipdata/s436mclipdata.h"

#include <cstring>

#include "clipdata/klvreader.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {

// The text goes through "%s", so a percent sign in an already formatted message is not taken as a
// conversion. The line is the caller's, which tells apart the many failures reported without a
// text.
OpResult s436Fail(char const* function, unsigned line, char const* text = nullptr) {
  if (!text) return clipDataFail(clipDataInternalError, function, line);
  return clipDataFail(clipDataInternalError, function, line, "%s", text);
}

unsigned be16(unsigned char const* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
// Each byte is widened to unsigned before its shift; a first byte of 0x80 or more, promoted only
// to int, would be shifted into the sign bit. The bytes 00 00 01 02 give 258.
unsigned be32(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 |
         p[3];
}
void putBe16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void putBe32(unsigned char* p, unsigned v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The element item and the item after it (0 bytes when there is none).
struct FrameItems {
  // Bytes taken by the element's own length field, needed to find where its value starts.
  unsigned berSize = 0;
  unsigned valueLength = 0;
  // Counts the whole item, key and length included, so it can be added to the element's extent.
  unsigned following = 0;
  bool hasFollowing = false;
};

// Expects a reader at the element's key. Having no second item is a valid result and leaves
// hasFollowing false, but a second item whose key was read and whose length or value then fails
// makes the call fail.
OpResult readItems(S436m_KlReader& kl, FrameItems& items) {
  OpResult r = kl.readKL();
  if (!r) return r;
  r = kl.readV(items.valueLength);
  if (!r) return r;
  // Taken before parseNext, which moves the reader on to the following item.
  items.berSize = kl.getBerLength();
  OpResult next = kl.parseNext();
  if (next) next = kl.readKL();
  if (next) {
    r = kl.readKLV(items.following);
    if (!r) return r;
    items.hasFollowing = true;
  }
  // A failure here only says that the element is the last item, so it is dropped and not returned.
  next.discard();
  return OpResult();
}

}  // namespace

S436mClipData::S436mClipData(CClipFile& clip, FrameDataRequest const& request)
    : ClipData(clip, request), scratch_(new unsigned char[kScratchSize]),
      element_(scratch_, kScratchSize, ByteBuffer::BufferEmpty) {}

// The scratch bytes belong to this object. In the class scratch_ is declared before element_, and
// that order must stay: element_ is constructed from the pointer.
S436mClipData::~S436mClipData() { delete[] scratch_; }

// The four types are handled alike when reading. When writing, the two ANC types also get a packet
// form check and, where needed, a checksum.
bool S436mClipData::isDataSupported(VxPlrClipDataType type) const {
  return type == vxPlrClipDataS436mVbi || type == vxPlrClipDataS436mAnc || type == vxPlrClipDataVbiLines ||
         type == vxPlrClipDataAncPackets;
}

// The transport has to be on before the base class starts the access: readAnc and writeAnc look
// for a key at the first byte of the frame.
OpResult S436mClipData::accessClipData() {
  if (!getClipFile().setKlvTransport(vxPlrTrackVideo, getTrackNum(), true))
    return s436Fail("accessClipData", __LINE__, "failed to enable KLV Transport\n");
  return ClipData::accessClipData();
}

OpResult S436mClipData::accessFrameData(unsigned long long, unsigned size) {
  if (!isDataSupported(getDataType())) {
    setRetCode(clipDataBadDataType);
    return s436Fail("accessFrameData", __LINE__);
  }
  // The conversion sees the bytes read: stale bytes of a larger frame
  // read before would look like a following item.
  if (!getFrameBuffer() || size > getFrameBufferSize()) return s436Fail("accessFrameData", __LINE__);
  // Only the size bytes just read are passed on, not the capacity of the buffer. The offset is not
  // used.
  return isExtract() ? readAnc(getFrameBuffer(), size) : writeAnc(getFrameBuffer(), size);
}

// The header object views the start of the user buffer while packets are appended behind it, so
// the payload size and the data space can be filled in once the lines have been walked.
OpResult S436mClipData::readAnc(unsigned char* frame, unsigned size) {
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return s436Fail("readAnc", __LINE__);
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readAnc");
  if (!begun) return begun;
  if (!frame) return s436Fail("readAnc", __LINE__);
  S436m_KlReader kl(frame, size);
  if (!kl.isValid436()) return s436Fail("readAnc", __LINE__, "Got invalid SMPTE 436 Element Key\n");
  FrameItems items;
  OpResult r = readItems(kl, items);
  if (!r) return r;
  long long space = items.valueLength;
  // The following item counts as space too, since writeAnc may shrink it to make room for a larger
  // element. The sum is made in 64 bits so that two large lengths cannot wrap.
  if (items.hasFollowing) space = static_cast<long long>(items.valueLength) + items.following - 17;

  // The element's value, never left.
  unsigned char const* value = frame + KlReader::kKeySize + items.berSize;
  unsigned const valueLength = items.valueLength;
  // The line count needs two bytes. This also establishes at <= valueLength, which the loop keeps
  // and without which its unsigned subtractions would wrap.
  if (valueLength < 2) return s436Fail("readAnc", __LINE__);
  unsigned const lines = be16(value);
  unsigned at = 2, payload = 0;
  // The stored count is an upper limit: when the value ends earlier, the lines found so far are
  // kept and the call still succeeds.
  for (unsigned n = 0; n < lines; ++n) {
    if (valueLength - at < kLineHeader) break;
    unsigned char const* e = value + at;
    unsigned const line = be16(e);
    unsigned const count = be16(e + 4);
    unsigned const arrayCount = be32(e + 6);
    // The sample count says how much of the array is used, the array count how much is stored.
    // With 9 samples in an array of 12, 9 bytes are copied, payload grows by 13 and the walk
    // advances 14 + 12 = 26 bytes.
    if (count > arrayCount) {
      FormatStr text("payload sample count %u > payload array element count %u\n", count, arrayCount);
      return s436Fail("readAnc", __LINE__, text.get());
    }
    // An array running past the value is not read.
    if (arrayCount > valueLength - at - kLineHeader) break;
    // Tested for header and samples together, before either is written, so no partial packet is
    // left in the user buffer.
    if (ub.spaceAvailable() < count + kNeutralPacketHeaderSize)
      return userBufferTooSmall(count + kNeutralPacketHeaderSize, "readAnc", __LINE__);
    OpResult w = writeAncPacket(e + kLineHeader, count, line);
    if (!w) {
      w.appendNote("could not write data\n");
      return w;
    }
    payload += count + kNeutralPacketHeaderSize;
    at += kLineHeader + arrayCount;
  }
  r = hdr.setPayloadSize(payload);
  if (!r) return r;
  // Dividing first counts whole groups of 18 bytes only: a space of 200 gives 198 / 18 = 11 and so
  // 88, a space of 19 gives 0. The result can exceed the 16-bit header field and is therefore
  // clamped.
  long long const max = space > 2 ? (space - 2) / 18 * 8 : 0;
  return hdr.setMaxDataSpaceInFrame(VxNeutralFrameHeader::clampDataSpace(max));
}

// The new element must fill the old extent exactly. With a following item the difference in length
// is absorbed by a rewritten fill; without one the value must keep its length.
OpResult S436mClipData::writeAnc(unsigned char* frame, unsigned size) {
  if (!frame) return s436Fail("writeAnc", __LINE__);
  element_.reset();
  unsigned neutralSize = 0;
  OpResult r = makeSmpte436Anc(element_, neutralSize);
  if (!r) return r;
  S436m_KlReader kl(frame, size);
  if (!kl.isValid436()) return s436Fail("writeAnc", __LINE__);
  FrameItems items;
  r = readItems(kl, items);
  if (!r) return r;
  // makeSmpte436Anc leaves the position at the start, so the length comes from the allocated count
  // and not from the offset.
  unsigned const newLength = element_.getAlloc();
  unsigned char* const afterKey = frame + KlReader::kKeySize;
  if (items.hasFollowing) {
    // The old items' extent after the key: the old length field, the value
    // and the following item. The new element with a 4-byte length and a
    // fill must take exactly that, the fill being whole (20 bytes or more)
    // or absent.
    unsigned long long const extent =
        static_cast<unsigned long long>(items.berSize) + items.valueLength + items.following;
    // Four bytes are set aside for the new length field, whatever the size of the old one. An old
    // length field of 4, a value of 100 and a following item of 60 give an extent of 164 and a
    // room of 160.
    unsigned long long const room = extent >= 4 ? extent - 4 : 0;
    if (room < newLength) {
      FormatStr text("frame space too small!  Required %ub, available %ub\n", newLength, static_cast<unsigned>(room));
      return s436Fail("writeAnc", __LINE__, text.get());
    }
    // With a room of 160, an element of 120 leaves a fill of 40, one of 160 leaves none, and one
    // of 150 is refused because 10 bytes cannot hold a fill's key and length.
    unsigned long long const fill = room - newLength;
    if (fill != 0 && (fill < KlReader::kKeySize + 4 ||
                      BER::getEncodeSize(fill - KlReader::kKeySize - 4, BER::fourBytes) != 4)) {
      FormatStr text("frame space too small!  Required %ub, available %ub\n",
                     newLength + KlReader::kKeySize + 4, static_cast<unsigned>(room));
      return s436Fail("writeAnc", __LINE__, text.get());
    }
    // The extent is computed from lengths stored in the frame, so it is compared with the bytes
    // really present before anything is written over them.
    if (KlReader::kKeySize + extent > size) return s436Fail("writeAnc", __LINE__);
    // Nothing is written until everything is known to fit.
    KlReader w(afterKey, static_cast<unsigned>(extent));
    // Exactly four bytes are required here, since the room was computed on that basis; a shorter
    // form would leave the items short of the frame's end.
    if (w.writeBerLength(newLength, true) != 4 || w.spaceAvailable() < newLength)
      return s436Fail("writeAnc", __LINE__);
    memcpy(w.ptrBegin(), scratch_, newLength);
    w.seekForward(newLength);
    if (fill) {
      r = w.writeFill(static_cast<unsigned>(fill));
      if (!r) return r;
    }
  } else {
    // Nothing could absorb a difference here, so even a smaller element is refused. The old key
    // and length field stay as they are and only the value is replaced.
    if (newLength != items.valueLength) {
      FormatStr text(
          "gap in frame, MXF fill not available!  Smpte 436m wrapped data size %ub != frame data space %ub\n",
          newLength, items.valueLength);
      return s436Fail("writeAnc", __LINE__, text.get());
    }
    unsigned char* const value = afterKey + items.berSize;
    if (KlReader::kKeySize + items.berSize + static_cast<unsigned long long>(newLength) > size)
      return s436Fail("writeAnc", __LINE__);
    memcpy(value, scratch_, newLength);
  }
  // The count reported is the size of the neutral frame, header included, not that of the 436M
  // element, and it is added only after the frame has been written.
  addNBytesInserted(neutralSize);
  return OpResult();
}

// Reads the neutral frame from the user buffer's position and leaves the finished element in out,
// positioned at its start. frameSize receives the neutral frame's size.
OpResult S436mClipData::makeSmpte436Anc(ByteBuffer& out, unsigned& frameSize) {
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return s436Fail("makeSmpte436Anc", __LINE__);
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), true);
  if (!hdr.isValidHeader() || !ub.seekForward(hdr.getHeaderSize())) return s436Fail("makeSmpte436Anc", __LINE__);
  frameSize = hdr.getFrameSize();
  // Taken after the header has been passed: a 40-byte frame with a 6-byte header at offset 0 gives
  // 6 + 34 = 40.
  unsigned long long const end = static_cast<unsigned long long>(ub.getOffset()) + hdr.getPayloadSize();
  if (end > ub.getBufferSize()) return s436Fail("makeSmpte436Anc", __LINE__);
  out.reset();
  // Reserves the two bytes of the line count, which is known only after the packets have been
  // walked.
  if (out.spaceAvailable() < 2 || !out.alloc(2) || !out.seekForward(2)) return s436Fail("makeSmpte436Anc", __LINE__);
  bool const ancLines = getDataType() == vxPlrClipDataS436mAnc || getDataType() == vxPlrClipDataAncPackets;
  unsigned lines = 0;
  while (ub.getOffset() < end) {
    unsigned line = 0, size = 0;
    Vexmar_Sample_Coding coding = vexmarInvalidCoding;
    OpResult r = readVexmarAncPktHdr(line, coding, size);
    if (!r) return r;
    // The packet size includes its own header, so a smaller value would wrap the subtraction
    // below. A size of 12 means 8 payload bytes.
    if (size < hdr.getPacketHeaderSize()) return s436Fail("makeSmpte436Anc", __LINE__);
    unsigned const count = size - hdr.getPacketHeaderSize();
    if (ub.getOffset() + static_cast<unsigned long long>(count) > end) return s436Fail("makeSmpte436Anc", __LINE__);
    // An ANC line stores the whole packet, checksum included: a packet
    // that comes without one (as the other carriages give them) gets it
    // here. VBI lines are samples, stored as they come.
    bool withChecksum = true;
    if (ancLines) {
      r = checkAncPacketForm(ub.ptrBegin(), count, withChecksum, "makeSmpte436Anc");
      if (!r) return r;
    }
    // An ANC packet with 5 data bytes and no checksum has 3 + 5 = 8 bytes and is stored as 9. The
    // line header needs that final number before the payload is copied.
    unsigned const stored = withChecksum ? count : count + 1;
    r = write436mPktHdr(out, line, coding, stored);
    if (!r) return r;
    // Remembers where the packet starts, because the copy moves the position past it and the
    // checksum is computed from its first byte.
    unsigned const at = out.getOffset();
    if (readVexmarAncPayload(&ub, &out, count) != count)
      return s436Fail("makeSmpte436Anc", __LINE__, "unable to read vexmar ancillary payload\n");
    if (!withChecksum) {
      r = applyChecksumToAncPacket(&out, at);
      if (!r) return r;
    }
    ++lines;
  }
  out.seekStartPos();
  // Goes back to the two reserved bytes. A frame without packets gives an element of just a zero
  // count.
  OpResult r = write436mFrameHdr(out, lines);
  if (!r) return r;
  out.seekStartPos();
  return OpResult();
}

// Does not allocate: the caller has already reserved these two bytes, and allocating again would
// make the element's length two too large.
OpResult S436mClipData::write436mFrameHdr(ByteBuffer& out, unsigned lines) {
  if (!out.getBufferStart() || out.spaceAvailable() < 2 || lines > 0xFFFF)
    return s436Fail("write436mFrameHdr", __LINE__);
  putBe16(out.ptrBegin(), lines);
  out.seekForward(2);
  return OpResult();
}

OpResult S436mClipData::write436mPktHdr(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding, unsigned count) {
  if (line == 0 || line > kNeutralMaxLine) {
    FormatStr text("invalid line number %u\n", line);
    return s436Fail("write436mPktHdr", __LINE__, text.get());
  }
  if (coding != vexmar8BitLumaFrameWrapped) {
    AutoPtr<char> name = decodeVexmarSampleCoding(coding);
    FormatStr text("invalid Vexmar Sample Coding %s\n", name.get());
    return s436Fail("write436mPktHdr", __LINE__, text.get());
  }
  // The upper bound is that of the 16-bit sample count field; the array count beside it has 32
  // bits.
  if (count == 0 || count > 0xFFFF) {
    FormatStr text("invalid payload sample count %u\n", count);
    return s436Fail("write436mPktHdr", __LINE__, text.get());
  }
  if (!out.getBufferStart() || out.spaceAvailable() < kLineHeader) return s436Fail("write436mPktHdr", __LINE__);
  unsigned char* p = out.ptrBegin();
  putBe16(p, line);
  p[2] = 1;   // VANC frame
  p[3] = 4;   // 8-bit luma samples
  putBe16(p + 4, count);
  // Array and sample count are equal, so written lines carry no padding, and each array element is
  // one byte.
  putBe32(p + 6, count);
  putBe32(p + 10, 1);
  // Allocation makes these 14 bytes part of the length that writeAnc later takes from getAlloc.
  if (!out.alloc(kLineHeader) || !out.seekForward(kLineHeader)) return s436Fail("write436mPktHdr", __LINE__);
  return OpResult();
}

// ---------------------------------------------------------------------------
// Diagnostics

namespace {

// Payloads above this are not listed.
constexpr unsigned kMaxPrintedPayload = 6000;

// The bytes as "%02x ", sixteen to a row.
void appendBytes(FormatStr& text, unsigned char const* bytes, unsigned n, char const* rowStart) {
  for (unsigned i = 0; i < n; ++i) {
    // The row start comes before bytes 0, 16, 32 and so on, so 20 bytes make two rows.
    if (i % 16 == 0) text.cat(rowStart);
    text.format("%02x ", bytes[i]);
  }
}

}  // namespace

// Walks the lines until the announced number is met or the next one does not decode. At least one
// line is visited, even when the element announces none.
void S436mClipData::frameDump(S436m_ex::FrameElementHeader* element, bool showPayload) {
  if (!element || !element->decode()) return;
  S436m_ex::FrameElementValue& value = element->getFrameElementValue();
  if (!value.decode()) return;
  unsigned const lines = element->number_of_lines();
  debugMsg("\nSMPTE 436m Frame\n");
  debugMsg("  Number of lines %u\n", lines);
  unsigned met = 0;
  unsigned lastArray = 0, lastCount = 0;
  for (;;) {
    ++met;
    unsigned const count = value.payload_byte_array().element_count();
    lastArray = count;
    lastCount = value.payload_sample_count();
    FormatStr text("Logging disabled\n");
    if (showPayload && count > kMaxPrintedPayload) {
      text.format("      WARN:  Byte Array size %uB > max print size %uB\n", count, kMaxPrintedPayload);
      // Stays off for the remaining lines as well, not just for this one.
      showPayload = false;
    } else if (showPayload) {
      text.cat("          payload {");
      appendBytes(text, value.payload_byte_array().array(), count, "\n          ");
      text.cat("\n          }\n");
    }
    text.cat("      }\n  }\n");
    debugMsg("%s", text.get());
    // The number met is tested first, so nothing after the last announced line is parsed.
    if (met >= lines || !value.parseNext() || !value.decode()) break;
  }
  debugMsg("}\n");
  if (met < lines) debugMsg("WARN:  Found %u lines of data, expected %u lines\n", met, lines);
  if (lastArray < lastCount)
    debugMsg("WARN:  Byte Array size %u < ANC Packet Sample Count %u\n", lastArray, lastCount);
}

// Has no upper limit on the bytes listed, unlike frameDump. When the array pointer is null only
// the size is printed.
void S436mClipData::printPayload(S436m_ex::FrameElementValue* lineElement) {
  if (!lineElement) return;
  unsigned const count = lineElement->payload_byte_array().element_count();
  unsigned char const* bytes = lineElement->payload_byte_array().array();
  FormatStr text("Size of payload array = %d\nPayload:", static_cast<int>(count));
  if (bytes) appendBytes(text, bytes, count, "\n");
  text.cat("\n");
  debugMsg("%s", text.get());
}
