// The POSIX back end: local files end to end through the registry, the
// descriptor's path operations, the primitives and the directory side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/bufferioposix.h"
#include "biofile_testutil.h"
#include "bufferio_testutil.h"
#include "vxtest.h"

namespace {


BufferedIO* openFile(std::string const& path, BasicIOTypes::Mode mode,
                     BasicIOTypes::SizeAdvice advice = BasicIOTypes::lgStripe) {
  _posixInit();
  return BufferedIORegistry::instance().open(path.c_str(), mode, advice, BasicIOTypes::prNone);
}

std::vector<uint8_t> fileBytes(std::string const& path) {
  std::string s = vxtest::readFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

BufferedIOPosixInit& posix() {
  _posixInit();
  return *BufferedIOPosixInit::singleton();
}

}  // namespace

TEST(PosixBackEnd, AcceptsPlainPathsAndLocalFileUrls) {
  struct Case {
    char const* path;
    bool accepted;
  } const cases[] = {
      {"/abs/path", true},          {"rel/path", true},           {"file:///abs/path", true},
      {"file://host/x", false},     {"file://user:pw@/x", false}, {"file://:80/x", false},
      {"ftp://host/x", false},      {"nullfs:///x", false},       {"tsfs:///0x1/0/0", false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(posix().isValidFilename(c.path), c.accepted) << c.path;
    EXPECT_EQ(DirectoryIOPosixInit::singleton()->isValidFilename(c.path), c.accepted) << c.path;
  }
  EXPECT_STREQ(posix().getType(), "posix-native");
  EXPECT_STREQ(DirectoryIOPosixInit::singleton()->getType(), "posix-native");
}

// 10 MiB written in mixed request sizes, flushed and closed, come back
// whole from a read-only open; the file on disk holds exactly them.
TEST(PosixBackEnd, WritesAndReadsBackTenMebibytes) {
  vxtest::TempDir dir;
  std::string path = dir / "big.bin";
  std::vector<uint8_t> data = biotest::pattern(10u << 20, 31);
  BufferedIO* w = openFile(path, BasicIOTypes::cr);
  ASSERT_NE(w, nullptr);
  unsigned const sizes[] = {1, 100, 4096, 65536, 333333, 7, 1048576, 12345};
  size_t at = 0;
  for (unsigned k = 0; at < data.size(); ++k) {
    size_t n = std::min<size_t>(sizes[k % 8], data.size() - at);
    ASSERT_TRUE(w->write(at, &data[at], static_cast<int>(n)));
    at += n;
  }
  EXPECT_EQ(w->flush(true), 0);
  w->release();
  EXPECT_EQ(fileBytes(path), data);
  BufferedIO* r = openFile(path, BasicIOTypes::ro);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> back(data.size());
  at = 0;
  for (unsigned k = 0; at < back.size(); ++k) {
    size_t n = std::min<size_t>(sizes[(k + 3) % 8], back.size() - at);
    ASSERT_EQ(r->read(at, &back[at], static_cast<int>(n)), static_cast<int>(n));
    at += n;
  }
  EXPECT_EQ(back, data);
  r->release();
  // "file:///abs" names the same file; a file URL with a host finds no
  // back end.
  BufferedIO* u = openFile("file://" + path, BasicIOTypes::ro);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->size(), static_cast<long long>(data.size()));
  u->release();
  EXPECT_EQ(BufferedIORegistry::instance().findBio("file://host/x", OsPathId(0)), nullptr);
  EXPECT_EQ(openFile("file://host" + path, BasicIOTypes::ro), nullptr);
}

// Chunks of several memory segments are read with one vectored call
// straight into their segments: asynchronous reads (served from chunks)
// and small sequential reads (through a chunk) come back whole.
TEST(PosixBackEnd, ChunkReadsFillEverySegment) {
  vxtest::TempDir dir;
  std::string path = dir / "seg.bin";
  std::vector<uint8_t> data = biotest::pattern(3 * 491520 + 77, 31);
  vxtest::writeFile(path, std::string(data.begin(), data.end()));
  BufferedIO* b = openFile(path, BasicIOTypes::ro);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->getBlockSize(), 491520u);
  biotest::ReadCatcher catcher;
  ASSERT_TRUE(b->read(catcher.request(600000, 300000)));
  ASSERT_TRUE(catcher.waitCount(1));
  EXPECT_EQ(catcher.at(0).bytes, std::vector<uint8_t>(data.begin() + 600000, data.begin() + 900000));
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(4000);
  for (int n; (n = b->read(got.size(), buf.data(), 4000)) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + n);
  EXPECT_EQ(got, data);
  b->release();
}

