// The FTP back end of the buffered I/O against a real server on loopback:
// files written through the cache land byte for byte on the server, path
// and directory operations, failures reported through the result path,
// completions that find the file's lock busy, and passwords kept out of
// every log line.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/directoryio.h"
#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/thread.h"
#include "ftp/backend/rwbufferftp.h"
#include "ftp/backend/rwftpinit.h"
#include "ftp/backend/rwftppathtable.h"
#include "ftp/backend/rwftpsessions.h"
#include "ftp/client/ftpclientint.h"
#include "ftptestserver.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

typedef AutoReleasePtr<BufferedIO> FtpBioRef;

std::string ftpUrl(ftptest::FtpServer const& server, std::string const& path, char const* scheme = "ftp",
                   char const* account = "u:p") {
  return std::string(scheme) + "://" + account + "@127.0.0.1:" + server.port() + path;
}

// Writes data through a file object in pieces of step bytes; the result of
// the final flush (0 when every byte reached the server).
int writeThroughCache(std::string const& url, std::string const& data, size_t step) {
  FsFileIO f("ftp test", url.c_str(), BasicIOTypes::cr);
  if (!f.open()) return -1000;
  int bad = 0;
  for (size_t at = 0; at < data.size(); at += step) {
    int n = static_cast<int>(std::min(step, data.size() - at));
    if (f.write(data.data() + at, n) != n) ++bad;
  }
  int flushed = f.flush(true);
  int pending = f.peekWriteError();
  f.close();
  return bad ? -bad : flushed ? flushed : pending;
}

BufferedIORwFtp* asFtp(FtpBioRef const& bio) { return dynamic_cast<BufferedIORwFtp*>(bio.get()); }

// A new file on the server, opened for writing through the buffered-I/O
// registry; null when the open fails.
FtpBioRef createOnServer(std::string const& url) {
  return FtpBioRef(BufferedIORegistry::instance().open(url.c_str(), BasicIOTypes::cr, BasicIOTypes::noStripe,
                                                       BasicIOTypes::prNone));
}

}  // namespace

// Only "ftp" and "ipv" paths reach this back end, through both registries.
TEST(FtpBufferedIo, PathTestPicksTheScheme) {
  struct Case {
    char const* path;
    bool ftp;
  } const cases[] = {
      {"ftp://u:p@h/a", true}, {"ipv://h:21/a", true}, {"ftp:///a", true},   {"ftps://h/a", false},
      {"ftpx://h/a", false},   {"file:///a", false},   {"/local/a", false}, {nullptr, false},
  };
  BufferedIORwFtpInit* init = BufferedIORwFtpInit::singleton();
  for (Case const& c : cases) {
    EXPECT_EQ(init->isValidFilename(c.path), c.ftp) << (c.path ? c.path : "null");
    BufferedIOInit* found = c.path ? BufferedIORegistry::instance().findBio(c.path, OsPathId(0)) : nullptr;
    DirectoryIOInit* dir = DirectoryIORegistry::instance().findDio(c.path);
    EXPECT_EQ(found == init, c.ftp) << (c.path ? c.path : "null");
    EXPECT_EQ(dir == DirectoryIORwFtpInit::singleton(), c.ftp) << (c.path ? c.path : "null");
  }
  EXPECT_STREQ(init->getType(), "libFtpClnt");
  EXPECT_STREQ(DirectoryIORwFtpInit::singleton()->getType(), "libFtpClnt");
  struct Part {
    char const* path;
    char const* tail;
  } const parts[] = {{"ftp://h/d/x.bin", "x.bin"}, {"/x", "/x"}, {"a\\b", "b"}, {"plain", "plain"}};
  for (Part const& p : parts) EXPECT_STREQ(init->filePart(p.path), p.tail) << p.path;
}

