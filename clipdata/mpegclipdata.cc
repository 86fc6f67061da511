/*
 * Moves ancillary packets between neutral frames and the user data of coded MPEG-2 pictures.
 * accessClipData reads each frame into the frame buffer and passes it to accessFrameData, which
 * runs readAnc to extract or writeAnc to insert; after an insertion the frame is written back.
 * Both share coalesceUserDataSpace, which readAnc uses only to measure space and writeAnc to build
 * the new region. scratch_ holds one element's payload when reading and the whole new block when
 * writing, while packet_ holds a single packet with its checksum.
 */
#include "clipdata/mpegclipdata.h"

#include <cstring>
#include <new>

#include "codecs/mpeg2/mpeges.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {

constexpr unsigned kBlockHeader = 6;          // start code and the value 1
constexpr unsigned kGa94 = 0x47413934;

OpResult mpegFail(char const* function, unsigned line, char const* text = nullptr) {
  if (!text) return clipDataFail(clipDataInternalError, function, line);
  return clipDataFail(clipDataInternalError, function, line, "%s", text);
}

bool readWord(MpegEs& es, unsigned at, unsigned* word) {
  unsigned char b[4];
  if (!es.ReadBlockAtOffset(at, b, 4)) return false;
  *word = ByteBuffer::decodeUint32(b);
  return true;
}

}  // namespace

// Members are built in their declared order, so each array exists before the buffer laid over it.
// Reordering them in the class would hand a ByteBuffer an unset pointer.
MpegClipData::MpegClipData(CClipFile& clip, FrameDataRequest const& request)
    : ClipData(clip, request), scratchBytes_(new unsigned char[kScratchSize]),
      scratch_(scratchBytes_, kScratchSize, ByteBuffer::BufferEmpty), packetBytes_(new unsigned char[kPacketSize]),
      packet_(packetBytes_, kPacketSize, ByteBuffer::BufferEmpty) {}

MpegClipData::~MpegClipData() {
  delete[] scratchBytes_;
  delete[] packetBytes_;
}

OpResult MpegClipData::accessClipData() {
  ClipSampleInMovie sample;
  ClipPlayReq const first(vxPlrTrackVideo, getTrackNum(), getStartFrame(), getObuf(), PlayRate(PlayRate::Integer(1)));
  if (getNumFrames() <= 0) return OpResult();
  if (!getClipFile().getMediaInfo(first, sample)) return mpegFail("accessClipData", __LINE__);
  if (videoFormat_ == vxVidFmtInvalid) videoFormat_ = getClipFile().getVideoFormat(getTrackNum());
  if (videoFormat_ == vxVidFmtInvalid) return mpegFail("accessClipData", __LINE__);
  // With a sequenceCoding of 0 the base class walks the frames. Otherwise the loop below does,
  // since a frame may need a second lookup to follow its temporal offset.
  if (sample.sequenceCoding == 0) return ClipData::accessClipData();
  long long const end = static_cast<long long>(getStartFrame()) + getNumFrames();
  for (long long n = getStartFrame(); n < end; ++n) {
    ClipPlayReq req(vxPlrTrackVideo, getTrackNum(), static_cast<unsigned long long>(n), getObuf(),
                    PlayRate(PlayRate::Integer(1)));
    if (!getClipFile().getMediaInfo(req, sample)) {
      FormatStr text("getMediaInfo failed for frame %lld\n", n);
      return mpegFail("accessClipData", __LINE__, text.get());
    }
    int const shift = sample.info.getTemporalOffset();
    // Frame 10 with an offset of -2 is looked up again as frame 8. A result below zero is refused;
    // it is replaced by 0 in the request only so that the unsigned cast does not wrap.
    if (shift != 0 && shift != SampleInfo::kUnknownOffset) {
      long long const shown = n + shift;
      ClipPlayReq again(vxPlrTrackVideo, getTrackNum(), static_cast<unsigned long long>(shown < 0 ? 0 : shown),
                        getObuf(), PlayRate(PlayRate::Integer(1)));
      if (shown < 0 || !getClipFile().getMediaInfo(again, sample)) {
        FormatStr text("getMediaInfo failed for reordered frame %lld\n", shown);
        return mpegFail("accessClipData", __LINE__, text.get());
      }
    }
    setClipMovieInfo(sample);
    unsigned size = 0;
    OpResult r = readFrame(sample, size);
    // A failure ends the walk at once. During an insertion the frames before this one have already
    // been written back.
    if (!r) {
      FormatStr text("failed to read frame %lld\n", n);
      r.appendNote(text.get());
      setRetCode(clipDataInternalError);
      return r;
    }
    unsigned long long const offset = sample.chunks[0].offset;
    r = accessFrameData(offset, size);
    if (!r) {
      FormatStr text("MpegClipData::accessClipData: unable to access frame data for frame %lld\n",
                     static_cast<long long>(sample.frame));
      r.appendNote(text.get());
      setRetCode(clipDataInternalError);
      return r;
    }
    if (!isExtract()) {
      r = writeClipFrameData(offset, size);
      if (!r) {
        r.discard();
        return mpegFail("accessClipData", __LINE__);
      }
    }
  }
  return OpResult();
}

