/*
 * Turns the ancillary packets or VBI lines of a frame into line elements, or only adds up the room
 * they would take. The mode fixed by the constructor decides whether AddAncPacket or AddLine
 * accepts input; the other one answers false. Data is decoded into the one shared buffer and
 * passed to the add call, which in a store mode hands it on to writeElement. Scan and store modes
 * raise the same count and byte total, so a scan tells beforehand what storing the same input will
 * write.
 */
#include "copier/derived/gxfancto436.h"

#include "copier/derived/translationerror.h"

GxfAncTo436Convertor::GxfAncTo436Convertor(Mode mode, ByteBuffer* out, VxVideoFormat format, VxFieldId field)
    : mode_(mode), buffer_(new unsigned char[kPacketBufferSize]), out_(out), format_(format), field_(field) {}

GxfAncTo436Convertor::GxfAncTo436Convertor(StoreAncPackets, ByteBuffer& out, VxVideoFormat format)
    : GxfAncTo436Convertor(storePackets, &out, format, vxFieldBoth) {}

GxfAncTo436Convertor::GxfAncTo436Convertor(StoreVbiLines, ByteBuffer& out, VxVideoFormat format, VxFieldId field)
    : GxfAncTo436Convertor(storeLines, &out, format, field) {}

GxfAncTo436Convertor::GxfAncTo436Convertor(ScanAncPackets, VxVideoFormat format)
    : GxfAncTo436Convertor(scanPackets, nullptr, format, vxFieldBoth) {}

GxfAncTo436Convertor::GxfAncTo436Convertor(ScanVbiLines, VxVideoFormat format)
    : GxfAncTo436Convertor(scanLines, nullptr, format, vxFieldBoth) {}

GxfAncTo436Convertor::~GxfAncTo436Convertor() {}

bool GxfAncTo436Convertor::InitAncReceiver() { return buffer_.get() != nullptr; }

// Each call gives out the same memory, so a packet must be used up before the next one is fetched.
// A size of 1024 is accepted, 1025 gets null.
unsigned char* GxfAncTo436Convertor::AllocateAncBuffer(unsigned size) {
  return size <= kPacketBufferSize ? buffer_.get() : nullptr;
}

unsigned char* GxfAncTo436Convertor::AllocateBuffer() { return buffer_.get(); }

bool GxfAncTo436Convertor::writeElement(char const* function, unsigned line, unsigned char wrapping,
                                        unsigned char coding, unsigned char const* prefix, unsigned prefixSize,
                                        unsigned char const* data, unsigned dataSize) {
  unsigned const samples = prefixSize + dataSize;
  // The whole element must fit before any byte of it is written, so a
  // refused element leaves the output as it was.
  if (out_->nUnoccupied() < static_cast<long long>(kLineHeaderSize) + samples ||
      !out_->encode<unsigned short>(static_cast<unsigned short>(line)) || !out_->encode<unsigned char>(wrapping) ||
      !out_->encode<unsigned char>(coding) || !out_->encode<unsigned short>(static_cast<unsigned short>(samples)) ||
      !out_->encode<unsigned int>(samples) || !out_->encode<unsigned int>(1u) ||
      (prefixSize && !out_->encodeBlob(prefix, prefixSize)) || !out_->encodeBlob(data, dataSize)) {
    translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, function, __LINE__);
    return false;
  }
  // Reached only once the whole element is written, so a refused one adds nothing to the totals.
  size_ += kLineHeaderSize + samples;
  ++count_;
  return true;
}

bool GxfAncTo436Convertor::AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount,
                                        unsigned line, unsigned char* data, bool vanc, bool luma) {
  if (mode_ == scanPackets) {
    ++count_;
    // Must agree with what writeElement adds: the 3 bytes are DID, SDID and data count. With 8
    // data bytes both modes come to 14 + 3 + 8 = 25.
    size_ += kLineHeaderSize + dataCount + 3u;
    return true;
  }
  if (mode_ != storePackets) return false;
  if (!out_ || !data) {
    translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "_savePacket", __LINE__);
    return false;
  }
  // A packet that is not VANC has 0x10 added to the value of its scan type: interlaced gives 1 or
  // 0x11, progressive 4 or 0x14.
  unsigned char const wrapping = isProgressive(format_) ? (vanc ? 4 : 0x14) : (vanc ? 1 : 0x11);
  unsigned char const head[3] = {did, sdid, dataCount};
  return writeElement("_savePacket", line, wrapping, luma ? 4 : 5, head, 3, data, dataCount);
}

bool GxfAncTo436Convertor::AddLine(unsigned char const* data, unsigned line, bool luma) {
  if (mode_ == scanLines) {
    ++count_;
    size_ += kLineHeaderSize + kVbiLineSize;
    return true;
  }
  if (mode_ != storeLines) return false;
  if (!out_ || !data) {
    translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "_saveLine", __LINE__);
    return false;
  }
  // The conversion depends on field_, so setActiveField must name the field being read before its
  // lines are stored. Scanning returns earlier and needs no field.
  unsigned const frameLine = getFrameLineNumber(format_, field_, line);
  return writeElement("_saveLine", frameLine, 1, luma ? 4 : 5, nullptr, 0, data, kVbiLineSize);
}