// A synchronous read larger than the file's cache (8 MiB against about
// 2.8 MiB) is served whole, with the file's bytes; an asynchronous read of
// the same size keeps the thrash limit and is canceled.
TEST(PosixBackEnd, ASynchronousReadLargerThanTheCacheIsServed) {
  vxtest::TempDir dir;
  std::string path = dir / "large.bin";
  std::vector<uint8_t> data = biotest::pattern((8u << 20) + 70000, 37);
  vxtest::writeFile(path, std::string(data.begin(), data.end()));
  BufferedIO* b = openFile(path, BasicIOTypes::ro);
  ASSERT_NE(b, nullptr);
  ASSERT_LT(b->getMaxCacheSize(), 4u << 20);
  int const size = 8 << 20;
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  vxtest::LogCapture log;
  EXPECT_EQ(b->read(12345, buf.data(), size), size);
  EXPECT_TRUE(buf == std::vector<uint8_t>(data.begin() + 12345, data.begin() + 12345 + size));
  EXPECT_EQ(log.count("Canceled: "), 0u) << log.text();
  biotest::ReadCatcher catcher;
  EXPECT_FALSE(b->read(catcher.request(0, static_cast<uint32_t>(size))));
  EXPECT_TRUE(log.has("Canceled: read(8388608b@0,async)")) << log.text();
  EXPECT_EQ(catcher.count(), 0u);
  b->release();
}

TEST(PosixBackEnd, OpeningADirectoryFails) {
  vxtest::TempDir dir;
  auto error = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgError);
  BufferedIO* b = nullptr;
  std::string out = vxtest::captured([&] { b = openFile(dir.path(), BasicIOTypes::ro); });
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(vxtest::contains(out, "BufferedIOPosixInit::open(" + dir.path() + ") failed (is a directory)\n"))
      << out;
  int err = 0;
  out = vxtest::captured([&] {
    EXPECT_EQ(BufferedIOPosixInit::open((dir / "missing").c_str(), O_RDONLY, 0), -1);
    err = errno;
  });
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(vxtest::contains(out, "/missing) failed (No such file or directory)\n")) << out;
}

// A full device: the worker reports the failed write once and closes the
// descriptor; the flush that waited reports the error, and so does the next
// one, whose job finds no descriptor because of it.
TEST(PosixBackEnd, FullDeviceFailsWritesAndFlushes) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  vxtest::DebugValue stall(bufferIoMaxStall, 200000);
  BufferedIO* b = openFile("/dev/full", BasicIOTypes::rw);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> data = biotest::pattern(100000, 32);
  int first = 0, second = 0;
  std::string out = vxtest::captured([&] {
    b->write(0, data.data(), static_cast<int>(data.size()));
    first = b->flush(true);
    second = b->flush(true);
  });
  EXPECT_EQ(first, ENOSPC);
  EXPECT_EQ(second, ENOSPC);
  EXPECT_EQ(vxtest::countOf(out, "will not retry"), 1u) << out;
  EXPECT_TRUE(vxtest::contains(out, "SimpleIOThread::mainLoop [")) << out;
  EXPECT_TRUE(vxtest::contains(out, ", errno=28, will not retry\n")) << out;
  EXPECT_EQ(static_cast<BufferedIOSimple*>(b)->getIoFd(), -1);
  vxtest::captured([&] { b->release(); });
}

