/*
 * Reads or replaces the data that travels with a picture, such as captions, timecode, raw VBI
 * lines and the video index, inside one frame held in memory. accessFrameData checks the pointers
 * and picks a handler by media type; the MPEG-2 handler then picks again by data type. The extract
 * flag sets the direction: from the frame to the user's buffer, or from that buffer into the frame
 * in place. Records of variable length report their size through outSize, while fixed ones are
 * checked against clipDataRecordSize. In MPEG-2 frames, data that was not found is mostly reported
 * after the remaining work is done, so a caller can get both a filled buffer and a "missing"
 * result.
 */
#include "clipdata/accessframedata.h"

#include <cstring>

#include "clipdata/dnxhdclipdata.h"
#include "clipdata/dvclipdata.h"
#include "codecs/common/vbiframeheader.h"
#include "codecs/mpeg2/mpeges.h"
#include "foundation/messages.h"
#include "mediatimecode.h"

namespace {

// Start codes are searched this far ahead in MPEG-2 frames: the bytes read
// from the start of each sample for every type but raw VBI.
constexpr unsigned kMpegSearchWindow = 6500;
// The largest count that fits the five bits kept by the 0x1F mask in mpegA53.
constexpr unsigned kA53MaxCount = 31;
// Capacity of the local index buffers in mpegVideoIndex; a longer index is handled as not found.
constexpr unsigned kVideoIndexMax = 48;

// Relaxed order is enough because the flags only switch messages on and guard no other data. Bit
// 0x1 traces calls, 0x2 data that was found and 0x4 data that was not.
bool traceOn(unsigned bit) { return (accessFrameDataDebug.load(std::memory_order_relaxed) & bit) != 0; }

// Writing byte by byte fixes the order on any host and needs no alignment of p: 12 becomes 0C 00
// 00 00.
void putWordLe(unsigned char* p, unsigned v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned getWordLe(unsigned char const* p) {
  // Each byte is widened to unsigned before the shift; as a signed int, a top byte of 0x80 or more
  // would not fit after shifting by 24.
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
         static_cast<unsigned>(p[3]) << 24;
}

unsigned countBits(unsigned v) {
  unsigned n = 0;
  // Each round clears the lowest set bit, so 1011 in binary takes three rounds and 0 takes none.
  for (; v; v &= v - 1) ++n;
  return n;
}

bool isCaptionType(VxPlrClipDataType t) {
  return t == vxPlrClipDataCcField1 || t == vxPlrClipDataCcField2 || t == vxPlrClipDataCcBothFields;
}

bool isEssenceTimecodeType(VxPlrClipDataType t) {
  return t == vxPlrClipDataTimecode || t == vxPlrClipDataUserBits || t == vxPlrClipDataTimecodeUserBits ||
         t == vxPlrClipDataTcRecord || t == vxPlrClipDataEssenceTimecode;
}

// The path goes to %s in messages, so null is turned into an empty string once, at the entry
// point.
char const* pathOf(char const* p) { return p ? p : ""; }

// The outcome of a frame whose data may be missing: "Access Frame Data
// Missing" only when nothing else failed.
OpResult missingOr(bool missing) {
  return missing ? clipDataFail(clipDataFrameDataMissing, "accessFrameMediaMpeg", __LINE__) : OpResult();
}

// ---- MPEG-2 ----------------------------------------------------------------

OpResult mpegCaptions(MpegEs& es, char const* path, VxFrameRate rate, VxPlrClipDataType type, bool extract,
                      unsigned char* user, unsigned userSize, int index) {
  // cc below holds four bytes, so the record size must not exceed 4, or 2 when the copy starts at
  // the second field.
  unsigned const need = clipDataRecordSize(type);
  if (userSize < need) return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
  bool missing = false;
  unsigned char cc[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  bool reorder = false;
  if (es.GetClosedCaption(&cc[0], &cc[1], &cc[2], &cc[3], &reorder, 0xFC)) {
    if (traceOn(0x2)) debugMsg("%s: found cc %x %x %x %x\n", "accessFrameMediaMpeg", cc[0], cc[1], cc[2], cc[3]);
  } else {
    if (traceOn(0x4)) debugMsg("%s: failed to find cc in %s %d\n", "accessFrameMediaMpeg", path, index);
    // A failed search may have changed some of the bytes, so the fill is restored before they are
    // handed out or written back.
    memset(cc, 0xFF, sizeof cc);
    missing = true;
  }
  // Bytes 0 and 1 belong to the first field, bytes 2 and 3 to the second.
  unsigned const first = type == vxPlrClipDataCcField2 ? 2 : 0;
  if (extract) {
    // When nothing was found the caller still gets 0xFF bytes, together with the "missing" result.
    memcpy(user, cc + first, need);
    return missingOr(missing);
  }
  // Only the requested field is laid over what the frame held, so the other one survives: 10 20 30
  // 40 with AA BB for field 2 becomes 10 20 AA BB.
  memcpy(cc + first, user, need);
  // Attempted even if the search found nothing; a failure here takes precedence over "missing".
  if (!es.ReplaceClosedCaption(&cc[0], &cc[1], &cc[2], &cc[3], 0, rate))
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
  return missingOr(missing);
}

OpResult mpegTimecode(MpegEs& es, char const* path, VxPlrClipDataType type, bool extract, unsigned char* user,
                      unsigned userSize, bool stored) {
  if (userSize < clipDataRecordSize(type)) return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
  bool missing = false;
  VxTcData tc;
  tc.Zero();
  MpegEs::UserDataType udType = MpegEs::UdNone;
  if (es.GetTimecodesFromUserData(&udType, &tc)) {
    if (traceOn(0x2)) debugMsg("%s: found tc %08x%08x\n", "accessFrameMediaMpeg", tc.HighWord(), tc.LowWord());
  } else {
    bool gop = false;
    // The GOP timecode is a fallback for extraction only, and not when the caller asked for the
    // stored timecode.
    if (extract && !stored) {
      gop = es.GetGopTimecode(&tc);
      if (gop && traceOn(0x2))
        debugMsg("%s: found GOP tc %08x%08x\n", "accessFrameMediaMpeg", tc.HighWord(), tc.LowWord());
    }
    if (!gop) {
      // Clears whatever the failed lookups may have left, so that the steps below start from zero.
      tc.Zero();
      if (traceOn(0x4)) debugMsg("%s: failed to find tc in %s\n", "accessFrameMediaMpeg", path);
      missing = true;
      // A stored timecode that is absent leaves the user's buffer untouched; in the other cases
      // the work goes on with a zero timecode.
      if (extract && stored) return missingOr(missing);
    }
  }
  // tc already holds the frame's value in both directions, so on insertion any part this call
  // leaves alone goes back unchanged.
  timecodeBufferIO(type, extract, user, tc);
  if (!extract && !es.ReplaceTimecodesFromUserData(&tc, false))
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
  return missingOr(missing);
}

// The record header of raw VBI lines a caller hands in for insertion (12
// bytes: header size, record size, line mask): its lines must fit the
// frame's and its size must be the header and those lines, all within the
// caller's bytes. The record size is reported as the out size once known;
// a record longer than the caller's bytes fails with shortCode, which the
// MPEG-2 and the raw VBI file handlers tell apart.
OpResult readRawVbiRecord(char const* op, char const* path, unsigned char const* user, unsigned userSize,
                          unsigned lines, unsigned lineBytes, ClipDataError shortCode, unsigned* outSize,
                          unsigned* recordOut, unsigned* maskOut) {
  if (userSize < kRawVbiRecordHeader) {
    *outSize = kRawVbiRecordHeader;
    return clipDataFail(clipDataBufferTooSmall, op, __LINE__, "not enough data to insert raw VBI into %s, need %d, got %d)\n",
                        path, static_cast<int>(kRawVbiRecordHeader), static_cast<int>(userSize));
  }
  unsigned const record = getWordLe(user + 4);
  unsigned const mask = getWordLe(user + 8);
  // One mask bit stands for one line, so the bit count gives the number of lines supplied.
  unsigned const given = countBits(mask);
  if (given > lines)
    return clipDataFail(clipDataInternalError, op, __LINE__, "too many vbi lines to insert into %s, got %d, limit is %d\n",
                        path, static_cast<int>(given), static_cast<int>(lines));
  unsigned const expected = kRawVbiRecordHeader + given * lineBytes;
  // The size must match exactly. Mask 0x7 with 100 bytes a line calls for 12 + 3 * 100 = 312.
  if (record != expected)
    return clipDataFail(clipDataInternalError, op, __LINE__, "raw vbi header size incorrect for %s,should be %d, is %d\n",
                        path, static_cast<int>(expected), static_cast<int>(record));
  *outSize = record;
  // Tested after the out size is set, so a caller with too few bytes learns how many are needed.
  if (record > userSize)
    return clipDataFail(shortCode, op, __LINE__, "not enough data to insert raw VBI into %s, need %d, got %d)\n", path,
                        static_cast<int>(record), static_cast<int>(userSize));
  *recordOut = record;
  *maskOut = mask;
  // The record size and mask are handed back only on this path; callers must check the result
  // before using them.
  return OpResult();
}

OpResult mpegRawVbi(MpegEs& es, char const* path, unsigned char* frame, unsigned frameSize, bool extract,
                    unsigned char* user, unsigned userSize, unsigned* outSize) {
  bool reorder = false;
  unsigned const at = es.GetUncompressedVbiOffset(&reorder, 0);
  // Also guarantees that frameSize - at below cannot wrap.
  if (at == MpegEs::kNone || at >= frameSize)
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__, "failed to find vbi offset in %s\n",
                        path);
  VbiFrameHeader hdr;
  if (!hdr.readFrom(frame + at, frameSize - at) || hdr.getHeaderSize() < 8)
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__,
                        "failed to read vbi frame header from %s\n", path);
  unsigned const lines = hdr.getNumLines();
  if (lines > 8)
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__,
                        "failed to read vbi (too many lines %u) from %s\n", lines, path);
  // getLineSize is doubled to get bytes: a value of 50 makes lines of 100 bytes.
  unsigned const lineBytes = 2 * hdr.getLineSize();
  // Multiplied in 64 bits so that a huge line size from the header cannot wrap to a small area and
  // pass the limits.
  unsigned long long const area = static_cast<unsigned long long>(lines) * lineBytes;
  if (area > kRawVbiMaxBytes)
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__,
                        "failed to read vbi (too large %u %u) from %s\n", lines, lineBytes, path);
  unsigned long long const dataAt = static_cast<unsigned long long>(at) + hdr.getHeaderSize();
  // Passing this check also keeps area within frameSize, so narrowing it to unsigned below loses
  // nothing.
  if (dataAt + area > frameSize)
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__, "failed to read vbi data from %s\n",
                        path);
  unsigned char* data = frame + dataAt;
  unsigned const frameMask = hdr.getLineMask();
  if (extract) {
    unsigned const record = kRawVbiRecordHeader + static_cast<unsigned>(area);
    *outSize = record;
    // The needed size has been reported by now, and nothing is written to the user's buffer when
    // it is too small.
    if (record > userSize)
      return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__,
                          "return buffer too small to extract raw VBI from %s, need %d, got %d)\n", path,
                          static_cast<int>(record), static_cast<int>(userSize));
    putWordLe(user, kRawVbiRecordHeader);
    putWordLe(user + 4, record);
    // The record's mask sits one bit lower than the frame's: frame mask 0x30 is handed out as
    // 0x18, and insertion shifts it back to 0x30.
    putWordLe(user + 8, frameMask >> 1);
    memcpy(user + kRawVbiRecordHeader, data, area);
    return OpResult();
  }
  unsigned record = 0;
  unsigned mask = 0;
  OpResult checked = readRawVbiRecord("accessFrameMediaMpeg", path, user, userSize, lines, lineBytes,
                                      clipDataInternalError, outSize, &record, &mask);
  if (checked.failure()) return checked;
  // The mask's bits above the 24-bit field cannot be given: they were
  // counted against the frame's lines above.
  if (!hdr.setLines((mask << 1) & 0xFFFFFFu))
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__,
                        "failed to write VBI frame header into %s\n", path);
  // The first write to the frame. The checks and the new line mask worked on the copy in hdr, so
  // the failures above leave the frame as it was. The copy length is capped at what hdr can hold.
  memcpy(frame + at, hdr.bytes(), hdr.getHeaderSize() < VbiFrameHeader::kMaxHeaderBytes ? hdr.getHeaderSize()
                                                                                     : VbiFrameHeader::kMaxHeaderBytes);
  // The VBI area keeps its size; slots the record leaves are zeroed.
  unsigned const supplied = countBits(mask) * lineBytes;
  memcpy(data, user + kRawVbiRecordHeader, supplied);
  // supplied cannot exceed area, because readRawVbiRecord refused more lines than the frame has.
  // With four 100-byte lines in the frame and three supplied, 300 bytes are copied and 100 zeroed.
  memset(data + supplied, 0, static_cast<size_t>(area - supplied));
  return OpResult();
}

