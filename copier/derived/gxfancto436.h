// Receives the ANC packets and uncompressed VBI lines that the GXF
// ancillary reader decodes from one frame and either writes them as SMPTE
// 436M line elements into a buffer or only counts them, to learn the size
// of the frame element they will make.
//
// Each line element is big-endian: line number (2 bytes), wrapping type,
// payload sample coding, sample count (2 bytes), array element count (4
// bytes, the sample count), element size (4 bytes, 1), then the payload:
// 14 + sample count bytes. The frame element around them starts with a
// 2-byte line count, which the caller writes; getSampleSize counts it.
#pragma once

#include "codecs/common/ancpacketsreceiver.h"
#include "codecs/common/bytebuffer.h"
#include "foundation/autoptr.h"
#include "gxf/media/vbilinesreceiver.h"
#include "vidfmt.h"

class GxfAncTo436Convertor : public AncPacketsReceiver, public VbiLinesReceiver {
public:
  // The four modes, each chosen by its constructor's tag.
  struct StoreAncPackets {};
  struct StoreVbiLines {};
  struct ScanAncPackets {};
  struct ScanVbiLines {};
  enum Mode { storePackets = 0, storeLines = 1, scanPackets = 2, scanLines = 3 };

  static constexpr unsigned kPacketBufferSize = 1024;
  static constexpr unsigned kLineHeaderSize = 14;
  static constexpr unsigned kVbiLineSize = 720;

  GxfAncTo436Convertor(StoreAncPackets, ByteBuffer& out, VxVideoFormat format);
  GxfAncTo436Convertor(StoreVbiLines, ByteBuffer& out, VxVideoFormat format, VxFieldId field);
  GxfAncTo436Convertor(ScanAncPackets, VxVideoFormat format);
  GxfAncTo436Convertor(ScanVbiLines, VxVideoFormat format);
  ~GxfAncTo436Convertor() override;

  // AncPacketsReceiver.
  bool InitAncReceiver() override;
  // The packet buffer for packets of at most 1024 bytes; null for more.
  unsigned char* AllocateAncBuffer(unsigned size) override;
  // Stores or counts one packet; false in a line mode, or when the element
  // does not fit the output.
  bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount, unsigned line,
                    unsigned char* data, bool vanc, bool luma) override;

  // VbiLinesReceiver.
  void ClearLines() override {}
  unsigned char* AllocateBuffer() override;
  // Stores or counts one 720-byte line of the active field; false in a
  // packet mode, or when the element does not fit the output.
  bool AddLine(unsigned char const* data, unsigned line, bool luma) override;

  Mode getMode() const { return mode_; }
  // The packets or lines taken.
  unsigned getNumPackets() const { return count_; }
  // The bytes of the frame element: the line elements and the line count.
  unsigned getSampleSize() const { return size_ + 2; }
  void setActiveField(VxFieldId field) { field_ = field; }

private:
  GxfAncTo436Convertor(Mode mode, ByteBuffer* out, VxVideoFormat format, VxFieldId field);
  // Writes one line element; the payload is prefix (may be empty) then
  // data. False, with the write error noted, when it does not fit.
  bool writeElement(char const* function, unsigned line, unsigned char wrapping, unsigned char coding,
                    unsigned char const* prefix, unsigned prefixSize, unsigned char const* data, unsigned dataSize);

  Mode mode_;
  AutoArrayPtr<unsigned char> buffer_;
  ByteBuffer* out_;
  unsigned count_ = 0;
  unsigned size_ = 0;
  VxVideoFormat format_;
  VxFieldId field_;
};
