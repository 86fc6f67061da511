// The entry points on clips made by ffmpeg: the codes and texts of refused
// requests, the walk over frames, A/53 captions compared with ffmpeg's own
// dump, SMPTE 328 ANC packets in MPEG-2 user data, and the rule that
// insertion writes only inside the clip's folder tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/clipdataaccess.h"
#include "clipdata/neutralframe.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipframeinfo.h"
#include "media/mediafilelist.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

struct Outcome {
  int code;
  unsigned size;
  std::string text;
};

Outcome runAccess(bool extract, std::string const& clip, VxPlrClipDataType type, unsigned start, unsigned count,
                  std::vector<unsigned char>& buf, unsigned capacity, int track = 0) {
  unsigned size = capacity;
  OpResult r;
  int code = extract ? ClipExtractFrameData(clip.c_str(), type, track, start, count, buf.data(), &size, &r)
                     : ClipInsertFrameData(clip.c_str(), type, track, start, count, buf.data(), &size, &r);
  EXPECT_EQ(code, r.getCode());
  return Outcome{code, size, textOf(r)};
}

unsigned clipFrames(std::string const& path) {
  CClipFile clip(false);
  unsigned last = 0;
  if (!clip.load(path.c_str(), true, fileTypeUnknown) || !clip.getLastVideoFrame(&last, nullptr)) return 0;
  return last;
}

TEST(ClipDataEntry, RefusedRequestsGiveTheirCodeAndText) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  unsigned const frames = clipFrames(c.plain);
  ASSERT_EQ(frames, 15u);
  std::string const missing = c.dir + "/none.mov";
  struct Case {
    char const* what;
    std::string clip;
    VxPlrClipDataType type;
    unsigned start, count, capacity;
    bool extract;
    int code;
    std::string text;    // "" when the result carries none
    unsigned size;       // the size reported back
  };
  Case const cases[] = {
      {"513 frames, direct", c.plain, vxPlrClipDataTimecode, 0, 513, 4096, true, 5, "", 4096},
      {"-1 frames, direct", c.plain, vxPlrClipDataTimecode, 0, 0xFFFFFFFFu, 4096, true, 5, "", 4096},
      {"513 frames, neutral", c.plain, vxPlrClipDataVanc, 0, 513, 4096, false, 5, "", 4096},
      {"-1 frames, neutral", c.plain, vxPlrClipDataVanc, 0, 0xFFFFFFFFu, 4096, true, 5, "", 4096},
      {"no frames", c.plain, vxPlrClipDataTimecode, 0, 0, 4096, true, 0, "", 0},
      {"captions at 24 Hz", c.rate24, vxPlrClipDataCcField1, 0, 1, 4096, true, 3,
       "bad data type (1) for clip " + c.rate24 + "\n", 4096},
      {"39 bytes for 10 timecodes", c.plain, vxPlrClipDataTimecode, 0, 10, 39, true, 1,
       "buffer too small for clip " + c.plain + "  4 10 39\n", 40},
      {"start at the end", c.plain, vxPlrClipDataTimecode, frames, 1, 4096, true, 4, "", 4096},
      {"start past the end, neutral", c.s328, vxPlrClipDataVanc, frames, 1, 4096, true, 4, "", 4096},
      {"no clip", missing, vxPlrClipDataTimecode, 0, 1, 4096, true, 2, "failed to access clip " + missing + "\n", 4096},
      {"no clip, neutral", missing, vxPlrClipDataVanc, 0, 1, 4096, true, 2,
       "failed to access clip " + missing + "\n", 4096},
      {"no vbi track, AVC beside", c.avc, vxPlrClipDataVbi, 0, 1, 4096, true, 6,
       "failed to find a vbi track for clip " + c.avc + "\n", 4096},
      {"no 436M ANC track", c.plain, vxPlrClipDataS436mAnc, 0, 1, 4096, true, 6,
       "failed to find a VBI/Vanc track for clip " + c.plain + "\n", 4096},
      {"video index of AVC", c.avc, vxPlrClipDataVideoIndex, 0, 1, 4096, true, 3,
       "bad data type (13) for clip " + c.avc + "\n", 4096},
      {"AFD of MPEG-2", c.plain, vxPlrClipDataAfd, 0, 1, 4096, true, 3,
       "bad data type (19) for clip " + c.plain + "\n", 4096},
      {"embedded VBI of QuickTime MPEG-2", c.plain, vxPlrClipDataEmbeddedVbi, 0, 1, 4096, true, 3,
       "data type 18, is not supported by selected track 0\n", 4096},
      {"unknown type", c.plain, static_cast<VxPlrClipDataType>(99), 0, 1, 4096, true, 3,
       "bad data type (99) for clip " + c.plain + "\n", 4096},
      {"A/53 captions missing from AVC", c.avc, vxPlrClipDataCcA53, 0, 1, 4096, true, 10,
       "Access Frame Data MissingAvcClipData::accessClipData: unable to access frame data for frame 0\n", 0},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<unsigned char> buf(4096, 0xAB);
    Outcome o = runAccess(k.extract, k.clip, k.type, k.start, k.count, buf, k.capacity);
    EXPECT_EQ(o.code, k.code);
    EXPECT_EQ(o.text, k.text);
    EXPECT_EQ(o.size, k.size);
    if (k.code == 1) {
      EXPECT_EQ(buf[0], 0xAB);   // refused before any frame was read
    }
  }
  // A null result pointer still returns the code.
  unsigned size = 16;
  unsigned char b[16];
  EXPECT_EQ(ClipExtractFrameData(c.plain.c_str(), vxPlrClipDataTimecode, 0, 0, 600, b, &size, nullptr), 5);
}

