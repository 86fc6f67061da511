// The FTP client against a real server (pyftpdlib on loopback, one per
// test): sessions and their limits, uploads in offset order and their
// failures, file information with its cache, reconnection, staging, and
// many writers at once. The server's command log shows what went over the
// wire.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ftp/client/ftpclientint.h"
#include "ftp/client/ftpmanagers.h"
#include "ftp/client/ftptransfer.h"
#include "ftp/client/rwftpclient.h"
#include "ftptestserver.h"
#include "obuftest.h"
#include "vxtest.h"

namespace {

using ftptest::FtpServer;

uint32_t openSession(FtpServer const& server, char const* user = "u", char const* password = "p",
                     char const* protocol = "ftp") {
  uint32_t session = 0;
  EXPECT_EQ(rwFtpOpenSession(protocol, "127.0.0.1", server.port().c_str(), nullptr, user, password, 0, &session),
            rwFtpOk);
  return session;
}

unsigned poolFree() {
  obuftest::ensurePools();
  unsigned total = 0, freeBytes = 0, low = 0;
  obufPoolStat(0, &total, &freeBytes, &low, 0);
  return freeBytes;
}

TEST(FtpSessions, OpenAndCloseRefusals) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  {
    vxtest::LogCapture log;
    uint32_t session = 0;
    EXPECT_EQ(rwFtpOpenSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "wrong", 0, &session),
              rwFtpCurlErr);
    EXPECT_TRUE(log.has("[RwFtpClt]: Unable to open session\n")) << log.text();
    EXPECT_EQ(rwFtpSessionIsValid(session), rwFtpBadHandle);
  }
  uint32_t session = 7;
  EXPECT_EQ(rwFtpOpenSession("ftp", nullptr, server.port().c_str(), nullptr, "u", "p", 0, &session), rwFtpBadParams);
  EXPECT_EQ(rwFtpOpenSession("ftp", "127.0.0.1\r\nQUIT", server.port().c_str(), nullptr, "u", "p", 0, &session),
            rwFtpBadParams);
  EXPECT_EQ(rwFtpOpenSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "p\r\nDELE x", 0, &session),
            rwFtpBadParams);
  EXPECT_EQ(session, 7u);

  session = openSession(server);
  ASSERT_NE(session, 0u);
  EXPECT_EQ(session & 0xF0000000u, 0x10000000u);
  EXPECT_EQ(rwFtpSessionIsValid(session), rwFtpOk);
  uint32_t file = 0;
  ASSERT_EQ(rwFtpOpenFile(session, "/busy.bin", 0, &file), rwFtpOk);
  EXPECT_EQ(file & 0xF0000000u, 0x20000000u);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpSessionBusy);
  EXPECT_EQ(rwFtpSessionIsValid(session), rwFtpOk);
  EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
  EXPECT_EQ(rwFtpCloseFile(file), rwFtpFileNotExist);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);  // names nothing any more
  EXPECT_EQ(rwFtpSessionIsValid(session), rwFtpBadHandle);

  // Opening and closing a file without a write opens no data connection.
  for (char const* verb : {"EPSV", "PASV", "STOR", "APPE"}) EXPECT_EQ(server.count(verb), 0u) << verb;

  // Calls that answer at once, whatever the identifier.
  EXPECT_EQ(rwFtpFlushFile(0x2fffffff), rwFtpOk);
  EXPECT_EQ(rwFtpTruncateFile(0x2fffffff, 5), rwFtpOk);
  EXPECT_STREQ(rwFtpGetCurrentPath(0x1fffffff), "/");
  vxtest::LogCapture log;
  rwFtpStatInfo_t st;
  EXPECT_EQ(rwFtpStatFile(0x2fffffff, &st), rwFtpBadParams);
  EXPECT_EQ(rwFtpReadFileAt(0x2fffffff, 0, 10, 0, nullptr), rwFtpNotImplemented);
  rwFtpDisableExpectedErrorLogMsgs(1);
  EXPECT_EQ(rwFtpGetSpace(1, "/", nullptr, nullptr), rwFtpNotImplemented);
  rwFtpDisableExpectedErrorLogMsgs(0);
  EXPECT_TRUE(log.has("is unimplemented\n")) << log.text();
}

