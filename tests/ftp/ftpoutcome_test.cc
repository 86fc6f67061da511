// How an upload ends, against servers that lose data or stall: a waited
// flush and the close answer the upload's outcome, the server's final reply
// included, and a stalled server is given up after the time limit. Every
// answer is compared with the bytes the server holds.
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "bufferio/fsfileio.h"
#include "ftp/client/ftpclientint.h"
#include "ftp/client/rwftpclient.h"
#include "ftptestserver.h"
#include "obuftest.h"
#include "vxtest.h"

namespace {

using ftptest::FtpServer;

long long serverSize(FtpServer const& server, std::string const& name) {
  struct stat st;
  return ::stat(server.file(name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Upload {
  int writeFailures = 0;
  int flushed = 0;   // the waited flush's answer
  double flushSeconds = 0;
};

// Writes data through a file object in pieces of step bytes, pausing the
// server (when asked) once pauseAt bytes are written; then a waited flush.
Upload upload(FtpServer& server, std::string const& name, std::string const& data, size_t step,
              size_t pauseAt = ~size_t(0)) {
  Upload u;
  std::string const url = "ftp://u:p@127.0.0.1:" + server.port() + "/" + name;
  FsFileIO f("ftp outcome test", url.c_str(), BasicIOTypes::cr);
  if (!f.open()) {
    u.writeFailures = -1;
    return u;
  }
  for (size_t at = 0; at < data.size(); at += step) {
    if (at >= pauseAt) {
      server.pause(true);
      pauseAt = ~size_t(0);
    }
    int n = static_cast<int>(std::min(step, data.size() - at));
    if (f.write(data.data() + at, n) != n) ++u.writeFailures;
  }
  auto const t0 = std::chrono::steady_clock::now();
  u.flushed = f.flush(true);
  u.flushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.close();
  return u;
}

// A server that keeps only part of an upload, or refuses it once the data
// has arrived, makes the waited flush fail; a sound one does not. What the
// flush answers matches what the server holds.
TEST(FtpUploadOutcome, LossOnTheServerIsReported) {
  struct Case {
    char const* name;
    std::vector<std::string> options;
    size_t size;
    long long kept;        // bytes the server keeps
    bool sound;            // whether the upload succeeds
    rwFtpError_t answer;   // a failed flush's answer, 0 for any failure
  } const cases[] = {
      {"full", {"--quota", "1048576"}, 3000000, 1048576, false, 0},
      {"refused", {"--final-reply", "452 Insufficient storage"}, 2347577, 2347577, false, rwFtpReplyBase + 452},
      {"sound", {}, 2347577, 2347577, true, 0},
  };
  for (Case const& c : cases) {
    FtpServer server(c.options);
    ASSERT_TRUE(server.ok()) << c.name;
    std::string const data = ftptest::patternBytes(c.size, 3);
    vxtest::LogCapture log;
    Upload u = upload(server, "out.bin", data, 1u << 20);
    EXPECT_EQ(serverSize(server, "out.bin"), c.kept) << c.name;
    bool const whole = vxtest::readFile(server.file("out.bin")) == data;
    if (c.sound) {
      EXPECT_EQ(u.flushed, 0) << c.name << " " << log.text();
      EXPECT_TRUE(whole) << c.name;
    } else {
      EXPECT_NE(u.flushed, 0) << c.name;
      if (c.answer) {
        EXPECT_EQ(static_cast<rwFtpError_t>(u.flushed), c.answer) << c.name;
      }
    }
  }
}

// Through the client alone: the writes are all taken, and the close answers
// the server's refusal of the data.
TEST(FtpUploadOutcome, CloseAnswersTheFinalReply) {
  FtpServer server({"--final-reply", "452 Insufficient storage"});
  ASSERT_TRUE(server.ok());
  uint32_t session = 0;
  ASSERT_EQ(rwFtpOpenSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "p", 0, &session), rwFtpOk);
  uint32_t file = 0;
  ASSERT_EQ(rwFtpOpenFile(session, "/refused.bin", 0, &file), rwFtpOk);
  std::string const data = ftptest::patternBytes(300000, 5);
  uint64_t at = 0;
  for (size_t piece : {100000u, 100000u, 100000u}) {
    uint32_t written = 0;
    vendrix_OBUF* ob = obuftest::obufOf(data.substr(at, piece));
    ASSERT_EQ(rwFtpWriteFileAt(file, ob, at, &written, 0), rwFtpOk);
    at += piece;
  }
  vxtest::LogCapture log;
  EXPECT_EQ(rwFtpCloseFile(file), rwFtpReplyBase + 452);
  EXPECT_EQ(serverSize(server, "refused.bin"), 300000);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

// A waited flush ends the upload and hears the server's verdict; writes
// after it continue the same remote file.
TEST(FtpUploadOutcome, FlushCompletesAndLaterWritesAppend) {
  FtpServer server;
  ASSERT_TRUE(server.ok());
  std::string const data = ftptest::patternBytes(3u << 20, 9);
  std::string const url = "ftp://u:p@127.0.0.1:" + server.port() + "/parts.bin";
  {
    FsFileIO f("ftp outcome test", url.c_str(), BasicIOTypes::cr);
    ASSERT_TRUE(f.open());
    for (int part = 0; part < 3; ++part) {
      ASSERT_EQ(f.write(data.data() + (part << 20), 1 << 20), 1 << 20);
      EXPECT_EQ(f.flush(true), 0) << part;
      EXPECT_EQ(serverSize(server, "parts.bin"), (part + 1LL) << 20) << part;
    }
    f.close();
  }
  EXPECT_TRUE(vxtest::readFile(server.file("parts.bin")) == data);
  EXPECT_EQ(server.count("APPE"), 2u);
}

// A server that stops reading, or stops altogether, is given up once
// nothing moved for the time limit: the flush answers rwFtpTimeout within
// it, and the server holds less than was written.
TEST(FtpUploadOutcome, StalledServerTimesOut) {
  vxtest::DebugValue limit(rwFtpTimeoutSec, 2);
  struct Case {
    char const* name;
    std::vector<std::string> options;
    size_t pauseAt;
  } const cases[] = {
      {"stops reading", {"--stop-reading", "300000"}, ~size_t(0)},
      {"stopped", {}, 2u << 20},
  };
  for (Case const& c : cases) {
    FtpServer server(c.options);
    ASSERT_TRUE(server.ok()) << c.name;
    std::string const data = ftptest::patternBytes(24u << 20, 11);
    vxtest::LogCapture log;
    Upload u = upload(server, "stall.bin", data, 1u << 20, c.pauseAt);
    server.pause(false);
    EXPECT_EQ(static_cast<rwFtpError_t>(u.flushed), rwFtpTimeout) << c.name;
    // Two seconds of no progress, with room for a slow machine.
    EXPECT_LT(u.flushSeconds, 12.0) << c.name;
    EXPECT_LT(serverSize(server, "stall.bin"), static_cast<long long>(data.size())) << c.name;
  }
}

// A command to a server that has stopped answers rwFtpTimeout once the
// limit has passed.
TEST(FtpUploadOutcome, CommandToAStoppedServerTimesOut) {
  vxtest::DebugValue limit(rwFtpTimeoutSec, 2);
  FtpServer server;
  ASSERT_TRUE(server.ok());
  uint32_t session = 0;
  ASSERT_EQ(rwFtpOpenSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "p", 0, &session), rwFtpOk);
  server.pause(true);
  vxtest::LogCapture log;
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rwFtpMkdir(session, "/late"), rwFtpTimeout);
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  server.pause(false);
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

}  // namespace
