// The file-system file: lazy opening, offsets, seeks, mode "cr", reopening
// after a storage-system notice, remembered cache settings, descriptors that
// are always consumed, the error reporters, and concurrent use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bufferio/rwbuffer.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/tracefileio.h"
#include "fileio/fileiodebug.h"
#include "vxtest.h"
#include "streams/obuf.h"

namespace {
typedef AutoRefPtr<BasicFileIO> FileRef;
std::string const kTen = "0123456789";
}  // namespace

TEST(FsFileIO, OpensOnlyAtTheFirstOperation) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  FileRef f(new FsFileIO("test", (dir / "f").c_str(), BasicIOTypes::ro));
  EXPECT_FALSE(f->isOpen());
  EXPECT_EQ(f->size(), 10);   // answered without opening
  EXPECT_EQ(f->getIoOpSummary().opens, 0u);
  char buf[4];
  EXPECT_EQ(f->read(buf, 4), 4);
  EXPECT_TRUE(f->isOpen());
  EXPECT_EQ(f->getIoOpSummary().opens, 1u);
}

TEST(FsFileIO, ReadsMoveTheOffsetOnlyByWhatCame) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  FsFileIO f("test", (dir / "f").c_str(), BasicIOTypes::ro);
  struct Step { long long at; int n; int result; unsigned long long offsetAfter; };
  Step const steps[] = {
      {-1, 4, 4, 4},     // sequential read from the object's offset
      {8, 4, 2, 10},     // short read: the offset moves by what came
      {-1, 4, 0, 10},    // at the end: 0, the offset stays
      {3, -1, -1, 10},   // failure: the offset stays
      {2, 3, 3, 5},
  };
  char buf[16];
  for (Step const& s : steps) {
    int got = s.at < 0 ? f.read(buf, s.n) : f.read(static_cast<unsigned long long>(s.at), buf, s.n);
    EXPECT_EQ(got, s.result) << s.at << "," << s.n;
    EXPECT_EQ(f.getOffset(), s.offsetAfter) << s.at << "," << s.n;
  }
  EXPECT_EQ(std::string(buf, 3), "234");
}

TEST(FsFileIO, SeeksWithinTheFile) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  vxtest::writeFile(dir / "empty", "");
  FsFileIO f("test", (dir / "f").c_str(), BasicIOTypes::ro);
  FsFileIO e("test", (dir / "empty").c_str(), BasicIOTypes::ro);
  struct Case { FsFileIO* file; long long delta; BasicIOTypes::SeekType type; long long result; };
  Case const cases[] = {
      {&f, 0, BasicIOTypes::fromEnd, 10}, {&f, 3, BasicIOTypes::atPoint, 3},  {&f, 2, BasicIOTypes::relative, 5},
      {&f, -6, BasicIOTypes::relative, -1}, {&f, 11, BasicIOTypes::atPoint, -1}, {&f, 10, BasicIOTypes::atPoint, 10},
      {&e, 1, BasicIOTypes::fromEnd, -1}, {&e, -1, BasicIOTypes::relative, -1},
  };
  for (Case const& c : cases) {
    unsigned long long before = c.file->getOffset();
    EXPECT_EQ(c.file->seek(c.delta, c.type), c.result) << c.delta << " " << BasicFileIO::getName(c.type);
    if (c.result < 0) {
      EXPECT_EQ(c.file->getOffset(), before);
    }
  }
}

TEST(FsFileIO, CreateModeBecomesReadWriteAfterTheFirstOpen) {
  vxtest::TempDir dir;
  std::string path = dir / "new.mxf";
  {
    FsFileIO f("test", path.c_str(), BasicIOTypes::cr);
    EXPECT_EQ(f.getMode(), BasicIOTypes::cr);
    EXPECT_EQ(f.write("abc", 3), 3);
    EXPECT_EQ(f.getMode(), BasicIOTypes::rw);
    EXPECT_EQ(f.getOffset(), 3u);
    f.close();
    EXPECT_EQ(f.write("de", 2), 2);   // the reopen does not empty the file
    EXPECT_NE(f.getPathId(), 0ull);
  }
  EXPECT_EQ(vxtest::readFile(path), "abcde");
}

