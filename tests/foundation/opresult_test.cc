/*
 * Tests a result object that is either a plain success or carries a note with a type, a code, a
 * subsystem and optionally a place and a text. Copies share the note, which is delivered once, to
 * a hook or, if the filter level allows, to the log, when the last holder lets go, unless it was
 * delivered or discarded before. The tests create results, combine or drop them, and then read
 * what a LogCapture or a hook received. The subsystems declared at the top are shared between
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/opresult.h"
#include "msgtest_util.h"
#include "vxtest.h"

using vxtest::countOf;
using vxtest::LogCapture;

namespace {

// Null for an unknown code makes the note fall back to a text such as error#99.
char const* testCodeName(int code) {
  switch (code) {
    case 1: return "internal error";
    case 4: return "file not readable";
    default: return nullptr;
  }
}

OpSubsystemDecl testSubsystem("TestSub", testCodeName);
OpSubsystemDecl mediaCore("MediaCore", testCodeName);
OpSubsystemDecl mxfBranch("MediaCore", "MXF", testCodeName);
OpSubsystemDecl qtBranch("MediaCore", "QT", testCodeName);

OpCodeLocation here(unsigned line) { return OpCodeLocation("dir/opresult_test.cc", "testFn", line); }

// Records what the note hooks receive.
struct HookRecorder {
  // Returning true means the note was taken, so it is not printed as well.
  bool onNote(OpResult::Delivery const& d) {
    codes.push_back(d.note.getCode());
    flags.push_back(d.flag);
    return true;
  }
  std::vector<int> codes;
  std::vector<bool> flags;
};

}  // namespace

TEST(OpResultBasics, TypesAndTruthTable) {
  struct Case {
    char const* what;
    std::function<OpResult()> make;
    bool success;
    int type;
    int code;
  };
  // The types are 0 info, 1 debug, 2 ok, 3 warning and 4 error. Those up to 2 count as success, so
  // a warning is a failure.
  Case const cases[] = {
      {"ok", [] { return OpResult(OpResult::OkType); }, true, 2, 0},
      {"default", [] { return OpResult(); }, true, 2, 0},
      {"info", [] { return OpResult(OpResult::InfoType, 7, testSubsystem.getId(), "fyi"); }, true, 0, 7},
      {"debug", [] { return OpResult(OpResult::DebugType, 8, testSubsystem.getId()); }, true, 1, 8},
      {"warning", [] { return OpResult(OpResult::WarningType, 1, testSubsystem.getId(), here(1)); }, false, 3, 1},
      {"error", [] { return OpResult(OpResult::ErrorType, 4, testSubsystem.getId(), here(2), "x"); }, false, 4, 4},
  };
  LogCapture log;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    OpResult r = c.make();
    EXPECT_EQ(static_cast<bool>(r), c.success);
    EXPECT_EQ(!r, !c.success);
    EXPECT_EQ(r.success(), c.success);
    EXPECT_EQ(r.failure(), !c.success);
    EXPECT_EQ(r.getType(), c.type);
    EXPECT_EQ(r.getCode(), c.code);
    EXPECT_EQ(r.getSubsystem(), c.type == 2 ? 0u : testSubsystem.getId());
    EXPECT_EQ(r.getNote() == nullptr, c.type == 2);
    // Turns the result into a success and keeps its note from being printed when r goes.
    r.discard();
    EXPECT_TRUE(r.success());
  }
}

TEST(OpResultBasics, NoteAccessorsAndLocation) {
  OpResult r(OpResult::ErrorType, 4, testSubsystem.getId(), here(42), "cannot read");
  OpResult::Note* n = r.getNote();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->getText(), "cannot read");
  EXPECT_STREQ(n->getMessage(), "cannot read");
  EXPECT_STREQ(n->toBareString().get(), "cannot read");
  EXPECT_STREQ(n->getLocation().getFunction(), "testFn");
  EXPECT_EQ(n->getLocation().getLine(), 42u);
  EXPECT_TRUE(static_cast<bool>(n->getLocation()));
  EXPECT_FALSE(static_cast<bool>(OpCodeLocation()));
  EXPECT_TRUE(static_cast<bool>(OpCodeLocation(nullptr, "f", 0)));
  EXPECT_STREQ(n->toString().get(), "E TestSub(4) cannot read [opresult_test:testFn(42)]\n");

  r.prefixNote("open: ");
  r.appendNote(" (twice)");
  EXPECT_STREQ(n->getMessage(), "open: cannot read (twice)");
  // Without a text the message is the name of the code, and the prefix goes before that.
  OpResult noText(OpResult::WarningType, 1, testSubsystem.getId());
  noText.prefixNote("open: ");
  EXPECT_STREQ(noText.getNote()->getMessage(), "open: internal error");
  OpResult ok;
  ok.prefixNote("x");
  ok.appendNote("y");
  EXPECT_EQ(ok.getNote(), nullptr);
  r.discard();
  noText.discard();
}

TEST(OpResultBasics, CopiesShareOneNoteDeliveredOnce) {
  LogCapture log;
  {
    OpResult a(OpResult::ErrorType, 4, testSubsystem.getId(), here(10), "shared note");
    std::vector<OpResult> copies(5, a);
    OpResult b;
    b = a;
    // Assigning to itself must not release the note on the way.
    b = b;
    for (OpResult const& c : copies) EXPECT_EQ(c.getNote(), a.getNote());
    EXPECT_EQ(b.getNote(), a.getNote());
    EXPECT_EQ(countOf(log.text(), "shared note"), 0u);
  }
  // Seven results held the note, and it is printed once, when the last of them is gone.
  EXPECT_EQ(countOf(log.text(), "shared note"), 1u);
  // A result made and dropped at once is still reported.
  OpResult(OpResult::ErrorType, 1, testSubsystem.getId(), "dropped at once");
  EXPECT_EQ(countOf(log.text(), "dropped at once"), 1u);
}

TEST(OpResultCombine, AndAssignTable) {
  struct Case {
    char const* what;
    int aType;   // 2: success
    int bType;
    // Whether a ends with the note of b. That happens when b is at least as severe as a, and when
    // a is a plain success.
    bool takesB;
  };
  Case const cases[] = {
      {"error &= error: the later remains", 4, 4, true},
      {"warning &= error", 3, 4, true},
      {"error &= warning: more severe stays", 4, 3, false},
      {"success &= error", 2, 4, true},
      {"error &= success", 4, 2, false},
      {"info &= warning", 0, 3, true},
      {"warning &= info", 3, 0, false},
  };
  auto make = [](int type, int code) {
    if (type == 2) return OpResult();
    return OpResult(static_cast<OpResult::Type>(type), code, testSubsystem.getId(), "combined");
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // With level 0 even the info notes are printed, so that each note can be counted.
    vxtest::DebugValue level(opResultFilterLevel, 0);   // print every note
    LogCapture log;
    {
      OpResult a = make(c.aType, 1);
      OpResult b = make(c.bType, 2);
      // Kept for comparison only. If a takes the note of b, its own may already be released, and
      // then the pointer is not read through.
      OpResult::Note* aNote = a.getNote();
      a &= b;
      EXPECT_EQ(a.getNote(), c.takesB ? b.getNote() : aNote);
      if (c.takesB && aNote == nullptr) {
        EXPECT_EQ(a.getCode(), 2);
      }
    }
    std::string text = log.bare();
    // Each note is printed exactly once, whichever way it went.
    EXPECT_EQ(countOf(text, "TestSub(1)"), c.aType != 2 ? 1u : 0u) << text;
    EXPECT_EQ(countOf(text, "TestSub(2)"), c.bType != 2 ? 1u : 0u) << text;
  }
  // Self-combination and combining with a copy of the same note change nothing.
  LogCapture log;
  OpResult a(OpResult::ErrorType, 4, testSubsystem.getId(), "self");
  OpResult copy = a;
  a &= a;
  a &= copy;
  EXPECT_EQ(a.getNote(), copy.getNote());
  EXPECT_EQ(countOf(log.text(), "self"), 0u);
  a.discard();
  copy.discard();
}

TEST(OpResultCombine, DowngradeTable) {
  struct Case {
    int from;
    int to;
    int expect;
  };
  // A downgrade only lowers: 4 to 3 gives 3, but 3 to 4 stays at 3. A plain success stays 2 even
  // when 1 is asked for.
  Case const cases[] = {{4, 3, 3}, {3, 4, 3}, {4, 4, 4}, {3, 0, 0}, {2, 1, 2}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    OpResult r = c.from == 2 ? OpResult()
                             : OpResult(static_cast<OpResult::Type>(c.from), 1, testSubsystem.getId());
    r.downgradeTo(c.to);
    EXPECT_EQ(r.getType(), c.expect);
    r.discard();
  }
  // Bit 3 switches on the trace line for downgrades, which is checked below.
  vxtest::DebugValue trace(opResultDbg, 1u << 3);
  LogCapture log;
  OpResult r(OpResult::ErrorType, 1, testSubsystem.getId());
  r.downgradeTo(OpResult::WarningType);
  r.discard();
  EXPECT_NE(log.bare().find("downgrade (TestSub(internal error)) [error]->[warning]\n"),
            std::string::npos)
      << log.text();
}

TEST(OpResultDelivery, FilterLevelAndDiscard) {
  LogCapture log;
  // At the default filter level a warning is dropped without printing; level 3 lets it through
  // below.
  OpResult(OpResult::WarningType, 1, testSubsystem.getId(), "quiet warning");
  EXPECT_EQ(countOf(log.text(), "quiet warning"), 0u);
  {
    vxtest::DebugValue level(opResultFilterLevel, 3);
    OpResult(OpResult::WarningType, 1, testSubsystem.getId(), "loud warning");
    // The first W is the level letter of the log line, the second the type of the note.
    EXPECT_EQ(countOf(log.text(), "W W TestSub(1) loud warning"), 1u) << log.text();
  }
  OpResult d(OpResult::ErrorType, 1, testSubsystem.getId(), "discarded quietly");
  OpResult keep = d;
  // Discarding marks the shared note as handled, so letting go of keep prints nothing either.
  d.discard();
  EXPECT_TRUE(d.success());
  EXPECT_TRUE(keep.getNote()->isHandled());
  keep = OpResult();
  EXPECT_EQ(countOf(log.text(), "discarded quietly"), 0u);
  {
    vxtest::DebugValue show(opResultDbg, 1u << 4);
    OpResult(OpResult::ErrorType, 1, testSubsystem.getId(), "discarded loudly").discard();
  }
  EXPECT_EQ(countOf(log.bare(), "discarded: E TestSub(1) discarded loudly"), 1u) << log.text();
}

TEST(OpResultDelivery, CodeNamesAndUnknownCodes) {
  LogCapture log;
  OpResult(OpResult::ErrorType, 4, testSubsystem.getId());
  OpResult(OpResult::ErrorType, 99, testSubsystem.getId());
  // No subsystem has this id, so its name prints as a question mark and the code gets the general
  // text.
  OpResult(OpResult::ErrorType, 5, 0xdead0u);
  std::string text = log.bare();
  EXPECT_NE(text.find("E TestSub(4) file not readable\n"), std::string::npos) << text;
  EXPECT_NE(text.find("E TestSub(99) error#99\n"), std::string::npos) << text;
  EXPECT_NE(text.find("E ?(5) error#5\n"), std::string::npos) << text;
}

TEST(OpResultDelivery, HooksTakeNotesInsteadOfPrinting) {
  HookRecorder rec;
  BridgeAnchor<HookRecorder, OpResult::Delivery const&, bool> anchor(rec, &HookRecorder::onNote);
  LogCapture log;
  ASSERT_TRUE(OpResult::addNoteHook(&anchor));
  // The same anchor is refused a second time, or it would receive each note twice.
  EXPECT_FALSE(OpResult::addNoteHook(&anchor));
  {
    OpResult a(OpResult::ErrorType, 11, testSubsystem.getId(), "hooked");
    OpResult b = a;
    a.deliverNote(true);
    a.deliverNote(true);   // once per note
    // Delivered by its destruction and not by a call, so the flag is false.
    OpResult(OpResult::ErrorType, 12, testSubsystem.getId(), "hooked too");
    OpResult(OpResult::ErrorType, 13, testSubsystem.getId()).discard();
  }
  EXPECT_TRUE(OpResult::removeNoteHook(&anchor));
  EXPECT_FALSE(OpResult::removeNoteHook(&anchor));
  // 11 came once despite two calls and a second holder, and 13 was discarded before it could reach
  // the hook.
  EXPECT_EQ(rec.codes, (std::vector<int>{11, 12}));
  EXPECT_EQ(rec.flags, (std::vector<bool>{true, false}));
  EXPECT_EQ(countOf(log.text(), "hooked"), 0u);
  // Without hooks again, errors print.
  OpResult(OpResult::ErrorType, 14, testSubsystem.getId(), "printed again");
  EXPECT_EQ(countOf(log.text(), "printed again"), 1u);
}

TEST(OpResultDelivery, HookWhoseOwnerDiedIsDropped) {
  LogCapture log;
  {
    HookRecorder rec;
    BridgeAnchor<HookRecorder, OpResult::Delivery const&, bool> anchor(rec, &HookRecorder::onNote);
    ASSERT_TRUE(OpResult::addNoteHook(&anchor));
  }
  // The anchor went with the block and was never removed by hand; the note must be printed as if
  // there were no hook.
  OpResult(OpResult::ErrorType, 15, testSubsystem.getId(), "after the hook died");
  EXPECT_EQ(countOf(log.text(), "after the hook died"), 1u);
}

TEST(OpSubsystems, BranchesBelongToTheirName) {
  OpSubsystem core = OpSubsystemDecl::getId("MediaCore");
  EXPECT_EQ(core, mediaCore.getId());
  EXPECT_NE(mxfBranch.getId(), core);
  EXPECT_NE(mxfBranch.getId(), qtBranch.getId());
  EXPECT_EQ(OpSubsystemDecl::getId("MXF"), mxfBranch.getId());
  EXPECT_EQ(OpSubsystemDecl::getId("TestSub"), testSubsystem.getId());
  EXPECT_EQ(OpSubsystemDecl::getId("NoSuchSubsystem"), 0u);
  // Declaring the same branch again must give the same id and not a new one.
  OpSubsystemDecl again("MediaCore", "MXF", testCodeName);
  EXPECT_EQ(again.getId(), mxfBranch.getId());

  LogCapture log;
  OpResult r(OpResult::ErrorType, 1, mxfBranch.getId(), here(3));
  // What the public API's error mapping relies on: an "MXF" note maps like
  // a "MediaCore" one.
  EXPECT_EQ(OpSubsystemDecl::getParentId(r.getNote()->getSubsystem()), core);
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaCore"));
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(core, "MediaCore"));
  EXPECT_FALSE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "TestSub"));
  EXPECT_FALSE(OpSubsystemDecl::belongsTo(testSubsystem.getId(), "MediaCore"));
  // Replacing r drops the last holder of the note, which prints it before the log is read.
  r = OpResult();
  EXPECT_NE(log.bare().find("E MXF(1) internal error [opresult_test:testFn(3)]\n"),
            std::string::npos)
      << log.text();
}

TEST(OpSubsystems, UnknownErrorNameIsPerThread) {
  auto worker = [](int base, bool* ok) {
    *ok = true;
    for (int i = 0; i < 20000; ++i) {
      // The text must keep its value while the other thread makes its own. The yield below gives
      // that thread the chance to overwrite a shared buffer.
      char const* t = OpSubsystemDecl::getUnknownErrorName(base + i);
      char expect[64];
      snprintf(expect, sizeof expect, "error#%d", base + i);
      std::this_thread::yield();
      if (strcmp(t, expect) != 0) *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  // The ranges 0 to 19999 and 1000000 to 1019999 do not overlap, so text from the other thread can
  // never pass as right.
  std::thread t1(worker, 0, &ok1), t2(worker, 1000000, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_STREQ(OpSubsystemDecl::getUnknownErrorName(-3), "error#-3");
}