TEST(ClipDataEntry, WalksFramesAndTimecode) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  // The count is cut at the clip's end.
  std::vector<unsigned char> buf(4096, 0xAB);
  Outcome o = runAccess(true, c.plain, vxPlrClipDataTcRecord, 12, 10, buf, 4096);
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.size, 24u);

  // Without a stored timecode the GOP header's time code of the I picture
  // is taken: ffmpeg wrote 01:00:00:00 there.
  o = runAccess(true, c.plain, vxPlrClipDataTcRecord, 0, 1, buf, 8);
  EXPECT_EQ(o.code, 0) << o.text;
  VxTcData tc;
  timecodeBufferIO(vxPlrClipDataTcRecord, false, buf.data(), tc);
  EXPECT_EQ(std::string(VxTcClass(tc).toString().get()), "01:00:00.00");

  // The clip's own timecode: none in this clip, so zero records; one
  // frame alone fails.
  std::fill(buf.begin(), buf.end(), 0xAB);
  o = runAccess(true, c.plain, vxPlrClipDataClipTimecode, 0, 3, buf, 4096);
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.size, 24u);
  for (unsigned i = 0; i < 24; ++i) EXPECT_EQ(buf[i], 0) << i;
  o = runAccess(true, c.plain, vxPlrClipDataClipTimecode, 0, 1, buf, 4096);
  EXPECT_EQ(o.code, 9);
  EXPECT_EQ(o.size, 0u);

  // Captions missing from every frame: FF FF per frame, the walk goes on.
  std::fill(buf.begin(), buf.end(), 0);
  o = runAccess(true, c.plain, vxPlrClipDataCcField1, 0, 4, buf, 4096);
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.size, 8u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0xFF);
}

// A stand-in for the direct road's frame handler: the real one does the
// frame, then the frame named answers "done" or "missing" instead, as an
// essence may; each frame handled is noted.
struct WalkScript {
  int doneAt = -1;
  int missingAt = -1;
  std::vector<int> seen;
};
WalkScript walkScript;

OpResult scriptedFrameHandler(char const* clipPath, VxFrameRate rate, VxPlrClipDataType type, ZiRozidType mediaType,
                              unsigned char* frame, unsigned frameSize, bool extract, unsigned char* user,
                              unsigned userSize, int frameIndex, unsigned* outSize, bool storedTimecode) {
  walkScript.seen.push_back(frameIndex);
  OpResult r = accessFrameData(clipPath, rate, type, mediaType, frame, frameSize, extract, user, userSize, frameIndex,
                               outSize, storedTimecode);
  ClipDataError scripted = frameIndex == walkScript.doneAt      ? clipDataFrameDataDone
                           : frameIndex == walkScript.missingAt ? clipDataFrameDataMissing
                                                                : clipDataOk;
  if (scripted == clipDataOk) return r;
  r.discard();
  return clipDataFail(scripted, "scriptedFrameHandler", __LINE__);
}