// Files written through the cache equal their source on the server, with
// either scheme; the client never changes directory to get there.
TEST(FtpBufferedIo, WritesLandByteForByte) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(::mkdir(server.file("d").c_str(), 0755), 0);
  struct Case {
    char const* scheme;
    char const* name;
    size_t size;
    size_t step;
    bool cwd;   // "ftp" uploads walk the folders, "ipv" ones name the path whole
  } const cases[] = {
      {"ftp", "/d/out.bin", 16u << 20, 1u << 20, true},
      {"ipv", "/d/odd.bin", 3000001, 4093, false},
      // Created and closed without a byte: the server still gets the file.
      {"ftp", "/d/empty.bin", 0, 4096, true},
      {"ipv", "/d/none.bin", 0, 4096, false},
  };
  vxtest::LogCapture log;
  for (Case const& c : cases) {
    std::string const data = ftptest::patternBytes(c.size, static_cast<unsigned>(c.size));
    size_t const cwds = server.count("CWD");
    EXPECT_EQ(writeThroughCache(ftpUrl(server, c.name, c.scheme), data, c.step), 0) << c.name;
    EXPECT_TRUE(vxtest::fileExists(server.file(c.name + 1))) << c.name;
    std::string const stored = vxtest::readFile(server.file(c.name + 1));
    EXPECT_EQ(stored.size(), data.size()) << c.name;
    EXPECT_TRUE(stored == data) << c.name;
    EXPECT_EQ(server.count("CWD") > cwds, c.cwd) << c.name;
  }
  EXPECT_EQ(log.text(), "");   // quiet on valid work
}

