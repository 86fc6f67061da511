// The display order of long-GOP AVC from picture order counts: ranking
// runs of pictures (the wrap of pic_order_cnt_lsb, IDR periods, POC types 1
// and 2), reading a frame's parameter sets and first slice header from
// hand-made access units, and the blocks of display and temporal offsets
// over stored frames that an index locates: when the index's offsets stand,
// answers across block edges, the bias of adjusted offsets, anchors, a file
// that grows, a frame that cannot be read, POC type 1 and its note, the
// bound on what is read and the blocks kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/mediacoreerror.h"
#include "mxf/lookups/mxfavcorder.h"
#include "mxfavclookup_testutil.h"
#include "vxtest.h"

namespace mxfavcorder_test {

using MxfAvcOrder::Key;
using MxfAvcOrder::Picture;
using mxfavclookuptest::AvcBits;
using Order = MxfAvcDisplayOrder;

// ---- hand-made access units ----

// log2_max_frame_num is 4 bits throughout.
constexpr unsigned kFrameNumBits = 4;

std::string nal(unsigned refIdc, unsigned type, std::string const& payload) {
  return std::string("\0\0\0\1", 4) + static_cast<char>((refIdc << 5) | type) + payload;
}

// A Baseline sequence parameter set of POC type pocType (type 0 with
// MaxPicOrderCntLsb 2^lsbBits), 160x128 frames.
std::string sps(unsigned pocType, unsigned lsbBits = 4) {
  AvcBits b;
  b.put(66, 8);   // profile_idc
  b.put(0, 8);    // constraint flags
  b.put(30, 8);   // level_idc
  b.ue(0);        // seq_parameter_set_id
  b.ue(kFrameNumBits - 4);
  b.ue(pocType);
  if (pocType == 0) b.ue(lsbBits - 4);
  if (pocType == 1) {
    b.put(1, 1);  // delta_pic_order_always_zero_flag
    b.ue(0);      // offset_for_non_ref_pic
    b.ue(0);      // offset_for_top_to_bottom_field
    b.ue(0);      // num_ref_frames_in_pic_order_cnt_cycle
  }
  b.ue(2);        // num_ref_frames
  b.put(0, 1);    // gaps_in_frame_num_value_allowed_flag
  b.ue(9);        // pic_width_in_mbs_minus1
  b.ue(7);        // pic_height_in_map_units_minus1
  b.put(1, 1);    // frame_mbs_only_flag
  b.put(1, 1);    // direct_8x8_inference_flag
  b.put(0, 1);    // frame_cropping_flag
  b.put(0, 1);    // vui_parameters_present_flag
  return nal(3, 7, b.done());
}

std::string pps() {
  AvcBits b;
  b.ue(0);       // pic_parameter_set_id
  b.ue(0);       // seq_parameter_set_id
  b.put(0, 1);   // entropy_coding_mode_flag
  b.put(0, 1);   // pic_order_present_flag
  b.ue(0);       // num_slice_groups_minus1
  b.ue(0);
  b.ue(0);
  return nal(3, 8, b.done());
}

// A coded slice: type 'I', 'P' or 'B', an IDR slice or not, referenced or
// not, with its pic_order_cnt_lsb (type 0 streams) and slice data after.
std::string slice(char type, bool idr, bool ref, unsigned lsb, unsigned lsbBits = 4, bool withLsb = true) {
  AvcBits b;
  b.ue(0);   // first_mb_in_slice
  b.ue(type == 'I' ? 7 : type == 'P' ? 5 : 6);
  b.ue(0);   // pic_parameter_set_id
  b.put(0, kFrameNumBits);
  if (idr) b.ue(0);   // idr_pic_id
  if (withLsb) b.put(lsb, lsbBits);
  b.put(0x5A5, 12);   // slice data
  return nal(idr || ref ? 2 : 0, idr ? 5 : 1, b.done() + std::string("\x55\xAA\x55\xAA", 4));
}

// ---- a synthetic stream ----

// One stored frame: its bytes and the index's facts.
struct Frame {
  std::string bytes;
  unsigned flags = 0;
  bool temporalKnown = true;
  int temporal = 0;
  long long shownAt = 0;   // the display position
};

// n frames in IDR periods of gop frames, with nb B pictures between
// anchors (the middle one referenced when pyramid), POC type 0 counting
// 2 a frame and wrapping at 2^lsbBits; the index's temporal offsets all 0.
std::vector<Frame> stream(unsigned n, unsigned gop, unsigned nb, bool pyramid, unsigned lsbBits = 5,
                          unsigned pocType = 0) {
  std::vector<Frame> out;
  unsigned const mask = (1u << lsbBits) - 1;
  auto add = [&](char type, bool idr, bool ref, unsigned start, unsigned d) {
    Frame f;
    bool const lsb = pocType == 0;
    f.bytes = (idr ? sps(pocType, lsbBits) + pps() : std::string()) + slice(type, idr, ref, (2 * d) & mask, lsbBits, lsb);
    f.flags = type == 'I' ? (idr ? 0xC0 : 0x40) : type == 'P' ? 0x22 : 0x33;
    f.shownAt = start + d;
    out.push_back(f);
  };
  for (unsigned start = 0; start < n; start += gop) {
    unsigned const len = std::min(gop, n - start);
    add('I', true, true, start, 0);
    unsigned prev = 0;
    while (prev + 1 < len) {
      unsigned const anchor = std::min(prev + nb + 1, len - 1);
      add('P', false, true, start, anchor);
      unsigned const mid = (prev + anchor) / 2;
      bool const pyr = pyramid && anchor - prev > 2;
      if (pyr) add('B', false, true, start, mid);
      for (unsigned d = prev + 1; d < anchor; ++d)
        if (!pyr || d != mid) add('B', false, false, start, d);
      prev = anchor;
    }
  }
  return out;
}

// The frames as an index and file give them: each frame the value of a
// KLV item, one after the other, so that reading past a frame's end reads
// the next item; the index locates the first `available` frames. Counts
// what it is asked.
class FakeFrames : public Order::Frames {
public:
  explicit FakeFrames(std::vector<Frame> const& f) : frames(f), available(f.size()) { lay(); }
  // The file after a change of the frames.
  void lay() {
    file.clear();
    at.clear();
    for (Frame const& f : frames) {
      file += std::string("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x15\x01\x05\x00\x83", 17);
      unsigned const n = static_cast<unsigned>(f.bytes.size());
      file += static_cast<char>(n >> 16);
      file += static_cast<char>(n >> 8);
      file += static_cast<char>(n);
      at.push_back(file.size());
      file += f.bytes;
    }
  }
  bool locate(unsigned long long eu, bool withSize, Order::Located& out) override {
    ++locates;
    if (eu >= available) return false;
    out.offset = at[eu];
    out.size = withSize ? static_cast<long long>(frames[eu].bytes.size()) : -1;
    out.flags = frames[eu].flags;
    out.temporalKnown = frames[eu].temporalKnown;
    out.temporal = frames[eu].temporal;
    return true;
  }
  unsigned read(Order::Located const& where, unsigned n, unsigned char* into) override {
    ++reads;
    if (where.offset >= file.size()) return 0;
    unsigned const got = static_cast<unsigned>(std::min<unsigned long long>(n, file.size() - where.offset));
    std::copy(file.begin() + where.offset, file.begin() + where.offset + got, into);
    return got;
  }
  std::vector<Frame> frames;
  size_t available;
  std::string file;
  std::vector<unsigned long long> at;
  unsigned locates = 0, reads = 0;
};

// What the order answers for every frame, against the stream's own order.
void expectShown(Order& order, FakeFrames& frames, unsigned count, unsigned bias = 0) {
  std::vector<long long> storedAt(count, -1);
  for (unsigned n = 0; n < count; ++n) {
    long long const at = frames.frames[n].shownAt;
    ASSERT_TRUE(at >= 0 && at < count) << "the first frames show among themselves";
    storedAt[at] = n;
  }
  for (unsigned n = 0; n < count; ++n) {
    Order::Answer const a = order.find(frames, n, bias);
    ASSERT_EQ(Order::Source::pictures, a.source) << n;
    EXPECT_EQ(frames.frames[n].shownAt - n + bias, a.display) << n;
    if (n >= bias) {
      EXPECT_EQ(storedAt[n - bias] - (n - bias) - bias, a.temporal) << n;
    } else {
      EXPECT_EQ(Order::kUnknown, a.temporal) << n;
    }
    EXPECT_EQ(Order::Cause::none, a.cause) << n;
  }
}

}  // namespace mxfavcorder_test