TEST(FtpSessions, LimitsOfSessionsAndFiles) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t session = openSession(server);
  ASSERT_NE(session, 0u);
  FtpClntCurlSessionManager& sm = FtpClntCurlSessionManager::instance();

  // Sessions that are added but never connected fill the table.
  std::vector<uint32_t> filler;
  while (sm.sessionCount() < kFtpMaxSessions) {
    uint32_t id = 0;
    ASSERT_TRUE(sm.addSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "p", 0, &id));
    filler.push_back(id);
  }
  {
    vxtest::LogCapture log;
    uint32_t id = 5;
    EXPECT_EQ(rwFtpOpenSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "p", 0, &id),
              rwFtpOutOfSessions);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(log.has("[RwFtpClt]: max sessions reached, unable to add session\n")) << log.text();
  }
  for (uint32_t id : filler) EXPECT_TRUE(sm.closeSession(id));

  std::vector<uint32_t> files(kFtpMaxFiles);
  for (unsigned i = 0; i < kFtpMaxFiles; ++i)
    ASSERT_EQ(rwFtpOpenFile(session, ("/f" + std::to_string(i)).c_str(), 0, &files[i]), rwFtpOk) << i;
  {
    vxtest::LogCapture log;
    uint32_t extra = 9;
    EXPECT_EQ(rwFtpOpenFile(session, "/one-too-many", 0, &extra), rwFtpOutOfSessions);
    EXPECT_EQ(extra, 0u);
    EXPECT_TRUE(log.has("[RwFtpClt]: max number of files reached, unable to add file\n")) << log.text();
  }
  // Paths: 1024 characters are taken, 1025 and line ends are not.
  EXPECT_EQ(rwFtpCloseFile(files.back()), rwFtpOk);
  files.pop_back();
  uint32_t longFile = 0;
  std::string path(1024, 'a');
  path[0] = '/';
  EXPECT_EQ(rwFtpOpenFile(session, path.c_str(), 0, &longFile), rwFtpOk);
  files.push_back(longFile);
  uint32_t refused = 0;
  vxtest::LogCapture refusals;
  EXPECT_EQ(rwFtpOpenFile(session, (path + "a").c_str(), 0, &refused), rwFtpOutOfSessions);
  EXPECT_EQ(rwFtpOpenFile(session, "/a\r\nDELE b", 0, &refused), rwFtpBadParams);

  // The request queue holds 20; the 21st is refused until one leaves.
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  std::vector<RwFtpReqsAndResps> parked(kFtpQueueMax + 1);
  for (unsigned i = 0; i < kFtpQueueMax; ++i) EXPECT_TRUE(fm.addRequest(files[0], &parked[i]));
  EXPECT_FALSE(fm.addRequest(files[0], &parked[kFtpQueueMax]));
  {
    // A hand-over retries while the queue is full, then gives up; a file
    // that is gone ends it at once.
    vxtest::LogCapture log;
    RwFtpReqsAndResps extra;
    RwFtpReqsAndResps* answer = nullptr;
    EXPECT_EQ(doRwFtpFileReq(files[0], &extra, extra.init(kFtpWriteReq), &answer, 100), rwFtpUnknown);
    EXPECT_EQ(doRwFtpFileReq(0x2fffffff, &extra, extra.init(kFtpWriteReq), &answer, 100), rwFtpFileNotExist);
    EXPECT_EQ(log.count("[RwFtpClt]: Unable to add request for file"), 2u) << log.text();
  }
  EXPECT_TRUE(fm.removeRequest(files[0]));
  EXPECT_TRUE(fm.addRequest(files[0], &parked[kFtpQueueMax]));

  // Closing waits for each transfer thread; several closers at once.
  std::vector<std::thread> closers;
  std::atomic<unsigned> closed{0};
  for (unsigned t = 0; t < 8; ++t)
    closers.emplace_back([&, t] {
      for (size_t i = t; i < files.size(); i += 8)
        if (rwFtpCloseFile(files[i]) == rwFtpOk) ++closed;
    });
  for (std::thread& t : closers) t.join();
  EXPECT_EQ(closed.load(), files.size());
  EXPECT_EQ(fm.fileCount(), 0u);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpWrites, UploadsInOffsetOrder) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t session = openSession(server);
  ASSERT_NE(session, 0u);
  unsigned const freeBefore = poolFree();

  struct Case {
    char const* name;
    std::vector<size_t> sizes;
    uint64_t start;
    char const* command;  // the transfer command the server saw
  } const cases[] = {
      {"/three.bin", {65536, 100000, 10}, 0, "STOR three.bin"},
      {"/appended.bin", {70000, 5}, 1u << 20, "APPE appended.bin"},
      {"/empty.bin", {0}, 0, "STOR empty.bin"},
      {"/with space.bin", {10}, 0, "STOR with space.bin"},
  };
  for (Case const& c : cases) {
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, c.name, 0, &file), rwFtpOk);
    std::string all;
    uint64_t offset = c.start;
    for (size_t size : c.sizes) {
      std::string part = ftptest::patternBytes(size, static_cast<unsigned>(all.size()));
      vendrix_OBUF* ob = obuftest::obufOf(part);
      uint32_t written = 0;
      ASSERT_EQ(rwFtpWriteFileAt(file, ob, offset, &written, 0), rwFtpOk) << c.name << " @" << offset;
      EXPECT_EQ(written, size);
      offset += size;
      all += part;
    }
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
    std::string remote = vxtest::readFile(server.file(c.name + 1));
    EXPECT_EQ(remote.size(), all.size()) << c.name;
    EXPECT_TRUE(remote == all) << c.name;
    EXPECT_TRUE(server.download(c.name) == all) << c.name;
    EXPECT_EQ(server.count(c.command), 1u) << c.name << "\n" << server.commands();
  }
  // Every successful write consumed its buffer.
  EXPECT_EQ(poolFree(), freeBefore);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpWrites, FailuresCloseTheFile) {
  struct Case {
    char const* name;
    std::vector<std::string> serverOptions;
    uint64_t secondOffset;  // of the second write; 0: none
    char const* logged;
    size_t remoteSize;      // what the server keeps; npos: no file
  } const cases[] = {
      // A write that does not continue the stream would land at the wrong
      // place: it fails, and the server keeps the bytes before it.
      {"/gap.bin", {}, 500, "offset doesn't match", 100},
      {"/back.bin", {}, 50, "offset doesn't match", 100},
      {"/refused.bin", {"--refuse-stor"}, 0, "[RwFtpClt]: file write at failed\n", std::string::npos},
  };
  for (Case const& c : cases) {
    FtpServer server(c.serverOptions);
    ASSERT_TRUE(server.ok());
    uint32_t session = openSession(server);
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, c.name, 0, &file), rwFtpOk);
    vxtest::LogCapture log;
    vendrix_OBUF* first = obuftest::obufOf(ftptest::patternBytes(100, 1));
    uint32_t written = 0;
    rwFtpError_t e = rwFtpWriteFileAt(file, first, 0, &written, 0);
    vendrix_OBUF* failed = first;
    if (c.secondOffset) {
      ASSERT_EQ(e, rwFtpOk) << c.name;
      failed = obuftest::obufOf(ftptest::patternBytes(100, 2));
      e = rwFtpWriteFileAt(file, failed, c.secondOffset, &written, 0);
    }
    // A refused upload answers the server's reply; a write out of order the
    // client's refusal.
    EXPECT_EQ(e, c.secondOffset ? rwFtpError_t(rwFtpTransferFailed) : rwFtpReplyBase + 550) << c.name;
    // The failed write left its buffer to the caller, and closed the file.
    EXPECT_EQ(obuftest::bytesOf(failed).size(), 100u) << c.name;
    obufFree(failed);
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpFileNotExist) << c.name;
    EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
    if (c.remoteSize == std::string::npos)
      EXPECT_FALSE(vxtest::fileExists(server.file(c.name + 1))) << c.name;
    else
      EXPECT_EQ(vxtest::readFile(server.file(c.name + 1)), ftptest::patternBytes(100, 1)) << c.name;
    EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
  }
}