// Many files at once go through the worker pool side by side.
TEST(FtpBufferedIo, ManyWritersShareThePool) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  constexpr int kFiles = 8;
  std::vector<std::string> data(kFiles);
  std::vector<int> results(kFiles, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFiles; ++i) {
    data[i] = ftptest::patternBytes(1500000 + 7919 * i, 100 + i);
    threads.emplace_back([&, i] {
      results[i] = writeThroughCache(ftpUrl(server, "/w" + std::to_string(i) + ".bin"), data[i], 65536 + 17 * i);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_TRUE(vxtest::readFile(server.file("w" + std::to_string(i) + ".bin")) == data[i]) << i;
  }
  EXPECT_GE(RwFtpIOThreadPool::kWorkers, kFiles);
  EXPECT_EQ(BufferedIORwFtp::getPool()->getThreadCount(), static_cast<unsigned>(RwFtpIOThreadPool::kWorkers));
}

// Failures come back through the result path and never as success.
TEST(FtpBufferedIo, FailuresAreReported) {
  struct Case {
    char const* what;
    std::vector<std::string> options;
    char const* account;
    char const* path;
    bool opens;
    size_t logins;  // at most, while the file opens: its questions share one
  } const cases[] = {
      {"refused login", {"--auth-fail-delay", "0.05"}, "u:wrong", "/a.bin", false, 1},
      {"missing folder", {}, "u:p", "/no/such/dir/a.bin", true, 1},
      {"uploads refused", {"--refuse-stor"}, "u:p", "/b.bin", true, 1},
      {"line break in the path", {}, "u:p", "/c\r\nDELE x.bin", false, 1},
      {"no host", {}, "u:p", nullptr, false, 0},
  };
  for (Case const& c : cases) {
    ftptest::FtpServer server(c.options);
    ASSERT_TRUE(server.ok());
    vxtest::writeFile(server.file("x.bin"), "keep");
    std::string url = c.path ? ftpUrl(server, c.path, "ftp", c.account) : std::string("ftp:///a.bin");
    vxtest::LogCapture log;   // the failures' own reports
    FsFileIO f("ftp test", url.c_str(), BasicIOTypes::cr);
    bool opened = f.open();
    EXPECT_LE(server.count("USER"), c.logins) << c.what;
    if (opened) {
      std::string data = ftptest::patternBytes(300000, 3);
      f.write(data.data(), static_cast<int>(data.size()));
      int flushed = f.flush(true);
      EXPECT_TRUE(flushed != 0 || f.peekWriteError() != 0) << c.what;
      f.close();
    }
    // A missing folder may be refused at open or at the first write.
    if (!c.opens) {
      EXPECT_FALSE(opened) << c.what;
    }
    EXPECT_TRUE(vxtest::fileExists(server.file("x.bin"))) << c.what;   // the line break sent no command
  }
}

// A server that goes away mid-upload fails the file: the flush reports it,
// and later writes fail at once.
TEST(FtpBufferedIo, ServerGoneMidWriteFails) {
  auto server = std::make_unique<ftptest::FtpServer>();
  ASSERT_TRUE(server->ok());
  std::string const url = ftpUrl(*server, "/gone.bin");
  std::string const data = ftptest::patternBytes(4u << 20, 9);
  vxtest::LogCapture log;
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  EXPECT_TRUE(bio->write(0, data.data(), 1 << 20));
  EXPECT_EQ(bio->flush(true), 0);
  server->kill9();
  bio->write(1 << 20, data.data() + (1 << 20), 3 << 20);
  int flushed = bio->flush(true);
  EXPECT_TRUE(flushed != 0 || bio->peekWriteError() != 0);
  BufferedIORwFtp* ftp = asFtp(bio);
  ASSERT_NE(ftp, nullptr);
  EXPECT_EQ(ftp->getOsFd(), -1);   // withdrawn after the failure
  EXPECT_NE(ftp->getHiddenFd(), -1);
  EXPECT_FALSE(bio->write(4u << 20, "x", 1) && bio->flush(true) == 0);
  bio = nullptr;
  // The loss is told, naming the file (its password masked) and the cause.
  EXPECT_TRUE(log.has("::close(ftp://u:***@127.0.0.1:" + server->port() + "/gone.bin): written data lost"))
      << log.text();
}

// Path and directory operations borrow a session for one call; listing and
// space are not offered by the client.
TEST(FtpBufferedIo, PathAndDirectoryOperations) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  vxtest::writeFile(server.file("a.txt"), "hello world!");
  BufferedIORwFtpInit* init = BufferedIORwFtpInit::singleton();
  BufferedIORegistry& reg = BufferedIORegistry::instance();

  BasicIOTypes::Info info;
  EXPECT_TRUE(init->getInfo(ftpUrl(server, "/a.txt").c_str(), OsPathId(0), info));
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, 12);
  EXPECT_EQ(info.type, BasicIOTypes::fileType);
  BasicIOTypes::Info missing;
  EXPECT_TRUE(init->getInfo(ftpUrl(server, "/none.txt").c_str(), OsPathId(0), missing));
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(init->getInfo("ftp:///a.txt", OsPathId(0), missing));

  EXPECT_TRUE(reg.exists(ftpUrl(server, "/a.txt").c_str()));
  EXPECT_FALSE(reg.exists(ftpUrl(server, "/none.txt").c_str()));
  EXPECT_TRUE(reg.rename(ftpUrl(server, "/a.txt").c_str(), OsPathId(0), "/b.txt"));
  EXPECT_TRUE(vxtest::fileExists(server.file("b.txt")));
  EXPECT_TRUE(reg.remove(ftpUrl(server, "/b.txt").c_str(), OsPathId(0), nullptr));
  EXPECT_FALSE(vxtest::fileExists(server.file("b.txt")));
  EXPECT_FALSE(reg.remove(ftpUrl(server, "/b.txt").c_str(), OsPathId(0), nullptr));

  // mkdir through both factories.
  EXPECT_TRUE(init->mkdir(ftpUrl(server, "/m1").c_str()));
  EXPECT_TRUE(DirectoryIORegistry::mkdir(ftpUrl(server, "/m2").c_str()));
  struct stat st;
  EXPECT_EQ(::stat(server.file("m1").c_str(), &st), 0);
  EXPECT_EQ(::stat(server.file("m2").c_str(), &st), 0);
  EXPECT_FALSE(DirectoryIORegistry::mkdir("ftp:///m3"));

  vxtest::LogCapture log;   // also the client's notes on what it does not offer
  EXPECT_EQ(DirectoryIORegistry::getTotalSpace(ftpUrl(server, "/").c_str()), 0u);
  EXPECT_EQ(DirectoryIORegistry::getAvailableSpace(ftpUrl(server, "/").c_str()), 0u);
  EXPECT_FALSE(DirectoryIORegistry::rmdir(ftpUrl(server, "/m1").c_str(), nullptr));
  EXPECT_TRUE(log.has("rmdir returned false at")) << log.text();
  std::unique_ptr<DirectoryIO> dir(DirectoryIORwFtpInit::singleton()->create());
  EXPECT_FALSE(dir->openDir(ftpUrl(server, "/m1").c_str()));
  EXPECT_FALSE(dir->isOpen());
  FsDirectoryIO::Info entry;
  EXPECT_FALSE(dir->readDir(entry));
  EXPECT_TRUE(vxtest::contains(vxtest::str(dir->getPath()), "nonexist,id=0x"));

  // An open path exists without asking the server.
  std::string const open = ftpUrl(server, "/open.bin");
  FtpBioRef bio(reg.open(open.c_str(), BasicIOTypes::cr, BasicIOTypes::noStripe, BasicIOTypes::prNone));
  ASSERT_NE(bio.get(), nullptr);
  size_t const mlst = server.count("MLST");
  EXPECT_TRUE(reg.exists(open.c_str()));
  EXPECT_EQ(server.count("MLST"), mlst);
}