OpResult mpegA53(MpegEs& es, char const* path, unsigned char* frame, unsigned frameSize, bool extract,
                 unsigned char* user, unsigned userSize, int index, unsigned* outSize) {
  bool missing = false;
  unsigned at = 0, count = 0;
  // A packet with a count of 0 is treated like no packet at all.
  if (es.GetAtscCcPacket(&at, &count) && count != 0) {
    count &= 0x1F;
    // 3ull makes the sum 64-bit, so a large offset cannot wrap past the check.
    if (static_cast<unsigned long long>(at) + 3ull * count > frameSize)
      return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
    if (traceOn(0x2)) debugMsg("%s: found ccA53 at %x, %u x 3 bytes\n", "accessFrameMediaMpeg", at, count);
  } else {
    if (traceOn(0x4)) debugMsg("%s: failed to find ccA53 in %s %d\n", "accessFrameMediaMpeg", path, index);
    count = 0;
    missing = true;
  }
  if (extract) {
    // The record is a count byte followed by three bytes per entry: 20 entries need 61 bytes. With
    // nothing found it is a single zero byte.
    unsigned const need = count * 3 + 1;
    *outSize = need;
    if (need > userSize) return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
    user[0] = static_cast<unsigned char>(count);
    if (count) memcpy(user + 1, frame + at, count * 3);
    return missingOr(missing);
  }
  if (userSize < 1) {
    *outSize = 1;
    return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
  }
  unsigned const n = user[0];
  *outSize = 3 * n + 1;
  if (n > kA53MaxCount) return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
  if (3 * n + 1 > userSize) return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
  // Entries are exchanged one for one, so the caller must supply exactly as many as the frame
  // holds; a different count is an error, not a resize.
  if (n != count || !es.ReplaceAtscCc(n, user + 1, 0))
    return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
  return missingOr(missing);
}