// Write-behind that fails before any flush (the write passes the dirty
// limit): the first error is kept, and every later report names it, not
// the errors of the writes and flushes that then find no descriptor.
TEST(PosixBackEnd, WriteBehindThatFailsBeforeAFlushKeepsItsError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  vxtest::DebugValue stall(bufferIoMaxStall, 200000);
  BufferedIO* b = openFile("/dev/full", BasicIOTypes::rw);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> data = biotest::pattern(b->getMaxDirtySize() + (1 << 20), 33);
  BufferedIOSimple* simple = static_cast<BufferedIOSimple*>(b);
  int first = 0, second = 0;
  std::string out = vxtest::captured([&] {
    EXPECT_TRUE(b->write(0, data.data(), static_cast<int>(data.size())));
    EXPECT_TRUE(vxtest::eventually([&] { return simple->getIoFd() == -1; }));   // failed before the flush
    first = b->flush(true);
    second = b->flush(true);
    b->release();
  });
  EXPECT_EQ(first, ENOSPC);
  EXPECT_EQ(second, ENOSPC);
  EXPECT_TRUE(vxtest::contains(out, ", errno=28, will not retry\n")) << out;
  // The loss is named whether or not the close also gave up waiting.
  EXPECT_TRUE(vxtest::contains(out, "): written data lost: No space left on device\n") ||
              vxtest::contains(out, "): written data lost: No space left on device; close abandoned")) << out;
  EXPECT_FALSE(vxtest::contains(out, "No such process")) << out;
}

// A file object given back after a failed write is handed out again for
// the next open: it must start clean. Its old failure held write-behind
// back until a flush, so the new file's dirty data piled up past the limit.
TEST(PosixBackEnd, AReusedObjectForgetsTheFailureOfItsLastFile) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  vxtest::DebugValue stall(bufferIoMaxStall, 200000);
  std::vector<uint8_t> small = biotest::pattern(100000, 34);
  vxtest::captured([&] {
    BufferedIO* first = openFile("/dev/full", BasicIOTypes::rw);
    ASSERT_NE(first, nullptr);
    first->write(0, small.data(), static_cast<int>(small.size()));
    EXPECT_EQ(first->flush(true), ENOSPC);
    first->release();
  });
  BufferedIO* b = openFile("/dev/full", BasicIOTypes::rw);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> data = biotest::pattern(b->getMaxDirtySize() + (1 << 20), 35);
  BufferedIOSimple* simple = static_cast<BufferedIOSimple*>(b);
  bool wroteBehind = false;
  vxtest::captured([&] {
    EXPECT_TRUE(b->write(0, data.data(), static_cast<int>(data.size())));
    // Past the dirty limit the object writes on its own, meets the full
    // device and gives up the descriptor, all before any flush.
    wroteBehind = vxtest::eventually([&] { return simple->getIoFd() == -1; });
    b->release();
  });
  EXPECT_TRUE(wroteBehind) << "write-behind did not start before a flush";
}

TEST(PosixBackEnd, InformationAndProtection) {
  vxtest::TempDir dir;
  std::string file = dir.file("f", "12345");
  BasicIOTypes::Info info;
  ASSERT_TRUE(posix().getInfo(file.c_str(), OsPathId(0), info));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.type, BasicIOTypes::fileType);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.version, static_cast<uint64_t>(info.modTime + 5));
  EXPECT_FALSE(info.readOnly);
  BasicIOTypes::Info dirInfo;
  ASSERT_TRUE(posix().getInfo(dir.path().c_str(), OsPathId(0), dirInfo));
  EXPECT_EQ(dirInfo.type, BasicIOTypes::directoryType);
  BasicIOTypes::Info none;
  EXPECT_FALSE(posix().getInfo((dir / "none").c_str(), OsPathId(0), none));
  EXPECT_FALSE(none.exists);
  bool ro = true;
  EXPECT_TRUE(posix().setProtection(true, file.c_str(), OsPathId(0)));
  EXPECT_TRUE(posix().getProtection(ro, file.c_str(), OsPathId(0)));
  EXPECT_TRUE(ro);
  ASSERT_TRUE(posix().getInfo(file.c_str(), OsPathId(0), info));
  EXPECT_TRUE(info.readOnly);
  EXPECT_TRUE(posix().setProtection(false, file.c_str(), OsPathId(0)));
  EXPECT_TRUE(posix().getProtection(ro, file.c_str(), OsPathId(0)));
  EXPECT_FALSE(ro);
  std::string out = vxtest::captured([&] { EXPECT_FALSE(posix().getProtection(ro, (dir / "x").c_str(), OsPathId(0))); });
  EXPECT_TRUE(vxtest::contains(out, "BufferedIOPosixInit::getProtection(")) << out;
  EXPECT_TRUE(posix().exists(file.c_str()));
  EXPECT_FALSE(posix().exists(""));
  EXPECT_FALSE(posix().exists(nullptr));
}