// The access mode picks the client's open flags; a second open of one
// object fails without reaching the client.
TEST(FtpBufferedIo, OpenFlagsAndSecondOpen) {
  struct Case {
    BasicIOTypes::Mode mode;
    uint32_t flags;
  } const cases[] = {{BasicIOTypes::cr, 0x17}, {BasicIOTypes::rw, 6}, {BasicIOTypes::ro, 2}};
  for (Case const& c : cases) EXPECT_EQ(BufferedIORwFtp::openFlags(c.mode), c.flags);

  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/twice.bin");
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  size_t const stors = server.count("STOR");
  size_t const users = server.count("USER");
  EXPECT_FALSE(bio->osOpen(url.c_str()));
  EXPECT_EQ(server.count("STOR"), stors);
  EXPECT_EQ(server.count("USER"), users);
}

// The client offers no reads: a read of a file on the server fails, leaves
// no bytes behind (read again, it fails again), and withdraws the file, so
// that a later write fails at once, until the file is opened anew. The
// server's file is left as it was.
TEST(FtpBufferedIo, AFailedReadWithdrawsTheFile) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const data = ftptest::patternBytes(200000, 13);
  vxtest::writeFile(server.file("r.bin"), data);
  std::string const url = ftpUrl(server, "/r.bin");
  vxtest::LogCapture log;   // the failed read's own report
  FtpBioRef bio(BufferedIORegistry::instance().open(url.c_str(), BasicIOTypes::rw, BasicIOTypes::noStripe,
                                                    BasicIOTypes::prNone));
  ASSERT_NE(bio.get(), nullptr);
  BufferedIORwFtp* ftp = asFtp(bio);
  ASSERT_NE(ftp, nullptr);
  std::string buf(4096, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_LT(bio->read(0, buf.data(), static_cast<int>(buf.size())), 1) << attempt;
    EXPECT_EQ(ftp->getOsFd(), -1) << attempt;
    EXPECT_NE(ftp->getHiddenFd(), -1) << attempt;
  }
  EXPECT_FALSE(bio->write(0, "x", 1) && bio->flush(true) == 0);
  bio = nullptr;
  EXPECT_TRUE(vxtest::readFile(server.file("r.bin")) == data);
  FtpBioRef again(BufferedIORegistry::instance().open(url.c_str(), BasicIOTypes::rw, BasicIOTypes::noStripe,
                                                      BasicIOTypes::prNone));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_NE(again->getOsFd(), -1);
  again = nullptr;
  EXPECT_TRUE(vxtest::readFile(server.file("r.bin")) == data);
}

// I/O older than a minute is abandoned: the descriptor is withdrawn (later
// I/O fails), and close closes the withdrawn handle too.
TEST(FtpBufferedIo, AbandonAfterAMinute) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/abandon.bin");
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  BufferedIORwFtp* ftp = asFtp(bio);
  ASSERT_NE(ftp, nullptr);
  long long const now = Clock::nowRelative();
  {
    BufferedIO::Guard guard(bio->getLock());
    EXPECT_FALSE(ftp->osAbandonIO(now - 59000000));
    EXPECT_NE(ftp->getOsFd(), -1);
    EXPECT_TRUE(ftp->osAbandonIO(now - 60000000));
    EXPECT_EQ(ftp->getOsFd(), -1);
    EXPECT_NE(ftp->getHiddenFd(), -1);
  }
  unsigned const tableSize = RwFtpPathTable::size();
  vxtest::LogCapture log;
  EXPECT_FALSE(bio->write(0, "abc", 3) && bio->flush(true) == 0);
  bio = nullptr;   // closes
  EXPECT_LE(RwFtpPathTable::size(), tableSize);
  EXPECT_FALSE(RwFtpPathTable::isOpen(url.c_str()));
}

