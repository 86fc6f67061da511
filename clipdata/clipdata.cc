/*
 * Walks a range of clip frames, loads each frame's sample from its media file into one reusable
 * heap buffer, passes it to accessFrameData and, when inserting, writes the bytes back where they
 * came from. The remaining methods turn timecode, captions and ancillary packets into records in
 * the caller's user buffer, or read them out of it. That buffer's position and fill count carry on
 * from one frame to the next, so records follow one another in frame order. A read has to come
 * before a write-back, because it sets the file, the buffer and the prefix length that the write
 * uses.
 */
#include "clipdata/clipdata.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bufferio/fsfileio.h"
#include "codecs/avc/captiondata.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediafilelist.h"
#include "media/mediapersist.h"
#include "mediatimecode.h"

namespace {

// The copy takes n + 1 bytes so that the terminating zero comes along; the result does not depend
// on the lifetime of s.
AutoPtr<char> clipDataText(char const* s) {
  size_t n = strlen(s);
  AutoPtr<char> out(new char[n + 1]);
  memcpy(out.get(), s, n + 1);
  return out;
}

// Over a byte count the dump does not list, unless it is a whole VBI line.
constexpr unsigned kDumpMaxPacket = 300;
constexpr unsigned kDumpVbiLine = 720;

// The two numbers are filled in by userBufferTooSmall, the room available first and the room
// required second, so a replacement text must keep that order and both unsigned conversions.
constexpr char kPacketRoomText[] = "user buffer space available %ub < %ub space required\n";

}  // namespace

// ---------------------------------------------------------------------------
// ClipMediaFile

ClipMediaFile::ClipMediaFile(char const* context, bool writable) : context_(context), writable_(writable) {}

ClipMediaFile::~ClipMediaFile() { close(); }

// Besides dropping the file, this clears open_ and current_, so the next follow() cannot take its
// shortcut and has to open a file again. With no file held it just resets the fields.
void ClipMediaFile::close() {
  if (file_.get()) file_->close();
  file_ = AutoRefPtr<FsFileIO>();
  open_ = false;
  current_ = nullptr;
}

// Keeps one media file open across frames and changes it only when the sample lies in another one,
// so a run of frames from the same file opens it once. After a failure no file is open, and the
// next call starts afresh.
OpResult ClipMediaFile::follow(CClipFile const& clip, MediaSampleInMovie const& sample, char const* clipName,
                               ClipDataError openCode) {
  // open_ is tested as well as the id, because close() leaves current_ null and a sample whose
  // mediaId is null would otherwise match with no file open.
  if (open_ && sample.mediaId == current_) return OpResult();
  close();
  // The hold is declared at function level so that it lasts as long as path is used, which is up
  // to the open and its error message.
  MediaObj::ScopeHold movie = clip.getObj();
  char const* path = movie.valid() ? movie->getPath(sample.mediaId) : nullptr;
  char const* const how = writable_ ? "write" : "read";
  char const* const name = clipName ? clipName : "";
  if (!path || !*path)
    return clipDataFail(openCode, "follow", __LINE__, "cannot open media file %s for %s for clip %s\n", "(none)",
                        how, name);
  // Writing in place goes only where the movie's own folder tree or a root
  // the host allowed holds the file, whatever the movie's references say.
  // The media path is resolved whole, its last element too: a link is
  // judged by where the bytes would be written.
  char real[PATH_MAX];
  // realpath also fails when the file does not exist, so a write to a missing file ends here with
  // clipDataInternalError, whatever openCode the caller passed.
  if (writable_ && (!realpath(path, real) || !MediaFileList::isContained(clip.getPath(), real)))
    return clipDataFail(clipDataInternalError, "follow", __LINE__, "cannot open media file %s for %s for clip %s\n",
                        path, how, name);
  file_ = AutoRefPtr<FsFileIO>(new FsFileIO(context_, path, writable_ ? BasicIOTypes::rw : BasicIOTypes::ro));
  if (!file_->open()) {
    close();
    return clipDataFail(openCode, "follow", __LINE__, "cannot open media file %s for %s for clip %s\n", path, how,
                        name);
  }
  // The file counts as current only once open() has succeeded; setting these earlier would let the
  // next call for the same media skip the open.
  open_ = true;
  current_ = sample.mediaId;
  return OpResult();
}

// Succeeds only when all n bytes arrive. On a short read the result is false and got holds the
// bytes that did arrive; after a refusal or a read error it is 0. Lengths above 0x7FFFFFFF are
// refused because the file call counts in int.
bool ClipMediaFile::read(unsigned long long offset, unsigned char* bytes, unsigned n, unsigned* got) {
  if (got) *got = 0;
  if (!open_ || n > 0x7FFFFFFFu) return false;
  int const r = file_->read(offset, bytes, static_cast<int>(n));
  if (got && r > 0) *got = static_cast<unsigned>(r);
  return r == static_cast<int>(n);
}