OpResult mpegVideoIndex(MpegEs& es, char const* path, bool extract, unsigned char* user, unsigned userSize, int index,
                        unsigned* outSize) {
  bool missing = false;
  unsigned char vi[kVideoIndexMax] = {};
  unsigned len = 0;
  // The length test keeps the later copy out of vi within the array.
  if (es.GetVidIndexSmpte328(vi, sizeof vi, vxFieldBoth, &len) && len <= sizeof vi) {
    if (traceOn(0x2)) debugMsg("%s: found viRp186, %u bytes\n", "accessFrameMediaMpeg", len);
  } else {
    if (traceOn(0x4)) debugMsg("%s: failed to find viRp186 in %s %d\n", "accessFrameMediaMpeg", path, index);
    len = 0;
    missing = true;
  }
  if (extract) {
    *outSize = len + 1;
    if (len + 1 > userSize) return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
    // The record is a length byte followed by the index bytes, so an index of 10 bytes takes 11.
    user[0] = static_cast<unsigned char>(len);
    memcpy(user + 1, vi, len);
    return missingOr(missing);
  }
  if (userSize < 1) {
    *outSize = 1;
    return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
  }
  unsigned const n = user[0];
  *outSize = n + 1;
  if (n + 1 > userSize) return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaMpeg", __LINE__);
  // A shorter index than the frame's is accepted, a longer one is not, since the frame's length
  // stays the same.
  if (n > len) return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
  unsigned char data[kVideoIndexMax] = {};
  memcpy(data, user + 1, n);
  // Replaces the full len bytes: with 6 supplied and 10 in the frame, the last 4 are written as
  // zeros from the cleared array.
  if (!es.ReplaceVidIndexSmpte328(len, data)) return clipDataFail(clipDataInternalError, "accessFrameMediaMpeg", __LINE__);
  return missingOr(missing);
}