// remove reports through err only errors other than a missing name, and a
// null err is allowed.
TEST(PosixBackEnd, RemoveAndRename) {
  vxtest::TempDir dir;
  std::string file = dir.file("f", "x");
  struct Case {
    std::string path;
    bool ok;
    int err;
  } const cases[] = {
      {dir / "missing", false, -1},
      {file + "/child", false, -1},   // ENOTDIR
      {dir.path(), false, EISDIR},
      {file, true, -1},
  };
  for (auto const& c : cases) {
    int err = -1;
    EXPECT_EQ(posix().remove(c.path.c_str(), OsPathId(0), &err), c.ok) << c.path;
    EXPECT_EQ(err, c.err) << c.path;
  }
  EXPECT_FALSE(posix().remove(dir.path().c_str(), OsPathId(0), nullptr));
  std::string a = dir.file("a", "1");
  int err = 0;
  EXPECT_TRUE(posix().rename(a.c_str(), OsPathId(0), (dir / "b").c_str(), &err));
  EXPECT_FALSE(posix().rename(a.c_str(), OsPathId(0), (dir / "c").c_str(), &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(posix().rename(a.c_str(), OsPathId(0), (dir / "c").c_str(), nullptr));
}

TEST(PosixBackEnd, FilePart) {
  struct Case {
    char const* path;
    char const* part;
  } const cases[] = {
      {"/a", "/a"}, {"dir/name", "name"}, {"dir\\name", "name"}, {"/x/y/z", "z"}, {"plain", "plain"}, {"", ""},
  };
  for (auto const& c : cases) EXPECT_STREQ(posix().filePart(c.path), c.part) << c.path;
}

// Relative paths resolve through the real directory; every thread gets its
// own answer.
TEST(PosixBackEnd, AbsolutePaths) {
  char tmpl[] = "absXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string top = tmpl;
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath((top + "/sub").c_str(), real), nullptr);
  std::string rel = top + "/sub/file";
  EXPECT_EQ(std::string(posix().getAbsolutePath(rel.c_str())), std::string(real) + "/file");
  std::string missing = top + "/none/file";
  EXPECT_EQ(posix().getAbsolutePath(missing.c_str()), missing.c_str());
  char const* abs = "/already/absolute";
  EXPECT_EQ(posix().getAbsolutePath(abs), abs);

  constexpr int kThreads = 8;
  std::vector<std::string> names, got(kThreads);
  for (int i = 0; i < kThreads; ++i) names.push_back(top + "/sub/f" + std::to_string(i));
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      char const* answer = posix().getAbsolutePath(names[i].c_str());
      sync.arrive_and_wait();   // every thread has asked before any reads
      got[i] = answer;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], std::string(real) + "/f" + std::to_string(i));
  rmdir((top + "/sub").c_str());
  rmdir(top.c_str());
}

