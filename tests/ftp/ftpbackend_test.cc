// The FTP back end's shared sessions against a real server: one per
// scheme, server (host and port) and account, kept while fresh or busy,
// closed once idle, at most 10; files on two servers of one host each reach
// their own.
#include <string>

#include "bufferio/fsfileio.h"

#include "ftp/backend/rwftpinit.h"
#include "ftp/backend/rwftppathtable.h"
#include "ftp/backend/rwftpsessions.h"
#include "ftp/client/rwftpclient.h"
#include "ftptestserver.h"
#include "vxtest.h"

namespace {

long long s_backendNow = 1000000000;

TEST(FtpBackendSessions, SharedFreshOrBusyAndLimited) {
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  BufferedIORwFtpSessionManager::setClockForTest([] { return s_backendNow; });
  BufferedIORwFtpSessionManager& m = BufferedIORwFtpSessionManager::instance();
  std::string const port = server.port();
  auto account = [&](char const* user, char const* scheme = "ftp", char const* p = nullptr) {
    return m.getSession(scheme, "127.0.0.1", p ? p : port.c_str(), nullptr, user, "p");
  };

  uint32_t const a = account("u");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(account("u"), a);
  EXPECT_EQ(server.count("USER u"), 1u);
  // Another scheme is another session; another port another server.
  uint32_t const other = account("u", "ipv");
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, a);
  EXPECT_EQ(server.count("USER u"), 2u);
  m.releaseSession(other);
  EXPECT_EQ(account("u", "ftp", "1"), 0u);  // nothing listens there

  // Idle past 10 s with a file open on it: kept and handed out again.
  uint32_t file = 0;
  ASSERT_EQ(rwFtpOpenFile(a, "/open.bin", 0, &file), rwFtpOk);
  s_backendNow += 11000000;
  EXPECT_EQ(account("u"), a);
  EXPECT_EQ(rwFtpCloseFile(file), rwFtpOk);
  s_backendNow += 10900000;  // 10.9 s count as 10
  EXPECT_EQ(account("u"), a);
  s_backendNow += 11000000;
  uint32_t const b = account("u");
  EXPECT_NE(b, a);
  EXPECT_EQ(rwFtpSessionIsValid(a), rwFtpBadHandle);

  // Ten accounts are held; an eleventh gets nothing while they are fresh.
  for (int i = 0; i < 9; ++i) EXPECT_NE(account(("u" + std::to_string(i)).c_str()), 0u) << i;
  EXPECT_EQ(m.count(), 10u);
  {
    vxtest::LogCapture log;
    EXPECT_EQ(account("u9"), 0u);
    EXPECT_TRUE(log.has("[RwFtp]: Max sessions reached\n")) << log.text();
  }
  // Once they are idle, they make room.
  s_backendNow += 11000000;
  uint32_t const c = account("u9");
  EXPECT_NE(c, 0u);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_EQ(rwFtpSessionIsValid(b), rwFtpBadHandle);

  // A session the client no longer knows is dropped, and a new one opened.
  EXPECT_EQ(rwFtpCloseSession(c), rwFtpOk);
  uint32_t const d = account("u9");
  EXPECT_NE(d, 0u);
  EXPECT_NE(d, c);
  m.releaseSession(d);
  EXPECT_EQ(m.count(), 0u);
  vxtest::LogCapture refusal;
  EXPECT_EQ(account("u", "ftp", "1"), 0u);  // nothing listens there
  EXPECT_TRUE(refusal.has("[RwFtpClt]: Unable to open session\n")) << refusal.text();
  BufferedIORwFtpSessionManager::setClockForTest(nullptr);
}

// Two servers on one host, told apart by their ports, each get the file
// meant for them while both files are open.
TEST(FtpBackendSessions, ServersOnOneHostByPort) {
  ftptest::FtpServer a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::string const toA = "ftp://u:p@127.0.0.1:" + a.port() + "/toA.wav";
  std::string const toB = "ftp://u:p@127.0.0.1:" + b.port() + "/toB.wav";
  std::string const bytesA(70000, 'a'), bytesB(90000, 'b');
  {
    FsFileIO fa("ftp port test", toA.c_str(), BasicIOTypes::cr);
    FsFileIO fb("ftp port test", toB.c_str(), BasicIOTypes::cr);
    ASSERT_TRUE(fa.open());
    ASSERT_TRUE(fb.open());
    EXPECT_EQ(fa.write(bytesA.data(), static_cast<int>(bytesA.size())), static_cast<int>(bytesA.size()));
    EXPECT_EQ(fb.write(bytesB.data(), static_cast<int>(bytesB.size())), static_cast<int>(bytesB.size()));
    EXPECT_EQ(fa.flush(true), 0);
    EXPECT_EQ(fb.flush(true), 0);
    fa.close();
    fb.close();
  }
  EXPECT_EQ(vxtest::readFile(a.file("toA.wav")), bytesA);
  EXPECT_EQ(vxtest::readFile(b.file("toB.wav")), bytesB);
  EXPECT_FALSE(vxtest::fileExists(a.file("toB.wav")));
  EXPECT_FALSE(vxtest::fileExists(b.file("toA.wav")));
}