TEST(FtpReads, NeverSucceedEvenWhenTried) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  vxtest::writeFile(server.file("there.bin"), ftptest::patternBytes(5000, 4));
  uint32_t session = openSession(server);
  // Reading is not carried out: by default it is refused at once; with the
  // "try read" bit the request goes through the transfer and still fails,
  // whether the download brings data or fails, and the file is closed.
  uint32_t file = 0;
  ASSERT_EQ(rwFtpOpenFile(session, "/there.bin", 0, &file), rwFtpOk);
  EXPECT_EQ(rwFtpReadFileAt(file, 0, 100, 0, nullptr), rwFtpNotImplemented);
  EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
  EXPECT_EQ(server.count("RETR"), 0u);
  vxtest::DebugValue tryRead(rwFtpClntDebug, 1u << kFtpTryRead);
  for (char const* path : {"/there.bin", "/absent.bin"}) {
    vxtest::LogCapture log;
    ASSERT_EQ(rwFtpOpenFile(session, path, 0, &file), rwFtpOk);
    EXPECT_EQ(rwFtpReadFileAt(file, 0, 100, 0, nullptr), rwFtpTransferFailed) << path;
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpFileNotExist) << path;
    EXPECT_TRUE(log.has("[RwFtpClt]: file read at failed\n")) << path;
  }
  EXPECT_EQ(server.count("RETR there.bin"), 1u) << server.commands();
  EXPECT_EQ(server.count("RETR absent.bin"), 0u);  // libcurl stops at its failed SIZE
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpInfo, MlstAndItsCache) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  vxtest::writeFile(server.file("a.txt"), "twelve bytes");
  uint32_t session = openSession(server);
  ASSERT_NE(session, 0u);

  rwFtpStatInfo_t st;
  ASSERT_EQ(rwFtpGetFileInfo(session, "/a.txt", &st), rwFtpOk);
  EXPECT_EQ(st.flags, 1u);
  EXPECT_EQ(st.fileSize, 12u);
  EXPECT_EQ(st.writable, 0u);  // pyftpdlib's "0o644"
  EXPECT_GT(st.modifyId, 20000101000000ull);
  EXPECT_EQ(rwFtpFileExists(session, "/a.txt"), rwFtpOk);
  EXPECT_EQ(server.count("MLST /a.txt"), 1u);  // the second answer came from the cache
  ASSERT_EQ(rwFtpMkdir(session, "/sub"), rwFtpOk);
  ASSERT_EQ(rwFtpGetFileInfo(session, "/sub", &st), rwFtpOk);
  EXPECT_EQ(st.flags, 2u);

  // A missing path: the failed MLST's reply code, then remembered absent.
  EXPECT_EQ(rwFtpFileExists(session, "/missing"), 0x300241u);
  EXPECT_EQ(rwFtpFileExists(session, "/missing"), rwFtpFileNotExist);
  EXPECT_EQ(rwFtpGetFileInfo(session, "/missing", &st), rwFtpFileNotExist);
  // A remove asks the server whatever the cache says.
  EXPECT_EQ(rwFtpRemove(session, "/missing"), 0x300241u);
  EXPECT_EQ(server.count("MLST /missing"), 1u);
  EXPECT_EQ(server.count("DELE /missing"), 1u);

  // Rename and remove of a real file.
  EXPECT_EQ(rwFtpRename(session, "/a.txt", "/b.txt"), rwFtpOk);
  EXPECT_TRUE(vxtest::fileExists(server.file("b.txt")));
  EXPECT_EQ(rwFtpRemove(session, "/b.txt"), rwFtpOk);
  EXPECT_FALSE(vxtest::fileExists(server.file("b.txt")));
  EXPECT_EQ(rwFtpRemove(session, "/b.txt"), 0x300241u);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpInfo, CacheEntriesAgeOutAfterFourSeconds) {
  static long long now = 0;
  fileInfoCache::setClockForTest([] { return now; });
  fileInfoCache cache;
  rwFtpStatInfo_t file = {};
  file.flags = 1;
  file.fileSize = 5;
  cache.bufferedFileAdd("/a", file);
  rwFtpStatInfo_t other = file;
  other.fileSize = 9;
  now = 3900000;
  cache.bufferedFileAdd("/a", other);  // an entry is not refreshed
  rwFtpStatInfo_t got;
  EXPECT_TRUE(cache.bufferedFileExists("/a", &got));
  EXPECT_EQ(got.fileSize, 5u);
  now = 4000000;
  EXPECT_FALSE(cache.bufferedFileExists("/a", &got));
  EXPECT_EQ(got.flags, 0u);
  EXPECT_FALSE(cache.bufferedFileExists(nullptr, nullptr));
  fileInfoCache::setClockForTest(nullptr);
}