OpResult MpegClipData::accessFrameData(unsigned long long, unsigned size) {
  // The conversion sees the bytes read, never more of the buffer.
  if (!getFrameBuffer() || size > getFrameBufferSize()) return mpegFail("accessFrameData", __LINE__);
  MpegEs es(getFrameBuffer(), size);
  es.MaskErrorMessages(true);
  if (getDataType() != vxPlrClipDataVanc) return mpegFail("accessFrameData", __LINE__);
  return isExtract() ? readAnc(es) : writeAnc(es, size);
}

OpResult MpegClipData::readAnc(MpegEs& es) {
  scratch_.reset();
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return mpegFail("readAnc", __LINE__);
  // Nothing is parsed, as no header is there yet. hdr keeps pointing at the frame's start, so that
  // its sizes can be filled in once the packets are counted.
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readAnc");
  if (!begun) return begun;
  bool const trace = clipDataDebug.on(clipDataBits::mpegDataDebug);
  unsigned total = 0;
  es.Seek(0, 0, true);
  unsigned start = 0, size = 0, line = 0;
  VxFieldId field = vxFieldBoth;
  while (es.GetAncSmpte328(&start, &size, &field, &line)) {
    if (trace)
      debugMsg("%s, found SMPTE328 ANC Packet (%ub@%u/field %u/line %u)\n", "MpegClipData::readAnc", size, start,
               static_cast<unsigned>(field), line);
    unsigned length = 0;
    if (!es.Seek(start, 0, true) || !es.ReadAncDataSmpte328(scratchBytes_, kScratchSize, &length) ||
        length > kScratchSize)
      return mpegFail("readAnc", __LINE__, "unable to read smpte328 packet\n");
    if (!es.Seek(start - 1, 0, true)) return mpegFail("readAnc", __LINE__);
    scratch_.reset();
    // The payload was read straight into scratchBytes_, which scratch_ knows nothing of.
    // Allocating length bytes marks them as content, and writeSmpte328Payload stops at that mark.
    if (!scratch_.alloc(length))
      return mpegFail("readAnc", __LINE__, trace ? "internal buffer out of space\n" : nullptr);
    OpResult r;
    unsigned const written = writeSmpte328Payload(scratch_, line, r);
    if (!r && r.getCode() == clipDataBufferTooSmall) return r;
    if (!r || written == 0) {
      OpResult fail = mpegFail("readAnc", __LINE__, "failed to transcode smpte328 payload to vexmar neutral vanc\n");
      if (!r && r.getNote() && r.getNote()->getText()) fail.prefixNote(r.getNote()->getText());
      r.discard();
      return fail;
    }
    scratch_.reset();
    total += written;
  }
  if (trace) debugMsg("%s, out of SMPTE328 ANC Packets\n", "MpegClipData::readAnc");
  if (!clipDataSucceeded(hdr.setPayloadSize(total))) return mpegFail("readAnc", __LINE__);
  // The space an insertion could use: what the rebuilt region would leave.
  long long space = total;
  // The space is measured by a trial run of the rebuild that writeAnc does, into a region thrown
  // away afterwards, so the frame is not changed. Without a slice, without memory or when the
  // rebuild fails, the figure stays at the bytes of the packets found and the extraction still
  // succeeds.
  es.Seek(0, 0, true);
  unsigned const end = getUserDataEndOffset(es);
  if (end != 0) {
    unsigned char* region = new (std::nothrow) unsigned char[end];
    if (region) {
      memset(region, 0, end);
      MpegEs dst(region, end);
      dst.MaskErrorMessages(true);
      unsigned freeBytes = 0, regionStart = 0;
      es.Seek(0, 0, true);
      OpResult r = coalesceUserDataSpace(es, dst, freeBytes, regionStart);
      if (r) space = freeBytes;
      r.discard();
      delete[] region;
    }
  }
  if (!clipDataSucceeded(hdr.setMaxDataSpaceInFrame(VxNeutralFrameHeader::clampDataSpace(space)))) return mpegFail("readAnc", __LINE__);
  return OpResult();
}

