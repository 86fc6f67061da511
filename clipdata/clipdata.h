// ClipData: the base of the essence objects that move neutral ancillary
// frames between a caller's buffer and the frames of a clip. It holds the
// request, a cursor buffer over the caller's bytes (the user buffer), the
// bytes of the current video sample (the frame buffer), the clip's record
// of that sample and a media file that follows the samples across the
// clip's media files. Its default walk reads each frame's sample, lets the
// subclass convert (accessFrameData) and, when inserting, writes the bytes
// back where they came from. It also carries the packet operations of the
// neutral frame format.
//
// One object serves one request on the caller's thread.
#pragma once

#include <cstdint>

#include "clipdata/clipdatatypes.h"
#include "clipdata/neutralframe.h"
#include "clipfile/clipfile.h"
#include "codecs/common/ancillarytypes.h"
#include "codecs/common/ancpacketsreceiver.h"
#include "foundation/autorefptr.h"
#include "gxf/media/vbilinesreceiver.h"

class Cea708CcData;
class FsFileIO;
class VxTcData;

// The media file a walk reads and writes, reopened whenever a sample lies
// in another media file of the clip. Opened for writing only inside the
// movie's folder tree or an allowed root: a media reference that resolves
// elsewhere is refused before anything is opened.
class ClipMediaFile {
public:
  ClipMediaFile(char const* context, bool writable);
  ~ClipMediaFile();
  ClipMediaFile(ClipMediaFile const&) = delete;
  ClipMediaFile& operator=(ClipMediaFile const&) = delete;

  // Makes the file the one that holds the sample; openCode is the code of
  // a failed open (a refused write place is always Internal Error).
  OpResult follow(CClipFile const& clip, MediaSampleInMovie const& sample, char const* clipName,
                  ClipDataError openCode);
  // Exactly n bytes at offset, else false.
  bool read(unsigned long long offset, unsigned char* bytes, unsigned n, unsigned* got);
  bool write(unsigned long long offset, unsigned char const* bytes, unsigned n);
  bool writable() const { return writable_; }
  bool isOpen() const { return open_; }
  void close();

private:
  char const* context_;
  bool writable_;
  bool open_ = false;
  MediaIdRec* current_ = nullptr;
  AutoRefPtr<FsFileIO> file_;
};

class ClipData {
public:
  ClipData(CClipFile& clip, FrameDataRequest const& request);
  virtual ~ClipData();
  ClipData(ClipData const&) = delete;
  ClipData& operator=(ClipData const&) = delete;

  // The walk over the requested frames.
  virtual OpResult accessClipData();
  // Bytes of each sample the walk reads; 0: the whole sample.
  virtual unsigned getDataSize() const { return 0; }
  // Read the last getDataSize() bytes instead of the first.
  virtual bool isTrailerData() const { return false; }
  // Converts between size bytes of the frame buffer (read at offset) and
  // the user buffer.
  virtual OpResult accessFrameData(unsigned long long offset, unsigned size) = 0;
  virtual bool isDataSupported(VxPlrClipDataType type) const = 0;

  CClipFile& getClipFile() const { return clip_; }
  char const* getClipName() const { return clipName_; }
  unsigned getTrackNum() const { return track_; }
  unsigned getStartFrame() const { return startFrame_; }
  int getNumFrames() const { return frameCount_; }
  VxPlrClipDataType getDataType() const { return type_; }
  bool isExtract() const { return extract_; }
  ByteBuffer& getUserBuffer() { return userBuffer_; }
  unsigned char* getFrameBuffer() const { return frameBuffer_; }
  unsigned getFrameBufferSize() const { return frameBufferSize_; }
  ClipSampleInMovie const& getClipMovieInfo() const { return sample_; }
  vendrix_obSourceId_t getObuf() const { return 0; }
  ClipMediaFile& getFp() { return file_; }
  unsigned getNBytesInserted() const { return bytesInserted_; }
  unsigned getSamplePrefixSize() const { return prefixBytes_; }
  ClipDataError getRetCode() const { return retCode_; }
  // The bytes of neutral frames produced so far.
  unsigned getVexmarDataBufferSize() const { return userBuffer_.getAlloc(); }

  // Takes a new[] array as the frame buffer (the old one is freed); its
  // size follows with setFrameBufferSize.
  void setFrameBuffer(unsigned char* bytes) {
    if (bytes != frameBuffer_) delete[] frameBuffer_;
    frameBuffer_ = bytes;
    if (!bytes) frameBufferSize_ = 0;
  }
  void setFrameBufferSize(unsigned n) { frameBufferSize_ = frameBuffer_ ? n : 0; }
  void setFileOffset(unsigned long long offset) { fileOffset_ = offset; }
  void setClipMovieInfo(ClipSampleInMovie const& sample) { sample_ = sample; }
  void setRetCode(ClipDataError e) { retCode_ = e; }
  void addNBytesInserted(unsigned n) { bytesInserted_ += n; }
  OpResult returnFalse(ClipDataError e);

  // Asks the clip for the frame's sample and reads it into the frame buffer.
  // Frame numbers are 64-bit all through: start frame plus index never
  // wraps.
  OpResult readFrame(unsigned long long frame, unsigned& size, unsigned long long& offset);
  // Reads a sample already known; size is the bytes read.
  OpResult readFrame(ClipSampleInMovie const& sample, unsigned& size);
  OpResult queryAndReadFrame(unsigned long long frame, ClipSampleInMovie& sample, unsigned& size);
  // Writes size bytes of the frame buffer back at offset; bytes read ahead
  // of the sample (getSamplePrefixSize) are left out.
  OpResult writeClipFrameData(unsigned long long offset, unsigned size);