// vsftpd knows no MLST: information comes from SIZE and MDTM, exists
// answers for files that are there, and remove sends DELE whatever an
// earlier question said. Each answer is checked against the server's files.
TEST(FtpVsftpd, ExistsRemoveAndInformation) {
  if (!ftptest::Vsftpd::installed()) GTEST_SKIP() << "vsftpd is not installed";
  ftptest::Vsftpd server;
  ASSERT_TRUE(server.ok());
  vxtest::LogCapture log;
  BufferedIORwFtpInit* ftp = BufferedIORwFtpInit::singleton();
  std::string const url = server.url("/w/a.bin");
  std::string const data(123457, 'v');
  {
    FsFileIO f("vsftpd test", url.c_str(), BasicIOTypes::cr);
    ASSERT_TRUE(f.open());
    ASSERT_EQ(f.write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    EXPECT_EQ(f.flush(true), 0);
    f.close();
  }
  EXPECT_EQ(vxtest::readFile(server.file("/w/a.bin")), data);
  EXPECT_TRUE(ftp->exists(url.c_str()));
  EXPECT_FALSE(ftp->exists(server.url("/w/none.bin").c_str()));
  BasicIOTypes::Info info;
  ASSERT_TRUE(ftp->getInfo(url.c_str(), OsPathId(0), info));
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(info.type, BasicIOTypes::fileType);
  BasicIOTypes::Info folder;
  ASSERT_TRUE(ftp->getInfo(server.url("/w").c_str(), OsPathId(0), folder));
  EXPECT_TRUE(folder.exists);
  EXPECT_EQ(folder.type, BasicIOTypes::directoryType);

  // Asked about while absent, then made behind the client's back: the
  // remove still reaches the server.
  std::string const late = server.url("/w/late.bin");
  EXPECT_FALSE(ftp->exists(late.c_str()));
  vxtest::writeFile(server.file("/w/late.bin"), "late");
  EXPECT_TRUE(ftp->remove(late.c_str(), OsPathId(0), nullptr));
  EXPECT_FALSE(vxtest::fileExists(server.file("/w/late.bin")));
  EXPECT_TRUE(ftp->remove(url.c_str(), OsPathId(0), nullptr));
  EXPECT_FALSE(vxtest::fileExists(server.file("/w/a.bin")));
  EXPECT_FALSE(ftp->remove(url.c_str(), OsPathId(0), nullptr));   // gone: the server says so
  // A missing feature is no error.
  EXPECT_FALSE(log.has("[RwFtpClt]: MLST not supported by server\n")) << log.text();
}

TEST(FtpBackendPaths, DescriptorsAreRecycled) {
  RwFtpPathTable::clear();
  vxtest::DebugValue debug(rwFtpDebug, 1u << kRwFtpDebugBit);
  vxtest::LogCapture log;
  char const* paths[] = {"ftp://u:Secr3tPw@h/a", "ftp://u:Secr3tPw@h/b", "ipv://h/c", "ftp://h/d"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RwFtpPathTable::addHandle(paths[i], 0x20000001u + i), i);
  RwFtpPathTable::removeFd(3);
  RwFtpPathTable::removeFd(1);
  EXPECT_EQ(RwFtpPathTable::fdToHandle(1), 0u);
  EXPECT_FALSE(RwFtpPathTable::isOpen(paths[1]));
  EXPECT_TRUE(RwFtpPathTable::isOpen(paths[2]));
  EXPECT_EQ(RwFtpPathTable::addHandle("ftp://h/e", 0x20000009u), 1);  // the lowest free entry
  EXPECT_EQ(RwFtpPathTable::addHandle("ftp://h/f", 0x2000000au), 3);
  EXPECT_EQ(RwFtpPathTable::addHandle("ftp://h/g", 0x2000000bu), 4);
  EXPECT_EQ(RwFtpPathTable::fdToHandle(1), 0x20000009u);
  struct Bad {
    int fd;
  } const bad[] = {{-1}, {5}, {1000}};
  for (Bad const& b : bad) {
    EXPECT_EQ(RwFtpPathTable::fdToHandle(b.fd), 0u) << b.fd;
    RwFtpPathTable::removeFd(b.fd);
  }
  // A path longer than an entry keeps is compared over what it keeps.
  std::string longPath = "ftp://h/" + std::string(5000, 'x');
  int fd = RwFtpPathTable::addHandle(longPath.c_str(), 0x2000000cu);
  EXPECT_TRUE(RwFtpPathTable::isOpen(longPath.substr(0, 4096).c_str()));
  RwFtpPathTable::removeFd(fd);
  EXPECT_EQ(RwFtpPathTable::size(), 6u);
  EXPECT_FALSE(log.has("Secr3tPw"));
  EXPECT_TRUE(log.has("u:***@h/a")) << log.text();
  RwFtpPathTable::clear();
  EXPECT_EQ(RwFtpPathTable::size(), 0u);
}

}  // namespace