TEST(FsFileIO, ReopensAfterTheStorageSystemAsks) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  FileRef f(new FsFileIO("test", (dir / "f").c_str(), BasicIOTypes::ro));
  char buf[4];
  ASSERT_EQ(f->read(buf, 4), 4);
  unsigned opens = f->getIoOpSummary().opens;
  BasicFileIO::globalAdvise(BasicIOTypes::reopenState);
  EXPECT_TRUE(f->isOpen());   // nothing happens until the next operation
  ASSERT_EQ(f->read(buf, 4), 4);
  EXPECT_EQ(f->getIoOpSummary().opens, opens + 1);
  EXPECT_EQ(std::string(buf, 4), "4567");   // the offset survived
  BasicIOTypes::IoOpSummary s = f->getIoOpSummary();
  EXPECT_EQ(s.opens, 2u);
  EXPECT_EQ(s.user.reads, 2u);
  EXPECT_EQ(s.user.readBytes, 8u);
}

TEST(FsFileIO, RemembersCacheSettingsWhileClosed) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  FsFileIO f("test", (dir / "f").c_str(), BasicIOTypes::ro);
  EXPECT_EQ(f.setCacheBlockCount(9), 9u);
  EXPECT_EQ(f.getCacheBlockCount(), 9u);
  EXPECT_EQ(f.addCacheBlock(), 10u);
  EXPECT_TRUE(f.setWriteL2R(true));
  EXPECT_EQ(f.getMaxCacheSize(), 0u);   // closed
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.getCacheBlockCount(), 10u);
  EXPECT_EQ(f.getMaxCacheSize(), 10u * f.getCacheBlockSize());
  EXPECT_EQ(f.setCacheBlockCount(4), 10u);   // below the minimum only to grow
  EXPECT_EQ(f.setCacheBlockCount(7), 7u);
}

TEST(FsFileIO, DescriptorIsConsumedEvenWhenTheFileCannotOpen) {
  ASSERT_EQ(obufConfigGeneric(), 1);
  unsigned total = 0, freeBefore = 0, freeAfter = 0, low = 0;
  ASSERT_EQ(obufPoolStat(0, &total, &freeBefore, &low, 0), 1);
  vendrix_OBUF* ob = obufAllocate(0, 1000);
  ASSERT_NE(ob, nullptr);
  FsFileIO f("test", "/nonexistent-dir/x/f.mxf", BasicIOTypes::rw);
  vxtest::LogCapture log;
  EXPECT_FALSE(f.write(0, ob));
  ASSERT_EQ(obufPoolStat(0, &total, &freeAfter, &low, 0), 1);
  EXPECT_EQ(freeAfter, freeBefore);
  EXPECT_TRUE(log.has("write returned false at fsfileio(")) << log.text();
  EXPECT_FALSE(f.write(0, static_cast<vendrix_OBUF*>(nullptr)));
  EXPECT_EQ(f.read(0, nullptr, 4), -1);
  EXPECT_TRUE(log.has("read returned -1 at fsfileio(")) << log.text();
}

TEST(FsFileIO, WritesDescriptorsAtTheirOffset) {
  ASSERT_EQ(obufConfigGeneric(), 1);
  vxtest::TempDir dir;
  FsFileIO f("test", (dir / "f").c_str(), BasicIOTypes::cr);
  vendrix_OBUF* ob = obufAllocate(0, 300);
  ASSERT_NE(ob, nullptr);
  vendrix_obufPair_t runs[8];
  int n = obufTranslateHost(ob, runs, 8);
  for (int i = 0; i < n; ++i) memset(reinterpret_cast<void*>(runs[i].addr), 'q', runs[i].length);
  EXPECT_TRUE(f.write(10, ob));
  EXPECT_EQ(f.getOffset(), 310u);
  EXPECT_EQ(f.size(), 310);
  EXPECT_EQ(f.flush(true), 0);   // the bytes were cached until now
  EXPECT_EQ(vxtest::readFile(dir / "f").substr(10), std::string(300, 'q'));
}