  // ---- Packets of neutral frames ----
  static unsigned getLineNumber(unsigned char const* p) { return static_cast<unsigned>(p[0]) << 4 | p[1] >> 4; }
  // p at packet header byte 1.
  static Vexmar_Sample_Coding getSampleCoding(unsigned char const* p) {
    return (p[0] & 0x0F) == 1 ? vexmar8BitLumaFrameWrapped : vexmarInvalidCoding;
  }
  // p at packet header byte 2.
  static unsigned getPacketSize(unsigned char const* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
  static OpResult setLineNumber(unsigned char* p, unsigned line);
  static OpResult setCodingType(unsigned char* p, Vexmar_Sample_Coding c);
  static OpResult setPacketSize(unsigned char* p, unsigned size);
  // Starts a neutral frame at the user buffer's position with hdr (a header
  // over the bytes left there, not parsed): the default form, packet
  // header size 4 and max data space 0, claimed and passed. A buffer
  // without room for it is Buffer Too Small, with the bytes wanted.
  OpResult beginNeutralFrame(VxNeutralFrameHeader& hdr, char const* function);
  // The failure for a piece of a neutral frame the user buffer cannot
  // take: Buffer Too Small, recording the bytes wanted so that the caller
  // can grow the buffer to the size reported and call again.
  // The text names the bytes left and the bytes required, in that order.
  OpResult userBufferTooSmall(unsigned required, char const* function, unsigned line,
                              char const* format = "output buffer free space %ub < %ub required\n");
  // The failure of a parser that handed packets to writeAncPacket and
  // stopped: Buffer Too Small when a packet did not fit, else Internal
  // Error.
  OpResult packetsNotWritten(char const* function, unsigned line);
  OpResult writeAncPacket(unsigned line, SMPTE_291M::AncPacket const& pkt);
  OpResult writeAncPacket(unsigned char const* bytes, unsigned size, unsigned line);
  OpResult readVexmarAncPktHdr(unsigned& line, Vexmar_Sample_Coding& coding, unsigned& size);
  static unsigned readVexmarAncPayload(ByteBuffer* src, ByteBuffer* dst, unsigned const& n);
  static OpResult applyChecksumToAncPacket(ByteBuffer* buf, unsigned const& pos);
  // The packet bytes every carriage takes: DID, SDID, DC and the DC data
  // words, with or without the checksum after them (hasChecksum says
  // which). Any other count is refused with the counts expected; the
  // failure names function.
  static OpResult checkAncPacketForm(unsigned char const* bytes, unsigned n, bool& hasChecksum,
                                     char const* function);
  // Writes the line header an essence sets before each packet (it checks
  // the line and coding itself).
  using LineHeaderWriter = OpResult (*)(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding);
  // Turns the neutral frame at the position of in (the user buffer) into a
  // run of packets in out, each one its line header, then DID, SDID, DC,
  // the data and the checksum (computed here, whether the packet came with
  // one or not); frameSize gets the neutral frame's size. Failures name
  // function.
  OpResult convertVexmarPackets(ByteBuffer& in, ByteBuffer& out, unsigned& frameSize, LineHeaderWriter writeHeader,
                                char const* function);
  static AutoPtr<char> decodeVexmarSampleCoding(Vexmar_Sample_Coding c);
  // ---- Timecode and caption records in the caller's buffer ----
  // The record of the request's type (4 to 7, 14, 15), appended at the user
  // buffer's position; nothing is written when it does not fit.
  OpResult encodeTimecode(VxTcData& tc);
  // Reads the type's record at the position into tc, changing only the
  // parts the type carries.
  OpResult decodeTimecode(VxTcData& tc);
  // The caption pairs the type asks for (1: field 1, 2: field 2, 3: both).
  OpResult encodeClosedCaptions(unsigned char* b1, unsigned char* b2, unsigned char* b3, unsigned char* b4);
  // One A/53 caption record: the count, then each triple's marker-and-flags
  // byte and its two data bytes.
  OpResult encodeClosedCaptions(Cea708CcData& cc);
  // The bytes a record that did not fit would have needed (0: none), so
  // that a refused request can report the size it wants.
  unsigned getBytesWanted() const { return bytesWanted_; }
  void setBytesWanted(unsigned n) { bytesWanted_ = n; }

  void dumpVexmarBuffer();
  void dumpVexmarFrame(unsigned pos);
  static void printCharacters(unsigned char const* bytes, unsigned const& size, unsigned const& start,
                              unsigned const& count);

protected:
  // Makes the frame buffer hold at least n bytes; false when it cannot.
  bool reserveFrameBuffer(unsigned n);

private:
  OpResult readSample(ClipSampleInMovie const& sample, unsigned& size, unsigned long long& start,
                      ClipDataError openCode);

private:
  CClipFile& clip_;
  char const* clipName_;
  unsigned track_;
  unsigned startFrame_;
  int frameCount_;
  VxPlrClipDataType type_;
  bool extract_;
  unsigned char* frameBuffer_ = nullptr;
  unsigned frameBufferSize_ = 0;
  ByteBuffer userBuffer_;
  unsigned bytesInserted_ = 0;
  ClipSampleInMovie sample_;
  ClipDataError retCode_ = clipDataOk;
  ClipMediaFile file_;
  unsigned long long fileOffset_ = 0;
  unsigned bytesWanted_ = 0;
  // Bytes ahead of the sample in the frame buffer (read, never written).
  unsigned prefixBytes_ = 0;
};