// Returns the bytes consumed, 0 on failure. The result can still be good when 0 comes back, so the
// caller has to test both.
unsigned MpegClipData::writeSmpte328Payload(ByteBuffer& payload, unsigned line, OpResult& result) {
  result = OpResult();
  unsigned count = 0;
  unsigned char const* p = payload.getBufferStart();
  while (payload.getOffset() < payload.getAlloc()) {
    unsigned const at = payload.getOffset();
    unsigned const left = payload.getAlloc() - at;
    // The smallest packet, with DC 0, takes 7 bytes, so a shorter tail is ignored.
    if (left <= 6) return count;
    if (p[at] != 0x00 || p[at + 1] != 0xFF || p[at + 2] != 0xFF) {
      result = mpegFail("writeSmpte328Payload", __LINE__, "incorrect smpte291 ancillary data packet\n");
      return 0;
    }
    // With DC 5 a packet takes 12 bytes: 00 FF FF, DID, SDID, DC, 5 words and the checksum. left
    // is at least 7 here, so left - 6 below cannot wrap.
    unsigned const dc = p[at + 5];
    // DC words and the checksum must follow the DC byte.
    if (dc + 1 > left - 6) {
      result = mpegFail("writeSmpte328Payload", __LINE__, "incorrect smpte291 ancillary data packet\n");
      return 0;
    }
    // Only DID, SDID, DC and the words are passed on, without the three leading bytes and the
    // checksum.
    OpResult w = writeAncPacket(p + at + 3, dc + 3, line);
    if (!w) {
      // Only a buffer too small is the caller's to mend.
      if (w.getCode() == clipDataBufferTooSmall) result = w;
      else w.discard();
      return 0;
    }
    count += dc + 7;
    if (!payload.seekForward(dc + 7)) return 0;
  }
  return count;
}

unsigned MpegClipData::makeSmpte328Anc(ByteBuffer& out, unsigned& frameSize, OpResult& result) {
  result = OpResult();
  frameSize = 0;
  MpegEs writer(out.getBufferStart(), out.getBufferSize());
  writer.MaskErrorMessages(true);
  // The block header comes before the elements. The video format is needed because each element
  // carries a field, which is worked out from the line number.
  if (!writer.Write328Header() || videoFormat_ == vxVidFmtInvalid) return 0;
  packet_.reset();
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return 0;
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), true);
  if (!hdr.isValidHeader()) return 0;
  unsigned const frameStart = ub.getOffset();
  if (!ub.seekForward(hdr.getHeaderSize())) return 0;
  frameSize = hdr.getFrameSize();
  if (out.getBufferSize() < frameSize) {
    FormatStr text("bad ancillary data input buffer size expected at least %ub, found %ub\n", frameSize,
                   out.getBufferSize());
    result = mpegFail("makeSmpte328Anc", __LINE__, text.get());
    return 0;
  }
  // Summed in 64 bits, so that a large frame size in the header cannot wrap around and pass the
  // check.
  unsigned long long const payloadEnd = static_cast<unsigned long long>(frameStart) + hdr.getFrameSize();
  if (payloadEnd > ub.getBufferSize()) return 0;
  while (ub.getOffset() < payloadEnd) {
    packet_.reset();
    unsigned line = 0, size = 0;
    Vexmar_Sample_Coding coding = vexmarInvalidCoding;
    OpResult r = readVexmarAncPktHdr(line, coding, size);
    if (!r) {
      result = r;
      return 0;
    }
    unsigned const got = size - kNeutralPacketHeaderSize;
    // A packet is DID, SDID, DC and DC words, its checksum after them or
    // not; the checksum stored is the one made here.
    if (ub.getOffset() + static_cast<unsigned long long>(got) > payloadEnd) return 0;
    bool withChecksum = false;
    r = checkAncPacketForm(ub.ptrBegin(), got, withChecksum, "makeSmpte328Anc");
    if (!r) {
      result = r;
      return 0;
    }
    // n leaves out a stored checksum: 10 bytes with one give n = 9, and the new checksum makes it
    // 10 again. The largest packet, 3 bytes, 255 words and a checksum, just fills the 259 bytes of
    // packet_.
    unsigned const n = withChecksum ? got - 1 : got;
    if (n + 1 > kPacketSize) return 0;
    if (readVexmarAncPayload(&ub, &packet_, n) == 0) return 0;
    // Steps over the old checksum, or the next packet header would be read one byte early.
    if (withChecksum && !ub.seekForward(1)) return 0;
    if (!clipDataSucceeded(applyChecksumToAncPacket(&packet_, 0))) return 0;
    unsigned const field = isLineInField1(videoFormat_, line) ? 0 : 1;
    unsigned written = 0;
    if (!writer.Write328AncData(line, packetBytes_, n + 1, field, &written)) return 0;
    if (clipDataDebug.on(clipDataBits::mpegDataDebug))
      debugMsg("%s, wrote SMPTE328 ANC Payload (%ub/field %u/line %u)\n", "MpegClipData::makeSmpte328Anc", n + 1,
               field + 1, line);
  }
  writer.FlushWrite();
  unsigned const used = writer.GetOffset(nullptr);
  // The writer filled the array behind out's back, so out is told here how many bytes are in use.
  // The flush comes first so that the offset covers everything written.
  if (!out.alloc(used)) {
    logIfFalse(false, "makeSmpte328Anc", "clipdata", __LINE__);
    return 0;
  }
  return used;
}