TEST(FtpConnection, ReconnectsAfterTheServerDropsIt) {
  FtpServer server({"--idle", "1"});
  ASSERT_TRUE(server.ok());
  uint32_t session = openSession(server);
  ASSERT_NE(session, 0u);
  vxtest::DebugValue warnings(rwFtpClntDebug, 1u << kFtpWarnings);
  vxtest::LogCapture log;
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(rwFtpMkdir(session, "/after"), rwFtpOk);
  EXPECT_TRUE(log.has("[RwFtpClt]: Conneciton timed out, reconnected and resending\n")) << log.text();
  EXPECT_TRUE(vxtest::fileExists(server.file("after")));
  EXPECT_EQ(server.count("USER"), 2u);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpStaging, PiecesOfBuffers) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t session = openSession(server);
  uint32_t file = 0;
  ASSERT_EQ(rwFtpOpenFile(session, "/staged.bin", 0, &file), rwFtpOk);
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  EXPECT_EQ(fm.cachedDataSizeMax(file), 65536u);
  EXPECT_EQ(fm.cachedDataSizeMax(0x2fffffff), 0u);

  // 100000 bytes go as 65536, then the rest.
  std::string big = ftptest::patternBytes(100000, 3);
  vendrix_OBUF* ob = obuftest::obufOf(big);
  EXPECT_TRUE(fm.addToCache2(file, ob, 0, 65536));
  EXPECT_EQ(fm.cachedDataSize2(file), 65536u);
  EXPECT_FALSE(fm.addToCache2(file, ob, 65536, 1));  // full: nothing changes
  EXPECT_EQ(fm.cachedDataSize2(file), 65536u);
  std::string out(65536, '\0');
  EXPECT_EQ(fm.fillBufferCache2(file, out.data(), 65536), 65536u);
  EXPECT_TRUE(out == big.substr(0, 65536));
  EXPECT_TRUE(fm.addToCache2(file, ob, 65536, 0xFFFFFFFFu));
  EXPECT_EQ(fm.cachedDataSize2(file), 34464u);
  EXPECT_TRUE(fm.stagedBytes(file) == big.substr(65536));
  out.assign(34464, '\0');
  EXPECT_EQ(fm.fillBufferCache2(file, out.data(), 65536), 34464u);
  EXPECT_TRUE(fm.addToCache2(file, ob, 100000, 10));  // at the end: nothing, and fine
  EXPECT_EQ(fm.cachedDataSize2(file), 0u);

  // 300 staged, 100 taken: 200 stay at the front.
  EXPECT_TRUE(fm.addToCache2(file, ob, 0, 300));
  out.assign(100, '\0');
  EXPECT_EQ(fm.fillBufferCache2(file, out.data(), 100), 100u);
  EXPECT_TRUE(out == big.substr(0, 100));
  EXPECT_TRUE(fm.stagedBytes(file) == big.substr(100, 200));
  EXPECT_EQ(fm.fillBufferCache2(file, out.data(), 100), 100u);
  EXPECT_EQ(fm.fillBufferCache2(file, out.data(), 100), 100u);
  obufFree(ob);

  // A buffer of 600 separate runs cannot be staged.
  vendrix_OBUF* runs = obufAllocate(0, 0);
  for (int i = 0; i < 600 && runs; ++i) {
    vendrix_OBUF* piece = obufAllocate(0, 64);
    ASSERT_NE(piece, nullptr);
    ASSERT_EQ(obufInsert(runs, piece, -1), 1);
  }
  ASSERT_NE(runs, nullptr);
  EXPECT_GT(obufSegmentCount(runs), 512);
  EXPECT_FALSE(fm.addToCache2(file, runs, 0, 0xFFFFFFFFu));
  EXPECT_EQ(fm.cachedDataSize2(file), 0u);
  obufFree(runs);

  EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
  EXPECT_EQ(server.count("STOR"), 0u);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpSecrets, VerboseOutputMasksThePassword) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  vxtest::DebugValue all(rwFtpClntDebug, 0x3FFF);
  vxtest::LogCapture log;
  std::string const printed = vxtest::captured([&] {
    uint32_t session = openSession(server, "s", "Secr3tPw");
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, "/secret.bin", 0, &file), rwFtpOk);
    uint32_t written = 0;
    EXPECT_EQ(rwFtpWriteFileAt(file, obuftest::obufOf("data"), 0, &written, 0), rwFtpOk);
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
    EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
  });
  EXPECT_TRUE(log.has("PASS ***")) << log.text();
  EXPECT_FALSE(log.has("Secr3tPw"));
  EXPECT_FALSE(vxtest::contains(printed, "Secr3tPw"));
  EXPECT_EQ(vxtest::readFile(server.file("secret.bin")), "data");
}