// A write that stores fewer than n bytes is reported as false, but the bytes it did store stay in
// the file.
bool ClipMediaFile::write(unsigned long long offset, unsigned char const* bytes, unsigned n) {
  if (!open_ || !writable_ || n > 0x7FFFFFFFu) return false;
  return file_->write(offset, bytes, static_cast<int>(n)) == static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// ClipData

ClipData::ClipData(CClipFile& clip, FrameDataRequest const& request)
    : clip_(clip), clipName_(request.clipName ? request.clipName : ""), track_(request.track),
      startFrame_(request.startFrame), frameCount_(request.frameCount), type_(request.type),
      extract_(request.extract),
      userBuffer_(request.buffer, request.capacity, ByteBuffer::BufferEmpty),
      file_("clipData", !request.extract) {}

ClipData::~ClipData() {
  file_.close();
  delete[] frameBuffer_;
}

// Keeps the code in retCode_ and also returns it as a failed result, so a caller can leave with
// one statement and both places agree.
OpResult ClipData::returnFalse(ClipDataError e) {
  retCode_ = e;
  return clipDataFail(e, "returnFalse", __LINE__);
}

// The buffer grows and is never shrunk: after a request for 500 bytes, one for 300 reuses it and
// one for 800 replaces it. Old contents are not carried over, so pointers into the buffer and data
// in it are lost when it grows. If the allocation fails, the old buffer and its size stay valid.
bool ClipData::reserveFrameBuffer(unsigned n) {
  if (frameBuffer_ && frameBufferSize_ >= n) return true;
  // A request for 0 bytes still allocates one, so that success means a non-null pointer.
  unsigned char* bytes = new (std::nothrow) unsigned char[n ? n : 1];
  if (!bytes) return false;
  delete[] frameBuffer_;
  frameBuffer_ = bytes;
  frameBufferSize_ = n;
  return true;
}

// Handles frames strictly in order and stops at the first failure. When inserting, each frame is
// written before the next is read, so the frames ahead of a failed one are already changed in the
// file. A frameCount_ of zero or less succeeds without touching anything.
OpResult ClipData::accessClipData() {
  for (int i = 0; i < frameCount_; ++i) {
    // The sum is made in 64 bits so that a high start frame cannot wrap round; start 100 with
    // count 3 gives frames 100, 101 and 102.
    unsigned long long const frame = static_cast<unsigned long long>(startFrame_) + static_cast<unsigned>(i);
    if (clipDataDebug.on(clipDataBits::frameAccess))
      debugMsg("StartFrame is %u\nFrameIndex is %d\nReadFrame is %llu\n", startFrame_, i, frame);
    unsigned size = 0;
    unsigned long long offset = 0;
    OpResult r = readFrame(frame, size, offset);
    if (!r) {
      retCode_ = clipDataInternalError;
      FormatStr note("Unable to read frame %llu\n", frame);
      r.appendNote(note.get());
      return r;
    }
    // When this fails retCode_ is not set here, so a more exact code left by a lower method, such
    // as clipDataBufferTooSmall from userBufferTooSmall, is still there for the caller.
    r = accessFrameData(offset, size);
    if (!r) {
      FormatStr note("ClipData::accessClipData: unable to access frame data for frame %llu\n", frame);
      r.appendNote(note.get());
      return r;
    }
    // The same offset and size that the read produced are used again, so the handler has to edit
    // the frame buffer in place without changing the sample's length.
    if (!extract_) {
      r = writeClipFrameData(offset, size);
      if (!r) return r;
    }
  }
  return OpResult();
}

OpResult ClipData::readFrame(unsigned long long frame, unsigned& size, unsigned long long& offset) {
  // Playing at rate 1 from this frame number is what the clip is asked to resolve; the answer
  // names the media file and the place of the sample in it.
  ClipPlayReq const req(vxPlrTrackVideo, track_, frame, getObuf(),
                        PlayRate(PlayRate::Integer(1)));
  sample_ = ClipSampleInMovie();
  if (!clip_.getMediaInfo(req, sample_))
    return clipDataFail(clipDataInternalError, "readFrame", __LINE__, "failed to get media info for clip %s frame %u\n",
                        clipName_, startFrame_);
  unsigned long long start = 0;
  OpResult r = readSample(sample_, size, start, clipDataClipNotFound);
  if (!r) return r;
  // Both receive the file position of the bytes read from the media, which lies after any prefix,
  // since prefix bytes have no place in that stretch of the file.
  fileOffset_ = offset = start;
  return OpResult();
}

// Loads a sample the caller has already looked up and drops its file position, leaving fileOffset_
// and sample_ alone. It still replaces the frame buffer's contents and prefixBytes_, so a frame
// loaded before it can no longer be written back from the buffer.
OpResult ClipData::readFrame(ClipSampleInMovie const& sample, unsigned& size) {
  unsigned long long start = 0;
  return readSample(sample, size, start, clipDataInternalError);
}

// Works out which bytes of the sample are wanted and reads them. For a sample of 500 bytes at
// offset 1000 and a getDataSize() of 200, the head is read from 1000, or with isTrailerData() the
// tail from 1000 + 500 - 200 = 1300. With a data size of 0 the whole sample is read.
OpResult ClipData::readSample(ClipSampleInMovie const& sample, unsigned& size, unsigned long long& start,
                              ClipDataError openCode) {
  size = 0;
  if (clipDataDebug.on(clipDataBits::frameAccess))
    debugMsg("Sample Info: f:%lld s%lld %db@%llu\n", static_cast<long long>(sample.frame),
             static_cast<long long>(sample.sample), static_cast<int>(sample.info.getSize()),
             static_cast<unsigned long long>(sample.chunks[0].offset));
  // Frames are edited in place, so the sample must be one stretch of its
  // media file. Bytes the media put ahead of it (parameter sets kept apart
  // from the samples) are read in front when the whole sample is read, and
  // never written back.
  bool const whole = getDataSize() == 0 && !isTrailerData();
  if (sample.numChunks != 1 || (sample.hasPrefix() && (!whole || !sample.prefix)) || !sample.hasSizeAndOffset())
    return clipDataFail(clipDataInternalError, "readFrame", __LINE__,
                        "sample of clip %s frame %lld is not one stretch of its media file\n", clipName_,
                        static_cast<long long>(sample.frame));
  // With a prefix of 40 bytes and a chunk of 460, the sample reports 500. The file read then
  // covers the 460, and the buffer ends up holding all 500.
  unsigned const prefix = sample.hasPrefix() ? sample.prefixSize : 0;
  // A sample's size counts the bytes put ahead of it; its stretch of the
  // file is the chunk.
  unsigned const sampleSize = prefix ? sample.chunks[0].size : sample.info.getSize();
  // A prefix and chunk that do not add up to the reported size leave it unclear where the sample's
  // bytes lie, so the sample is refused. The sum is made in 64 bits to keep it from wrapping into
  // a false match.
  if (prefix && static_cast<unsigned long long>(prefix) + sampleSize != sample.info.getSize())
    return clipDataFail(clipDataInternalError, "readFrame", __LINE__,
                        "sample of clip %s frame %lld is not one stretch of its media file\n", clipName_,
                        static_cast<long long>(sample.frame));
  unsigned readSize = getDataSize();
  // A wanted size larger than the sample is cut to the sample, which also keeps the subtraction
  // for trailer data from going below zero.
  if (readSize == 0 || readSize > sampleSize) readSize = sampleSize;
  // The order of the two tests matters: the subtraction is reached only when readSize is within
  // the limit, so it cannot wrap, and neither can the later sum of prefix and readSize.
  if (readSize > kMaxSampleRead || prefix > kMaxSampleRead - readSize)
    return clipDataFail(clipDataInternalError, "readFrame", __LINE__,
                        "read clip %s of video frame %lld: %ub is more than a frame\n", clipName_,
                        static_cast<long long>(sample.frame), readSize);
  start = sample.chunks[0].offset + (isTrailerData() ? sampleSize - readSize : 0);
  // The file is settled before the buffer is touched, so a sample whose file cannot be opened
  // leaves the previous frame's bytes and prefixBytes_ as they were.
  OpResult r = file_.follow(clip_, sample, clipName_, openCode);
  if (!r) return r;
  if (!reserveFrameBuffer(prefix + readSize)) return clipDataFail(clipDataInternalError, "readFrame", __LINE__);
  if (accessFrameDataDebug.load(std::memory_order_relaxed) & 0x100)
    debugMsg("%s: reading media for clip %s f:%lld o:%llu s:%u\n", "readFrame", clipName_,
             static_cast<long long>(sample.frame), start, readSize);
  // The prefix goes directly in front of the file bytes, so the handler sees one continuous access
  // unit starting at the buffer's first byte.
  if (prefix) memcpy(frameBuffer_, sample.prefix, prefix);
  // Remembered for writeClipFrameData, and set to 0 for a sample without a prefix so that the
  // value of an earlier frame is not applied to this one.
  prefixBytes_ = prefix;
  unsigned got = 0;
  if (!file_.read(start, frameBuffer_ + prefix, readSize, &got))
    return clipDataFail(clipDataInternalError, "readFrame", __LINE__,
                        "read clip %s %llub of video frame %lld expected %ub\n", clipName_,
                        static_cast<unsigned long long>(got), static_cast<long long>(sample.frame), readSize);
  // The size handed back counts the prefix, while start does not; writeClipFrameData depends on
  // exactly this pairing.
  size = prefix + readSize;
  return OpResult();
}

// Lets a caller fetch a frame other than the one being processed. The sample description goes to
// the caller's variable instead of sample_, but the frame buffer is shared and is overwritten.
OpResult ClipData::queryAndReadFrame(unsigned long long frame, ClipSampleInMovie& sample, unsigned& size) {
  ClipPlayReq const req(vxPlrTrackVideo, track_, frame, getObuf(),
                        PlayRate(PlayRate::Integer(1)));
  sample = ClipSampleInMovie();
  if (!clip_.getMediaInfo(req, sample)) return clipDataFail(clipDataInternalError, "queryAndReadFrame", __LINE__);
  return readFrame(sample, size);
}

// Takes the size with the prefix and the offset without it. For a prefix of 40 and a size of 500,
// the 460 bytes from frameBuffer_ + 40 go to offset.
OpResult ClipData::writeClipFrameData(unsigned long long offset, unsigned size) {
  // A size beyond the buffer would write whatever memory follows it into the media file.
  if (size > frameBufferSize_) {
    retCode_ = clipDataInternalError;
    return clipDataFail(clipDataInternalError, "writeClipFrameData", __LINE__,
                        "failed write frame size %ub != frame buffer size %ub\n", size, frameBufferSize_);
  }
  // A size smaller than the prefix would make the subtraction below wrap to a huge length, so it
  // is refused here.
  if (!file_.isOpen() || size < prefixBytes_) return clipDataFail(clipDataInternalError, "writeClipFrameData", __LINE__);
  // The bytes put ahead of the sample are not the file's.
  if (!file_.write(offset, frameBuffer_ + prefixBytes_, size - prefixBytes_))
    return clipDataFail(clipDataInternalError, "writeClipFrameData", __LINE__);
  return OpResult();
}

// ---------------------------------------------------------------------------
// Packets

OpResult ClipData::setLineNumber(unsigned char* p, unsigned line) {
  if (line > kNeutralMaxLine)
    return clipDataFail(clipDataInternalError, "setLineNumber", __LINE__, "line %u > max line %d\n", line,
                        static_cast<int>(kNeutralMaxLine));
  p[0] = static_cast<unsigned char>(line >> 4);
  p[1] = static_cast<unsigned char>((line & 15) << 4 | (p[1] & 0x0F));
  return OpResult();
}

OpResult ClipData::setCodingType(unsigned char* p, Vexmar_Sample_Coding c) {
  if (c != vexmar8BitLumaFrameWrapped)
    return clipDataFail(clipDataInternalError, "setCodingType", __LINE__,
                        "ClipData::setCodingType() unsupported sample coding type\n");
  // p is the byte shared with the line number, so only its low half is replaced. As each setter
  // leaves the other's half alone, they can be called in either order.
  p[0] = static_cast<unsigned char>((p[0] & 0xF0) | 1);
  return OpResult();
}

OpResult ClipData::setPacketSize(unsigned char* p, unsigned size) {
  // The field has two bytes, so 65535 is the largest size it can hold. The size includes the
  // packet header, which leaves correspondingly less for the packet itself.
  if (size >= 65536)
    return clipDataFail(clipDataInternalError, "setPacketSize", __LINE__,
                        "ClipData::setPacketSize() unsigned 32-bit to unsigned 16-bit integer conversion error, %d "
                        "is larger than 2^16\n",
                        static_cast<int>(size));
  ByteBuffer::encode(static_cast<unsigned short>(size), p);
  return OpResult();
}

// Writes the header that opens a neutral frame and moves the user buffer past it, so that packets
// can follow. Since the move is by hdr's own size, hdr must have been built over the user buffer's
// current position.
OpResult ClipData::beginNeutralFrame(VxNeutralFrameHeader& hdr, char const* function) {
  ByteBuffer& ub = userBuffer_;
  if (!ub.getBufferStart()) return clipDataFail(clipDataInternalError, function, __LINE__);
  // The room is checked against the length of the header form in use, 4 bytes for the legacy one
  // and 6 otherwise, before any field is written.
  unsigned const headerSize = clipDataDebug.on(clipDataBits::legacyHeaders) ? 4 : 6;
  if (ub.spaceAvailable() < headerSize) return userBufferTooSmall(headerSize, function, __LINE__);
  // The fields are set first, because validity and header size are judged from them. alloc and
  // seekForward are both needed: one raises the count of filled bytes, the other moves the
  // position where the next packet goes.
  if (!clipDataSucceeded(hdr.setDefaultDataType()) || !clipDataSucceeded(hdr.setPacketHeaderSize(vexmarPktHdrSize)) ||
      !clipDataSucceeded(hdr.setMaxDataSpaceInFrame(0)) || !hdr.isValidHeader() || !ub.alloc(hdr.getHeaderSize()) ||
      !ub.seekForward(hdr.getHeaderSize()))
    return clipDataFail(clipDataInternalError, function, __LINE__);
  return OpResult();
}

// required is what the current item needs at the current position, not the total for the whole
// request. It is kept in bytesWanted_ along with the code, so the shortage can still be told from
// other failures later.
OpResult ClipData::userBufferTooSmall(unsigned required, char const* function, unsigned line, char const* format) {
  bytesWanted_ = required;
  retCode_ = clipDataBufferTooSmall;
  FormatStr text(format, userBuffer_.spaceAvailable(), required);
  return clipDataFail(clipDataBufferTooSmall, function, line, "%s", text.get());
}

// Meant for packet writers called through an interface that returns just true or false, such as
// AddAncPacket, where the failed result is lost. A non-zero bytesWanted_ shows that the cause was
// lack of room; otherwise a general error is returned. A value left over from an earlier step
// would therefore change the answer.
OpResult ClipData::packetsNotWritten(char const* function, unsigned line) {
  if (bytesWanted_) return userBufferTooSmall(bytesWanted_, function, line);
  return clipDataFail(clipDataInternalError, function, line);
}

OpResult ClipData::writeAncPacket(unsigned line, SMPTE_291M::AncPacket const& pkt) {
  unsigned const dc = pkt.getDataCnt();
  // The 3 stands for DID, SDID and data count, so a packet with 8 payload bytes needs the header
  // plus 11. No checksum is stored by this form.
  unsigned const required = kNeutralPacketHeaderSize + 3 + dc;
  ByteBuffer& ub = userBuffer_;
  if (!ub.getBufferStart()) return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  // The whole packet is measured before its first byte is written, so a shortage leaves no partial
  // packet behind.
  if (ub.spaceAvailable() < required) return userBufferTooSmall(required, "writeAncPacket", __LINE__, kPacketRoomText);
  unsigned char* p = ub.ptrBegin();
  // The header is laid down directly at p: line and coding share the first two bytes, and the size
  // starts at the third.
  if (!clipDataSucceeded(setLineNumber(p, line)) || !clipDataSucceeded(setCodingType(p + 1, vexmar8BitLumaFrameWrapped)) ||
      !clipDataSucceeded(setPacketSize(p + 2, required)))
    return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  // The direct writes above did not move the buffer, so the position has to be taken past the
  // header before the packet bytes are copied in, or they would overwrite it.
  if (!ub.seekForward(kNeutralPacketHeaderSize) || !ub.alloc(kNeutralPacketHeaderSize) || !ub.copyIn(pkt.getDid()) ||
      !ub.copyIn(pkt.getSdid()) || !ub.copyIn(static_cast<unsigned char>(dc)) || !ub.copyBlock(pkt.getPayload(), dc))
    return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  return OpResult();
}

// Takes a packet already laid out as DID, SDID, data count and payload, and copies it as it
// stands. Its form is not examined here, so a checksum at its end is stored and counted too.
OpResult ClipData::writeAncPacket(unsigned char const* bytes, unsigned size, unsigned line) {
  if (!bytes) return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  ByteBuffer& ub = userBuffer_;
  // Added in 64 bits, since a size close to the 32-bit limit would wrap to a small number and pass
  // the room check.
  unsigned long long const required = static_cast<unsigned long long>(size) + kNeutralPacketHeaderSize;
  if (!ub.getBufferStart() || required > 0xFFFFFFFFull)
    return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  if (ub.spaceAvailable() < required)
    return userBufferTooSmall(static_cast<unsigned>(required), "writeAncPacket", __LINE__, kPacketRoomText);
  unsigned char* p = ub.ptrBegin();
  if (!clipDataSucceeded(setLineNumber(p, line)) || !clipDataSucceeded(setCodingType(p + 1, vexmar8BitLumaFrameWrapped)) ||
      !clipDataSucceeded(setPacketSize(p + 2, static_cast<unsigned>(required))))
    return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  memcpy(p + kNeutralPacketHeaderSize, bytes, size);
  if (!ub.alloc(static_cast<unsigned>(required)) || !ub.seekForward(static_cast<unsigned>(required)))
    return clipDataFail(clipDataInternalError, "writeAncPacket", __LINE__);
  return OpResult();
}

// Reads the packet header at the user buffer's position and steps past it, so the caller continues
// at the DID. The size returned still includes the header. On a bad header the position does not
// move, though the outputs may already hold the rejected values.
OpResult ClipData::readVexmarAncPktHdr(unsigned& line, Vexmar_Sample_Coding& coding, unsigned& size) {
  ByteBuffer& ub = userBuffer_;
  if (!ub.getBufferStart() || static_cast<unsigned long long>(ub.getOffset()) + kNeutralPacketHeaderSize > ub.getBufferSize())
    return clipDataFail(clipDataInternalError, "readVexmarAncPktHdr", __LINE__);
  unsigned char const* p = ub.ptrBegin();
  line = getLineNumber(p);
  coding = getSampleCoding(p + 1);
  size = getPacketSize(p + 2);
  if (line == 0 || line > kNeutralMaxLine)
    return clipDataFail(clipDataInternalError, "readVexmarAncPktHdr", __LINE__, "invalid line number %d\n",
                        static_cast<int>(line));
  if (coding != vexmar8BitLumaFrameWrapped)
    return clipDataFail(clipDataInternalError, "readVexmarAncPktHdr", __LINE__, "bad sample coding %d\n",
                        static_cast<int>(coding));
  // A packet must hold at least one byte after its header, which guarantees that a loop over
  // packets always moves forward.
  if (size <= kNeutralPacketHeaderSize)
    return clipDataFail(clipDataInternalError, "readVexmarAncPktHdr", __LINE__,
                        "anc packet length (%db) < packet header size (%db) \n", static_cast<int>(size),
                        static_cast<int>(kNeutralPacketHeaderSize));
  ub.seekForward(kNeutralPacketHeaderSize);
  return OpResult();
}

// Copies n bytes and advances both buffers, and the fill count of dst. It returns n or 0, so a
// request for 0 bytes looks like a failure; convertVexmarPackets is not affected, as it asks for 3
// or more. The two stretches must not overlap.
unsigned ClipData::readVexmarAncPayload(ByteBuffer* src, ByteBuffer* dst, unsigned const& n) {
  if (!src || !dst || !src->getBufferStart() || !dst->getBufferStart()) return 0;
  if (src->spaceAvailable() < n || dst->spaceAvailable() < n) return 0;
  memcpy(dst->ptrBegin(), src->ptrBegin(), n);
  if (!dst->seekForward(n) || !dst->alloc(n) || !src->seekForward(n)) return 0;
  return n;
}

// pos counts from the start of the buffer, not from its position, and must point at the DID. The
// packet's length comes from its own data count, and the checksum goes right after the payload.
OpResult ClipData::applyChecksumToAncPacket(ByteBuffer* buf, unsigned const& pos) {
  if (!buf || !buf->getBufferStart() || pos > buf->getBufferSize())
    return clipDataFail(clipDataInternalError, "applyChecksumToAncPacket", __LINE__);
  unsigned char const* p = buf->getBufferStart() + pos;
  unsigned const left = buf->getBufferSize() - pos;
  if (left < 3) return clipDataFail(clipDataInternalError, "applyChecksumToAncPacket", __LINE__);
  // The length is the data count plus DID, SDID and the count byte. For the bytes 45 05 02 10 20
  // (hex) that is 5, and their sum 0x7C is stored at pos + 5.
  unsigned const n = p[2] + 3u;
  if (left < n) return clipDataFail(clipDataInternalError, "applyChecksumToAncPacket", __LINE__);
  unsigned sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += p[i];
  // Just the low eight bits of the sum are kept. The explicit seek makes the result independent of
  // where the copying before it left the position.
  if (!buf->seekToPos(pos + n) || !buf->copyIn(static_cast<unsigned char>(sum & 0xFF)))
    return clipDataFail(clipDataInternalError, "applyChecksumToAncPacket", __LINE__);
  return OpResult();
}

// Decides from the length alone whether a checksum is present: a data count of 8 allows 11 bytes
// without one or 12 with one, and any other length is refused. The checksum's value is not
// compared.
OpResult ClipData::checkAncPacketForm(unsigned char const* bytes, unsigned n, bool& hasChecksum,
                                      char const* function) {
  hasChecksum = false;
  if (!bytes || n < 3)
    return clipDataFail(clipDataInternalError, function, __LINE__,
                        "anc packet of %ub, expected at least 3b (DID, SDID, data count)\n", n);
  unsigned const dc = bytes[2];
  if (n != dc + 3u && n != dc + 4u)
    return clipDataFail(clipDataInternalError, function, __LINE__,
                        "anc packet of %ub, expected %ub, or %ub with its checksum (data count %u)\n", n, dc + 3u,
                        dc + 4u, dc);
  hasChecksum = n == dc + 4u;
  return OpResult();
}

// Turns one neutral frame into a run of packets in out, each with a header from writeHeader and a
// fresh checksum. Packet headers are read through readVexmarAncPktHdr, which works on userBuffer_,
// so in has to be that buffer. On failure out may already hold earlier packets.
OpResult ClipData::convertVexmarPackets(ByteBuffer& in, ByteBuffer& out, unsigned& frameSize,
                                        LineHeaderWriter writeHeader, char const* function) {
  if (!in.getBufferStart() || !writeHeader) return clipDataFail(clipDataInternalError, function, __LINE__);
  VxNeutralFrameHeader hdr(in.ptrBegin(), in.spaceAvailable(), true);
  if (!hdr.isValidHeader() || !in.seekForward(hdr.getHeaderSize()))
    return clipDataFail(clipDataInternalError, function, __LINE__);
  frameSize = hdr.getFrameSize();
  // The end is fixed from the frame header before the loop, so bytes after the frame are not taken
  // for packets. With in at offset 0, a 6-byte header and a payload of 30, the loop stops at 36.
  unsigned long long const end = static_cast<unsigned long long>(in.getOffset()) + hdr.getPayloadSize();
  if (end > in.getBufferSize()) return clipDataFail(clipDataInternalError, function, __LINE__);
  while (in.getOffset() < end) {
    unsigned line = 0, size = 0;
    Vexmar_Sample_Coding coding = vexmarInvalidCoding;
    OpResult r = readVexmarAncPktHdr(line, coding, size);
    if (!r) return r;
    // The frame header states its own packet header size, which may differ from the constant
    // tested while reading; without this check the subtraction could wrap.
    if (size < hdr.getPacketHeaderSize()) return clipDataFail(clipDataInternalError, function, __LINE__);
    unsigned const n = size - hdr.getPacketHeaderSize();
    // The packet stays inside its frame, and its DC says what it holds.
    if (in.getOffset() + static_cast<unsigned long long>(n) > end)
      return clipDataFail(clipDataInternalError, function, __LINE__);
    bool withChecksum = false;
    r = checkAncPacketForm(in.ptrBegin(), n, withChecksum, function);
    if (!r) return r;
    // writeHeader comes before the packet's offset is noted below, so the checksum covers the
    // packet from its DID and leaves the header out.
    r = writeHeader(out, line, coding);
    if (!r) return r;
    // A checksum that came with the packet is left out of the copy, as its place in out is filled
    // by the new one.
    unsigned const body = withChecksum ? n - 1 : n;
    unsigned const at = out.getOffset();
    if (readVexmarAncPayload(&in, &out, body) != body) return clipDataFail(clipDataInternalError, function, __LINE__);
    // The checksum is always made here, so a packet brought with a wrong
    // one is stored right.
    r = applyChecksumToAncPacket(&out, at);
    if (!r) return r;
    // The input still stands on the old checksum; without this step the next packet header would
    // be read one byte early.
    if (withChecksum && !in.seekForward(1)) return clipDataFail(clipDataInternalError, function, __LINE__);
  }
  // Leaves out at its start, ready for a reader.
  out.seekStartPos();
  return OpResult();
}

AutoPtr<char> ClipData::decodeVexmarSampleCoding(Vexmar_Sample_Coding c) {
  return clipDataText(c == vexmar8BitLumaFrameWrapped ? "8-bit Luma Frame Wrapped" : "Invalid encoding");
}

// ---------------------------------------------------------------------------
// Timecode and caption records

namespace {

// Bytes of the timecode record of a type; 0 for a type without one.
unsigned timecodeRecordSize(VxPlrClipDataType t) {
  // timecodeBufferIO is given a bare pointer and no length, so encodeTimecode and decodeTimecode
  // rely on these sizes for their room checks. A new timecode type must be added here as well, or
  // it is refused as having no record.
  switch (t) {
    case vxPlrClipDataTimecode:
    case vxPlrClipDataUserBits:
      return 4;
    case vxPlrClipDataTimecodeUserBits:
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataClipTimecode:
    case vxPlrClipDataEssenceTimecode:
      return 8;
    default:
      return 0;
  }
}

void traceTimecode(VxTcData const& tc) {
  debugMsg("Found Timecode %02u:%02u:%02u:%02u raw:0x%08x%08x\n", tc.Hours(), tc.Minutes(), tc.Seconds(),
           tc.Frames(), static_cast<unsigned>(tc.LowWord()), static_cast<unsigned>(tc.HighWord()));
}

}  // namespace

OpResult ClipData::encodeTimecode(VxTcData& tc) {
  if (clipDataDebug.on(clipDataBits::debugReadAnc)) traceTimecode(tc);
  unsigned const size = timecodeRecordSize(type_);
  ByteBuffer& ub = userBuffer_;
  // The records fill the buffer from its start, so the room left is the
  // bytes after the position: a buffer of count x size holds count records.
  if (size == 0 || !ub.getBufferStart() || ub.spaceAvailable() < size ||
      static_cast<unsigned long long>(ub.getAlloc()) + size > ub.getBufferSize())
    return clipDataFail(clipDataInternalError, "encodeTimecode", __LINE__);
  // The flag gives the direction: true stores tc into the buffer, and false, as in decodeTimecode,
  // fills tc from it.
  timecodeBufferIO(type_, true, ub.ptrBegin(), tc);
  if (!ub.seekForward(size) || !ub.alloc(size)) return clipDataFail(clipDataInternalError, "encodeTimecode", __LINE__);
  return OpResult();
}

// Takes the record at the position and steps over it, so successive calls use successive records.
// A buffer with fewer bytes left than one record fails before tc is changed.
OpResult ClipData::decodeTimecode(VxTcData& tc) {
  unsigned const size = timecodeRecordSize(type_);
  ByteBuffer& ub = userBuffer_;
  if (size == 0 || !ub.getBufferStart() || ub.spaceAvailable() < size)
    return clipDataFail(clipDataInternalError, "decodeTimecode", __LINE__);
  timecodeBufferIO(type_, false, ub.ptrBegin(), tc);
  ub.seekForward(size);
  if (clipDataDebug.on(clipDataBits::debugReadAnc)) traceTimecode(tc);
  return OpResult();
}

// A record that does not fit is refused whole: a cut record would read as
// different captions.
OpResult ClipData::encodeClosedCaptions(unsigned char* b1, unsigned char* b2, unsigned char* b3, unsigned char* b4) {
  if (!b1 || !b2 || !b3 || !b4) return clipDataFail(clipDataInternalError, "encodeClosedCaptions", __LINE__);
  if (clipDataDebug.on(clipDataBits::debugReadAnc)) debugMsg("Found Closed Captions: %x %x %x %x\n", *b1, *b2, *b3, *b4);
  unsigned char bytes[4];
  unsigned n = 0;
  // The first two bytes belong to field 1 and the last two to field 2, so the request type selects
  // which pair is stored, and a both-fields record holds field 1 first. A type that is not one of
  // these three is refused.
  switch (type_) {
    case vxPlrClipDataCcBothFields:
      bytes[0] = *b1, bytes[1] = *b2, bytes[2] = *b3, bytes[3] = *b4, n = 4;
      break;
    case vxPlrClipDataCcField2:
      bytes[0] = *b3, bytes[1] = *b4, n = 2;
      break;
    case vxPlrClipDataCcField1:
      bytes[0] = *b1, bytes[1] = *b2, n = 2;
      break;
    default:
      return clipDataFail(clipDataInternalError, "encodeClosedCaptions", __LINE__);
  }
  ByteBuffer& ub = userBuffer_;
  // The position and the fill count are tracked separately, so the record has to fit by both. Its
  // size is left in bytesWanted_ when it does not.
  if (!ub.getBufferStart() || ub.spaceAvailable() < n ||
      static_cast<unsigned long long>(ub.getAlloc()) + n > ub.getBufferSize()) {
    bytesWanted_ = n;
    return clipDataFail(clipDataBufferTooSmall, "encodeClosedCaptions", __LINE__);
  }
  if (!ub.copyBlock(bytes, n)) return clipDataFail(clipDataInternalError, "encodeClosedCaptions", __LINE__);
  return OpResult();
}

OpResult ClipData::encodeClosedCaptions(Cea708CcData& cc) {
  unsigned const n = cc.getCcCount();
  // The upper bound protects the fixed record array below; a count of zero is an error rather than
  // an empty record.
  if (n == 0 || n > Cea708CcData::kMaxEntries)
    return clipDataFail(clipDataInternalError, "encodeClosedCaptions", __LINE__);
  if (clipDataDebug.on(clipDataBits::debugReadAnc)) {
    FormatStr text("Found %d Closed Caption bytes:", static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i) {
      Cea708CcData::CcData const& t = cc.getCcData(i);
      text.format(" %02x %02x %02x  ", t.getCcCtrl(), t.getCcData1(), t.getCcData2());
    }
    debugMsg("%s\n", text.get());
  }
  // The record is one count byte followed by three bytes per entry. With two entries it has 7
  // bytes: the count at 0, the first entry at 1 to 3 and the second at 4 to 6. It is built here
  // first so that it reaches the user buffer in one copy.
  unsigned char record[1 + 3 * Cea708CcData::kMaxEntries];
  record[0] = static_cast<unsigned char>(n);
  for (unsigned i = 0; i < n; ++i) {
    Cea708CcData::CcData const& t = cc.getCcData(i);
    record[1 + 3 * i] = t.getCcCtrl();
    record[2 + 3 * i] = t.getCcData1();
    record[3 + 3 * i] = t.getCcData2();
  }
  unsigned const size = 1 + 3 * n;
  ByteBuffer& ub = userBuffer_;
  if (!ub.getBufferStart() || ub.spaceAvailable() < size ||
      static_cast<unsigned long long>(ub.getAlloc()) + size > ub.getBufferSize()) {
    bytesWanted_ = size;
    return clipDataFail(clipDataBufferTooSmall, "encodeClosedCaptions", __LINE__);
  }
  if (!ub.copyBlock(record, size)) return clipDataFail(clipDataInternalError, "encodeClosedCaptions", __LINE__);
  return OpResult();
}

void ClipData::dumpVexmarBuffer() {
  ByteBuffer& ub = userBuffer_;
  unsigned const saved = ub.getOffset();
  // After extraction the fill count marks the end of the data, while a buffer being read may have
  // its position further on, so the larger of the two is taken.
  unsigned const end = saved > ub.getAlloc() ? saved : ub.getAlloc();
  unsigned pos = 0;
  while (pos < end) {
    VxNeutralFrameHeader hdr(ub.getBufferStart() + pos, ub.getBufferSize() - pos, true);
    if (!hdr.isValidHeader()) break;
    dumpVexmarFrame(pos);
    // The step uses the frame's stated length, so the walk does not depend on how far the listing
    // of that frame got.
    pos += hdr.getFrameSize();
  }
  // dumpVexmarFrame can stop partway and leave the position moved, so it is put back here and
  // tracing does not disturb the extraction or insertion in progress.
  ub.seekToPos(saved);
}

void ClipData::dumpVexmarFrame(unsigned pos) {
  ByteBuffer& ub = userBuffer_;
  unsigned const saved = ub.getOffset();
  if (!ub.getBufferStart() || !ub.seekToPos(pos)) return;
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), true);
  if (!hdr.isValidHeader()) {
    debugMsg("\nVexmar Data Frame { invalid }\n");
    logIfFalse(false, "dumpVexmarFrame", "clipdata", __LINE__);
    return;
  }
  AutoPtr<char> name = hdr.decodeVexmarDataType();
  debugMsg("\nVexmar Data Frame {\n");
  debugMsg("  VxDataType          %s\n", name.get());
  debugMsg("  Packet Header size  %u\n", static_cast<unsigned>(hdr.getPacketHeaderSize()));
  debugMsg("  Frame Length        %u\n", hdr.getFrameSize());
  debugMsg("  Max Data Space      %u\n", hdr.getMaxDataSize());
  unsigned long long const frameEnd = static_cast<unsigned long long>(pos) + hdr.getFrameSize();
  ub.seekForward(hdr.getHeaderSize());
  // readVexmarAncPktHdr moves past each packet header and the seek at the bottom of the loop past
  // its payload, which together carry the position to the frame's end.
  while (ub.getOffset() < frameEnd) {
    unsigned line = 0, size = 0;
    Vexmar_Sample_Coding coding = vexmarInvalidCoding;
    OpResult r = readVexmarAncPktHdr(line, coding, size);
    if (!r) {
      // A bad packet merely ends the listing; the failed result is dropped so that a debugging aid
      // does not fail the request.
      r.discard();
      logIfFalse(false, "dumpVexmarFrame", "clipdata", __LINE__);
      return;
    }
    unsigned const count = size > hdr.getPacketHeaderSize() ? size - hdr.getPacketHeaderSize() : 0;
    // Payloads of up to 300 bytes and those of exactly 720 are listed, so 301 stops the dump.
    if (count > kDumpMaxPacket && count != kDumpVbiLine) {
      errorMsg("%s, packetLen %ub, headerSz %ub...bail\n", "dumpVexmarFrame", size,
               static_cast<unsigned>(hdr.getPacketHeaderSize()));
      return;
    }
    AutoPtr<char> codingName = decodeVexmarSampleCoding(coding);
    debugMsg("  Vexmar ANC Packet {\n      Line            %u\n      SampleCoding    %s\n      Packet Length   %u\n",
             line, codingName.get(), size);
    FormatStr bytes("      Payload {");
    unsigned char const* p = ub.ptrBegin();
    // The packet's stated length may reach beyond the buffer, so the listing stops at the last
    // byte that is really there.
    unsigned const shown = count < ub.spaceAvailable() ? count : ub.spaceAvailable();
    for (unsigned i = 0; i < shown; ++i) {
      if (i % 16 == 0) bytes.cat("\n          ");
      bytes.format("%02x ", p[i]);
    }
    bytes.cat("\n      }\n  }\n");
    debugMsg("%s", bytes.get());
    if (!ub.seekForward(count)) return;
  }
  debugMsg("}\n");
  ub.seekToPos(saved);
}

void ClipData::printCharacters(unsigned char const* bytes, unsigned const& size, unsigned const& start,
                               unsigned const& count) {
  // The sum is made in 64 bits so that large arguments cannot wrap past the check. A start of 4
  // with a count of 3 shows bytes 4 to 6 and needs a size of at least 7; a range that does not fit
  // prints nothing.
  if (!bytes || static_cast<unsigned long long>(start) + count > size) return;
  FormatStr text;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char const c = bytes[start + i];
    // The range starts at 33, so a space is shown as a dot too, and each byte still takes exactly
    // one place in the line.
    text += static_cast<unsigned char>(c >= 33 && c <= 126 ? c : '.');
  }
  debugMsg("%s\n", text.get());
}
