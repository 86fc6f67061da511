// The direct road frame by frame: MPEG-2 pictures made by ffmpeg, and
// Rec. 601, HDCAM and VBI-file frames laid out by hand (no free tool writes
// them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/common/vbiframeheader.h"
#include "clipdata/accessframedata.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "mediatimecode.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

struct DirectRun {
  int code;
  unsigned out;
  std::string text;
};

DirectRun direct(ZiRozidType media, VxPlrClipDataType type, std::vector<unsigned char>& frame, bool extract,
           std::vector<unsigned char>& user, bool stored = false, unsigned userSize = 0xFFFFFFFFu) {
  unsigned out = clipDataRecordSize(type);
  OpResult r = accessFrameData("clip", vxFrmRate2997, type, media, frame.data(), static_cast<unsigned>(frame.size()),
                               extract, user.data(), userSize == 0xFFFFFFFFu ? static_cast<unsigned>(user.size()) : userSize,
                               0, &out, stored);
  int const code = r.getCode();
  return {code, out, textOf(r)};
}

// The first picture of an elementary stream, up to the next picture or
// sequence header after its slices.
std::vector<unsigned char> firstPicture(std::string const& es) {
  size_t end = es.size();
  bool slices = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    unsigned char const code = static_cast<unsigned char>(es[i + 3]);
    if (code >= 0x01 && code <= 0xAF) slices = true;
    else if (slices && (code == 0x00 || code == 0xB3 || code == 0xB8)) {
      end = i;
      break;
    }
  }
  return std::vector<unsigned char>(es.begin(), es.begin() + static_cast<long>(end));
}

TEST(AccessFrameData, OnlyCarriedMediaAreAccepted) {
  std::vector<unsigned char> frame(256, 0), user(16, 0);
  // DNxHD (16) and DV (6) have their own tests.
  for (unsigned m : {0u, 2u, 3u, 4u, 5u, 7u, 11u, 12u, 14u, 15u, 17u, 18u, 30u}) {
    DirectRun r = direct(static_cast<ZiRozidType>(m), vxPlrClipDataTimecode, frame, true, user);
    EXPECT_EQ(r.code, 9) << m;
  }
}

TEST(AccessFrameData, Rec601AndHdcamTimecodeInTheTrailer) {
  for (ZiRozidType media : {ziRozidType601, ziRozidTypeHdcam}) {
    std::vector<unsigned char> trailer(kTrailerBytes, 0x11);
    unsigned char const rec[8] = {0x21, 0x43, 0x65, 0x07, 0x01, 0x02, 0x03, 0x04};
    memcpy(&trailer[kTrailerTimecodeAt], rec, 8);
    std::vector<unsigned char> user(8, 0);
    DirectRun r = direct(media, vxPlrClipDataTcRecord, trailer, true, user);
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(0, memcmp(user.data(), rec, 8));
    std::vector<unsigned char> next = {1, 2, 3, 4, 5, 6, 7, 8};
    r = direct(media, vxPlrClipDataTcRecord, trailer, false, next);
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(0, memcmp(&trailer[kTrailerTimecodeAt], next.data(), 8));
    EXPECT_EQ(trailer[kTrailerTimecodeAt - 1], 0x11);
    EXPECT_EQ(trailer[kTrailerTimecodeAt + 8], 0x11);
    // Captions are not carried; other types are left alone.
    EXPECT_EQ(direct(media, vxPlrClipDataCcBothFields, trailer, true, user).code, 9);
    EXPECT_EQ(direct(media, vxPlrClipDataCcA53, trailer, true, user).code, 0);
    // A sample too short for the record is refused without a read past it.
    std::vector<unsigned char> shortOne(77, 0);
    EXPECT_EQ(direct(media, vxPlrClipDataTcRecord, shortOne, true, user).code, 9);
  }
}

