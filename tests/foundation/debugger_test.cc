/*
 * Checks named debug variables: their values and bits, their change hooks, the settings lines that
 * alter them and the files such lines are read from. A variable registers under its name, so a
 * test can reach it through the object or through static calls that ignore the case of the name.
 * Changes made with set run the hook, while setValue, setBit and clearBit do not. The variables at
 * namespace scope are shared, so tests that change them put them back. Settings files take effect
 * at start-up, so those tests run a child process with its own environment and read the values it
 * prints.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/debugger.h"
#include "msgtest_util.h"
#include "vxtest.h"

using msgtest::childValue;
using vxtest::countOf;
using vxtest::LogCapture;
using vxtest::linesOf;

namespace {

// The count is followed by that many names, given to the bits from 0 upwards: "klv errors" is 0x1
// and "fourth" is 0x8.
DebuggerOn testKlvDebug("testKlvDebug", 4, "klv errors", "two words", "third", "fourth");
// The Init argument makes 6 the starting value rather than a number of bit names.
DebuggerOn testKnob("testKnob", 6u, DebuggerTypes::Init());

// Counts hook calls and, when asked, puts the knob back into its range the
// way a component's change callback does.
struct HookTarget {
  bool onChange(DebugRecord const& rec) {
    ++calls;
    last = &rec.debugger();
    names.push_back(rec.getName());
    // Calls set from inside the hook, which runs this method again. The recursion ends there
    // because the value no longer exceeds the limit. A clampTo of 0 turns the correction off.
    if (clampTo && rec.debugger().get() > clampTo) rec.debugger().set(clampTo);
    return true;
  }
  int calls = 0;
  DebuggerOn* last = nullptr;
  unsigned clampTo = 0;
  std::vector<std::string> names;
};

typedef BridgeAnchor<HookTarget, DebugRecord const&, bool> HookAnchor;

}  // namespace

TEST(DebuggerVariables, ReadsAndBits) {
  DebuggerOn bits("testBitsLocal", 3, "a", "b", "c");
  EXPECT_EQ(bits.get(), 0u);
  EXPECT_FALSE(bits.on());
  bits.setValue(0x2);
  EXPECT_TRUE(bits.on());
  EXPECT_TRUE(bits.on(1));
  EXPECT_TRUE(bits.on(33));   // taken modulo 32
  EXPECT_FALSE(bits.on(0));
  // True when at least one of the listed bits is set: 0x2 has bit 1, but neither bit 0 nor bit 2.
  EXPECT_TRUE(bits.on(0, 1));
  EXPECT_FALSE(bits.on(0, 2));
  // The value goes from 0x2 to 0x6 and then, with bit 1 cleared, to 0x4.
  bits.setBit(2);
  bits.clearBit(1);
  EXPECT_EQ(bits.get(), 0x4u);
  EXPECT_EQ(testKnob.get(), 6u);
  EXPECT_TRUE(testKnob.isNumeric());

  DebuggerOn plain("testPlainLocal", 0u);
  EXPECT_EQ(plain.get(), 0u);
  EXPECT_EQ(plain.getBitCount(), 0u);

  char const* n[40];
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("bit" + std::to_string(i));
  // A separate loop, because the vector may move its strings while it grows, and pointers taken
  // during the first loop could then dangle.
  for (int i = 0; i < 40; ++i) n[i] = names[static_cast<size_t>(i)].c_str();
  // Forty names are passed but a value has 32 bits, so bit31 is the last name kept and the other
  // eight are dropped.
  DebuggerOn many("testManyBits", 40, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9],
                  n[10], n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19], n[20],
                  n[21], n[22], n[23], n[24], n[25], n[26], n[27], n[28], n[29], n[30], n[31],
                  n[32], n[33], n[34], n[35], n[36], n[37], n[38], n[39]);
  EXPECT_EQ(many.getBitCount(), 32u);
  EXPECT_STREQ(many.getBitName(31), "bit31");
  EXPECT_EQ(many.getBitName(32), nullptr);
  // Setting the top bit by its name stores it, whereas ShowRequestStoresNothing shows that passing
  // 0x80000000 to set stores nothing.
  EXPECT_TRUE(DebuggerOn::set("testManyBits", "bit31"));
  EXPECT_FALSE(DebuggerOn::set("testManyBits", "bit32"));
  EXPECT_EQ(many.get(), 0x80000000u);
}

TEST(DebuggerVariables, ByNameTable) {
  testKlvDebug.setValue(0);
  struct Case {
    char const* what;
    bool result;
    bool expect;
  };
  // The calls run while the table is being built, from top to bottom, so the later rows read bits
  // that earlier rows have set.
  Case const cases[] = {
      {"set unknown variable", DebuggerOn::set("noSuchVar", 1u), false},
      {"set unknown bit", DebuggerOn::set("testKlvDebug", "no such bit"), false},
      {"set bit", DebuggerOn::set("testKlvDebug", "two words"), true},
      {"set bit, other case of the name", DebuggerOn::set("TESTKLVDEBUG", "third"), true},
      {"bit names are exact", DebuggerOn::set("testKlvDebug", "Third"), false},
      {"set value", DebuggerOn::set("testknob", 9u), true},
      {"bit is set", DebuggerOn::get("testKlvDebug", "two words"), true},
      {"bit is clear", DebuggerOn::get("testKlvDebug", "klv errors"), false},
      {"bit of unknown variable", DebuggerOn::get("noSuchVar", "klv errors"), false},
  };
  for (Case const& c : cases) EXPECT_EQ(c.result, c.expect) << c.what;
  // "two words" is bit 1 and "third" is bit 2, together 0x6. The refused names have added nothing.
  EXPECT_EQ(DebuggerOn::get("testklvdebug"), 0x6u);
  EXPECT_EQ(DebuggerOn::get("TestKnob"), 9u);
  EXPECT_EQ(DebuggerOn::get("noSuchVar"), 0u);
  EXPECT_EQ(DebuggerOn::find("TESTKNOB"), &testKnob);
  EXPECT_EQ(DebuggerOn::find("noSuchVar"), nullptr);
  // No test here defines this variable, so finding it shows that the library's own variables are
  // registered too.
  EXPECT_NE(DebuggerOn::find("opResultFilterLevel"), nullptr);
  EXPECT_EQ(DebuggerOn::get("genericUmidDbg", "validate debug"), false);
  testKnob.setValue(6);
  testKlvDebug.setValue(0);
}

TEST(DebuggerHooks, SetCallsTheSingleHook) {
  // Locals die in reverse order: the variable goes first, then the anchors, then the targets, so
  // neither anchor outlives its object.
  HookTarget first, second;
  HookAnchor a1(first, &HookTarget::onChange), a2(second, &HookTarget::onChange);
  DebuggerOn v("testHooked", 2, "x", "y");
  v.set(&a1);
  v.set(&a2);   // replaces the first
  EXPECT_TRUE(v.set(3u));
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.last, &v);
  EXPECT_EQ(second.names, std::vector<std::string>{"testHooked"});
  // These three steps take the value from 3 to 1, 0 and 2 without a hook call. Setting "x", bit 0,
  // by name then gives 3 and does call the hook.
  v.setValue(1);
  v.clearBit(0);
  v.setBit(1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_TRUE(DebuggerOn::set("testHooked", "x"));
  EXPECT_EQ(second.calls, 2);
  EXPECT_EQ(v.get(), 3u);
  // The cast selects the overload that takes a hook. Null removes the current one, so the set that
  // follows leaves the count at 2.
  v.set(static_cast<DebugHook const*>(nullptr));
  v.set(0);
  EXPECT_EQ(second.calls, 2);
}

TEST(DebuggerHooks, HookSettingItsOwnVariableReenters) {
  HookTarget target;
  target.clampTo = 10;
  HookAnchor anchor(target, &HookTarget::onChange);
  DebuggerOn knob("testReentrantKnob", 1u, DebuggerTypes::Init());
  knob.set(&anchor);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The call runs on its own thread so that a deadlock shows up as a timeout instead of hanging
  // the whole test program.
  std::thread([&] {
    knob.set(50u);
    done.set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "a hook setting its own variable deadlocked";
    // The stuck thread still refers to locals of this test, so returning would destroy them under
    // it. Leaving at once runs no destructors.
    std::_Exit(1);
  }
  EXPECT_EQ(knob.get(), 10u);
  // Setting 50 calls the hook, which sets 10, which calls the hook a second time with a value it
  // accepts.
  EXPECT_EQ(target.calls, 2);   // once for 50, once for the corrected 10
}

TEST(DebuggerHooks, HookWhoseOwnerDiedIsDropped) {
  // Lives longer than the hook it is given: anchor and target are destroyed at the end of the
  // inner block, and later sets must still succeed and store their value.
  DebuggerOn v("testOrphanHook", 0u);
  {
    HookTarget gone;
    HookAnchor anchor(gone, &HookTarget::onChange);
    v.set(&anchor);
  }
  EXPECT_TRUE(v.set(4u));
  EXPECT_TRUE(v.set(5u));
  EXPECT_EQ(v.get(), 5u);
}

TEST(DebuggerHooks, ShowRequestStoresNothing) {
  LogCapture log;
  HookTarget target;
  HookAnchor anchor(target, &HookTarget::onChange);
  testKlvDebug.setValue(0x5);
  testKlvDebug.set(&anchor);
  // Passed to set, this value asks for a listing: the variable is printed to the log, keeps its
  // 0x5 and does not call its hook.
  EXPECT_TRUE(testKlvDebug.set(0x80000000u));
  // The variable outlives this test, so the hook is taken off before the anchor and its target go
  // away.
  testKlvDebug.set(static_cast<DebugHook const*>(nullptr));
  EXPECT_EQ(testKlvDebug.get(), 0x5u);
  EXPECT_EQ(target.calls, 0);
  std::string text = log.bare();
  EXPECT_NE(text.find("testKlvDebug = 0x5"), std::string::npos) << text;
  // Every bit name is listed once, although only bits 0 and 2 are set in 0x5.
  for (char const* bit : {"\"klv errors\"", "\"two words\"", "\"third\"", "\"fourth\""})
    EXPECT_EQ(countOf(text, bit), 1u) << bit;
  testKlvDebug.setValue(0);
}

TEST(DebuggerSettings, LineTable) {
  DebuggerOn v("testLineVar", 3, "first", "second word", "third");
  LogCapture log;
  struct Case {
    char const* line;
    bool result;
    unsigned value;   // of testLineVar afterwards
  };
  // The value carries over from row to row. After 0, "second word" adds 2 and "first" adds 1,
  // giving 3, which the failing lines leave alone. Everything after the variable's name is taken
  // as a number or as one bit name, inner blanks included. Numbers that do not fit in 32 bits or
  // have no digits are refused, while comments and blank lines count as success. A trailing
  // carriage return is ignored.
  Case const cases[] = {
      {"debug testLineVar 5", true, 5},
      {"debug TESTLINEVAR 0x10", true, 0x10},
      {"  debug\ttestLineVar   12   # twelve", true, 12},
      {"debug testLineVar -1", true, 0xffffffffu},
      {"debug testLineVar 0", true, 0},
      {"debug testLineVar second word", true, 2},
      {"debug testLineVar first", true, 3},
      {"debug testLineVar no such bit", false, 3},
      {"debug testLineVar 99999999999", false, 3},
      {"debug testLineVar 0x", false, 3},
      {"debug testLineVar", false, 3},
      {"# only a comment", true, 3},
      {"", true, 3},
      {"   ", true, 3},
      {"unknown words here", false, 3},
      {"debug testLineVar 7\r", true, 7},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(DebuggerOn::runSettingsLine(c.line), c.result) << c.line;
    EXPECT_EQ(v.get(), c.value) << c.line;
  }
  EXPECT_NE(log.bare().find("settings: unknown line \"unknown words here\""), std::string::npos);
  // A line of 5000 characters is refused, and so is a null pointer.
  std::string tooLong(5000, 'x');
  EXPECT_FALSE(DebuggerOn::runSettingsLine(tooLong.c_str()));
  EXPECT_FALSE(DebuggerOn::runSettingsLine(nullptr));
}

TEST(DebuggerSettings, KeptUntilTheVariableRegisters) {
  // No such variable exists yet, so a true result means only that the line was accepted and kept.
  EXPECT_TRUE(DebuggerOn::runSettingsLine("debug testLateVar 7"));
  EXPECT_TRUE(DebuggerOn::runSettingsLine("debug testLateBits second"));
  EXPECT_TRUE(DebuggerOn::runSettingsLine("debug testLateBits 0x10"));
  EXPECT_TRUE(DebuggerOn::runSettingsLine("debug testLateBits first"));
  // A waiting line does not create the variable: a lookup by name still gives 0.
  EXPECT_EQ(DebuggerOn::get("testLateVar"), 0u);
  DebuggerOn late("TESTLATEVAR", 0u);
  EXPECT_EQ(late.get(), 7u);
  DebuggerOn bits("testLateBits", 2, "first", "second");
  // "second" gives 0x2, the number 0x10 replaces it, and "first" then adds 0x1. Any other order
  // would end in a different value.
  EXPECT_EQ(bits.get(), 0x11u);   // applied in order
  // Applied once: a second registration starts from its own value.
  DebuggerOn again("testLateVarAgain", 3u, DebuggerTypes::Init());
  EXPECT_EQ(again.get(), 3u);
}

TEST(DebuggerSettings, LogFileLine) {
  LogCapture log;
  vxtest::TempDir dir;
  std::string path = dir.path() + "/settings.log";
  EXPECT_TRUE(DebuggerOn::runSettingsLine(("logfile " + path).c_str()));
  infoMsg("into the settings log\n");
  // Switches away from the file before it is read back. The words logfile and debugfile are both
  // accepted for this setting.
  EXPECT_TRUE(DebuggerOn::runSettingsLine("debugfile -"));
  EXPECT_FALSE(DebuggerOn::runSettingsLine("debugfile /nonexistent-folder/x.log"));
  std::string written = vxtest::readFile(path);
  EXPECT_EQ(countOf(written, "I into the settings log\n"), 1u) << written;
  // While the file was the target, the message must not have reached the captured log as well.
  EXPECT_EQ(countOf(log.text(), "into the settings log"), 0u);
}

TEST(DebuggerDump, LinesWithinWidth) {
  LogCapture log;
  unsigned char bytes[20];
  for (unsigned i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i < 10 ? 'A' + i : i);
  // The buffer now holds ten letters, nine control characters and a final blank, covering both
  // printable and replaced characters.
  bytes[19] = ' ';
  // The tag supplies the heading and the offset of the first byte, 0x100; 40 is the line width and
  // 20 the number of bytes.
  DebuggerOn::dump(DebuggerTypes::DumpTag("buffer", 0x100), 40, bytes, 20);
  std::vector<std::string> lines = linesOf(log.bare());
  ASSERT_GE(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[0].rfind("buffer", 0), 0u);
  unsigned hexBytes = 0;
  unsigned perLine = 0;
  std::string shown;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string const& l = lines[i];
    SCOPED_TRACE(l);
    EXPECT_LE(l.size(), 40u);
    char offset[16];
    // Each line's offset is the start value plus the bytes already shown, so a skipped or repeated
    // byte breaks the match.
    snprintf(offset, sizeof offset, "%04x: ", 0x100 + static_cast<unsigned>(hexBytes));
    EXPECT_EQ(l.rfind(offset, 0), 0u);
    // "0100: " then groups of "xx " (blank groups pad the last line), one
    // blank, and the characters.
    size_t pos = 6;
    unsigned n = 0;
    // Counts groups of two digits and a blank. The loop stops at the separating blank before the
    // characters, or earlier at the padding of a short last line.
    while (pos + 3 <= l.size() && isxdigit(static_cast<unsigned char>(l[pos])) && l[pos + 2] == ' ') {
      pos += 3;
      ++n;
    }
    // The first line is full, so its count gives the width of the hex column, which also locates
    // the characters on a shorter last line.
    if (i == 1) perLine = n;
    hexBytes += n;
    // Has to hold before the next step, because substr throws when its start lies beyond the end
    // of the string.
    ASSERT_GE(l.size(), 6 + perLine * 3 + 1);
    shown += l.substr(6 + perLine * 3 + 1);
  }
  EXPECT_EQ(hexBytes, 20u);   // a swap of width and count would show 40
  EXPECT_EQ(lines[1].rfind("0100: 41 42", 0), 0u);
  // Ten letters, then a dot for each of the nine control characters.
  EXPECT_NE(shown.find("ABCDEFGHIJ........."), std::string::npos) << shown;
  // Nothing for a null address but a warning.
  DebuggerOn::dump(DebuggerTypes::DumpTag("none", 0), 80, nullptr, 4);
  EXPECT_NE(log.bare().find("null address"), std::string::npos);
}

// The settings files, read at start-up, seen from a child process that runs
// with a cleared environment.
class DebuggerFiles : public testing::Test {
protected:
  // The fixture is built anew for each test, so every test starts with its own folder.
  vxtest::TempDir dir;
  std::string home() const { return "HOME=" + dir.path(); }
};

TEST_F(DebuggerFiles, OnlyTheNamedFileWhenZirozidrcIsSet) {
  std::string rc = dir.file("named.rc", "debug childVarA 5\n");
  // Placed in the home folder as a decoy: childVarB must stay 0 because the named file replaces
  // the usual ones. The file list further down leaves out the system file as well.
  dir.file(".vxmediarc", "debug childVarB 7\n");
  msgtest::ChildResult r =
      msgtest::runChild({"values", "childVarA", "childVarB"}, {"ZIROZIDRC=" + rc, home()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(childValue(r.out, "childVarA"), 5);
  EXPECT_EQ(childValue(r.out, "childVarB"), 0);
  r = msgtest::runChild({"files", "/etc/sys.rc"}, {"ZIROZIDRC=" + rc, home()});
  EXPECT_EQ(r.out, "FILE " + rc + "\n");
}

TEST_F(DebuggerFiles, SystemFileThenHomeLaterLineWins) {
  std::string sys = dir.file("system.rc", "debug childVarA 1\ndebug childVarB 1\n");
  // The home file is read second: 9 replaces the system file's 1, and "second", which is bit 1,
  // makes it 9 | 2 = 11. childVarA is not mentioned here and keeps its 1.
  dir.file(".vxmediarc", "debug childVarB 9\ndebug childVarB second\n");
  msgtest::ChildResult r = msgtest::runChild({"files", sys}, {home()});
  EXPECT_EQ(r.out, "FILE " + sys + "\nFILE " + dir.path() + "/.vxmediarc\n");
  r = msgtest::runChild({"load", sys, "childVarA", "childVarB"}, {home()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(childValue(r.out, "childVarA"), 1);
  EXPECT_EQ(childValue(r.out, "childVarB"), 11);
}

TEST_F(DebuggerFiles, LateRegistrationTakesTheSetting) {
  std::string rc = dir.file("late.rc", "debug childLate 42\ndebug childLate 0x2a\n");
  msgtest::ChildResult r = msgtest::runChild({"late", "childLate"}, {"ZIROZIDRC=" + rc, home()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(childValue(r.out, "childLate"), 42);
}

TEST_F(DebuggerFiles, PrivilegedProcessRefusesUnsafeFiles) {
  std::string open = dir.file("open.rc", "debug childVarA 3\n", 0666);
  std::string target = dir.file("target.rc", "debug childVarA 4\n");
  std::string link = dir.link("link.rc", target);
  std::string dirAsFile = dir.path();
  // The child inherits the effective user of the test, so the expected values depend on who runs
  // it.
  bool privileged = geteuid() == 0;
  struct Case {
    std::string rc;
    long expect;
  };
  // An ordinary user's process reads the first two files and gets 3 and 4, while root's ignores
  // them and keeps 0. A folder gives 0 for both. The last row shows that a privileged process
  // still reads a regular file that others cannot write.
  Case const cases[] = {
      {open, privileged ? 0 : 3},     // writable by others
      {link, privileged ? 0 : 4},     // a symbolic link
      {dirAsFile, 0},                 // not a regular file
      {target, 4},
  };
  for (Case const& c : cases) {
    msgtest::ChildResult r = msgtest::runChild({"values", "childVarA"}, {"ZIROZIDRC=" + c.rc, home()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(childValue(r.out, "childVarA"), c.expect) << c.rc << "\n" << r.out;
  }
}

// A set-gid program (like one with file capabilities) keeps the caller's
// uids, but the kernel marks its start secure: it is privileged, so a
// settings file that others may write is refused.
TEST_F(DebuggerFiles, SetGidProgramIsPrivileged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-gid program and run it as another user";
  // The child runs as another user, who needs access to this folder to start the program in it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string program = dir.path() + "/setgid_child";
  // A copy is used because owner and mode are changed next, which must not happen to the built
  // program itself.
  vxtest::writeFile(program, vxtest::readFile(VX_FOUNDATION_CHILD));
  ASSERT_EQ(chown(program.c_str(), 0, 1), 0);          // group "daemon"
  // Comes after chown, because changing the owner can clear the set-gid bit.
  ASSERT_EQ(chmod(program.c_str(), 02755), 0);
  std::string open = dir.file("open.rc", "debug childVarA 3\n", 0666);
  msgtest::ChildResult r =
      msgtest::runChild({"privilege", "childVarA"}, {"ZIROZIDRC=" + open, home()}, 60, program, 65534);
  ASSERT_EQ(r.status, 0) << r.out;
  // On a file system mounted with nosuid the kernel ignores the bit, so the start is not marked
  // secure and there is nothing to check.
  if (r.out.find("SECURE=1") == std::string::npos) GTEST_SKIP() << "no set-gid here (nosuid?): " << r.out;
  EXPECT_NE(r.out.find("PRIVILEGED=1"), std::string::npos) << r.out;
  EXPECT_EQ(childValue(r.out, "childVarA"), 0) << r.out;
}

TEST_F(DebuggerFiles, HomeFromTheAccountWhenHomeIsUnset) {
  // HOME is left out on purpose, yet two files are expected: the second path has to come from the
  // account database.
  msgtest::ChildResult r = msgtest::runChild({"files", "/etc/sys.rc"}, {"USER=nobody"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> files = linesOf(r.out);
  ASSERT_EQ(files.size(), 2u) << r.out;
  EXPECT_EQ(files[0], "FILE /etc/sys.rc");
  // While privileged the effective user's own home is used, never USER's.
  if (geteuid() == 0) {
    // On systems where the account nobody has /nonexistent as its home, finding that path here
    // would mean that USER had been followed.
    EXPECT_EQ(files[1].find("nonexistent"), std::string::npos) << files[1];
  }
}