// The new block is made first and the region is rebuilt in separate memory, so any failure before
// the final es.Write leaves the frame's bytes as they were. The neutral frame in the user buffer
// may have been stepped over by then.
OpResult MpegClipData::writeAnc(MpegEs& es, unsigned frameBytes) {
  scratch_.reset();
  unsigned frameSize = 0;
  OpResult made;
  unsigned const blockSize = makeSmpte328Anc(scratch_, frameSize, made);
  if (!made || blockSize == 0) {
    OpResult fail = mpegFail("writeAnc", __LINE__, "cannot create smpte328 data\n");
    if (!made && made.getNote() && made.getNote()->getText()) fail.prefixNote(made.getNote()->getText());
    made.discard();
    return fail;
  }
  es.Seek(0, 0, true);
  unsigned const end = getUserDataEndOffset(es);
  if (end == 0 || end > frameBytes) return mpegFail("writeAnc", __LINE__);
  unsigned char* region = new (std::nothrow) unsigned char[end];
  if (!region) return mpegFail("writeAnc", __LINE__);
  memset(region, 0, end);
  OpResult result;
  {
    // dst sits in a block of its own so that it is destroyed before the region it writes to is
    // freed.
    MpegEs dst(region, end);
    dst.MaskErrorMessages(true);
    unsigned freeBytes = 0, start = 0;
    es.Seek(0, 0, true);
    OpResult r = coalesceUserDataSpace(es, dst, freeBytes, start);
    if (!r) {
      r.discard();
      result = mpegFail("writeAnc", __LINE__, "could not coalesce mpeg userdata space\n");
    } else if (blockSize > freeBytes) {
      FormatStr text("Failed insert: New Smpte328 data requires %ub, available space in frame is %ub\n", blockSize,
                     freeBytes);
      result = mpegFail("writeAnc", __LINE__, text.get());
    } else {
      unsigned const kept = dst.GetOffset(nullptr);
      // The retained blocks, the new block, then zeros: E - S bytes in all.
      if (start > end || kept + blockSize > end - start || !dst.Write(scratchBytes_, blockSize)) {
        result = mpegFail("writeAnc", __LINE__);
      } else {
        // With the region from 40 to 300, 180 bytes kept and a block of 60, zeros fill 240 to 260
        // and the 260 bytes go back at 40. The first slice stays at 300.
        r = padUserDataSpace(dst, kept + blockSize, end - start);
        if (!r) {
          result = r;
        } else if (!es.Seek(start, 0, false) || !es.Write(region, end - start) || !es.FlushWrite()) {
          result = mpegFail("writeAnc", __LINE__, "Writing smpte328ANC failed\n");
        } else {
          // Counts the neutral frame with its header, not the size of the SMPTE 328 block made
          // from it.
          addNBytesInserted(frameSize);
        }
      }
    }
  }
  delete[] region;
  return result;
}