std::vector<unsigned char> vbiFrame(unsigned mask, unsigned type, unsigned depth, unsigned lines) {
  VbiFrameHeader h;
  h.init(mask, 1, 8);
  h.setType(type);
  h.setDepth(depth);
  std::vector<unsigned char> f(h.bytes(), h.bytes() + h.getHeaderSize());
  for (unsigned l = 0; l < lines; ++l) f.insert(f.end(), kRawVbiLineBytes, static_cast<unsigned char>(0x40 + l));
  return f;
}

unsigned le32(unsigned char const* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24; }

TEST(AccessFrameData, VbiFileFrames) {
  // Lines 10, 11 and 12 of the frame: the record's mask is shifted by one.
  unsigned const frameMask = 0x1C00;
  std::vector<unsigned char> frame = vbiFrame(frameMask, 1, 8, 3);
  std::vector<unsigned char> user(12 + 3 * kRawVbiLineBytes, 0);
  DirectRun r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, frame, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.out, user.size());
  EXPECT_EQ(le32(&user[0]), 12u);
  EXPECT_EQ(le32(&user[4]), user.size());
  EXPECT_EQ(le32(&user[8]), frameMask >> 1);
  EXPECT_EQ(user[12], 0x40);
  EXPECT_EQ(user.back(), 0x42);
  // One byte short: the bytes needed are reported.
  r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, frame, true, user, false, static_cast<unsigned>(user.size() - 1));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, user.size());

  // Insertion of three lines under a three-bit mask is accepted, and the
  // frame's mask is the record's shifted back.
  std::vector<unsigned char> rec(12 + 3 * kRawVbiLineBytes, 0x77);
  unsigned const recMask = 0x0E0;
  auto putHeader = [&](unsigned size, unsigned mask) {
    unsigned const words[3] = {12, size, mask};
    for (int w = 0; w < 3; ++w)
      for (int b = 0; b < 4; ++b) rec[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  };
  putHeader(12 + 3 * kRawVbiLineBytes, recMask);
  r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, frame, false, rec);
  ASSERT_EQ(r.code, 0) << r.text;
  VbiFrameHeader after;
  ASSERT_TRUE(after.readFrom(frame.data(), frame.size()));
  EXPECT_EQ(after.getLineMask(), recMask << 1);
  EXPECT_EQ(frame.back(), 0x77);

  // Four lines' bytes under the same mask.
  rec.resize(12 + 4 * kRawVbiLineBytes, 0x77);
  putHeader(12 + 4 * kRawVbiLineBytes, recMask);
  r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, frame, false, rec);
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.text, "raw vbi header size incorrect for clip,should be " + std::to_string(12 + 3 * kRawVbiLineBytes) +
                        ", is " + std::to_string(12 + 4 * kRawVbiLineBytes) + "\n");
  // Fewer lines than the frame holds: the slots left are zeroed.
  rec.resize(12 + kRawVbiLineBytes);
  putHeader(12 + kRawVbiLineBytes, 0x100);
  r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, frame, false, rec);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(frame[9], 0x77);
  EXPECT_EQ(frame.back(), 0);
  // Too little of the record given.
  putHeader(12 + kRawVbiLineBytes, 0x100);
  r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, frame, false, rec, false, 100);
  EXPECT_EQ(r.code, 1);

  // Line type 2 and depth 10 are not carried.
  for (auto td : {std::pair<unsigned, unsigned>{2, 8}, {1, 10}}) {
    std::vector<unsigned char> other = vbiFrame(frameMask, td.first, td.second, 3);
    r = direct(ziRozidTypeVbi, vxPlrClipDataVbi, other, true, user);
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.text, "non-supported vbi type for clip\n");
  }
  // A frame shorter than its header says.
  std::vector<unsigned char> cut = vbiFrame(frameMask, 1, 8, 2);
  EXPECT_EQ(direct(ziRozidTypeVbi, vxPlrClipDataVbi, cut, true, user).code, 9);
}