// Closing a file while its transfer thread sits in libcurl's upload
// callback (waiting for the next data, or handing data over) must not
// deadlock, and every byte of every acknowledged write reaches the server.
// One writer closes after its own writes; another is closed from a second
// thread at an arbitrary point of its writes, whose acknowledged bytes must
// be a prefix of what the server kept, with nothing after them that was
// never written.
TEST(FtpConcurrency, CloseWhileTheTransferIsInItsCallback) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t session = openSession(server);
  ASSERT_NE(session, 0u);
  for (unsigned round = 0; round < 16; ++round) {
    std::string name = "/c" + std::to_string(round) + ".bin";
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, name.c_str(), 0, &file), rwFtpOk);
    std::string all;
    for (unsigned i = 0; i < 1 + round % 3; ++i) {
      std::string part = ftptest::patternBytes(1 + (round * 7919 + i * 104729) % 90000, round * 3 + i);
      uint32_t written = 0;
      ASSERT_EQ(rwFtpWriteFileAt(file, obuftest::obufOf(part), all.size(), &written, 0), rwFtpOk) << name;
      all += part;
    }
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk) << name;
    EXPECT_TRUE(vxtest::readFile(server.file(name.substr(1))) == all) << name;
  }
  for (unsigned round = 0; round < 16; ++round) {
    std::string name = "/d" + std::to_string(round) + ".bin";
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, name.c_str(), 0, &file), rwFtpOk);
    std::string attempted;
    std::atomic<size_t> acknowledged{0};
    std::atomic<unsigned> writes{0};
    std::atomic<bool> finished{false};
    std::thread writer([&] {
      for (unsigned i = 0; i < 64; ++i) {
        std::string part = ftptest::patternBytes(1000 + (round * 31 + i * 977) % 20000, round * 100 + i);
        uint64_t at = attempted.size();
        attempted += part;
        uint32_t written = 0;
        if (rwFtpWriteFileAt(file, obuftest::obufOf(part), at, &written, 0) != rwFtpOk) break;
        acknowledged = at + written;
        ++writes;
      }
      finished = true;
    });
    while (writes.load() < round % 5 && !finished.load()) std::this_thread::yield();
    rwFtpCloseFile(file);
    writer.join();
    std::string remote = vxtest::readFile(server.file(name.substr(1)));
    EXPECT_GE(remote.size(), acknowledged.load()) << name;
    EXPECT_LE(remote.size(), attempted.size()) << name;
    EXPECT_TRUE(attempted.compare(0, remote.size(), remote) == 0) << name;
  }
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