TEST(FsFileIO, ReportersNameContextPathAndError) {
  FsFileIO f("owner", "ftp://user:secret@host/d/clip.mxf", BasicIOTypes::ro);
  vxtest::LogCapture log;
  struct Case { std::function<void()> call; char const* text; };
  Case const cases[] = {
      {[&] { EXPECT_EQ(f.notOpen(0), -1); }, "owner: ftp://user:***@host/d/clip.mxf hasn't been opened; no error"},
      {[&] { EXPECT_EQ(f.cantRead(EIO), -1); }, "owner: can't read ftp://user:***@host/d/clip.mxf; Input/output error"},
      {[&] { EXPECT_EQ(f.cantWrite(ENOSPC), -1); }, "owner: can't write ftp://user:***@host/d/clip.mxf; No space left"},
      {[&] { EXPECT_FALSE(f.cantOpen(ENOENT)); }, "owner: can't open(ftp://user:***@host/d/clip.mxf,ro); No such file"},
      {[&] { EXPECT_EQ(f.cantSeek(5, BasicIOTypes::atPoint, ENOENT), -1); },
       "owner: cant seek in ftp://user:***@host/d/clip.mxf to atPoint:5; error (0x2)No such file"},
      {[&] { EXPECT_FALSE(f.cantRemove(EACCES)); }, "owner: can't remove ftp://user:***@host/d/clip.mxf; Permission"},
      {[&] { EXPECT_FALSE(BasicFileIO::cantRemove("ftp://u:pw@h/x", EPERM)); }, "can't remove ftp://u:***@h/x; "},
  };
  for (Case const& c : cases) {
    c.call();
    EXPECT_TRUE(log.has(c.text)) << c.text << "\n" << log.text();
  }
  EXPECT_FALSE(log.has("secret"));
}

TEST(FsFileIO, NamesAndTexts) {
  EXPECT_STREQ(BasicFileIO::getName(static_cast<BasicIOTypes::Mode>(3)), "?mode");
  EXPECT_STREQ(BasicFileIO::getName(BasicIOTypes::cr), "cr");
  EXPECT_STREQ(BasicFileIO::getName(static_cast<BasicIOTypes::SeekType>(3)), "invalid SeekType");
  EXPECT_STREQ(BasicFileIO::getName(BasicIOTypes::unknownType), "unknown");
  EXPECT_STREQ(BasicFileIO::getName(BasicIOTypes::noCacheFill), "no cache fill");
  EXPECT_STREQ(BasicFileIO::getName(static_cast<BasicIOTypes::SizeAdvice>(7)), "? stripe");
  EXPECT_STREQ(BasicFileIO::getName(BasicIOTypes::prPlayer), "pr player");
  EXPECT_STREQ(BasicFileIO::getErrorName(0), "no error");

  std::string longContext(60, 'c');
  FsFileIO f(longContext.c_str(), static_cast<char const*>(nullptr), BasicIOTypes::ro);
  EXPECT_EQ(std::string(f.getContext()), std::string(47, 'c'));
  AutoPtr<char> text = f.toString();
  EXPECT_NE(strstr(text.get(), ",ro,closed,<null>,sharc,no stripe,ref=0"), nullptr) << text.get();

  BasicIOTypes::Info info;
  EXPECT_STREQ(info.toString().get(), "!exist");
  info.exists = true;
  info.id = 0x10;
  info.type = BasicIOTypes::fileType;
  info.size = 5;
  EXPECT_STREQ(info.toString().get(), "0x10,type=file,rw,sa=no stripe,sz=5,m=0,c=0");
  BasicIOTypes::IoOpSummary a, b;
  EXPECT_TRUE((a + b).isEmpty());
  a.user.reads = 1;
  b.os.writeBytes = 7;
  BasicIOTypes::IoOpSummary c = a + b;
  EXPECT_EQ(c.user.reads, 1u);
  EXPECT_EQ(c.os.writeBytes, 7u);
}