// Goes from start code to start code and packs what is kept into dst, which must stand at its
// beginning. freeBytes gathers the ANC elements dropped, the headers of blocks left empty and the
// unused tail of each block. Only reaching a slice is a success; running out of start codes is a
// failure.
OpResult MpegClipData::coalesceUserDataSpace(MpegEs& src, MpegEs& dst, unsigned& freeBytes, unsigned& regionStart) {
  freeBytes = 0;
  regionStart = 0;
  MpegStartCodeVal code;
  unsigned current = 0;
  if (!src.FindPixUdStartCode(&code, &current)) return mpegFail("coalesceUserDataSpace", __LINE__);
  regionStart = current;
  unsigned const total = src.GetNumBytes();
  for (;;) {
    if (src.IsSliceStartCode(code)) return OpResult();
    MpegStartCodeVal nextCode;
    unsigned next = 0;
    if (!src.Seek(current + 4, 0, true) || !src.FindStartCode(&nextCode, &next) || next <= current || next > total)
      return mpegFail("coalesceUserDataSpace", __LINE__);
    // last is inclusive, and the two process methods may lower it to the last byte in use.
    unsigned last = next - 1;
    unsigned word = 0;
    if (current + 8 > total || !readWord(src, current + 4, &word)) return mpegFail("coalesceUserDataSpace", __LINE__);
    OpResult r;
    // The bytes behind the start code choose the handler: a 16-bit 1 puts the elements at current
    // + 6, while the 4-byte kGa94 puts the type code at current + 8. Other blocks are copied
    // whole.
    if ((word >> 16) == 1) {
      if (!src.Seek(current + 6, 0, true)) return mpegFail("coalesceUserDataSpace", __LINE__);
      unsigned freed = 0;
      r = processSmpte328Packet(src, dst, last, freed);
      freeBytes += freed;
    } else if (word == kGa94) {
      if (!src.Seek(current + 8, 0, true)) return mpegFail("coalesceUserDataSpace", __LINE__);
      r = processAtscPacket(src, dst, last);
    } else {
      r = copyElement(src, dst, current, last);
    }
    if (!r) {
      r.discard();
      return mpegFail("coalesceUserDataSpace", __LINE__);
    }
    // For a block at 100 with the next at 160 and last lowered to 139, bytes 140 to 159 add 20.
    // Dropped elements lie at or before last, so they are not counted twice.
    if (last + 1 < next) freeBytes += next - last - 1;
    current = next;
    code = nextCode;
    if (!src.Seek(next + 4, 0, true)) return mpegFail("coalesceUserDataSpace", __LINE__);
  }
}

OpResult MpegClipData::processSmpte328Packet(MpegEs& src, MpegEs& dst, unsigned& blockEnd, unsigned& freed) {
  unsigned const blockLast = blockEnd;
  unsigned const headerAt = dst.GetOffset(nullptr);
  // Leaves room for the 6-byte header, which is written only once an element is known to be kept.
  if (!dst.Seek(headerAt + kBlockHeader, 0, false)) return mpegFail("processSmpte328Packet", __LINE__);
  unsigned lastByte = src.GetOffset(nullptr) - 1;   // the header's last byte
  bool retained = false;
  for (;;) {
    unsigned const elementStart = src.GetOffset(nullptr);
    if (elementStart > blockLast) break;
    unsigned char idByte = 0;
    if (!src.Read(&idByte)) return mpegFail("processSmpte328Packet", __LINE__);
    SeiDataId const id = static_cast<SeiDataId>(idByte);
    // The list end is neither copied nor covered by lastByte, so the caller counts it as free with
    // the tail behind it.
    if (id == seiIdListEnd) break;
    if (!src.SkipSmpte328Element(id)) return mpegFail("processSmpte328Packet", __LINE__);
    unsigned const after = src.GetOffset(nullptr);
    // An element must move the position on and end inside its block; otherwise the loop could run
    // into the next block.
    if (after == 0 || after - 1 > blockLast || after <= elementStart) return mpegFail("processSmpte328Packet", __LINE__);
    unsigned const elementLast = after - 1;
    if (id == seiIdAncData) {
      freed += elementLast - elementStart + 1;
    } else {
      OpResult r = copyElement(src, dst, elementStart, elementLast);
      if (!r) return r;
      if (!src.Seek(after, 0, true)) return mpegFail("processSmpte328Packet", __LINE__);
      retained = true;
    }
    lastByte = elementLast;
    if (id == seiIdBlockEnd) break;
  }
  if (retained) {
    unsigned const endAt = dst.GetOffset(nullptr);
    // After filling in the header, dst returns to the end of the kept elements, where the next
    // block is appended.
    if (!dst.Seek(headerAt, 0, false) || !dst.Write328Header() || !dst.FlushWrite() || !dst.Seek(endAt, 0, false))
      return mpegFail("processSmpte328Packet", __LINE__);
  } else {
    // With nothing kept, dst goes back over the reserved header and the next block takes its
    // place. A block holding just a 40-byte ANC element frees 46 bytes.
    if (!dst.Seek(headerAt, 0, false)) return mpegFail("processSmpte328Packet", __LINE__);
    freed += kBlockHeader;
  }
  blockEnd = lastByte;
  return OpResult();
}

