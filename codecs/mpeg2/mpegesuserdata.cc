// MpegEs: finding and classifying picture user data, and the time-code,
// caption and encode-start-position operations over every kind of it.
#include <cstdint>

#include "codecs/mpeg2/mpeges.h"

namespace mpegesuserdata_detail {

// mpegEsDebug values that switch a source off.
constexpr unsigned kNoVexmarTimecode = 1;
// The switches are single bits and can be combined: mpegEsDebug 10 turns off SMPTE 328 time codes
// and the maker's captions together.
constexpr unsigned kNoSmpte328Timecode = 2;
constexpr unsigned kNoVexmarCaptions = 8;
constexpr unsigned kNoAtscCaptions = 16;

bool isVexmarUserDataId(uint32_t id) { return id >> 8 == 0x00D028; }
bool isGxfUserDataId(uint32_t id) { return id >> 16 == 0x7352; }

// A user-data identifier's kind and how many of its bytes belong to the
// header, in the order the kinds are tested.
struct Kind {
  MpegEs::UserDataType type;
  unsigned consumed;
};

// id holds the first four bytes after the start code, first byte highest: 00 D0 28 01 is
// 0x00D02801, and shifting out the kind byte leaves 0x00D028.
Kind classify(uint32_t id) {
  if (isVexmarUserDataId(id)) return {MpegEs::UdVexmar, 3};
  if (id >> 16 == 1) return {MpegEs::UdSmpte328, 2};
  if (id == 0x47413934) return {MpegEs::UdAtsc, 4};   // "GA94"
  if (id == 0x44544731) return {MpegEs::UdAfd, 4};    // "DTG1"
  if (isGxfUserDataId(id)) return {MpegEs::UdGxf, 2};
  return {MpegEs::UdNone, 0};
}

// The block's time code is wanted under the debug switches.
bool takesTimecode(MpegEs::UserDataType type, VxUdTag tag) {
  if (type == MpegEs::UdVexmar) return !(mpegEsDebug & kNoVexmarTimecode) && (tag == vxUdTagVbi || tag == vxUdTagTimecode);
  return type == MpegEs::UdSmpte328 && !(mpegEsDebug & kNoSmpte328Timecode);
}

}  // namespace mpegesuserdata_detail

// Stops at each user data block, known or not, and gives up at the first slice, so the search
// stays within the headers before the picture data. On false, offset is the slice's position,
// kNone at the end of the data, or the block's own offset if its identifier could not be read.
bool MpegEs::FindUserDataStartCode(UserDataType* type, unsigned* offset, VxUdTag* tag) {
  MpegStartCodeVal code;
  unsigned at = 0;
  while (FindStartCode(&code, &at)) {
    if (IsSliceStartCode(code)) {
      if (offset) *offset = at;
      return false;
    }
    if (code != mpegUserDataStartCode) continue;
    if (offset) *offset = at;
    // Without a type the identifier is not read, and tag is left untouched.
    if (!type) return true;
    if (tag) *tag = vxUdTagNone;
    unsigned id = 0;
    if (!ReadBits(32, &id)) return false;
    mpegesuserdata_detail::Kind kind = mpegesuserdata_detail::classify(id);
    *type = kind.type;
    // Set for every type, but a kind only for the maker's blocks; in others it is just the fourth
    // identifier byte.
    if (tag) *tag = static_cast<VxUdTag>(id & 0xFF);
    // Reading 32 bits may have gone beyond the header, so the position is set again: a maker block
    // at 100 leaves it at 107, on the kind byte.
    return Seek(at + 4 + kind.consumed, 0, true);
  }
  if (offset) *offset = kNone;
  return false;
}

bool MpegEs::FindUserDataStartCode(UserDataType type, unsigned* offset, VxUdTag* tag) {
  UserDataType found = UdNone;
  while (FindUserDataStartCode(&found, offset, tag))
    if (found == type) return true;
  return false;
}

// True does not by itself mean a maker block was found: reaching the first slice also returns
// true, with offset at that slice. At the end of the data the result is false and offset is
// unchanged.
bool MpegEs::FindVexmarUserData(unsigned* offset) {
  MpegStartCodeVal code;
  unsigned at = 0;
  while (FindStartCode(&code, &at)) {
    if (IsSliceStartCode(code)) {
      if (offset) *offset = at;
      return true;
    }
    if (code != mpegUserDataStartCode) continue;
    unsigned id = 0;
    if (!ReadBits(32, &id)) return false;
    if (mpegesuserdata_detail::isVexmarUserDataId(id)) {
      if (offset) *offset = at;
      return true;
    }
    // A block shorter than four bytes lets the read run into the next start code, so the search
    // resumes directly behind this one.
    if (!Seek(at + 4, 0, true)) return false;
  }
  return false;
}

