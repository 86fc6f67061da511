// The shared file, the directory object and the per-client file handles.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fileperclient.h"
#include "bufferio/rwbuffer.h"
#include "bufferio/sharedfileio.h"
#include "bufferio/fsdirectoryio.h"
#include "fileio/fileiodebug.h"
#include "fileio/tracefileio.h"
#include "vxtest.h"

namespace {
typedef AutoRefPtr<BasicFileIO> FileRef;
FileIoClientRec* clientRec(uintptr_t n) { return reinterpret_cast<FileIoClientRec*>(n); }
}  // namespace

TEST(SharedFileIO, ReaderOpensOnlyInReadWriteMode) {
  vxtest::TempDir dir;
  struct Case { BasicIOTypes::Mode mode; unsigned opensAtOpen; };
  for (Case c : {Case{BasicIOTypes::ro, 1}, Case{BasicIOTypes::cr, 1}, Case{BasicIOTypes::rw, 2}}) {
    std::string path = dir / ("f" + std::to_string(c.mode));
    vxtest::writeFile(path, "0123456789");
    SharedFileIO f("shared", path.c_str(), c.mode);
    EXPECT_EQ(f.getIoOpSummary().opens, 0u);
    EXPECT_TRUE(f.open());
    EXPECT_EQ(f.getIoOpSummary().opens, c.opensAtOpen) << BasicFileIO::getName(c.mode);
    char buf[4];
    EXPECT_GE(f.read(buf, 4), 0);
    EXPECT_EQ(f.getIoOpSummary().opens, c.opensAtOpen) << BasicFileIO::getName(c.mode);
  }
}

TEST(SharedFileIO, WriterAndReaderShareOneOffset) {
  vxtest::TempDir dir;
  std::string path = dir / "f";
  vxtest::writeFile(path, "0123456789");
  FileRef f(new SharedFileIO("shared", path.c_str(), BasicIOTypes::rw));
  EXPECT_EQ(f->write("ab", 2), 2);
  char buf[4] = {};
  EXPECT_EQ(f->read(buf, 3), 3);
  EXPECT_STREQ(buf, "234");
  EXPECT_EQ(f->getOffset(), 5u);
  EXPECT_EQ(f->seek(0, BasicIOTypes::fromEnd), 10);
  EXPECT_EQ(f->seek(1, BasicIOTypes::relative), -1);
  f->advise(BasicIOTypes::lgStripe);
  EXPECT_EQ(f->getSizeAdvice(false), BasicIOTypes::noStripe);
  BasicIOTypes::IoOpSummary s = f->getIoOpSummary();
  EXPECT_EQ(s.opens, 2u);
  EXPECT_EQ(s.user.writes, 0u);   // the buffered file counts user reads only
  EXPECT_EQ(s.user.reads, 1u);
  AutoPtr<char> text = f->toString();
  EXPECT_NE(strstr(text.get(), ", shared,ro,"), nullptr) << text.get();
  EXPECT_EQ(f->flush(true), 0);
  EXPECT_EQ(vxtest::readFile(path), "ab23456789");
  BasicFileIO* twin = f->clone(path.c_str());
  EXPECT_NE(dynamic_cast<SharedFileIO*>(twin), nullptr);
  delete twin;
}

TEST(FsDirectoryIO, ListsEntriesAndEndsAfterTheLast) {
  vxtest::TempDir dir;
  std::string longName(255, 'n');
  std::set<std::string> names = {"a", "b.mxf", longName};
  for (std::string const& n : names) vxtest::writeFile(dir / n, "x");
  FsDirectoryIO d("lister", dir.path().c_str());
  for (int pass = 0; pass < 2; ++pass) {
    std::set<std::string> seen;
    FsDirectoryIO::Info info;
    while (d.readDir(info)) {
      seen.insert(info.name);
      EXPECT_NE(info.id, 0ull) << info.name;
    }
    EXPECT_EQ(seen, names);
    EXPECT_FALSE(d.readDir(info));   // stays at the end until closed
    AutoPtr<char> text = d.toString();
    EXPECT_NE(strstr(text.get(), ",DIO("), nullptr) << text.get();
    d.closeDir();
  }
  EXPECT_STREQ(FsDirectoryIO::Info().toString().get(), "name=,id=0x0");
  EXPECT_EQ(std::string(d.getPath()), dir.path());

  FsDirectoryIO unknown("lister", OsPathId(0x4000000000000099ull));
  FsDirectoryIO::Info info;
  EXPECT_FALSE(unknown.readDir(info));
  EXPECT_STREQ(unknown.getPath(), "");
}