// Two callers closing one file at once: one of them takes the file apart,
// the other is told it is already closed, and neither touches the transfer
// after it is gone.
TEST(FtpConcurrency, TwoClosesOfOneFileAtOnce) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t session = openSession(server);
  ASSERT_NE(session, 0u);
  for (unsigned round = 0; round < 8; ++round) {
    std::string name = "/twice" + std::to_string(round) + ".bin";
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, name.c_str(), 0, &file), rwFtpOk);
    std::string part = ftptest::patternBytes(5000 + round * 1000, round);
    uint32_t written = 0;
    ASSERT_EQ(rwFtpWriteFileAt(file, obuftest::obufOf(part), 0, &written, 0), rwFtpOk) << name;
    std::atomic<bool> go{false};
    rwFtpError_t results[2] = {rwFtpUnknown, rwFtpUnknown};
    std::thread closers[2];
    for (int t = 0; t < 2; ++t)
      closers[t] = std::thread([&, t] {
        while (!go.load()) std::this_thread::yield();
        results[t] = rwFtpCloseFile(file);
      });
    go = true;
    for (std::thread& c : closers) c.join();
    int ok = (results[0] == rwFtpOk) + (results[1] == rwFtpOk);
    EXPECT_EQ(ok, 1) << name << ": " << results[0] << " " << results[1];
    for (rwFtpError_t r : results) EXPECT_TRUE(r == rwFtpOk || r == rwFtpFileNotExist) << name << ": " << r;
    EXPECT_TRUE(vxtest::readFile(server.file(name.substr(1))) == part) << name;
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpFileNotExist) << name;
  }
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

