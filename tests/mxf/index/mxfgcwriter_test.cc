// The generic-container writer: where the elements of frame-wrapped edit
// units land and in which order their offset events go out, the requests
// it refuses, clip-wrapped appends, capacity with the growable filler, the
// length, the refusal to move once it holds essence, and the stall dump.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/msgclamp.h"
#include "mxf/tree/smpte377filler.h"
#include "mxfgcwriter_testutil.h"
#include "vxtest.h"

namespace mxfgcwriter_test_detail {

using M = MxfTypes;
using mxfgcwritertest::Stream;
using mxfgcwritertest::StreamElem;

M::ElemId const kPic = M::ElemId(M::GcItemType(0x15), 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd = M::ElemId(M::GcItemType(0x16), 1, M::EssenceElemType(0x03), 1);
M::ElemId const kSys = M::ElemId(M::GcItemType(0x04), 1, M::EssenceElemType(0x01), 0);

// Video of varying size, and audio of 1920 bytes padded to slots of 2048.
StreamElem const kVideo = {kPic, M::picEsElem, 0, 0, false, M::alwaysVbe};
StreamElem const kAudio = {kSnd, M::auEsElem, 1920, 2048, true, M::cbeIfPadded};
StreamElem const kPack = {kSys, M::cpSysMetaPack, 57, 0, false, M::alwaysCbe};
// Picture first, then sound.
M::ItemOrder const kOrder(M::ItemIndex(1), M::ItemIndex(2));
// Where the tests place the container in the file.
constexpr unsigned long long kAt = 4000;

// Video in slot 0 and padded audio in slot 1, the container at kAt.
struct AvStream : Stream {
  AvStream() : Stream({kVideo, kAudio}, kOrder) {
    EXPECT_TRUE(gc->setOffset(kAt));
    EXPECT_TRUE(gc->createComplete(1ull << 24));
  }
};

long long signedOffset(SizeAndOff const& r) { return static_cast<long long>(r.offset); }

}  // namespace mxfgcwriter_test_detail

// Elements arrive in any order; each is answered at once with its value's
// file offset, negated while its place is not final, and the events go out
// strictly in edit-unit order, each edit unit's slots in table order. An
// element whose place was provisional gets its final offset by its event.
TEST(MxfGcWriterTest, FrameWrapOrder) {
  using namespace mxfgcwriter_test_detail;
  enum OffsetKind { finalOffset, provisional, none };
  struct Step {
    bool video;
    unsigned long long eu;
    int size;
    unsigned answer;
    OffsetKind offset;
  };
  struct Ev {
    unsigned long long eu;
    unsigned elem;
    unsigned long long streamOffset;
    unsigned value;
    unsigned filler;
  };
  struct Case {
    char const* name;
    std::vector<Step> steps;
    std::vector<Ev> events;
    unsigned long long length;
  } const cases[] = {
      {"audio of eu 0 first",
       {{false, 0, 1920, 1, provisional},
        {true, 0, 5000, 1, finalOffset},
        {true, 1, 4000, 1, finalOffset},
        {false, 1, 1920, 1, finalOffset},
        {true, 0, 5000, 2, none}},
       {{0, 0, 0, 5000, 0}, {0, 1, 5020, 1920, 108}, {1, 0, 7068, 4000, 0}, {1, 1, 11088, 1920, 108}},
       13136},
      {"audio of three edit units ahead of the video",
       {{false, 0, 1920, 1, provisional},
        {false, 1, 1920, 1, provisional},
        {false, 2, 1920, 1, provisional},
        {true, 0, 5000, 1, finalOffset},
        {true, 1, 3000, 1, finalOffset},
        {true, 2, 1000, 1, finalOffset}},
       {{0, 0, 0, 5000, 0},
        {0, 1, 5020, 1920, 108},
        {1, 0, 7068, 3000, 0},
        {1, 1, 10088, 1920, 108},
        {2, 0, 12136, 1000, 0},
        {2, 1, 13156, 1920, 108}},
       15204},
  };
  for (Case const& c : cases) {
    AvStream s;
    std::map<std::pair<unsigned long long, unsigned>, SizeAndOff> answered;
    for (Step const& st : c.steps) {
      EXPECT_EQ(st.answer, s.add(st.video ? kPic : kSnd, st.eu, st.size)) << c.name << ", eu " << st.eu;
      if (st.offset == none) continue;
      EXPECT_EQ(st.offset == provisional, signedOffset(s.last) < 0) << c.name << ", eu " << st.eu;
      answered[{st.eu, st.video ? 0u : 1u}] = s.last;
    }
    ASSERT_EQ(c.events.size(), s.events.events.size()) << c.name;
    for (unsigned i = 0; i < c.events.size(); ++i) {
      Ev const& want = c.events[i];
      M::GcOffsetEvent const& ev = s.events.events[i];
      EXPECT_EQ(s.gc, ev.getNode()) << c.name << ", event " << i;
      EXPECT_EQ(want.eu, ev.getEditUnit()) << c.name << ", event " << i;
      EXPECT_EQ(want.elem, ev.getElemIndex()) << c.name << ", event " << i;
      EXPECT_EQ(want.streamOffset, ev.getStreamOffset()) << c.name << ", event " << i;
      EXPECT_EQ(kAt + want.streamOffset, ev.getFileOffset()) << c.name << ", event " << i;
      EXPECT_EQ(20u, ev.getKlSize()) << c.name << ", event " << i;
      EXPECT_EQ(want.value, ev.getValueSize()) << c.name << ", event " << i;
      EXPECT_EQ(want.filler, ev.getFillSize()) << c.name << ", event " << i;
      EXPECT_EQ(1u, ev.getSampleCount()) << c.name << ", event " << i;
      // A final answer was the event's offset already; a provisional one
      // is replaced by it.
      SizeAndOff const& r = answered[{want.eu, want.elem}];
      if (signedOffset(r) >= 0) {
        EXPECT_EQ(ev.getValueFileOffset(), r.offset) << c.name << ", event " << i;
      } else {
        EXPECT_NE(ev.getValueFileOffset(), 0 - r.offset) << c.name << ", event " << i;
      }
    }
    EXPECT_TRUE(s.gc->endIsAligned()) << c.name;
    EXPECT_EQ(c.length, s.gc->getStreamLength()) << c.name;
    EXPECT_EQ(c.length, s.gc->getValueLength()) << c.name;
    EXPECT_EQ(0u, s.gc->getPart1Size()) << c.name;
    EXPECT_TRUE(s.gc->getPageInfo()->streamLengthKnown()) << c.name;
    EXPECT_EQ(c.events.size() / 2, s.gc->getNumEditUnits()) << c.name;
  }
}

// Requests the writer refuses, with what it says and what it leaves.
TEST(MxfGcWriterTest, Refusals) {
  using namespace mxfgcwriter_test_detail;
  struct Case {
    char const* name;
    void (*before)(AvStream&);
    bool video;
    unsigned long long eu;
    int size;
    unsigned answer;
    char const* logged;
    unsigned windowAfter;
  } const cases[] = {
      {"64 beyond the base", [](AvStream&) {}, true, 64, 5000, 0,
       "frameWrap(trk=0x15010501,eu=64) missed window={base=0,win=0:0}\n", 0},
      {"63 beyond the base: made, but two beyond the container's end", [](AvStream&) {}, true, 63, 5000, 0,
       "leaves a gap starting w/ eu0\n", 64},
      {"two beyond the container's end", [](AvStream&) {}, false, 2, 1920, 0,
       ": addSamples(s2/1,1920b@0) leaves a gap starting w/ eu0\n", 3},
      {"one beyond the container's end",
       [](AvStream&) {}, false, 1, 1920, 1, "", 2},
      {"an edit unit that left the window",
       [](AvStream& s) {
         for (unsigned long long eu = 0; eu < 2; ++eu) {
           s.add(kPic, eu, 5000);
           s.add(kSnd, eu, 1920);
         }
       },
       true, 0, 5000, 2, "", 1},
      {"larger than its planned slot without a grid", [](AvStream&) {}, false, 0, 2100, 0,
       ": (kl=20)+(essenceSz=2100)+(filler=17)=2137>config sz=2048\n", 1},
      {"unknown size", [](AvStream&) {}, true, 0, -1, 0, "addFrameWrapElem", 0},
  };
  for (Case const& c : cases) {
    AvStream s;
    c.before(s);
    unsigned long long const units = s.gc->getNumEditUnits();
    size_t const events = s.events.events.size();
    // The refusal of an oversized element is rate-limited.
    vx_detail::msgClampRestartAll();
    vxtest::LogCapture log;
    EXPECT_EQ(c.answer, s.add(c.video ? kPic : kSnd, c.eu, c.size)) << c.name;
    if (*c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
    } else {
      EXPECT_EQ("", log.text()) << c.name;
    }
    EXPECT_EQ(c.windowAfter, s.window().size()) << c.name;
    EXPECT_EQ(events, s.events.events.size()) << c.name;
    if (c.answer != 1) {
      EXPECT_EQ(units, s.gc->getNumEditUnits()) << c.name;
    }
  }

  // The refused element leaves its slot as planned: the right one fills
  // it, with the filler the plan leaves.
  AvStream s;
  vxtest::LogCapture log;
  EXPECT_EQ(0u, s.add(kSnd, 0, 2100));
  EXPECT_EQ(1u, s.add(kSnd, 0, 1920));
  EXPECT_EQ(1u, s.add(kPic, 0, 5000));
  ASSERT_EQ(2u, s.events.events.size());
  EXPECT_EQ(1920u, s.events.events[1].getValueSize());
  EXPECT_EQ(108u, s.events.events[1].getFillSize());
}

// A container that holds edit units never moves; before that it may.
TEST(MxfGcWriterTest, Moving) {
  using namespace mxfgcwriter_test_detail;
  AvStream s;
  EXPECT_TRUE(s.gc->setOffset(kAt + 100));
  EXPECT_TRUE(s.gc->setOffset(kAt));
  EXPECT_EQ(1u, s.add(kPic, 0, 5000));
  vxtest::LogCapture log;
  EXPECT_FALSE(s.gc->setOffset(kAt + 100));
  EXPECT_TRUE(log.has(":" + vxtest::str(s.gc->toString()) + " attempt to move to 4100\n")) << log.text();
  EXPECT_EQ(kAt, s.gc->getFileOffset());
  EXPECT_TRUE(s.gc->setOffset(kAt));
}

// The length: an uncertain one is refused; a certain one is the KLV's and
// the window's end; the end never goes below the start. A second writer
// continues the stream where the first one ends.
TEST(MxfGcWriterTest, LengthAndContinuation) {
  using namespace mxfgcwriter_test_detail;
  AvStream s;
  EXPECT_FALSE(s.gc->setStreamLength(100, M::uncertain));
  EXPECT_EQ(0u, s.gc->getStreamLength());
  EXPECT_TRUE(s.gc->setStreamLength(100, M::certain));
  EXPECT_EQ(100u, s.gc->getStreamLength());
  EXPECT_EQ(100u, s.gc->getValueLength());
  EXPECT_EQ(100u, s.window().getStreamEndOffset());
  EXPECT_TRUE(s.gc->setStreamEndOffset(0));
  EXPECT_EQ(0u, s.gc->getStreamLength());

  EXPECT_EQ(1u, s.add(kPic, 0, 5000));
  EXPECT_EQ(1u, s.add(kSnd, 0, 1920));
  auto* body2 = new MxfBodyPartNode(s.body);
  auto* next = new MxfGcWriterNode(*body2, *s.ix, s.gc);
  EXPECT_EQ(1u, next->getEuOffset());
  EXPECT_EQ(7068u, next->getStreamOffset());
  EXPECT_EQ(7068u, body2->getBodyOffset());
  EXPECT_EQ(s.body->getBodySid(), body2->getBodySid());
  EXPECT_EQ(0u, next->getStreamLength());
  EXPECT_EQ(1u, MxfGcWriterTestAccess::window(*next).getFirstIndex());
  EXPECT_EQ(7068u, MxfGcWriterTestAccess::window(*next).getStreamOffset());
  vxtest::LogCapture log;
  EXPECT_FALSE(next->setStreamEndOffset(7000));
  EXPECT_TRUE(log.has("setStreamEndOffset")) << log.text();
  EXPECT_TRUE(next->setStreamEndOffset(7100));
  EXPECT_EQ(32u, next->getStreamLength());
}

// Clip wrapping: one KLV with a length of at least 6 bytes; each add
// appends in order and its event goes out at once, answering for the add.
TEST(MxfGcWriterTest, ClipWrap) {
  using namespace mxfgcwriter_test_detail;
  Stream s({kVideo}, kOrder);
  ASSERT_EQ(M::clipWrap, s.ix->getWrapType());
  EXPECT_EQ(22u, s.gc->getPart1Size());
  EXPECT_EQ(22u, s.gc->getPageInfo()->getKlOffset());
  EXPECT_TRUE(s.gc->setOffset(1000));
  EXPECT_TRUE(s.gc->createComplete(1ull << 20));
  unsigned long long const f = 1022;
  struct Add {
    unsigned long long eu;
    unsigned count;
    int size;
    bool ok;
    unsigned long long offset;
    unsigned long long streamOffset;
  } const adds[] = {
      {0, 1, 1000, true, f, 0},
      {1, 2, 500, true, f + 1000, 1000},
      {1, 1, 500, false, 0, 0},
      {7, 1, 500, false, 0, 0},
  };
  for (Add const& a : adds) {
    size_t const before = s.events.events.size();
    vxtest::LogCapture log;
    EXPECT_EQ(a.ok, s.append(kPic, a.eu, a.count, a.size)) << a.eu;
    if (!a.ok) {
      EXPECT_TRUE(log.has("addClipWrapSamples")) << log.text();
      EXPECT_EQ(before, s.events.events.size());
      continue;
    }
    EXPECT_EQ(a.offset, s.last.offset) << a.eu;
    ASSERT_EQ(before + 1, s.events.events.size());
    M::GcOffsetEvent const& ev = s.events.events.back();
    EXPECT_EQ(a.eu, ev.getEditUnit());
    EXPECT_EQ(0u, ev.getElemIndex());
    EXPECT_EQ(a.streamOffset, ev.getStreamOffset());
    EXPECT_EQ(a.offset, ev.getFileOffset());
    EXPECT_EQ(0u, ev.getKlSize());
    EXPECT_EQ(static_cast<unsigned>(a.size), ev.getValueSize());
    EXPECT_EQ(0u, ev.getFillSize());
    EXPECT_EQ(a.count, ev.getSampleCount());
  }
  EXPECT_EQ(1500u, s.gc->getValueLength());
  EXPECT_EQ(1500u, s.gc->getStreamLength());
  EXPECT_EQ(3u, s.gc->getNumEditUnits());
  EXPECT_EQ(22u, s.gc->getPart1Size());
  EXPECT_TRUE(s.gc->endIsAligned());
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(s.gc->getPart1Size()));
  EXPECT_EQ(MxfNode::encodeSkipValue, s.gc->encode(b));
  EXPECT_EQ(22u, b.nOccupied());