// A frame that answers "done" ends the walk with success and the bytes of
// the frames up to it; a frame that answers "missing" is counted and the
// walk goes on, and is a failure only when it is the one frame asked for.
TEST(ClipDataEntry, WalkEndsOnDoneAndCountsMissingFrames) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::vector<unsigned char> whole(64, 0xAB);
  Outcome o = runAccess(true, c.cc, vxPlrClipDataCcBothFields, 0, 5, whole, 64);
  ASSERT_EQ(o.code, 0) << o.text;
  ASSERT_EQ(o.size, 20u);
  struct Case {
    char const* what;
    int doneAt, missingAt;
    unsigned count;
    int code;
    unsigned size;
    std::vector<int> seen;
  };
  Case const cases[] = {
      {"done on frame 2 of 5", 2, -1, 5, 0, 12, {0, 1, 2}},
      {"done on the first frame", 0, -1, 5, 0, 4, {0}},
      {"missing on frame 1 of 4", -1, 1, 4, 0, 16, {0, 1, 2, 3}},
      {"missing on the one frame", -1, 0, 1, 9, 0, {0}},
  };
  FrameDataHandler const real = setFrameDataHandler(&scriptedFrameHandler);
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    walkScript = WalkScript{k.doneAt, k.missingAt, {}};
    std::vector<unsigned char> buf(64, 0xAB);
    o = runAccess(true, c.cc, vxPlrClipDataCcBothFields, 0, k.count, buf, 64);
    EXPECT_EQ(o.code, k.code) << o.text;
    EXPECT_EQ(o.size, k.size);
    EXPECT_EQ(walkScript.seen, k.seen);
    if (k.code == 0) {
      EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + k.size),
                std::vector<unsigned char>(whole.begin(), whole.begin() + k.size));
    }
  }
  setFrameDataHandler(real);
}

// The clip's own timecode is written through the clip, never into the
// media: a movie that takes no timecode per frame refuses it with code 9,
// and its bytes stay as they were.
TEST(ClipDataEntry, ClipTimecodeInsertionGoesThroughTheClip) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::string const copy = copyOf(c.plain, "tc14.mov");
  std::string const before = vxtest::readFile(copy);
  std::vector<unsigned char> rec(16, 0);
  VxTcData tc;
  tc.Zero();
  tc.SetTime(5, 0, 0, 0, false, false);
  timecodeBufferIO(vxPlrClipDataClipTimecode, true, rec.data(), tc);
  Outcome o = runAccess(false, copy, vxPlrClipDataClipTimecode, 0, 2, rec, 16);
  EXPECT_EQ(o.code, 9) << o.text;
  EXPECT_EQ(o.size, 0u);
  EXPECT_EQ(vxtest::readFile(copy), before);
  // A buffer short of the second record is refused before the clip is
  // touched, with the bytes wanted.
  o = runAccess(false, copy, vxPlrClipDataClipTimecode, 0, 2, rec, 15);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.size, 16u);
}

// The A/53 triples of a walk's records, with each record's count.
std::string tripletsOf(std::vector<unsigned char> const& buf, unsigned size, std::vector<unsigned>& counts) {
  std::string out;
  for (unsigned at = 0; at < size;) {
    unsigned n = buf[at];
    counts.push_back(n);
    out.append(reinterpret_cast<char const*>(buf.data() + at + 1), 3 * n);
    at += 1 + 3 * n;
  }
  return out;
}