TEST(FtpConcurrency, SixteenWritersOnTwoSessions) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t sessions[2] = {openSession(server), openSession(server)};
  ASSERT_NE(sessions[0], 0u);
  ASSERT_NE(sessions[1], 0u);
  std::vector<std::thread> writers;
  std::atomic<unsigned> failures{0};
  for (unsigned t = 0; t < 16; ++t)
    writers.emplace_back([&, t] {
      uint32_t file = 0;
      std::string name = "/w" + std::to_string(t) + ".bin";
      if (rwFtpOpenFile(sessions[t % 2], name.c_str(), 0, &file) != rwFtpOk) {
        ++failures;
        return;
      }
      uint64_t offset = 0;
      for (unsigned i = 0; i < 3; ++i) {
        std::string part = ftptest::patternBytes(40000 + i * 7, t * 10 + i);
        uint32_t written = 0;
        if (rwFtpWriteFileAt(file, obuftest::obufOf(part), offset, &written, 0) != rwFtpOk) ++failures;
        offset += part.size();
      }
      if (rwFtpCloseFile(file) != rwFtpOk) ++failures;
    });
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0u);
  for (unsigned t = 0; t < 16; ++t) {
    std::string expect;
    for (unsigned i = 0; i < 3; ++i) expect += ftptest::patternBytes(40000 + i * 7, t * 10 + i);
    EXPECT_TRUE(vxtest::readFile(server.file("w" + std::to_string(t) + ".bin")) == expect) << t;
  }
  EXPECT_EQ(rwFtpCloseSession(sessions[0]), rwFtpOk);
  EXPECT_EQ(rwFtpCloseSession(sessions[1]), rwFtpOk);
}

// A process holding 1,100 descriptors still reaches its server: the
// sockets it gets then lie past what select could watch.
TEST(FtpConnection, SocketsPastTheSelectLimit) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 1300) GTEST_SKIP() << "descriptor limit " << old.rlim_max;
  struct rlimit more = old;
  if (more.rlim_cur == RLIM_INFINITY || more.rlim_cur < 1300) more.rlim_cur = 1300;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
  std::vector<int> held;
  while (held.size() < 1100) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  {
    FtpServer server;
    ASSERT_TRUE(server.ok());
    uint32_t session = openSession(server);
    ASSERT_NE(session, 0u);
    EXPECT_EQ(rwFtpMkdir(session, "/far"), rwFtpOk);
    uint32_t file = 0;
    ASSERT_EQ(rwFtpOpenFile(session, "/far/x.bin", 0, &file), rwFtpOk);
    std::string const data = ftptest::patternBytes(100000, 4);
    uint32_t written = 0;
    EXPECT_EQ(rwFtpWriteFileAt(file, obuftest::obufOf(data), 0, &written, 0), rwFtpOk);
    EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
    EXPECT_EQ(vxtest::readFile(server.file("far/x.bin")), data);
    EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
  }
  for (int fd : held) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