  // The receiver's answer is the add's.
  s.events.answer = false;
  EXPECT_FALSE(s.append(kPic, 3, 1, 100));
  EXPECT_EQ(1600u, s.gc->getValueLength());
}

// Capacity: the growable filler behind the container holds what the
// container may still take; a capacity below the content is refused; a
// container moved elsewhere forgets its filler.
TEST(MxfGcWriterTest, Capacity) {
  using namespace mxfgcwriter_test_detail;
  Stream s({kVideo, kAudio}, kOrder);
  auto* filler = new MxfDynFillerNode(*s.gc, MxfNode::placeAfter, 0);
  ASSERT_EQ(filler, s.gc->getSibling());
  EXPECT_TRUE(s.gc->createComplete(10000));
  EXPECT_EQ(10000u, filler->getReserve());
  EXPECT_EQ(10000u, filler->getValueLength());
  EXPECT_EQ(1u, s.add(kPic, 0, 5000));
  EXPECT_EQ(1u, s.add(kSnd, 0, 1920));
  EXPECT_EQ(10000u, MxfGcWriterTestAccess::capacity(*s.gc));
  EXPECT_FALSE(s.gc->setCapacity(7000));
  EXPECT_EQ(10000u, MxfGcWriterTestAccess::capacity(*s.gc));
  EXPECT_TRUE(s.gc->setCapacity(20000));
  EXPECT_EQ(20000u - 7068, filler->getReserve());
  s.gc->reparent(*s.body);
  EXPECT_TRUE(s.gc->setCapacity(30000));
  EXPECT_EQ(20000u - 7068, filler->getReserve());
}