TEST(ClipDataEntry, A53CaptionsMatchFfmpegAndCanBeReplaced) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::string const dump = subccDump(c.cc);
  unsigned const frames = clipFrames(c.cc);
  ASSERT_EQ(dump.size(), frames * 6u);
  std::vector<unsigned char> buf(4096, 0);
  Outcome o = runAccess(true, c.cc, vxPlrClipDataCcA53, 0, frames, buf, 4096);
  ASSERT_EQ(o.code, 0) << o.text;
  std::vector<unsigned> counts;
  EXPECT_EQ(tripletsOf(buf, o.size, counts), dump);

  // Both pairs: field 1 then field 2, as ffmpeg dumps them.
  o = runAccess(true, c.cc, vxPlrClipDataCcBothFields, 0, frames, buf, 4096);
  ASSERT_EQ(o.code, 0) << o.text;
  for (unsigned f = 0; f < frames; ++f) {
    EXPECT_EQ(buf[4 * f], static_cast<unsigned char>(dump[6 * f + 1]));
    EXPECT_EQ(buf[4 * f + 1], static_cast<unsigned char>(dump[6 * f + 2]));
    EXPECT_EQ(buf[4 * f + 2], static_cast<unsigned char>(dump[6 * f + 4]));
    EXPECT_EQ(buf[4 * f + 3], static_cast<unsigned char>(dump[6 * f + 5]));
  }

  // A buffer too short for the second frame: code 1 with the bytes needed.
  o = runAccess(true, c.cc, vxPlrClipDataCcA53, 0, 2, buf, 10);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.size, 14u);

  // New triples of the same count land in every frame, and decode alike.
  std::string const copy = copyOf(c.cc, "cc_edit.mov");
  std::string const md5 = framemd5(copy);
  std::vector<unsigned char> in;
  std::string want;
  for (unsigned f = 0; f < frames; ++f) {
    unsigned char const rec[7] = {2, 0xFC, 0x41, static_cast<unsigned char>(0x30 + f % 10), 0xFD, 0x80, 0x80};
    in.insert(in.end(), rec, rec + 7);
    want.append(reinterpret_cast<char const*>(rec + 1), 6);
  }
  unsigned const inSize = static_cast<unsigned>(in.size());
  o = runAccess(false, copy, vxPlrClipDataCcA53, 0, frames, in, inSize);
  ASSERT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.size, inSize);
  EXPECT_EQ(subccDump(copy), want);
  EXPECT_EQ(framemd5(copy), md5);

  // A count other than the frame's is refused; the frame keeps its data.
  std::vector<unsigned char> wrong = {3, 0xFC, 1, 2, 0xFD, 3, 4, 0xFD, 5, 6};
  o = runAccess(false, copy, vxPlrClipDataCcA53, 0, 1, wrong, static_cast<unsigned>(wrong.size()));
  EXPECT_EQ(o.code, 9);
  EXPECT_EQ(o.size, 0u);
  EXPECT_EQ(subccDump(copy), want);
}

// The neutral frames of a buffer: their headers and packets.
struct NeutralFrame {
  unsigned frameSize = 0, maxData = 0;
  std::vector<std::pair<unsigned, std::vector<unsigned char>>> packets;   // line, bytes
};

std::vector<NeutralFrame> neutralFrames(std::vector<unsigned char>& buf, unsigned size) {
  std::vector<NeutralFrame> out;
  for (unsigned at = 0; at < size;) {
    VxNeutralFrameHeader h(buf.data() + at, size - at, true);
    if (!h.isValidHeader()) break;
    NeutralFrame f;
    f.frameSize = h.getFrameSize();
    f.maxData = h.getMaxDataSize();
    for (unsigned p = at + h.getHeaderSize(); p + 4 <= at + h.getFrameSize();) {
      unsigned const len = static_cast<unsigned>(buf[p + 2]) << 8 | buf[p + 3];
      if (len <= 4) break;
      f.packets.push_back({ClipData::getLineNumber(&buf[p]), std::vector<unsigned char>(&buf[p + 4], &buf[p + len])});
      p += len;
    }
    out.push_back(f);
    at += h.getFrameSize();
  }
  return out;
}