TEST(AccessFrameData, Mpeg2CaptionsTimecodeAndA53) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::vector<unsigned char> plain = firstPicture(vxtest::readFile(c.plainEs));
  std::vector<unsigned char> cc = firstPicture(vxtest::readFile(c.ccEs));
  ASSERT_GT(plain.size(), 100u);
  std::vector<unsigned char> user(64, 0);

  // Missing captions and A/53 data.
  DirectRun r = direct(ziRozidTypeMpeg, vxPlrClipDataCcBothFields, plain, true, user);
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(user[0], 0xFF);
  EXPECT_EQ(user[3], 0xFF);
  r = direct(ziRozidTypeMpeg, vxPlrClipDataCcA53, plain, true, user);
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, 1u);
  EXPECT_EQ(user[0], 0);

  // A field-2 insertion keeps field 1.
  r = direct(ziRozidTypeMpeg, vxPlrClipDataCcBothFields, cc, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  unsigned char const field1[2] = {user[0], user[1]};
  std::vector<unsigned char> f2 = {0x15, 0x26};
  size_t const size = cc.size();
  r = direct(ziRozidTypeMpeg, vxPlrClipDataCcField2, cc, false, f2);
  ASSERT_EQ(r.code, 0) << r.text;
  r = direct(ziRozidTypeMpeg, vxPlrClipDataCcBothFields, cc, true, user);
  EXPECT_EQ(user[0], field1[0]);
  EXPECT_EQ(user[1], field1[1]);
  EXPECT_EQ(user[2], 0x15);
  EXPECT_EQ(user[3], 0x26);
  EXPECT_EQ(cc.size(), size);

  // A/53 records: a count other than the frame's, a count above 31, and a
  // record running past the bytes given.
  r = direct(ziRozidTypeMpeg, vxPlrClipDataCcA53, cc, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  unsigned const count = user[0];
  ASSERT_GT(count, 0u);
  std::vector<unsigned char> const kept = cc;
  struct Bad {
    unsigned char count;
    unsigned userSize;
    int code;
  };
  Bad const bad[] = {{static_cast<unsigned char>(count + 1), 64, 9}, {40, 64, 9}, {static_cast<unsigned char>(count), 4, 1}};
  for (Bad const& b : bad) {
    std::vector<unsigned char> rec(64, 0xFC);
    rec[0] = b.count;
    r = direct(ziRozidTypeMpeg, vxPlrClipDataCcA53, cc, false, rec, false, b.userSize);
    EXPECT_EQ(r.code, b.code) << int(b.count);
    EXPECT_EQ(cc, kept);
  }

  // Timecode: the GOP header's when the user data has none, nothing when
  // the caller stored the clip's own; none to replace on insertion.
  std::vector<unsigned char> tc(8, 0x5A);
  r = direct(ziRozidTypeMpeg, vxPlrClipDataTcRecord, plain, true, tc, true);
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(tc, std::vector<unsigned char>(8, 0x5A));
  r = direct(ziRozidTypeMpeg, vxPlrClipDataTcRecord, plain, true, tc, false);
  EXPECT_EQ(r.code, 0) << r.text;
  VxTcData t;
  timecodeBufferIO(vxPlrClipDataTcRecord, false, tc.data(), t);
  EXPECT_EQ(std::string(VxTcClass(t).toString().get()), "01:00:00.00");
  r = direct(ziRozidTypeMpeg, vxPlrClipDataTcRecord, plain, false, tc);
  EXPECT_EQ(r.code, 9);

  // No video index here.
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, plain, true, user);
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, 1u);
}