TEST(FsDirectoryIO, MakesAndRemovesDirectories) {
  vxtest::TempDir dir;
  int err = 0;
  EXPECT_FALSE(FsDirectoryIO::mkdir(nullptr));
  EXPECT_FALSE(FsDirectoryIO::rmdir(nullptr, &err));
  EXPECT_TRUE(FsDirectoryIO::mkdir((dir / "sub").c_str()));
  vxtest::writeFile(dir / "sub/f", "x");
  EXPECT_FALSE(FsDirectoryIO::rmdir((dir / "sub").c_str(), &err));
  EXPECT_EQ(err, ENOTEMPTY);
  ::remove((dir / "sub/f").c_str());
  EXPECT_TRUE(FsDirectoryIO::rmdir((dir / "sub").c_str(), &err));
  EXPECT_FALSE(vxtest::fileExists(dir / "sub"));
  EXPECT_GT(FsDirectoryIO::getTotalSpace(dir.path().c_str()), 0ull);
  EXPECT_EQ(FsDirectoryIO::getTotalSpace((dir / "none").c_str()), 0ull);
  struct Sink { bool on(FsDirectoryIO::WatchEvent const&) { return true; } } sink;
  BridgeAnchor<Sink, FsDirectoryIO::WatchEvent const&, bool> hook(sink, &Sink::on);
  EXPECT_FALSE(FsDirectoryIO::watch(dir.path().c_str(), hook));   // no back end offers watching
  EXPECT_FALSE(FsDirectoryIO::unwatch(dir.path().c_str(), hook));
}

namespace {
class FilePerClientTest : public testing::Test {
protected:
  void SetUp() override {
    path = dir / "media.mxf";
    vxtest::writeFile(path, "0123456789");
    fpc.setPath(path.c_str());
  }
  vxtest::TempDir dir;
  std::string path;
  FilePerClient fpc;
};
}  // namespace

TEST_F(FilePerClientTest, HandlesPerClient) {
  FileRef nullReader = fpc.getReadFp(nullptr);   // no writer yet: a read handle
  EXPECT_EQ(nullReader->getMode(), BasicIOTypes::ro);
  FileRef writer = fpc.getWriteFp();
  EXPECT_EQ(writer->getMode(), BasicIOTypes::rw);
  EXPECT_EQ(fpc.getReadFp(nullptr).get(), nullReader.get());   // the first entry of the null client
  FileRef mine = fpc.getReadFp(clientRec(1));
  EXPECT_EQ(fpc.getReadFp(clientRec(1)).get(), mine.get());
  EXPECT_NE(mine.get(), writer.get());
  EXPECT_EQ(fpc.getNumFiles(), 3u);
  EXPECT_TRUE(fpc.hasClient());
  char buf[4];
  EXPECT_EQ(fpc.read(2, buf, 4, clientRec(1)), 4);
  EXPECT_EQ(fpc.write(0, "zz", 2), 2);
  EXPECT_EQ(writer->flush(true), 0);
  EXPECT_EQ(vxtest::readFile(path), "zz23456789");
  EXPECT_EQ(fpc.getFileSize(), 10);
  AutoPtr<char> none = fpc.toString(clientRec(9));
  EXPECT_EQ(std::string(none.get()).substr(std::string(none.get()).size() - 3), "nil");
}

TEST_F(FilePerClientTest, WriterServesTheNullClientOnceItExists) {
  FileRef writer = fpc.getWriteFp();
  EXPECT_EQ(fpc.getReadFp(nullptr).get(), writer.get());
  EXPECT_EQ(fpc.getNumOpenFiles(nullptr), 0);   // nothing opened yet
  EXPECT_EQ(fpc.getFileSize(), 10);             // from the prototype
}

