// The registry of live file objects and the lifetime of file objects:
// findOpen, the status and list printouts, globalAdvise and validation,
// waiting for other holders before destruction, and passwords kept out of
// every printout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bufferio/fileperclient.h"
#include "bufferio/rwbuffer.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "fileio/tracefileio.h"
#include "fileio/fileiodebug.h"
#include "vxtest.h"

namespace {
typedef AutoRefPtr<BasicFileIO> FileRef;

// A file object whose validation word a test can spoil and restore.
class SpoilableFile : public FsFileIO {
public:
  using FsFileIO::FsFileIO;
  void spoil(bool on) { validation = on ? 0 : m_staticValidation; }
};
}  // namespace

TEST(TraceFileIO, FindOpenOnlyWithFdStatAndOnlyLiveObjects) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", "0123456789");
  FileRef held(new FsFileIO("held", (dir / "f").c_str(), BasicIOTypes::ro));
  ASSERT_TRUE(held->open());
  OsPathId id = held->getPathId();
  TraceFileIO& registry = TraceFileIO::getRef();
  EXPECT_EQ(registry.findOpen(id).get(), nullptr);   // bit 14 clear
  vxtest::DebugValue bits(fileioDebug, 1u << fioDbgFdStat);
  FileRef found = registry.findOpen(id);
  EXPECT_EQ(found.get(), held.get());
  found.release();

  // An open object nobody counts (on the stack) is never handed out.
  held.release();
  FsFileIO onStack("stack", (dir / "f").c_str(), BasicIOTypes::ro);
  ASSERT_TRUE(onStack.open());
  EXPECT_EQ(registry.findOpen(onStack.getPathId()).get(), nullptr);
  EXPECT_EQ(onStack.getRefCount(), 0);
  // Information queries still work from the path.
  EXPECT_EQ(FsFileIO::getInfo(onStack.getPathId()).size, 10);
}

TEST(TraceFileIO, DebugBitsPrintStatusAndLists) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", "x");
  TraceFileIO::getRef();
  FileRef a(new FsFileIO("lister", (dir / "f").c_str(), BasicIOTypes::ro));
  ASSERT_TRUE(a->open());
  {
    vxtest::LogCapture log;
    fileioDebug.set((1u << fioDbgStatus) | (1u << fioDbgListPaths));
    fileioDebug.set(0u);
    std::string text = log.text();
    size_t status = text.find("FsFileIO: 1 files,1 open; paths: 0 watched,");
    size_t paths = text.find("------ FsFileIO paths: 0 watched,");
    ASSERT_NE(status, std::string::npos) << text;
    ASSERT_NE(paths, std::string::npos) << text;
    EXPECT_LT(status, paths);
    EXPECT_NE(text.find("  old OPP("), std::string::npos) << text;
    EXPECT_EQ(text.find("------ FsFileIO: 1 files (1 open)"), std::string::npos);
  }
  {
    vxtest::LogCapture log;
    fileioDebug.set(1u << fioDbgListFiles);
    fileioDebug.set(0u);
    std::string text = log.text();
    size_t head = text.find("------ FsFileIO: 1 files (1 open)");
    size_t entry = text.find("FIO(");
    size_t end = text.find("------ FsFileIO end");
    ASSERT_NE(head, std::string::npos) << text;
    EXPECT_LT(head, entry);
    EXPECT_LT(entry, end);
    EXPECT_NE(text.find("lister,ro,"), std::string::npos) << text;
  }
}

TEST(TraceFileIO, RuntimeKnobsReachTheirTargets) {
  TraceFileIO::getRef();
  unsigned period = OsPathSet::getRef().getMinChangeCbDelay();
  {
    vxtest::DebugValue delay(fileWatchDelay, 1234u, vxtest::DebugValue::throughHook);
    EXPECT_EQ(OsPathSet::getRef().getMinChangeCbDelay(), 1234u);
  }
  EXPECT_EQ(OsPathSet::getRef().getMinChangeCbDelay(), period);
  vxtest::DebugValue latency(fileioLatencyMin, 700000u, vxtest::DebugValue::throughHook);   // applied to the "mread" statistics
  EXPECT_STREQ(asyncReadStats.getName(), "mread");
}