OpResult accessFrameMediaMpeg(char const* path, VxFrameRate rate, VxPlrClipDataType type, unsigned char* frame,
                              unsigned frameSize, bool extract, unsigned char* user, unsigned userSize, int index,
                              unsigned* outSize, bool stored) {
  MpegEs es(frame, frameSize, kMpegSearchWindow);
  es.MaskErrorMessages(true);
  // Captions and timecodes have fixed record sizes, so their handlers are not given outSize. The
  // types in the switch set it themselves; a type that matches nowhere succeeds without touching
  // either buffer.
  if (isCaptionType(type)) return mpegCaptions(es, path, rate, type, extract, user, userSize, index);
  if (isEssenceTimecodeType(type)) return mpegTimecode(es, path, type, extract, user, userSize, stored);
  switch (type) {
    case vxPlrClipDataVbi: return mpegRawVbi(es, path, frame, frameSize, extract, user, userSize, outSize);
    case vxPlrClipDataCcA53: return mpegA53(es, path, frame, frameSize, extract, user, userSize, index, outSize);
    case vxPlrClipDataVideoIndex: return mpegVideoIndex(es, path, extract, user, userSize, index, outSize);
    default: return OpResult();
  }
}

// ---- Rec. 601 and HDCAM ------------------------------------------------------