TEST_F(FilePerClientTest, CloseOfAClientClosesImpliedHandles) {
  FileRef nullReader = fpc.getReadFp(nullptr);
  FileRef mine = fpc.getReadFp(clientRec(1));
  char buf[2];
  ASSERT_EQ(nullReader->read(0, buf, 2), 2);
  ASSERT_EQ(mine->read(0, buf, 2), 2);
  mine.release();
  vxtest::DebugValue bits(fileioDebug, 1u << fioDbgFilePerClient);
  vxtest::LogCapture log;
  VexmarPosix::JMutex outer;
  outer.lock();
  EXPECT_TRUE(fpc.close(clientRec(1), &outer));
  outer.unlock();
  EXPECT_FALSE(nullReader->isOpen());
  EXPECT_EQ(fpc.getNumFiles(), 1u);
  char expected[96];
  snprintf(expected, sizeof(expected), ".close: %s, agent %p, 2 closed (1 implied)", path.c_str(),
           static_cast<void*>(clientRec(1)));
  EXPECT_TRUE(log.has(expected)) << log.text();
}

TEST_F(FilePerClientTest, CloseOfTheNullClientKeepsEntries) {
  FileRef writer = fpc.getWriteFp();
  char buf[2];
  ASSERT_EQ(writer->read(0, buf, 2), 2);
  EXPECT_FALSE(fpc.close(nullptr, nullptr));
  EXPECT_FALSE(writer->isOpen());
  EXPECT_EQ(fpc.getNumFiles(), 1u);
  EXPECT_EQ(fpc.getWriteFp().get(), writer.get());
}

TEST_F(FilePerClientTest, AdoptedAndInheritedHandles) {
  fpc.getWriteFp();
  fpc.getReadFp(clientRec(1));
  fpc.getReadFp(clientRec(2));
  EXPECT_EQ(fpc.getNumFiles(), 3u);
  FileRef adopted(new FsFileIO("outside", path.c_str(), BasicIOTypes::ro));
  EXPECT_TRUE(fpc.setFp(adopted, clientRec(5)));
  EXPECT_EQ(fpc.getNumFiles(), 1u);
  EXPECT_EQ(fpc.getReadFp(clientRec(5)).get(), adopted.get());

  FilePerClient other;
  other.setPath(path.c_str());
  FileRef otherWriter = other.getWriteFp();
  FileRef other5 = other.getReadFp(clientRec(5));
  FileRef other6 = other.getReadFp(clientRec(6));
  FileRef myWriter = fpc.getWriteFp();
  EXPECT_TRUE(fpc.inheritFileHandles(other));
  EXPECT_EQ(fpc.getReadFp(clientRec(5)).get(), other5.get());   // replaced
  EXPECT_EQ(fpc.getReadFp(clientRec(6)).get(), other6.get());   // appended
  EXPECT_EQ(fpc.getWriteFp().get(), myWriter.get());         // never taken over

  vxtest::writeFile(dir / "elsewhere", "x");
  FilePerClient stranger;
  stranger.setPath((dir / "elsewhere").c_str());
  EXPECT_FALSE(fpc.inheritFileHandles(stranger));

  FilePerClient copy(fpc);
  EXPECT_EQ(copy.getNumFiles(), fpc.getNumFiles());
  EXPECT_STREQ(copy.getPath(), fpc.getPath());
  EXPECT_STREQ(asyncReadStats.getName(), "mread");
}

// Handles are opened outside the lock: threads that all miss at once must
// still end with one writer and one reader per client.
TEST_F(FilePerClientTest, RacingFirstUsesShareOneHandle) {
  for (int round = 0; round < 20; ++round) {
    fpc.setPath(path.c_str());
    std::vector<std::thread> threads;
    std::vector<BasicFileIO*> writers(8), readers(8);
    std::atomic<int> ready{0};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        writers[t] = fpc.getWriteFp().get();
        readers[t] = fpc.getReadFp(clientRec(1)).get();
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fpc.getNumFiles(), 2u) << round;
    EXPECT_EQ(std::set<BasicFileIO*>(writers.begin(), writers.end()).size(), 1u) << round;
    EXPECT_EQ(std::set<BasicFileIO*>(readers.begin(), readers.end()).size(), 1u) << round;
  }
}