TEST(MxfAvcOrderTest, RunsRankByPictureOrderCount) {
  using namespace mxfavcorder_test;
  auto pic = [](unsigned lsb, bool idr = false, bool ref = true, unsigned type = 0, unsigned max = 16) {
    Picture p;
    p.result = Picture::ok;
    p.idr = idr;
    p.reference = ref;
    p.pocType = type;
    p.lsb = lsb;
    p.maxLsb = max;
    return p;
  };
  struct Case {
    char const* what;
    std::vector<Picture> run;
    bool byCount;
    std::vector<int> display;
  } const cases[] = {
      {"I P B B", {pic(0, true), pic(6), pic(2, false, false), pic(4, false, false)}, true, {0, 2, -1, -1}},
      {"pyramid: the referenced B first",
       {pic(0, true), pic(8), pic(4), pic(2, false, false), pic(6, false, false)}, true, {0, 3, 0, -2, -1}},
      {"the lsb wraps at 16, up and back",
       {pic(0, true), pic(6), pic(2, false, false), pic(4, false, false), pic(12), pic(8, false, false),
        pic(10, false, false), pic(2), pic(14, false, false), pic(0, false, false)},
       true, {0, 2, -1, -1, 2, -1, -1, 2, -1, -1}},
      {"a later IDR period shows after the earlier one",
       {pic(0, true), pic(4), pic(2, false, false), pic(0, true), pic(4), pic(2, false, false)}, true,
       {0, 1, -1, 0, 1, -1}},
      {"a run that starts at a B picture of a wrapped count",
       {pic(14, false, false), pic(4), pic(0, false, false), pic(2, false, false)}, true, {0, 2, -1, -1}},
      {"type 2: stored order", {pic(0, true, true, 2), pic(0, false, true, 2), pic(0, false, false, 2)}, true,
       {0, 0, 0}},
      {"type 1: stored order, not worked out", {pic(0, true, true, 1), pic(6, false, true, 1), pic(2, false, false, 1)},
       false, {0, 0, 0}},
      {"empty", {}, true, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Key> keys;
    EXPECT_EQ(c.byCount, MxfAvcOrder::keysOf(c.run, keys));
    EXPECT_EQ(c.display, MxfAvcOrder::displayOffsetsOf(keys));
  }
}

TEST(MxfAvcOrderTest, ReaderTakesParameterSetsAndTheFirstSlice) {
  using namespace mxfavcorder_test;
  std::string const headers = sps(0, 6) + pps();
  struct Case {
    char const* what;
    bool primed;          // parameter sets read before
    std::string data;
    bool whole;
    Picture::Result result;
    bool idr, ref;
    unsigned pocType, lsb, maxLsb;
  } const cases[] = {
      {"IDR with its parameter sets", false, headers + slice('I', true, true, 0, 6), true, Picture::ok, true, true, 0, 0,
       64},
      {"referenced P", true, slice('P', false, true, 37, 6), true, Picture::ok, false, true, 0, 37, 64},
      {"B of nal_ref_idc 0", true, slice('B', false, false, 35, 6), true, Picture::ok, false, false, 0, 35, 64},
      {"the first of two slices", true, slice('P', false, true, 9, 6) + slice('B', false, false, 3, 6), true,
       Picture::ok, false, true, 0, 9, 64},
      {"SEI before the slice", true, nal(0, 6, std::string("\x05\x02\xAB\xCD\x80", 5)) + slice('B', false, false, 5, 6),
       true, Picture::ok, false, false, 0, 5, 64},
      {"type 2", false, sps(2) + pps() + slice('I', true, true, 0, 4, false), true, Picture::ok, true, true, 2, 0, 16},
      {"type 1", false, sps(1) + pps() + slice('I', true, true, 0, 4, false), true, Picture::ok, true, true, 1, 0, 16},
      {"a slice before any parameter set", false, slice('P', false, true, 3, 6), true, Picture::noParameters, false,
       false, 0, 0, 16},
      {"no slice in the whole frame", true, nal(0, 6, std::string("\x05\x02\xAB\xCD\x80", 5)), true,
       Picture::noSlice, false, false, 0, 0, 16},
      {"no slice in the bytes given", true, nal(0, 6, std::string("\x05\x02\xAB\xCD\x80", 5)), false, Picture::cut,
       false, false, 0, 0, 16},
      {"a slice header cut short", true, slice('P', false, true, 3, 6).substr(0, 7), false, Picture::cut, false,
       false, 0, 0, 16},
      {"no start code", true, std::string("\x12\x34\x56", 3), true, Picture::noSlice, false, false, 0, 0, 16},
      {"nothing", true, std::string(), true, Picture::noSlice, false, false, 0, 0, 16},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    MxfAvcOrder::PictureReader reader;
    if (c.primed) {
      std::string const first = headers + slice('I', true, true, 0, 6);
      ASSERT_EQ(Picture::ok, reader.read(reinterpret_cast<unsigned char const*>(first.data()),
                                         static_cast<unsigned>(first.size()), true)
                                 .result);
    }
    Picture const p =
        reader.read(reinterpret_cast<unsigned char const*>(c.data.data()), static_cast<unsigned>(c.data.size()), c.whole);
    EXPECT_EQ(c.result, p.result);
    if (c.result == Picture::ok) {
      EXPECT_EQ(c.idr, p.idr);
      EXPECT_EQ(c.ref, p.reference);
      EXPECT_EQ(c.pocType, p.pocType);
      EXPECT_EQ(c.lsb, p.lsb);
      EXPECT_EQ(c.maxLsb, p.maxLsb);
    }
    EXPECT_EQ("", log.bare());
  }
}

// Bytes that may run past the frame (its size not asked for): a slice that
// begins them is read; a frame that begins otherwise is not read further,
// and its parameter sets are not taken (what follows the frame could pass
// for some).
TEST(MxfAvcOrderTest, LeadingBytesGiveOnlyASliceThatBeginsThem) {
  using namespace mxfavcorder_test;
  auto bytes = [](std::string const& s) { return reinterpret_cast<unsigned char const*>(s.data()); };
  std::string const headers = sps(0, 6) + pps();
  MxfAvcOrder::PictureReader reader;
  std::string const idr = headers + slice('I', true, true, 0, 6);
  EXPECT_EQ(Picture::cut, reader.read(bytes(idr), static_cast<unsigned>(idr.size()), false, true).result);
  EXPECT_FALSE(reader.hasParameterSets());
  std::string const sei = nal(0, 6, std::string("\x05\x02\xAB\xCD\x80", 5)) + slice('P', false, true, 4, 6);
  EXPECT_EQ(Picture::cut, reader.read(bytes(sei), static_cast<unsigned>(sei.size()), false, true).result);
  EXPECT_EQ(Picture::ok, reader.read(bytes(idr), static_cast<unsigned>(idr.size()), true).result);
  // A slice first, then the next item of the file.
  std::string const p =
      slice('P', false, true, 9, 6) + std::string("\x06\x0e\x2b\x34", 4) + headers + std::string(64, '\x11');
  Picture const got = reader.read(bytes(p), static_cast<unsigned>(p.size()), false, true);
  EXPECT_EQ(Picture::ok, got.result);
  EXPECT_EQ(9u, got.lsb);
}

// The index's offsets stand where it has any other than 0, and where its
// zeros are right (no B pictures); where it has none, or zeros with B
// pictures, the pictures give the order.
TEST(MxfAvcOrderTest, TheIndexStandsWhereItKnows) {
  using namespace mxfavcorder_test;
  enum Index { zeros, none, offsets };
  struct Case {
    char const* what;
    unsigned nb;
    Index index;
    Order::Source source;
  } const cases[] = {
      {"zeros with B pictures", 2, zeros, Order::Source::pictures},
      {"no offsets", 2, none, Order::Source::pictures},
      {"no offsets, no B pictures", 0, none, Order::Source::pictures},
      {"zeros, no B pictures", 0, zeros, Order::Source::index},
      {"offsets", 2, offsets, Order::Source::index},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFrames f(stream(40, 20, c.nb, false));
    std::vector<long long> storedAt(40);
    for (unsigned n = 0; n < 40; ++n) storedAt[f.frames[n].shownAt] = n;
    for (unsigned n = 0; n < 40; ++n) {
      f.frames[n].temporalKnown = c.index != none;
      if (c.index == offsets) f.frames[n].temporal = static_cast<int>(storedAt[n] - n);
    }
    Order order;
    for (unsigned n = 0; n < 40; ++n) {
      Order::Answer const a = order.find(f, n, 0);
      ASSERT_EQ(c.source, a.source) << n;
      if (a.source == Order::Source::index) continue;
      EXPECT_EQ(f.frames[n].shownAt - n, a.display) << n;
      EXPECT_EQ(storedAt[n] - n, a.temporal) << n;
    }
    if (c.source == Order::Source::index) {
      EXPECT_EQ(0u, f.reads) << "nothing of the frames is read";
    }
  }
}

// Answers do not depend on where the blocks fall: the same for blocks of
// 8 frames and of the default size, over B pyramids, IDR periods of 30
// frames and a count that wraps every 16 frames; with the bias of adjusted
// offsets too.
TEST(MxfAvcOrderTest, BlocksOfAnySizeGiveTheStreamsOrder) {
  using namespace mxfavcorder_test;
  for (bool pyramid : {false, true}) {
    for (unsigned block : {8u, 128u}) {
      for (unsigned bias : {0u, 2u}) {
        SCOPED_TRACE(std::string(pyramid ? "pyramid" : "plain") + ", block " + std::to_string(block) + ", bias " +
                     std::to_string(bias));
        vxtest::DebugValue size(mxfAvcOrderBlock, block);
        FakeFrames f(stream(100, 30, 3, pyramid));
        Order order;
        expectShown(order, f, 100, bias);
      }
    }
  }
}

// A frame's anchor is the nearest I or P picture stored before it (a
// referenced B is none); the first frame is its own.
TEST(MxfAvcOrderTest, AnchorsAreTheIOrPPictureStoredBefore) {
  using namespace mxfavcorder_test;
  vxtest::DebugValue size(mxfAvcOrderBlock, 8);
  FakeFrames f(stream(40, 20, 3, true));
  Order order;
  for (unsigned n = 0; n < 40; ++n) {
    unsigned long long want = n;
    for (unsigned k = n; k-- > 0;)
      if (f.frames[k].flags != 0x33) {
        want = k;
        break;
      }
    EXPECT_EQ(want, order.find(f, n, 0).anchor) << n;
  }
  // The decode delay: the most frames a frame shows after frames stored
  // after it (2 in a pyramid of 3 B pictures).
  long long delay = 0;
  for (unsigned n = 0; n < 40; ++n) delay = std::max(delay, n - f.frames[n].shownAt);
  EXPECT_EQ(2, delay);
  EXPECT_EQ(delay, order.firstBlockDelay(f));
}

// A file that grows: the frames located so far show in the order they give
// (as a decoder that stops there shows them), and once the index locates
// more, the block is worked out again; until then it is kept.
TEST(MxfAvcOrderTest, AGrowingFileIsWorkedOutAgainAsItGrows) {
  using namespace mxfavcorder_test;
  vxtest::DebugValue size(mxfAvcOrderBlock, 16);
  FakeFrames f(stream(48, 48, 2, false));
  // Cut after a P picture whose B pictures are not there yet: it shows
  // right after the frames before it.
  unsigned cut = 0;
  for (unsigned n = 10; n < 48; ++n)
    if (f.frames[n].flags == 0x22) {
      cut = n + 1;
      break;
    }
  ASSERT_NE(0u, cut);
  f.available = cut;
  Order order;
  Order::Answer a = order.find(f, cut - 1, 0);
  ASSERT_EQ(Order::Source::pictures, a.source);
  EXPECT_EQ(0, a.display);
  unsigned const reads = f.reads;
  order.find(f, cut - 2, 0);
  EXPECT_EQ(reads, f.reads) << "kept while the file does not grow";
  f.available = 48;
  a = order.find(f, cut - 1, 0);
  EXPECT_EQ(f.frames[cut - 1].shownAt - (cut - 1), a.display);
  EXPECT_LT(reads, f.reads);
  expectShown(order, f, 48);
}

// A frame whose slice header cannot be read: the frames from kReach before
// it on have no display order, with a note that names the frame; the
// frames before show as the stream gives them.
TEST(MxfAvcOrderTest, AFrameThatCannotBeReadEndsWhatIsKnown) {
  using namespace mxfavcorder_test;
  FakeFrames f(stream(60, 60, 2, false));
  unsigned const bad = 40;
  // An SEI message alone: the slice of the next frame is no part of it.
  f.frames[bad].bytes = nal(0, 6, std::string("\x05\x02\xAB\xCD\x80", 5));
  f.lay();
  Order order;
  for (unsigned n = 0; n < 60; ++n) {
    Order::Answer const a = order.find(f, n, 0);
    if (n + Order::kReach < bad) {
      EXPECT_EQ(Order::Source::pictures, a.source) << n;
      EXPECT_EQ(f.frames[n].shownAt - n, a.display) << n;
      continue;
    }
    EXPECT_EQ(Order::Source::unknown, a.source) << n;
    EXPECT_EQ(Order::kUnknown, a.display) << n;
    EXPECT_EQ(Order::Cause::unreadable, a.cause) << n;
    EXPECT_EQ(bad, a.causeEu) << n;
  }
  Order::Answer const a = order.find(f, 45, 0);
  OpResult const note = Order::noteOf(a, 45, "/media/clip.mxf");
  EXPECT_TRUE(note.success());
  ASSERT_NE(nullptr, note.getNote());
  EXPECT_EQ(OpResult::InfoType, note.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::mediaParserError, note.getCode());
  EXPECT_STREQ("/media/clip.mxf: AVC frame 45: no slice header can be read in frame 40; display order not known",
               note.getNote()->getText());
}

// POC type 1 is not worked out: stored order, and a note that says so.
TEST(MxfAvcOrderTest, PocType1KeepsStoredOrderAndSaysSo) {
  using namespace mxfavcorder_test;
  FakeFrames f(stream(20, 20, 2, false, 5, 1));
  Order order;
  for (unsigned n = 0; n < 20; ++n) {
    Order::Answer const a = order.find(f, n, 0);
    EXPECT_EQ(Order::Source::decodeOrder, a.source) << n;
    EXPECT_EQ(0, a.display) << n;
    EXPECT_EQ(0, a.temporal) << n;
    EXPECT_EQ(Order::Cause::pocType1, a.cause) << n;
  }
  OpResult const note = Order::noteOf(order.find(f, 7, 0), 7, "/media/clip.mxf");
  EXPECT_TRUE(note.success());
  EXPECT_EQ(MediaCoreOpSubsystem::notImplemented, note.getCode());
  EXPECT_STREQ("/media/clip.mxf: AVC frame 7: the display order of pic_order_cnt_type 1 (frame 0) is not worked out; "
               "frames are reported in stored order",
               note.getNote()->getText());
  EXPECT_TRUE(Order::noteOf(Order::Answer(), 7, "x").success());
  EXPECT_EQ(nullptr, Order::noteOf(Order::Answer(), 7, "x").getNote());
}

// A block reads the heads of its own frames and of the frames that bear
// on them, once; a block far on reads no more; a block dropped for later
// ones is read again when asked for, with the same answers.
TEST(MxfAvcOrderTest, WhatIsReadIsBoundedAndKept) {
  using namespace mxfavcorder_test;
  unsigned const block = 8, blocks = Order::kMaxBlocks + 4;
  vxtest::DebugValue size(mxfAvcOrderBlock, block);
  FakeFrames f(stream(block * blocks, 24, 2, false));
  Order order;
  unsigned const far = block * (blocks / 2);
  Order::Answer const first = order.find(f, far, 0);
  ASSERT_EQ(Order::Source::pictures, first.source);
  // The run, once each frame (twice an IDR picture, read within its size),
  // and the first frame for its parameter sets.
  EXPECT_LE(f.reads, block + 5 * Order::kReach + 1 + (block + 5 * Order::kReach) / 24 + 2);
  unsigned const reads = f.reads;
  for (unsigned n = far; n < far + block; ++n) order.find(f, n, 0);
  EXPECT_EQ(reads, f.reads);
  for (unsigned b = 0; b < blocks; ++b) order.find(f, b * block, 0);
  unsigned const all = f.reads;
  order.find(f, 0, 0);
  EXPECT_LT(all, f.reads) << "the first block was dropped for later ones";
  expectShown(order, f, 24);
}