TEST(FsFileIO, InformationWithoutOpening) {
  vxtest::TempDir dir;
  FsFileIO missing("test", (dir / "missing").c_str(), BasicIOTypes::ro);
  missing.advise(BasicIOTypes::lgStripe);
  BasicIOTypes::Info info = missing.getInfo();
  EXPECT_FALSE(info.exists);
  EXPECT_EQ(missing.getSizeAdvice(false), BasicIOTypes::lgStripe);

  vxtest::writeFile(dir / "f", kTen);
  FsFileIO f("test", (dir / "f").c_str(), BasicIOTypes::rw);
  info = f.getInfo();
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, 10);
  EXPECT_EQ(info.type, BasicIOTypes::fileType);
  EXPECT_EQ(info.id, f.getPathId());
  EXPECT_NE(info.dirId, 0ull);
  EXPECT_FALSE(f.isOpen());
  bool prot = true;
  EXPECT_TRUE(f.getProtection(prot));
  EXPECT_FALSE(prot);
  EXPECT_TRUE(f.setProtection(true));
  EXPECT_TRUE(f.getProtection(prot));
  EXPECT_TRUE(prot);
  EXPECT_TRUE(f.setProtection(false));
}

// Readers of a file that this process is writing learn it from the file's
// information, open or not: growing files are told apart from finished ones
// that way.
TEST(FsFileIO, InformationSaysWhileTheFileIsBeingWritten) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  std::string const path = dir / "f";
  FileRef reader(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  char buf[4];
  ASSERT_EQ(reader->read(buf, 4), 4);
  EXPECT_FALSE(reader->getInfo().openForWrite);
  EXPECT_FALSE(FsFileIO::getInfo(path.c_str()).openForWrite);
  {
    FileRef writer(new FsFileIO("test", path.c_str(), BasicIOTypes::rw));
    ASSERT_EQ(writer->write(10, "ab", 2), 2);
    EXPECT_TRUE(writer->getInfo().openForWrite);
    EXPECT_TRUE(reader->getInfo().openForWrite);
    EXPECT_TRUE(FsFileIO::getInfo(path.c_str()).openForWrite);
    EXPECT_NE(std::string(reader->getInfo().toString().get()).find("open for write,"), std::string::npos);
  }
  EXPECT_FALSE(reader->getInfo().openForWrite);
  EXPECT_FALSE(FsFileIO::getInfo(path.c_str()).openForWrite);
}

TEST(FsFileIO, RenameFollowsTheFile) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "a", kTen);
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
  FsFileIO f("test", (dir / "a").c_str(), BasicIOTypes::rw);
  EXPECT_TRUE(f.rename((dir / "b").c_str()));
  EXPECT_EQ(std::string(f.getPath()), dir / "b");
  char buf[10];
  EXPECT_EQ(f.read(0, buf, 10), 10);
  // A path that turns out to be a directory: the rename happens, the
  // watched paths below it follow, and the answer is false.
  AutoReleasePtr<OsPathPair> inside(OsPathSet::getRef().add((dir / "d/x").c_str()));
  FsFileIO g("test", (dir / "d").c_str(), BasicIOTypes::rw);
  EXPECT_FALSE(g.rename((dir / "e").c_str()));
  EXPECT_TRUE(vxtest::fileExists(dir / "e"));
  EXPECT_EQ(std::string(inside->getCurrentPath()), dir / "e/x");
  EXPECT_TRUE(f.remove());
}

TEST(FsFileIO, RemoveDropsTheIdentity) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", kTen);
  FsFileIO f("test", (dir / "f").c_str(), BasicIOTypes::rw);
  char buf[2];
  ASSERT_EQ(f.read(buf, 2), 2);
  OsPathId id = f.getPathId();
  vxtest::DebugValue bits(fileioDebug, 1u << fioDbgRemove);
  vxtest::LogCapture log;
  EXPECT_TRUE(f.remove());
  EXPECT_FALSE(vxtest::fileExists(dir / "f"));
  EXPECT_FALSE(OsPathIdAlloc::getRef().exists(id));
  EXPECT_EQ(f.getPathId(), 0ull);
  EXPECT_TRUE(log.has("FIO:remove(" + (dir / "f") + ")==>no error")) << log.text();
  EXPECT_FALSE(f.remove());   // no identity any more
}