// Files are made exclusively and without following a link at their name:
// a dangling link is not followed to create its target, and a side file
// never writes through a link planted at its name.
TEST(PosixBackEnd, CreatesFilesSafely) {
  vxtest::TempDir dir;
  std::string victim = dir.file("victim", "keep me");
  std::string target = dir / "made-through-link";
  std::string dangling = dir.link("dangling", target);
  errno = 0;
  int fd = BufferedIOPosixInit::open(dangling.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  EXPECT_EQ(fd, -1);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  if (fd >= 0) ::close(fd);

  std::string media = dir.file("clip", "media");
  dir.link("clip.rec.fsud.tmp", victim);
  dir.link("clip.rec.fsud", victim);
  char text[] = "side data";
  BasicIOTypes::UserData ud(BasicIOTypes::udRec, sizeof text, text);
  EXPECT_TRUE(BufferedIORegistry::instance().setUserData(media.c_str(), OsPathId(0), ud));
  EXPECT_EQ(vxtest::readFile(victim), "keep me");
  struct stat st;
  ASSERT_EQ(lstat((media + ".rec.fsud").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  char back[32] = {};
  BasicIOTypes::UserData in(BasicIOTypes::udRec, sizeof back, back);
  EXPECT_TRUE(BufferedIORegistry::instance().getUserData(media.c_str(), OsPathId(0), in));
  EXPECT_STREQ(back, "side data");
  // Nor is a side file read through a link.
  std::string other = dir.file("other", "media");
  dir.link("other.rec.fsud", victim);
  BasicIOTypes::UserData viaLink(BasicIOTypes::udRec, sizeof back, back);
  EXPECT_FALSE(BufferedIORegistry::instance().getUserData(other.c_str(), OsPathId(0), viaLink));

  // An existing file is opened as it is, and "cr" still truncates it.
  std::string existing = dir.file("existing", "old contents");
  fd = BufferedIOPosixInit::open(existing.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(vxtest::readFile(existing), "");

  // In a folder like "/tmp/" (anybody makes names, sticky) a link planted
  // at a predictable log-file name is not followed; elsewhere it is.
  std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::string planted = dir.link("shared/log_01.csv", victim);
  fd = BufferedIOPosixInit::open(planted.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(vxtest::readFile(victim), "keep me");
  std::string plain = dir.file("shared/plain.csv", "old");
  fd = BufferedIOPosixInit::open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(vxtest::readFile(plain), "");
  std::string followed = dir.link("followed", existing);
  fd = BufferedIOPosixInit::open(followed.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST(PosixBackEnd, Directories) {
  vxtest::TempDir dir;
  DirectoryIOPosixInit* d = DirectoryIOPosixInit::singleton();
  std::string sub = dir / "sub";
  EXPECT_TRUE(d->mkdir(sub.c_str()));
  EXPECT_FALSE(d->mkdir(sub.c_str()));
  dir.file("sub/x", "1");
  int err = 0;
  EXPECT_FALSE(d->rmdir(sub.c_str(), &err));
  EXPECT_EQ(err, ENOTEMPTY);
  EXPECT_FALSE(d->rmdir(sub.c_str(), nullptr));
  unlink((sub + "/x").c_str());
  EXPECT_TRUE(d->rmdir(("file://" + sub).c_str(), &err));
  EXPECT_GT(d->getTotalSpace(dir.path().c_str()), 0u);
  EXPECT_GE(d->getTotalSpace(dir.path().c_str()), d->getAvailableSpace(dir.path().c_str()));
  EXPECT_EQ(d->getTotalSpace((dir / "none").c_str()), 0u);
  EXPECT_FALSE(d->addWatch(dir.path().c_str(), DirWatchHook()));
  EXPECT_FALSE(d->removeWatch(dir.path().c_str(), DirWatchHook()));

  // readdir: never "." or "..", names always terminated, errno 0 at the end.
  dir.file("a-long-entry-name", "");
  long h = DirectoryIOPosixInit::opendir(dir.path().c_str());
  ASSERT_NE(h, 0);
  std::vector<std::string> seen;
  char name[6];
  while (DirectoryIOPosixInit::readdir(h, name, sizeof name)) seen.push_back(name);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(DirectoryIOPosixInit::closedir(h), 0);
  EXPECT_EQ(seen, std::vector<std::string>{"a-lon"});
  EXPECT_EQ(DirectoryIOPosixInit::opendir((dir / "none").c_str()), 0);
  EXPECT_TRUE(d->checkFinishedCb(true));
  EXPECT_TRUE(d->stopThreadsCb());
}