// Under the "eu stall" bit a walk that stops shows the edit units still
// waiting: how many stalled (0 when only a slot was not ready), then each.
TEST(MxfGcWriterTest, StallDump) {
  using namespace mxfgcwriter_test_detail;
  auto stallBit = vxtest::DebugValue::withBit(klvDebug, 25);
  {
    AvStream s;
    vxtest::LogCapture log;
    EXPECT_EQ(1u, s.add(kSnd, 0, 1920));
    std::string const bare = log.bare();
    EXPECT_TRUE(vxtest::contains(bare, "stall=1eu:\n  Eu0\n    slot 0: {KL+V=0+20,located,off=0}\n"
                                       "    slot 1: {KL+V+Pad=20+1920+108,cbe,sized,init,off=20}\n"))
        << bare;
    EXPECT_FALSE(s.gc->endIsAligned());
  }
  {
    Stream s({kPack, kVideo}, kOrder);
    vxtest::LogCapture log;
    EXPECT_EQ(1u, s.add(kPic, 0, 5000));
    std::string const bare = log.bare();
    EXPECT_TRUE(vxtest::contains(bare, "stall=0eu:\n  Eu0\n    slot 0: {KL+V=20+57,cbe,sized,located,off=0}\n"))
        << bare;
    EXPECT_TRUE(s.events.events.empty());
    // The pack itself makes the edit unit complete.
    EXPECT_EQ(1u, s.add(kSys, 0, 57));
    EXPECT_EQ(2u, s.events.events.size());
  }
}