// Eight threads read at random offsets while another keeps announcing
// storage-system changes, flushing and asking for the path: no deadlock,
// every read equals the file, and getPath never blocks.
TEST(FsFileIO, ConcurrentReadsAdviseAndFlush) {
  vxtest::TempDir dir;
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  vxtest::writeFile(dir / "f", data);
  FileRef f(new FsFileIO("test", (dir / "f").c_str(), BasicIOTypes::ro));
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<char> buf(4096);
      for (int i = 0; i < 400; ++i) {
        unsigned long long at = rng() % (data.size() - buf.size());
        int got = f->read(at, buf.data(), static_cast<int>(buf.size()));
        if (got != static_cast<int>(buf.size()) || memcmp(buf.data(), data.data() + at, buf.size()) != 0) ++mismatches;
      }
    });
  std::thread other([&] {
    while (!done.load()) {
      BasicFileIO::globalAdvise(BasicIOTypes::reopenState);
      f->flush(true);
      EXPECT_STREQ(f->getPath(), (dir / "f").c_str());
      std::this_thread::yield();
    }
  });
  for (std::thread& t : readers) t.join();
  done.store(true);
  other.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Offsets beyond 4 GiB, on a sparse file.
TEST(FsFileIO, ReadsBeyondFourGigabytes) {
  vxtest::TempDir dir;
  std::string path = dir / "big.bin";
  unsigned long long const size = 5ull << 30;
  {
    // A buffered file never grows by truncation: the sparse file is made here.
    vxtest::writeFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    FsFileIO f("big", path.c_str(), BasicIOTypes::rw);
    EXPECT_FALSE(f.truncate(size + 1));
    ASSERT_EQ(f.write(size - 4, "\x01\x02\x03\x04", 4), 4);
    EXPECT_EQ(f.getOffset(), size);
  }
  FsFileIO f("big", path.c_str(), BasicIOTypes::ro);
  EXPECT_EQ(f.size(), static_cast<long long>(size));
  EXPECT_EQ(f.seek(4, BasicIOTypes::fromEnd), static_cast<long long>(size - 4));
  unsigned char buf[8] = {};
  EXPECT_EQ(f.read(buf, 8), 4);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(FsFileIO::size(path.c_str()), static_cast<long long>(size));
}

// A host may read any size: reads larger than the cache (8 MiB, 64 MiB)
// come back whole, and they pass the cache by instead of pushing out what
// it holds. The one thing such a read may leave is the small piece of the
// file behind it (kept for the next item a reader of wrapped frames takes),
// and only the latest such piece.
TEST(FsFileIO, ReadsLargerThanTheCacheComeBackWhole) {
  unsigned const kPieceBehind = 4096;
  vxtest::TempDir dir;
  size_t const size = (64u << 20) + 5000;
  std::string data(size, '\0');
  std::mt19937 rng(3);
  for (char& c : data) c = static_cast<char>(rng());
  vxtest::writeFile(dir / "big", data);
  FsFileIO f("big", (dir / "big").c_str(), BasicIOTypes::ro);
  char head[100];
  ASSERT_EQ(f.read(0ull, head, 100), 100);   // enters the cache
  unsigned held = f.getTotalOccupancy();
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, 8u << 20);
  for (int n : {8 << 20, 64 << 20}) {
    std::vector<char> buf(static_cast<size_t>(n));
    EXPECT_EQ(f.read(1000ull, buf.data(), n), n) << n;
    EXPECT_EQ(memcmp(buf.data(), data.data() + 1000, static_cast<size_t>(n)), 0) << n;
    EXPECT_GE(f.getTotalOccupancy(), held) << n;
    EXPECT_LE(f.getTotalOccupancy(), held + kPieceBehind) << n;
  }
  EXPECT_TRUE(f.ping(0, 100));
  std::vector<char> tail(10000);
  EXPECT_EQ(f.read(size - 5000, tail.data(), 10000), 5000);   // crosses the end
  EXPECT_EQ(memcmp(tail.data(), data.data() + size - 5000, 5000), 0);
}

TEST(FsFileIO, PrintsItsSummaryWhenAsked) {
  vxtest::TempDir dir;
  vxtest::DebugValue bits(fileioDebug, 1u << fioDbgSummary);
  vxtest::LogCapture log;
  {
    FsFileIO f("summed", (dir / "f").c_str(), BasicIOTypes::cr);
    ASSERT_EQ(f.write("abcd", 4), 4);
    char buf[4];
    ASSERT_EQ(f.read(0, buf, 4), 4);
  }
  EXPECT_TRUE(log.has("summed," + (dir / "f") + ": opens=1, user r/w=(1,4b/0,0b), os r/w=(0,0b/0,0b)")) << log.text();
}