TEST(AccessFrameData, Mpeg2RawVbi) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  // The maker's VBI frame record: its 8-byte user-data header, then a VBI
  // frame of lines 10 to 12.
  std::vector<unsigned char> const vbi = vbiFrame(0x1C00, 1, 8, 3);
  std::string block("\x00\x00\x01\xB2\x00\xD0\x28\x04", 8);
  block.append(reinterpret_cast<char const*>(vbi.data()), vbi.size());
  std::string const pic = vxtest::readFile(c.plainEs);
  std::vector<unsigned char> first = firstPicture(pic);
  std::string const withVbi =
      addBeforeSlices(std::string(reinterpret_cast<char const*>(first.data()), first.size()), block);
  std::vector<unsigned char> frame(withVbi.begin(), withVbi.end());
  size_t const size = frame.size();

  std::vector<unsigned char> user(12 + 3 * kRawVbiLineBytes, 0);
  DirectRun r = direct(ziRozidTypeMpeg, vxPlrClipDataVbi, frame, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.out, user.size());
  EXPECT_EQ(le32(&user[8]), 0x1C00u >> 1);
  EXPECT_EQ(user[12], 0x40);
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVbi, frame, true, user, false, 100);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, user.size());

  // Three lines under a three-bit mask go in; four lines' bytes do not.
  std::vector<unsigned char> rec(12 + 3 * kRawVbiLineBytes, 0x66);
  auto header = [&](unsigned bytes, unsigned mask) {
    unsigned const words[3] = {12, bytes, mask};
    for (int w = 0; w < 3; ++w)
      for (int b = 0; b < 4; ++b) rec[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  };
  header(12 + 3 * kRawVbiLineBytes, 0x7);
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVbi, frame, false, rec);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.out, rec.size());
  EXPECT_EQ(frame.size(), size);
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVbi, frame, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(le32(&user[8]), 0x7u);
  EXPECT_EQ(user[12], 0x66);
  rec.resize(12 + 4 * kRawVbiLineBytes, 0x66);
  header(12 + 4 * kRawVbiLineBytes, 0x7);
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVbi, frame, false, rec);
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.text, "raw vbi header size incorrect for clip,should be " + std::to_string(12 + 3 * kRawVbiLineBytes) +
                        ", is " + std::to_string(12 + 4 * kRawVbiLineBytes) + "\n");
  // No VBI record at all.
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVbi, first, true, user);
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.text, "failed to find vbi offset in clip\n");
}

TEST(AccessFrameData, Mpeg2VideoIndexIsPaddedWithZeros) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::vector<unsigned char> index(11);
  for (unsigned i = 0; i < index.size(); ++i) index[i] = static_cast<unsigned char>(0xA0 + i);
  std::vector<unsigned char> blockBytes(256, 0);
  MpegEs w(blockBytes.data(), static_cast<unsigned>(blockBytes.size()));
  ASSERT_TRUE(w.Write328Header());
  ASSERT_TRUE(w.WriteVideoIndexSmpte328Fld(vxField1, 14, index.data(), static_cast<unsigned>(index.size())));
  w.FlushWrite();
  std::string const block(reinterpret_cast<char const*>(blockBytes.data()), w.GetOffset(nullptr));
  std::vector<unsigned char> first = firstPicture(vxtest::readFile(c.plainEs));
  std::string const pic = addBeforeSlices(std::string(first.begin(), first.end()), block);
  std::vector<unsigned char> frame(pic.begin(), pic.end());

  std::vector<unsigned char> user(64, 0);
  DirectRun r = direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, frame, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  unsigned const n = user[0];
  ASSERT_GE(n, index.size());
  EXPECT_EQ(r.out, n + 1);
  EXPECT_EQ(std::vector<unsigned char>(user.begin() + 1, user.begin() + 1 + static_cast<long>(index.size())), index);
  // Too little room for the record: the bytes needed.
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, frame, true, user, false, n);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, n + 1);

  // Four bytes given: the rest of the index becomes zeros.
  std::vector<unsigned char> rec = {4, 0x11, 0x22, 0x33, 0x44};
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, frame, false, rec);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.out, 5u);
  EXPECT_EQ(frame.size(), pic.size());
  r = direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, frame, true, user);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(user[0], n);
  EXPECT_EQ(user[1], 0x11);
  EXPECT_EQ(user[4], 0x44);
  for (unsigned i = 5; i <= n; ++i) EXPECT_EQ(user[i], 0) << i;
  // More than the frame holds, or past the bytes given, is refused.
  std::vector<unsigned char> longer(n + 2, 0x55);
  longer[0] = static_cast<unsigned char>(n + 1);
  EXPECT_EQ(direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, frame, false, longer).code, 9);
  EXPECT_EQ(direct(ziRozidTypeMpeg, vxPlrClipDataVideoIndex, frame, false, rec, false, 3).code, 1);
}

}  // namespace