OpResult accessFrameMedia601(VxPlrClipDataType type, unsigned char* frame, unsigned frameSize, bool extract,
                             unsigned char* user, unsigned userSize) {
  // Captions are refused outright, while other types that are not timecodes succeed with nothing
  // done.
  if (isCaptionType(type)) return clipDataFail(clipDataInternalError, "accessFrameMedia601", __LINE__);
  if (!isEssenceTimecodeType(type)) return OpResult();
  if (userSize < clipDataRecordSize(type)) return clipDataFail(clipDataBufferTooSmall, "accessFrameMedia601", __LINE__);
  // The timecode takes two 4-byte words at a fixed position, low word first, and both must lie
  // inside the frame.
  if (frameSize < kTrailerTimecodeAt + 8) return clipDataFail(clipDataInternalError, "accessFrameMedia601", __LINE__);
  unsigned char* rec = frame + kTrailerTimecodeAt;
  VxTcData tc;
  tc.SetLowWord(getWordLe(rec));
  tc.SetHighWord(getWordLe(rec + 4));
  timecodeBufferIO(type, extract, user, tc);
  // Written back in the order it was read; extraction leaves the frame unchanged.
  if (!extract) {
    putWordLe(rec, tc.LowWord());
    putWordLe(rec + 4, tc.HighWord());
  }
  return OpResult();
}

// ---- Raw VBI files -------------------------------------------------------------