// False means that the seek failed or no picture header follows start. When no time code is found
// the result is still true, with type UdNone and offset where the search stopped, so callers must
// check type.
bool MpegEs::FindFirstUserDataTimecode(unsigned* offset, UserDataType* type, unsigned start) {
  if (!Seek(start, 0, true) || !FindStartCode(mpegPictureStartCode, nullptr)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = kNone;
  bool found = false;
  // Only a kind-1 record of the maker counts here, not a time-code-only one.
  while (!found && FindUserDataStartCode(&t, &at, &tag))
    found = mpegesuserdata_detail::takesTimecode(t, tag) && (t != UdVexmar || tag == vxUdTagVbi);
  if (type) *type = found ? t : UdNone;
  if (offset) *offset = at;
  return true;
}

// Ignores the debug switches. The first maker block with a time code settles the result, and type
// is set even if reading that block then fails; an unreadable SMPTE 328 block is passed over.
bool MpegEs::GetTimecodesFromUserData(UserDataType* type, VxTcData* tc) {
  UserDataType local = UdNone;
  if (!type) type = &local;
  if (!Seek(0, 0, true)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = 0;
  while (FindUserDataStartCode(&t, &at, &tag)) {
    if (t == UdVexmar && (tag == vxUdTagVbi || tag == vxUdTagTimecode)) {
      *type = t;
      return GetVexmarTimecode(at, tc);
    }
    if (t == UdSmpte328) {
      if (ReadTimecodeSmpte328(tc, nullptr)) {
        *type = t;
        return true;
      }
      if (!Seek(at + 4, 0, true)) return false;
    }
  }
  return false;
}

bool MpegEs::GetTimecodesFromUserData(VxTcData* tc1, VxTcData* tc2, bool* reorder) {
  if (!Seek(0, 0, true)) return false;
  MpegPixCoding coding = GetPixCoding(nullptr);
  // Finding the picture coding moves the position, so the search has to start again from 0.
  if (coding == mpegPixNone || !Seek(0, 0, true)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = 0;
  while (FindUserDataStartCode(&t, &at, &tag)) {
    if (!mpegesuserdata_detail::takesTimecode(t, tag)) continue;
    if (t == UdVexmar) {
      // A maker record holds a single time code, so the second is marked invalid instead of
      // keeping an old value.
      if (tc2) tc2->SetInvalid();
      if (reorder) *reorder = false;
      return GetVexmarTimecode(at, tc1);
    }
    // Set before the read, so it may have changed even if no time code is returned in the end.
    if (reorder) *reorder = coding != mpegPixCodingB;
    if (ReadTimecodeSmpte328(tc1, tc2)) return true;
    // The element walk may have run anywhere; go on behind this block's start.
    if (!Seek(at + 4, 0, true)) return false;
  }
  return false;
}

bool MpegEs::GetTimecode(VxTcData* tc, bool* reorder) {
  if (GetTimecodesFromUserData(tc, nullptr, reorder)) return true;
  // A failed SMPTE 328 read in a P picture can leave this true, so it is cleared before falling
  // back to the GOP time code.
  if (reorder) *reorder = false;
  return GetGopTimecode(tc);
}

bool MpegEs::ReplaceTimecodesFromUserData(VxTcData const* tc, bool afterPicture) {
  if (!tc || !Seek(0, 0, true)) return false;
  if (afterPicture && !FindStartCode(mpegPictureStartCode, nullptr)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = 0;
  while (FindUserDataStartCode(&t, &at, &tag)) {
    // The first maker block decides, whatever its kind: ReplaceTimecodeInVexmarUserData returns
    // false for kinds other than vxUdTagVbi, and no later block is tried.
    if (t == UdVexmar && !(mpegEsDebug & mpegesuserdata_detail::kNoVexmarTimecode))
      return Seek(at, 0, true) && ReplaceTimecodeInVexmarUserData(tc);
    if (t == UdSmpte328 && !(mpegEsDebug & mpegesuserdata_detail::kNoSmpte328Timecode)) {
      // The new block is a whole time-code block: it must not run into the
      // start code that follows the old one.
      if (BlockExtent(at) < GetSmpte328TimecodeSize()) return false;
      // BlockExtent has moved the position, hence the seek back to the block's start code.
      return Seek(at, 0, true) && WriteTimecodeSmpte328(tc, seiIdTimecode1);
    }
  }
  return false;
}

// Counts from the block's start code to the next one, or to the end of the data: a block at 200
// with a start code at 260 gives 60. The search begins 4 bytes in so that it does not find the
// block itself. Returns 0 if that seek fails, and leaves the position moved.
unsigned MpegEs::BlockExtent(unsigned offset) {
  unsigned next = 0;
  MpegStartCodeVal code;
  if (!Seek(offset + 4, 0, true)) return 0;
  if (FindStartCode(&code, &next)) return next - offset;
  return GetNumBytes() - offset;
}

// Ignores the debug switches and sets type only on success. A maker block that cannot be read does
// not end the search.
bool MpegEs::GetClosedCaption(UserDataType* type, unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1,
                              unsigned char* f2b2) {
  UserDataType local = UdNone;
  if (!type) type = &local;
  if (!Seek(0, 0, true)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = 0;
  while (FindUserDataStartCode(&t, &at, &tag)) {
    bool got = false;
    if (t == UdVexmar && tag == vxUdTagVbi) got = GetVexmarClosedCaption(at, f1b1, f1b2, f2b1, f2b2);
    else if (t == UdAtsc) got = GetAtscClosedCaption(f1b1, f1b2, f2b1, f2b2, 0xFF);
    if (got) {
      *type = t;
      return true;
    }
  }
  return false;
}

bool MpegEs::GetClosedCaption(unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1, unsigned char* f2b2,
                              bool* reorder, unsigned char fill) {
  if (!Seek(0, 0, true)) return false;
  MpegPixCoding coding = GetPixCoding(nullptr);
  if (coding == mpegPixNone || !Seek(0, 0, true)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = 0;
  while (FindUserDataStartCode(&t, &at, &tag)) {
    if (t == UdVexmar && tag == vxUdTagVbi && !(mpegEsDebug & mpegesuserdata_detail::kNoVexmarCaptions)) {
      if (GetVexmarClosedCaption(at, f1b1, f1b2, f2b1, f2b2)) {
        if (reorder) *reorder = false;
        return true;
      }
    } else if (t == UdAtsc && !(mpegEsDebug & mpegesuserdata_detail::kNoAtscCaptions)) {
      if (GetAtscClosedCaption(f1b1, f1b2, f2b1, f2b2, fill)) {
        if (reorder) *reorder = coding == mpegPixCodingI || coding == mpegPixCodingP;
        return true;
      }
    }
  }
  return false;
}

// Changes only the first enabled caption block found from start onwards and returns that write's
// result. rate matters only to the ATSC path.
bool MpegEs::ReplaceClosedCaption(unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1, unsigned char* f2b2,
                                  unsigned start, VxFrameRate rate) {
  if (!Seek(start, 0, true)) return false;
  UserDataType t = UdNone;
  VxUdTag tag = vxUdTagNone;
  unsigned at = 0;
  while (FindUserDataStartCode(&t, &at, &tag)) {
    if (t == UdVexmar && tag == vxUdTagVbi && !(mpegEsDebug & mpegesuserdata_detail::kNoVexmarCaptions))
      return WriteVexmarCaptions(at, f1b1, f1b2, f2b1, f2b2);
    if (t == UdAtsc && !(mpegEsDebug & mpegesuserdata_detail::kNoAtscCaptions))
      return ReplaceAtscClosedCaption(f1b1, f1b2, f2b1, f2b2, rate);
  }
  return false;
}

bool MpegEs::ReadEncodeStartPosition(unsigned* first, unsigned* second) {
  // The search leaves the position behind the two identifier bytes, and the SMPTE 328 reader
  // continues from there.
  return Seek(0, 0, true) && FindUserDataStartCode(UdSmpte328, nullptr, nullptr) &&
         ReadEncodeStartPositionSmpte328(first, second);
}

bool MpegEs::WriteEncodeStartPosition(unsigned first, unsigned second) {
  return WriteEncodeStartPositionSmpte328(first, second);
}

bool MpegEs::HasAncData() { return HasAncDataSmpte328(); }