// Completions that find the file's lock held are parked and finished by
// the next holder; none is lost.
TEST(FtpBufferedIo, CompletionsParkWhileTheLockIsHeld) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/parked.bin");
  // More than the file's cache may hold unwritten, so that writes go out
  // without waiting for the close.
  std::string const data = ftptest::patternBytes(8u << 20, 5);
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  BufferedIORwFtp* ftp = asFtp(bio);
  ASSERT_NE(ftp, nullptr);
  // The server answers nothing while the writes are queued, so that none
  // completes before the lock is taken.
  server.pause(true);
  EXPECT_TRUE(bio->write(0, data.data(), static_cast<int>(data.size())));
  bio->flush(false);
  bio->getLock().lock();
  unsigned const inFlight = ftp->getPendingCount();
  EXPECT_GT(inFlight, 0u);
  server.pause(false);
  EXPECT_TRUE(BufferedIORwFtp::getPool()->waitForFd(ftp, 60));
  EXPECT_TRUE(vxtest::eventually([&] { return ftp->getParkedCount() == inFlight; }, 60000));
  EXPECT_GE(BufferedIORwFtp::asyncPending(), static_cast<int>(inFlight));
  ftp->processAsync();
  EXPECT_EQ(ftp->getParkedCount(), 0u);
  EXPECT_EQ(BufferedIORwFtp::asyncPending(), 0);
  bio->getLock().unlock();
  EXPECT_EQ(bio->flush(true), 0);
  bio = nullptr;
  EXPECT_TRUE(vxtest::readFile(server.file("parked.bin")) == data);
}

// One file's jobs run one at a time in the order they were queued (the
// workers' job lines, with the back end's "debug" trace on, come in that
// order: the writes by offset, the flush after them), and a flush that
// waits returns only once the writes in flight when it began completed.
TEST(FtpBufferedIo, JobsOfAFileRunInQueueOrder) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/order.bin");
  // More than the file's cache may hold unwritten: writes go out at once.
  std::string const data = ftptest::patternBytes(8u << 20, 17);
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  BufferedIORwFtp* ftp = asFtp(bio);
  ASSERT_NE(ftp, nullptr);
  vxtest::LogCapture log;
  {
    vxtest::DebugValue debug(rwFtpDebug, 1u << kRwFtpDebugBit);
    // Nothing completes while the writes are queued.
    server.pause(true);
    EXPECT_TRUE(bio->write(0, data.data(), static_cast<int>(data.size())));
    {
      BufferedIO::Guard guard(bio->getLock());
      EXPECT_GE(ftp->getPendingCount(), 2u);
    }
    server.pause(false);
    EXPECT_EQ(bio->flush(true), 0);
    BufferedIO::Guard guard(bio->getLock());
    EXPECT_EQ(ftp->getPendingCount(), 0u);
  }
  bio = nullptr;
  EXPECT_TRUE(vxtest::readFile(server.file("order.bin")) == data);
  long long lastOffset = -1;
  unsigned writes = 0, flushes = 0;
  for (std::string const& line : vxtest::linesOf(log.text())) {
    size_t const job = line.find("] job ");
    if (job == std::string::npos) continue;
    size_t const at = line.find(" offset="), cmd = line.find(" cmd=");
    ASSERT_TRUE(at != std::string::npos && cmd != std::string::npos) << line;
    long long const offset = std::atoll(line.c_str() + at + 8);
    int const command = std::atoi(line.c_str() + cmd + 5);
    if (command == RwFtpIOStruct::cmdWrite) {
      EXPECT_EQ(flushes, 0u) << "a write ran after the flush: " << line;
      EXPECT_GT(offset, lastOffset) << line;
      lastOffset = offset;
      ++writes;
    } else if (command == RwFtpIOStruct::cmdFlush) {
      ++flushes;
    }
  }
  EXPECT_GE(writes, 2u) << log.text().substr(0, 4000);
  // A waited flush that finds every write already done (they may all
  // finish between the server's resume and the flush) posts no job of its
  // own; one that is posted runs after the writes (checked above).
  EXPECT_LE(flushes, 1u) << log.text().substr(0, 4000);
}