OpResult accessFrameMediaVbi(char const* path, unsigned char* frame, unsigned frameSize, bool extract,
                             unsigned char* user, unsigned userSize, unsigned* outSize) {
  VbiFrameHeader hdr;
  // Here the header stands at the very start of the frame, so no search is needed as in MPEG-2.
  if (!hdr.readFrom(frame, frameSize) || hdr.getHeaderSize() < 8 || hdr.getHeaderSize() > frameSize)
    return clipDataFail(clipDataInternalError, "accessFrameMediaVbi", __LINE__);
  // The code below uses a fixed line length instead of the header's, so only the one layout it is
  // meant for is let through.
  if (hdr.getType() != VbiFrameHeader::kLumaOnly || hdr.getDepth() != VbiFrameHeader::kDepth8)
    return clipDataFail(clipDataInternalError, "accessFrameMediaVbi", __LINE__, "non-supported vbi type for %s\n", path);
  unsigned const lines = hdr.getNumLines();
  unsigned const dataAt = hdr.getHeaderSize();
  unsigned long long const area = static_cast<unsigned long long>(lines) * kRawVbiLineBytes;
  // area is 64-bit, so the sum is too and cannot wrap.
  if (dataAt + area > frameSize) return clipDataFail(clipDataInternalError, "accessFrameMediaVbi", __LINE__);
  unsigned char* data = frame + dataAt;
  if (extract) {
    unsigned const record = kRawVbiRecordHeader + static_cast<unsigned>(area);
    *outSize = record;
    if (record > userSize)
      return clipDataFail(clipDataBufferTooSmall, "accessFrameMediaVbi", __LINE__,
                          "return buffer too small to extract raw VBI from %s, need %d, got %d)\n", path,
                          static_cast<int>(record), static_cast<int>(userSize));
    putWordLe(user, kRawVbiRecordHeader);
    putWordLe(user + 4, record);
    // The same one-bit shift as in mpegRawVbi, so records from both handlers number their lines
    // alike.
    putWordLe(user + 8, hdr.getLineMask() >> 1);
    memcpy(user + kRawVbiRecordHeader, data, area);
    return OpResult();
  }
  unsigned record = 0;
  unsigned mask = 0;
  // A record longer than the caller's bytes is reported here as a buffer that is too small, where
  // the MPEG-2 handler reports an internal error.
  OpResult checked = readRawVbiRecord("accessFrameMediaVbi", path, user, userSize, lines, kRawVbiLineBytes,
                                      clipDataBufferTooSmall, outSize, &record, &mask);
  if (checked.failure()) return checked;
  if (!hdr.setLines((mask << 1) & 0xFFFFFFu)) return clipDataFail(clipDataInternalError, "accessFrameMediaVbi", __LINE__);
  // As in mpegRawVbi, the frame is changed only after the record and the new mask were accepted.
  memcpy(frame, hdr.bytes(), dataAt < VbiFrameHeader::kMaxHeaderBytes ? dataAt : VbiFrameHeader::kMaxHeaderBytes);
  unsigned const supplied = countBits(mask) * kRawVbiLineBytes;
  memcpy(data, user + kRawVbiRecordHeader, supplied);
  // Clears the lines the record did not supply, so none of the old ones remain behind the new
  // mask.
  memset(data + supplied, 0, static_cast<size_t>(area - supplied));
  return OpResult();
}

}  // namespace

OpResult accessFrameData(char const* clipPath, VxFrameRate rate, VxPlrClipDataType type, ZiRozidType mediaType,
                         unsigned char* frame, unsigned frameSize, bool extract, unsigned char* user,
                         unsigned userSize, int frameIndex, unsigned* outSize, bool storedTimecode) {
  char const* const path = pathOf(clipPath);
  unsigned localOut = 0;
  // Lets the handlers store a size without testing for null; the value is simply dropped when the
  // caller wants none.
  if (!outSize) outSize = &localOut;
  if (traceOn(0x1))
    debugMsg("%s: %s fr:%u %c dt:%u mt:%u fb:%p/%u b:%p/%u i:%d s:%u %u\n", "accessFrameData", path,
             static_cast<unsigned>(rate), extract ? 'e' : 'i', static_cast<unsigned>(type),
             static_cast<unsigned>(mediaType), static_cast<void*>(frame), frameSize, static_cast<void*>(user),
             userSize, frameIndex, *outSize, storedTimecode ? 1u : 0u);
  // Comes after the trace message, so that rejected calls show up there too.
  if (!frame || !user) return clipDataFail(clipDataInternalError, "accessFrameData", __LINE__);
  switch (mediaType) {
    case ziRozidTypeMpeg:
      return accessFrameMediaMpeg(path, rate, type, frame, frameSize, extract, user, userSize, frameIndex, outSize,
                                  storedTimecode);
    case ziRozidType601:
    // Both media types keep the timecode at the same place, so they share a handler. It reports no
    // out size, and *outSize keeps the caller's value.
    case ziRozidTypeHdcam:
      return accessFrameMedia601(type, frame, frameSize, extract, user, userSize);
    case ziRozidTypeVbi:
      return accessFrameMediaVbi(path, frame, frameSize, extract, user, userSize, outSize);
    case ziRozidTypeDnxhd:
      return accessFrameMediaDnxHd(type, frame, frameSize, extract, user, storedTimecode);
    case ziRozidTypeDv:
      return accessFrameMediaDv(path, type, frame, frameSize, extract, user, storedTimecode);
    // An unknown media type is an error, unlike an unknown data type inside an MPEG-2 frame, which
    // succeeds with nothing done.
    default:
      return clipDataFail(clipDataInternalError, "accessFrameData", __LINE__);
  }
}