OpResult MpegClipData::processAtscPacket(MpegEs& src, MpegEs& dst, unsigned& blockEnd) {
  unsigned const here = src.GetOffset(nullptr);
  if (here < 8) return mpegFail("processAtscPacket", __LINE__);
  unsigned const blockStart = here - 8;
  unsigned char typeCode = 0;
  if (!src.Read(&typeCode)) return mpegFail("processAtscPacket", __LINE__);
  if (typeCode == 3) {
    unsigned char flags = 0;
    if (!src.Read(&flags)) return mpegFail("processAtscPacket", __LINE__);
    // For a block at 100 the flags are at 109 and the position is 110. With a count of 20, em_data
    // is at 110, the constructs run from 111 to 170 and the marker is at 171, which becomes the
    // new end. A count that points past the block leaves the end alone.
    if (!(flags & 0x20)) {
      // After the flags: em_data, the constructs, then the marker byte.
      unsigned const marker = src.GetOffset(nullptr) + 3 * (flags & 0x1F) + 1;
      if (marker < blockEnd) blockEnd = marker;
    }
  }
  return copyElement(src, dst, blockStart, blockEnd);
}

// Both ends are inclusive, and a range of one byte is refused. 600 bytes go in pieces of 256, 256
// and 88.
OpResult MpegClipData::copyElement(MpegEs& src, MpegEs& dst, unsigned first, unsigned last) {
  if (last <= first || last >= src.GetNumBytes()) return mpegFail("copyElement", __LINE__);
  unsigned bits = 0;
  unsigned const here = src.GetOffset(&bits);
  unsigned const n = last - first + 1;
  unsigned char buf[256];
  bool ok = true;
  for (unsigned done = 0; ok && done < n;) {
    unsigned const step = n - done < sizeof buf ? n - done : static_cast<unsigned>(sizeof buf);
    ok = src.ReadBlockAtOffset(first + done, buf, step) && dst.Write(buf, step);
    done += step;
  }
  // The position is put back even after a failed copy, because callers go on reading from where
  // they were.
  src.Seek(here, bits, true);
  return ok ? OpResult() : mpegFail("copyElement", __LINE__);
}

OpResult MpegClipData::padUserDataSpace(MpegEs& es, unsigned from, unsigned to) {
  if (to == from) return OpResult();
  if (to < from || !es.Seek(from, 0, false)) return mpegFail("padUserDataSpace", __LINE__);
  // The cast selects the overload that repeats one byte, as a plain 0 could also be taken for a
  // null pointer. MPEG-2 allows zero bytes before a start code, so the fill needs no header.
  if (!es.Write(static_cast<unsigned char>(0), to - from)) return mpegFail("padUserDataSpace", __LINE__, "adding fill failed\n");
  return OpResult();
}

// Searches from the current position, so callers seek to 0 first, and puts the position back
// afterwards. 0 means that no slice was found, which both callers treat as having no region.
unsigned MpegClipData::getUserDataEndOffset(MpegEs& es) {
  unsigned bits = 0;
  unsigned const here = es.GetOffset(&bits);
  MpegStartCodeVal code;
  unsigned at = 0, found = 0;
  while (es.FindStartCode(&code, &at)) {
    if (es.IsSliceStartCode(code)) {
      found = at;
      break;
    }
  }
  es.Seek(here, bits, true);
  return found;
}