// Jobs still queued when the file's descriptor is withdrawn finish without
// a client call ("file handle already closed"): every job the workers took
// either reached the client's write or was refused so, and the loss shows.
TEST(FtpBufferedIo, QueuedJobsOfAWithdrawnFileSkipTheClient) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/withdrawn.bin");
  std::string const data = ftptest::patternBytes(8u << 20, 19);
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  BufferedIORwFtp* ftp = asFtp(bio);
  ASSERT_NE(ftp, nullptr);
  vxtest::LogCapture log;
  {
    vxtest::DebugValue debug(rwFtpDebug, (1u << kRwFtpDebugBit) | (1u << kRwFtpWarnings));
    vxtest::DebugValue client(rwFtpClntDebug, 1u << kFtpDebug);
    server.pause(true);
    EXPECT_TRUE(bio->write(0, data.data(), static_cast<int>(data.size())));
    {
      BufferedIO::Guard guard(bio->getLock());
      EXPECT_GE(ftp->getPendingCount(), 2u);
      ftp->hideFd();
    }
    server.pause(false);
    int const flushed = bio->flush(true);
    EXPECT_TRUE(flushed != 0 || bio->peekWriteError() != 0);
    bio = nullptr;
  }
  std::string const text = log.text();
  // Each worker's line of a job comes before what the job did.
  size_t jobs = 0, refused = 0, calls = 0;
  bool writing = false;
  for (std::string const& line : vxtest::linesOf(text)) {
    if (vxtest::contains(line, "] job ")) {
      writing = vxtest::contains(line, " cmd=1");
      if (writing) ++jobs;
    }
    if (writing && vxtest::contains(line, "[RwFtp]: file handle already closed")) ++refused;
    if (vxtest::contains(line, ": write file at file=")) ++calls;
  }
  EXPECT_GE(refused, 1u) << text.substr(0, 4000);
  EXPECT_EQ(calls + refused, jobs) << text.substr(0, 4000);
  EXPECT_TRUE(vxtest::contains(text, "written data lost")) << text.substr(0, 4000);
}

// No log line shows the password, with every trace of the back end and of
// the buffered I/O on.
TEST(FtpBufferedIo, PasswordsStayOutOfTheLog) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/s.bin", "ftp", "s:Secr3tPw");
  vxtest::LogCapture log;
  {
    vxtest::DebugValue ftpDebug(rwFtpDebug, 0x3f);
    vxtest::DebugValue bioDebug(bufferIoDebug, 0xffffffffu);
    EXPECT_EQ(writeThroughCache(url, ftptest::patternBytes(200000, 7), 50000), 0);
    // A media writer refuses a file that is there, naming it masked.
    std::string const wav = ftpUrl(server, "/s.wav", "ftp", "s:Secr3tPw");
    EXPECT_EQ(writeThroughCache(wav, "RIFF", 4), 0);
    forceMediaUtilLink();
    OpResult refused;
    EXPECT_EQ(MediaObj::openWriter(wav.c_str(), false, refused, containmentEmbedded, fileTypeUnknown, nullptr,
                                   BasicIOTypes::noStripe),
              nullptr);
    ASSERT_NE(refused.getNote(), nullptr);
    std::string const said = refused.getNote()->getText();
    refused.discard();
    EXPECT_TRUE(vxtest::contains(said, "s:***@127.0.0.1")) << said;
    EXPECT_FALSE(vxtest::contains(said, "Secr3tPw")) << said;
    BufferedIORegistry& reg = BufferedIORegistry::instance();
    BasicIOTypes::Info info;
    reg.getInfo(url.c_str(), OsPathId(0), info);
    reg.exists(url.c_str());
    reg.rename(url.c_str(), OsPathId(0), "/t.bin");
    DirectoryIORegistry::mkdir(ftpUrl(server, "/sd", "ftp", "s:Secr3tPw").c_str());
    reg.remove(ftpUrl(server, "/t.bin", "ftp", "s:Secr3tPw").c_str(), OsPathId(0), nullptr);
  }
  std::string const text = log.text();
  EXPECT_TRUE(vxtest::contains(text, "[RwFtp]: ")) << "the traces ran";
  EXPECT_TRUE(vxtest::contains(text, "s:***@127.0.0.1")) << text.substr(0, 4000);
  EXPECT_FALSE(vxtest::contains(text, "Secr3tPw"));
}