TEST(TraceFileIO, GlobalAdviseSkipsInvalidObjects) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", "0123456789");
  FileRef good(new FsFileIO("good", (dir / "f").c_str(), BasicIOTypes::ro));
  SpoilableFile* badFile = new SpoilableFile("bad", (dir / "f").c_str(), BasicIOTypes::ro);
  FileRef bad(badFile);
  char buf[2];
  ASSERT_EQ(good->read(buf, 2), 2);
  ASSERT_EQ(bad->read(buf, 2), 2);
  badFile->spoil(true);
  vxtest::LogCapture log;
  BasicFileIO::globalAdvise(BasicIOTypes::reopenState);
  char expected[48];
  snprintf(expected, sizeof(expected), "FIO(%p) invalid: ", static_cast<void*>(badFile));
  EXPECT_TRUE(log.has(expected)) << log.text();
  badFile->spoil(false);
  unsigned goodOpens = good->getIoOpSummary().opens, badOpens = bad->getIoOpSummary().opens;
  ASSERT_EQ(good->read(buf, 2), 2);
  EXPECT_EQ(good->getIoOpSummary().opens, goodOpens + 1);   // told to reopen
  ASSERT_EQ(bad->read(buf, 2), 2);
  EXPECT_EQ(bad->getIoOpSummary().opens, badOpens);   // never told
}

TEST(BasicFileIO, DestructionWaitsForOtherHolders) {
  unsigned savedPoll = BasicFileIO::dtorPollMs, savedQuiet = BasicFileIO::dtorQuietPasses;
  BasicFileIO::dtorPollMs = 20;
  BasicFileIO::dtorQuietPasses = 10;
  vxtest::TempDir dir;
  struct Case { int holders; bool waits; };
  for (Case c : {Case{1, false}, Case{2, true}}) {
    vxtest::LogCapture log;
    std::thread releaser;
    std::atomic<bool> released{false};
    auto start = std::chrono::steady_clock::now();
    {
      FsFileIO f("dying", (dir / "f").c_str(), BasicIOTypes::cr);
      for (int i = 0; i < c.holders; ++i) f.preserve();
      if (c.waits) {
        // The other holder keeps working for a while, past several "bail"
        // reminders, then lets go; destruction must wait for it.
        releaser = std::thread([&f, &released] {
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
          EXPECT_STREQ(f.getContext(), "dying");
          released.store(true);
          f.release();
        });
      }
    }
    auto took = std::chrono::steady_clock::now() - start;
    if (releaser.joinable()) releaser.join();
    std::string text = log.text();
    if (c.waits) {
      EXPECT_TRUE(released.load());
      EXPECT_GE(took, std::chrono::milliseconds(600));
      EXPECT_NE(text.find("::dtor slow,dying,"), std::string::npos) << text;
      EXPECT_NE(text.find("::dtor bail @ref=2"), std::string::npos) << text;
      EXPECT_NE(text.find("::dtor ref=1,elapsed="), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("::dtor slow"), std::string::npos) << text;
    }
  }
  BasicFileIO::dtorPollMs = savedPoll;
  BasicFileIO::dtorQuietPasses = savedQuiet;
}

TEST(BasicFileIO, ModeChangesCloseTheFile) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", "x");
  FileRef f(new FsFileIO("m", (dir / "f").c_str(), BasicIOTypes::rw));
  ASSERT_TRUE(f->open());
  f->setMode(BasicIOTypes::rw);
  EXPECT_TRUE(f->isOpen());
  f->setMode(BasicIOTypes::ro);
  EXPECT_FALSE(f->isOpen());
  EXPECT_FALSE(f->writable());
  BasicFileIO* copy = f->clone((dir / "g").c_str());
  EXPECT_EQ(copy->getMode(), BasicIOTypes::ro);
  EXPECT_STREQ(copy->getContext(), "m");
  copy->preserve();
  EXPECT_EQ(copy->release(), 0);   // deleted
}

// No log line, trace, list or text shows the password of a URL path.
TEST(FsFileIO, NoPasswordInAnyPrintout) {
  char const* url = "ftp://user:secret@host/dir/clip.mxf";
  vxtest::DebugValue bits(fileioDebug, 0x1ffff & ~(1u << fioDbgStatus | 1u << fioDbgListFiles | 1u << fioDbgListPaths));
  vxtest::LogCapture log;
  {
    FileRef f(new FsFileIO("pw", url, BasicIOTypes::rw));
    char buf[4];
    EXPECT_EQ(f->read(buf, 4), -1);
    EXPECT_EQ(f->write(0, "abcd", 4), -1);
    f->cantOpen(ENOENT);
    debugMsg("%s\n", f->toString().get());
    AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(url));
    debugMsg("%s\n", pair->toString().get());
    BasicFileIO::trace(BasicFileIO::traceStatus);
    BasicFileIO::trace(BasicFileIO::traceFiles);
    BasicFileIO::trace(BasicFileIO::tracePaths);
    FilePerClient fpc;
    fpc.setPath(url);
    fpc.getWriteFp();
    fpc.getReadFp(reinterpret_cast<FileIoClientRec*>(0x10));
    fpc.close(reinterpret_cast<FileIoClientRec*>(0x10), nullptr);
    debugMsg("%s\n", fpc.toString().get());
    PathParser(url).mkdirs(true);
    FsFileIO::remove(url);
  }
  std::string text = log.text();
  EXPECT_NE(text.find("user:***@host"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}