TEST(ClipDataEntry, Smpte328AncPacketsRoundTripInPlace) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  unsigned const frames = clipFrames(c.s328);
  ASSERT_EQ(frames, 15u);
  std::vector<unsigned char> buf(65536, 0);
  Outcome o = runAccess(true, c.s328, vxPlrClipDataVanc, 0, frames, buf, 65536);
  ASSERT_EQ(o.code, 0) << o.text;
  std::vector<NeutralFrame> got = neutralFrames(buf, o.size);
  ASSERT_EQ(got.size(), frames);
  std::vector<unsigned char> const cdp = cdpLikePacket();
  unsigned const room = got.front().maxData;
  for (NeutralFrame const& f : got) {
    ASSERT_EQ(f.packets.size(), 1u);
    EXPECT_EQ(f.packets[0].first, 21u);
    EXPECT_EQ(f.packets[0].second, cdp);
    // The block's header, the element and the zero stuffing are all free.
    EXPECT_GT(f.maxData, 120u);
  }

  // What was extracted goes back in: the frames decode as before and give
  // the same packets.
  std::string const copy = copyOf(c.s328, "s328_edit.mov");
  std::string const md5 = framemd5(copy);
  std::vector<unsigned char> again(buf.begin(), buf.begin() + o.size);
  Outcome in = runAccess(false, copy, vxPlrClipDataVanc, 0, frames, again, o.size);
  ASSERT_EQ(in.code, 0) << in.text;
  EXPECT_EQ(in.size, o.size);
  EXPECT_EQ(framemd5(copy), md5);
  std::vector<unsigned char> back(65536, 0);
  Outcome out = runAccess(true, copy, vxPlrClipDataVanc, 0, frames, back, 65536);
  ASSERT_EQ(out.code, 0) << out.text;
  EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + out.size),
            std::vector<unsigned char>(buf.begin(), buf.begin() + o.size));

  // Two packets, one of them in field 2, replace the old one in frame 0.
  std::vector<unsigned char> const other = {0x41, 0x05, 0x02, 0x09, 0x08};
  std::vector<unsigned char> frame = neutralFrame({{21, cdp}, {284, other}});
  Outcome two = runAccess(false, copy, vxPlrClipDataVanc, 0, 1, frame, static_cast<unsigned>(frame.size()));
  ASSERT_EQ(two.code, 0) << two.text;
  EXPECT_EQ(framemd5(copy), md5);
  out = runAccess(true, copy, vxPlrClipDataVanc, 0, 1, back, 65536);
  ASSERT_EQ(out.code, 0) << out.text;
  got = neutralFrames(back, out.size);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].packets.size(), 2u);
  EXPECT_EQ(got[0].packets[1].first, 284u);
  EXPECT_EQ(got[0].packets[1].second, other);

  // More than the frame has room for is refused and the frame kept.
  std::vector<unsigned char> big(250, 0x5A);
  big[0] = 0x62;
  big[1] = 0x01;
  big[2] = 247;
  std::vector<unsigned char> huge = neutralFrame({{21, big}});
  Outcome refused = runAccess(false, copy, vxPlrClipDataVanc, 0, 1, huge, static_cast<unsigned>(huge.size()));
  EXPECT_EQ(refused.code, 9);
  EXPECT_NE(refused.text.find("Failed insert: New Smpte328 data requires "), std::string::npos) << refused.text;
  EXPECT_NE(refused.text.find("available space in frame is " + std::to_string(room) + "b"), std::string::npos)
      << refused.text;
  EXPECT_EQ(framemd5(copy), md5);

  // A neutral frame above 7000 bytes cannot be carried.
  std::vector<std::pair<unsigned, std::vector<unsigned char>>> many;
  for (int i = 0; i < 30; ++i) many.push_back({21, big});
  std::vector<unsigned char> tooBig = neutralFrame(many);
  Outcome over = runAccess(false, copy, vxPlrClipDataVanc, 0, 1, tooBig, static_cast<unsigned>(tooBig.size()));
  EXPECT_EQ(over.code, 9);
  EXPECT_NE(over.text.find("bad ancillary data input buffer size expected at least"), std::string::npos) << over.text;
  EXPECT_NE(over.text.find("cannot create smpte328 data\n"), std::string::npos) << over.text;
}

TEST(ClipDataEntry, InsertionWritesOnlyInsideTheClipsFolder) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  vxtest::TempDir outside, inside;
  std::string const target = outside / "real.mov";
  vxtest::writeFile(target, vxtest::readFile(c.cc));
  std::string const link = inside.link("clip.mov", target);
  ASSERT_FALSE(link.empty());
  std::string const before = vxtest::readFile(target);
  std::vector<unsigned char> rec = {2, 0xFC, 0x11, 0x22, 0xFD, 0x80, 0x80};
  Outcome o = runAccess(false, link, vxPlrClipDataCcA53, 0, 1, rec, 7);
  EXPECT_EQ(o.code, 9);
  EXPECT_NE(o.text.find("cannot open media file "), std::string::npos) << o.text;
  EXPECT_NE(o.text.find(" for write for clip " + link + "\n"), std::string::npos) << o.text;
  EXPECT_EQ(vxtest::readFile(target), before);
  std::vector<unsigned char> vanc = neutralFrame({});
  o = runAccess(false, link, vxPlrClipDataVanc, 0, 1, vanc, static_cast<unsigned>(vanc.size()));
  EXPECT_EQ(o.code, 9);
  EXPECT_EQ(vxtest::readFile(target), before);
  // Reading follows the link.
  std::vector<unsigned char> buf(64, 0);
  o = runAccess(true, link, vxPlrClipDataCcA53, 0, 1, buf, 64);
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.size, 7u);
  // A root the host allows opens the way.
  ASSERT_TRUE(MediaFileList::addAllowedRoot(outside.path().c_str()));
  o = runAccess(false, link, vxPlrClipDataCcA53, 0, 1, rec, 7);
  MediaFileList::clearAllowedRoots();
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_NE(vxtest::readFile(target), before);
}

}  // namespace