namespace {

// The text of a failed result, marked handled; "" for a success.
std::string failureText(OpResult& result) {
  if (result.success()) return "";
  AutoPtr<char> line = result.getNote()->toString();
  result.discard();
  return line.get() ? line.get() : "";
}

// Copies every frame of the source's single-clip first track into a new MXF
// movie (generic style) at url, one frame at a time; the writer is handed
// back, "" or what failed in why.
MediaObj* copyFirstTrackToMxf(MediaObj const& in, std::string const& url, std::string& why) {
  OpResult result;
  MediaObj* out = MediaObj::openWriter(url.c_str(), true, result, containmentEmbedded, fileTypeMxf, "generic",
                                       BasicIOTypes::noStripe);
  if (!out) {
    why = "openWriter: " + failureText(result);
    return nullptr;
  }
  // The writer makes its track and clip while morphing.
  MediaTrackDesc const* source = in.getTrack(0u);
  MediaClipDesc const* clip = source->getClip(0);
  MediaTrackDesc* track = out->createTrack(*source, result);
  if (!track)
    why = "createTrack: " + failureText(result);
  else if (!track->createClip(*clip, containmentEmbedded, result))
    why = "createClip: " + failureText(result);
  out->endMorph();
  if (!why.empty()) return out;
  MediaIoBuf bytes;
  for (unsigned long long f = 0; f < clip->getLength() && why.empty(); ++f) {
    MediaSampleInMovie from, to;
    if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(f), 1, MediaAgent(), false), from, result)) {
      why = "getMediaOffset: " + failureText(result);
    } else if (!(result = in.vsRead(from, bytes))) {
      why = "vsRead: " + failureText(result);
    } else {
      SampleInfo info = from.info;
      info.setSize(static_cast<unsigned>(bytes.size()));
      if (!track->addSamples(MediaRecordReq(f, 1, info), to, result))
        why = "addSamples: " + failureText(result);
      else if (!(result = out->vsWrite(to, bytes)))
        why = "vsWrite: " + failureText(result);
    }
  }
  return out;
}

}  // namespace

// An MXF movie whose upload the server refuses: letting the writer go hands
// the loss back (not only to the log), and with every trace of the back
// end, the client (but libcurl's own verbose output), the buffered I/O and
// the media objects on, the password shows nowhere.
TEST(FtpBufferedIo, LostMxfUploadIsHandedBackWithoutThePassword) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const in = vxtest::ffmpegSource(
      "ftp-intra.mxf", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -g 1 -b:v 2M -f mxf");
  ASSERT_FALSE(in.empty());
  ftptest::FtpServer server({"--refuse-stor"});
  ASSERT_TRUE(server.ok());
  forceMediaUtilLink();
  std::string const url = ftpUrl(server, "/lost.mxf", "ftp", "s:Secr3tPw");
  vxtest::LogCapture log;
  std::string why, handedBack;
  {
    vxtest::DebugValue ftpDebug(rwFtpDebug, 0x3f);
    // All of the client's bits but "verbose status" and "verbose stream",
    // which hand the connections to libcurl's own trace.
    vxtest::DebugValue clientDebug(rwFtpClntDebug, 0x3fffu & ~(3u << 9));
    vxtest::DebugValue bioDebug(bufferIoDebug, 0xffffffffu);
    vxtest::DebugValue mediaDebug(mediaObjDbg, 0x3ffffffu);
    OpResult result;
    MediaObj* source = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(source, nullptr) << failureText(result);
    MediaObj* out = copyFirstTrackToMxf(*source, url, why);
    ASSERT_NE(out, nullptr) << why;
    OpResult stopped = out->setRecording(false);
    why += failureText(stopped);
    OpResult closed;
    out->release(MediaAgent(), true, closed);
    EXPECT_TRUE(closed.failure()) << "a refused upload must not close as a success";
    handedBack = failureText(closed);
    source->release();
  }
  EXPECT_TRUE(vxtest::contains(handedBack, "s:***@127.0.0.1")) << handedBack;
  EXPECT_TRUE(vxtest::contains(handedBack, "written data lost: ")) << handedBack;
  EXPECT_FALSE(vxtest::contains(handedBack, "unknown error")) << handedBack;
  std::string const text = log.text();
  EXPECT_TRUE(vxtest::contains(text, "[RwFtp]: ")) << "the traces ran";
  for (std::string const& said : {why, handedBack, text}) {
    size_t const at = said.find("Secr3tPw");
    EXPECT_EQ(at, std::string::npos) << said.substr(at < 300 ? 0 : at - 300, 600);
  }
}

// Files are not read over FTP: a movie open says so, with the password of
// its URL masked; a missing file opened read-only is an error rather than
// an empty file, and an existing one tells its size.
TEST(FtpBufferedIo, NotReadAndMissingIsAnError) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(writeThroughCache(ftpUrl(server, "/there.mxf"), ftptest::patternBytes(5000, 2), 5000), 0);
  forceMediaUtilLink();
  vxtest::LogCapture log;
  for (char const* name : {"/there.mxf", "/missing.mxf"}) {
    OpResult result;
    std::string const url = ftpUrl(server, name, "ftp", "s:Secr3tPw");
    EXPECT_EQ(MediaObj::openReader(url.c_str(), MediaObj::readOnlyMode, result), nullptr) << name;
    std::string const said = failureText(result);
    EXPECT_TRUE(vxtest::contains(said, "files are not read over FTP")) << said;
    EXPECT_TRUE(vxtest::contains(said, "s:***@127.0.0.1")) << said;
    EXPECT_FALSE(vxtest::contains(said, "Secr3tPw")) << said;
  }
  FsFileIO missing("ftp test", ftpUrl(server, "/missing.mxf").c_str(), BasicIOTypes::ro);
  EXPECT_FALSE(missing.open());
  FsFileIO there("ftp test", ftpUrl(server, "/there.mxf").c_str(), BasicIOTypes::ro);
  ASSERT_TRUE(there.open());
  EXPECT_EQ(there.size(), 5000);
  there.close();
  EXPECT_FALSE(vxtest::fileExists(server.file("missing.mxf")));
  EXPECT_FALSE(log.has("Secr3tPw"));
}

// The client uploads in offset order: a write that goes back is noted as
// out of order and then fails visibly instead of corrupting the file.
TEST(FtpBufferedIo, WriteGoingBackwardsFails) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/back.bin");
  std::string const data = ftptest::patternBytes(1u << 20, 11);
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  EXPECT_TRUE(bio->setWriteL2R(true));
  vxtest::LogCapture log;
  EXPECT_TRUE(bio->write(0, data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(bio->flush(true), 0);
  EXPECT_EQ(log.text(), "");
  bio->write(4096, "back", 4);
  int flushed = bio->flush(true);
  EXPECT_TRUE(flushed != 0 || bio->peekWriteError() != 0);
  EXPECT_TRUE(log.has(",not left-to-right,eof=1048576,gap=-")) << log.text();
  bio = nullptr;
  EXPECT_TRUE(vxtest::readFile(server.file("back.bin")).compare(0, 4096, data, 0, 4096) == 0);
}

// Bytes handed to an upload cannot be taken back: a cut below them fails
// instead of answering success with the bytes left on the server.
TEST(FtpBufferedIo, TruncateBelowTheUploadedBytesFails) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const url = ftpUrl(server, "/cut.bin");
  std::string const data = ftptest::patternBytes(1u << 20, 12);
  FtpBioRef bio = createOnServer(url);
  ASSERT_NE(bio.get(), nullptr);
  EXPECT_TRUE(bio->write(0, data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(bio->flush(true), 0);
  vxtest::LogCapture log;
  EXPECT_TRUE(bio->truncate(data.size()));
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(bio->truncate(4096));
  EXPECT_TRUE(log.has("1048576 bytes are already uploaded, an upload cannot be cut back")) << log.text();
}
