// The FTP client's codes and the replies it reads: the name table, reply
// codes and their texts, the PWD, FEAT and MLST parsers on canned replies,
// and whole exchanges with a scripted server whose replies a test chooses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "ftp/client/curlconnection.h"
#include "ftp/client/ftpclientint.h"
#include "ftp/client/rwftpclient.h"
#include "vxtest.h"

namespace {

// Runs tables of canned input through the client's lookup functions and static parsers, which need
// no connection, then drives the public session calls against ScriptedFtp. That class owns a
// loopback socket and one thread: the test thread queues replies, the server thread takes one per
// command and records the command line, and a mutex guards what both touch. A reply has to be
// queued before the call that consumes it, since the call blocks until the server answers.
// Destroying the server wakes its thread from whichever socket call it waits in and joins it.
TEST(FtpCodes, NamesAndReplyTexts) {
  // A server reply travels inside an error code as 0x30001b plus the reply number: 550 is 0x226,
  // which gives 0x300241. Such codes have no entry in the name table, and neither do gaps such as
  // 2 and 0x300000.
  struct Row {
    rwFtpError_t code;
    char const* name;
  } const rows[] = {
      {0, "rwFtpOk"},
      {1, "rwFtpNotImplemented"},
      {0x300005, "rwFtpBadParams"},
      {0x30001a, "rwFtpFileNotExist"},
      {0x300241, "Unknown error"},  // reply 550: its text comes from the reply code
      {2, "Unknown error"},
      {0x300000, "Unknown error"},
  };
  for (Row const& r : rows) EXPECT_STREQ(rwFtpErrorString(r.code), r.name) << std::hex << r.code;

  // The text joins two lookups, the first digit before the colon and the second after it: 421
  // takes "Transient Negative reply" from the 4 and "Connections" from the 2. Code 0 gives an
  // empty string, not the unknown texts.
  struct Text {
    uint32_t reply;
    char const* text;
  } const texts[] = {
      {550, "Permanent Negative reply:File system"},
      {421, "Transient Negative reply:Connections"},
      {0, ""},
      {790, "Unknown reply code:Unknown reply type"},
  };
  for (Text const& t : texts) EXPECT_STREQ(FtpRsp_t(t.reply).getCodeStr(), t.text) << t.reply;
}

TEST(FtpCodes, PathPartsHaveOneLeadingSlash) {
  struct Row {
    char const* text;
    char const* path;
  } const rows[] = {
      {"ftp://u:p@host:2121/d/out.bin", "/d/out.bin"},
      {"ipv://host/a.mxf", "/a.mxf"},
      {"a/b.mxf", "/a/b.mxf"},
      {"/a/b.mxf", "/a/b.mxf"},
  };
  for (Row const& r : rows) {
    FtpPathParser parsed(r.text);
    EXPECT_STREQ(parsed.getPath(false), r.path) << r.text;
  }
  // In a transfer's URL the path's other bytes are percent-encoded.
  EXPECT_EQ(ftpFileUrl("ftp://h:21", "/a b/c%.mxf"), "ftp://h:21/a%20b/c%25.mxf");
  // A raw ? or # would end the path part of the URL, so both have to be escaped; the slashes stay
  // as separators.
  EXPECT_EQ(ftpFileUrl("ftp://h", "/x?y#z"), "ftp://h/x%3Fy%23z");
}

TEST(FtpCodes, ReplyStartAndLibcurlCodes) {
  // Leading spaces are skipped but a tab is not, and three digits have to follow: "25" is too
  // short.
  struct Row {
    char const* text;
    rwFtpError_t answer;
    uint32_t code;
  } const rows[] = {
      {"  250 ok", rwFtpOk, 250}, {"550 no", rwFtpOk, 550}, {"2x0 what", rwFtpCurlErr, 0},
      {"25", rwFtpCurlErr, 0},    {"", rwFtpCurlErr, 0},    {"\t250", rwFtpCurlErr, 0},
  };
  for (Row const& r : rows) {
    FtpRsp_t rsp;
    EXPECT_EQ(curlConnection::parseCurlResponse(r.text, &rsp), r.answer) << r.text;
    if (r.answer == rwFtpOk) {
      EXPECT_EQ(rsp.getCode(), r.code) << r.text;
    }
  }
  // A failed connect (7) and a denied login (67) are not told apart; both give the general
  // rwFtpCurlErr.
  struct Curl {
    int curl;
    rwFtpError_t answer;
  } const curls[] = {{8, rwFtpCurlFtp}, {31, rwFtpCurlFtp}, {1, rwFtpTimeout}, {23, rwFtpTransferFailed},
                     {55, rwFtpTransferFailed}, {42, rwFtpAborted}, {7, rwFtpCurlErr}, {67, rwFtpCurlErr}};
  for (Curl const& c : curls) EXPECT_EQ(curlConnection::curlToRwFtpError(c.curl), c.answer) << c.curl;
}

TEST(FtpParsers, MlstFacts) {
  // In flags, 1 marks a file and 2 a folder; another type, such as a link, leaves 0 and is still
  // no error. Numbers follow C prefixes, so size=0x10 is 16 and mode 0755 is octal, while text
  // that is no number reads as 0. The modify stamp is kept as one decimal number, not converted to
  // a time.
  struct Row {
    char const* reply;
    uint32_t flags;
    bool writable;
    uint64_t size;
    uint64_t modify;
  } const rows[] = {
      {"250-Listing \"/d\":\r\n type=dir;unix.mode=0755; /d\r\n250 End.\r\n", 2, true, 0, 0},
      {"250-x\r\n type=dir;unix.mode=0555; /d\r\n250 End.\r\n", 2, false, 0, 0},
      {"250-x\r\n type=file;size=12;modify=20240102030405;unix.mode=0644; /a\r\n", 1, true, 12, 20240102030405ull},
      // pyftpdlib writes Python's octal form: "0o644" reads as 0, not writable.
      {"250-x\r\n modify=20261217021423;perm=radfwMT;size=6;type=file;unique=fe00gaa0785;unix.mode=0o644; /a\r\n", 1,
       false, 6, 20261217021423ull},
      {"250-x\r\n type=file;size=big; /a\r\n", 1, false, 0, 0},
      {"250-x\r\n Type=FILE;Size=0x10; /a\r\n", 1, false, 16, 0},
      {"250-x\r\n type=link; /a\r\n", 0, false, 0, 0},
      {"250 type", 0, false, 0, 0},  // a key with nothing behind it
  };
  for (Row const& r : rows) {
    rwFtpStatInfo_t st = {};
    EXPECT_EQ(curlConnection::parse_MLST(r.reply, strlen(r.reply), &st), rwFtpOk) << r.reply;
    EXPECT_EQ(st.flags, r.flags) << r.reply;
    EXPECT_EQ(st.writable != 0, r.writable) << r.reply;
    EXPECT_EQ(st.fileSize, r.size) << r.reply;
    EXPECT_EQ(st.modifyId, r.modify) << r.reply;
  }
  rwFtpStatInfo_t st = {};
  EXPECT_EQ(curlConnection::parse_MLST(nullptr, 0, &st), rwFtpBadParams);
  EXPECT_EQ(curlConnection::parse_MLST("x", 1, nullptr), rwFtpBadParams);
}

TEST(FtpParsers, PwdAndFeat) {
  // size is the room the parser is told of, terminator included: "/abcdef" has 7 characters and
  // just fits in 8, "/abcdefg" would need 9. A doubled quote belongs to the name and is copied
  // still doubled; the first single one ends it.
  struct Pwd {
    char const* reply;
    size_t size;
    rwFtpError_t answer;
    char const* dir;
  } const pwds[] = {
      {"257 \"/home/u\" is current", 64, rwFtpOk, "/home/u"},
      {"257 \"/a \"\"b\"\"\" here", 64, rwFtpOk, "/a \"\"b\"\""},
      {"257 \"/abcdef\"", 8, rwFtpOk, "/abcdef"},
      {"257 \"/abcdefg\"", 8, rwFtpBadParams, ""},  // does not fit: nothing written
      {"257 \"/a", 64, rwFtpBadParams, ""},
      {"257 /a", 64, rwFtpBadParams, ""},
      {"257 \"/a\"", 1, rwFtpBadParams, ""},
  };
  for (Pwd const& p : pwds) {
    // Zeroed first, so an untouched buffer compares equal to "" in the failing rows.
    char buffer[64] = {};
    EXPECT_EQ(curlConnection::parse_PWD(p.reply, strlen(p.reply), buffer, p.size), p.answer) << p.reply;
    EXPECT_STREQ(buffer, p.dir) << p.reply;
  }

  struct Feat {
    char const* reply;
    uint32_t features;
  } const feats[] = {
      {"211-Features:\r\n EPRT\r\n MLST type*;size*;\r\n211 End\r\n", 1},
      {"211-Features:\r\n mlst type*;\r\n211 End\r\n", 1},
      {"211-Features:\r\n MLSD\r\n211 End\r\n", 0},
      {"211-Features:\r\n EPRT\r\n SIZE\r\n211 End\r\n", 0},
  };
  for (Feat const& f : feats) {
    vxtest::LogCapture log;
    // Starts with bits set, so a row expecting 0 proves that the parser overwrites the value and
    // does not merely add to it.
    uint32_t features = 7;
    EXPECT_EQ(curlConnection::parse_FEAT(f.reply, strlen(f.reply), &features), rwFtpOk);
    EXPECT_EQ(features, f.features) << f.reply;
    // A missing MLST is common and no error: at most one debug note.
    EXPECT_FALSE(log.has("[RwFtpClt]: MLST not supported by server\n")) << f.reply;
  }

  // At most 19 digits are taken, and the largest such number still fits in 64 bits, so an overlong
  // one is cut rather than wrapped. Reading stops at the first non-digit, which drops the fraction
  // of a time stamp.
  struct Numbered {
    char const* reply;
    bool ok;
    uint64_t value;
  } const numbered[] = {
      {"213 2347577\r\n", true, 2347577},
      {"213 20261217194501\r\n", true, 20261217194501ull},
      {"213 20261217194501.123\r\n", true, 20261217194501ull},
      {"213 99999999999999999999999\r\n", true, 9999999999999999999ull},
      {"213 x\r\n", false, 0},
      {"550 Could not get file size.\r\n", false, 0},
      {"213", false, 0},
      {"", false, 0},
  };
  for (Numbered const& n : numbered) {
    uint64_t value = 0;
    EXPECT_EQ(curlConnection::parse_213(n.reply, strlen(n.reply), &value), n.ok) << n.reply;
    EXPECT_EQ(value, n.value) << n.reply;
  }
}

// A server that logs in anyone and answers every other command with the
// next reply a test queued.
class ScriptedFtp {
public:
  // Port 0 is left for the kernel to fill in, and getsockname reads the choice back. The socket
  // listens before the thread starts, so an early client waits in the backlog. The thread starts
  // in the body because members declared after thread_, the mutex among them, must exist before
  // serve() uses them.
  ScriptedFtp() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown calls make a blocked accept4 or read return. The lock has to be released before
  // the join, because serve() takes it once more on its way out.
  ~ScriptedFtp() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    {
      std::lock_guard<std::mutex> g(m_);
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    }
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }
  void queue(std::string reply) {
    std::lock_guard<std::mutex> g(m_);
    replies_.push_back(reply + "\r\n");
  }
  // Holds just the commands that took a queued reply or the 502; login, PWD, FEAT and QUIT are
  // answered without being recorded.
  std::string received() {
    std::lock_guard<std::mutex> g(m_);
    return received_;
  }

private:
  void say(int fd, std::string const& s) { (void)!write(fd, s.data(), s.size()); }
  // Serves a single connection and then ends, so a test gets one session per object.
  void serve() {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      // Published under the lock so that the destructor can shut the connection down while read
      // blocks.
      std::lock_guard<std::mutex> g(m_);
      conn_ = fd;
    }
    say(fd, "220 scripted\r\n");
    std::string buf;
    char c;
    while (read(fd, &c, 1) == 1) {
      if (c != '\n') {
        if (buf.size() < 4096) buf += c;
        continue;
      }
      std::string line = buf;
      buf.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Without a space find gives npos, and the whole line is the verb.
      std::string verb = line.substr(0, line.find(' '));
      std::string reply;
      if (verb == "USER") reply = "331 go on\r\n";
      else if (verb == "PASS") reply = "230 in\r\n";
      else if (verb == "PWD") reply = "257 \"/\" is here\r\n";
      else if (verb == "FEAT") reply = "211-Features:\r\n MLST type*;\r\n211 End\r\n";
      else if (verb == "QUIT") reply = "221 bye\r\n";
      else {
        std::lock_guard<std::mutex> g(m_);
        // Recorded before the reply goes out, so once a client call has its answer, received()
        // already shows the command.
        received_ += line + "\n";
        if (!replies_.empty()) {
          reply = replies_.front();
          replies_.pop_front();
        } else {
          reply = "502 nothing queued\r\n";
        }
      }
      say(fd, reply);
    }
    // Closing and clearing conn_ under one lock keeps the destructor from shutting down a
    // descriptor number that has since been reused.
    std::lock_guard<std::mutex> g(m_);
    close(fd);
    conn_ = -1;
  }

  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::deque<std::string> replies_;
  std::string received_;
};

TEST(FtpExchange, ReplyCodesBecomeAnswers) {
  ScriptedFtp server;
  uint32_t session = 0;
  ASSERT_EQ(rwFtpOpenSession("ftp", "127.0.0.1", server.port().c_str(), nullptr, "u", "p", 0, &session), rwFtpOk);
  // Codes below 400 count as success, even the odd 399. From 400 on the answer is 0x30001b plus
  // the code: 400 is 0x190, giving 0x3001ab.
  struct Row {
    char const* reply;
    rwFtpError_t answer;
    char const* logged;
  } const rows[] = {
      {"  250 ok", rwFtpOk, nullptr},
      {"399 odd but fine", rwFtpOk, nullptr},
      {"400 busy", 0x3001ab, nullptr},
      {"550 no such folder", 0x300241, nullptr},
      {"2x0 garbled", rwFtpCurlErr, "[RwFtpClt]: unable to parse response\n"},
  };
  for (Row const& r : rows) {
    vxtest::LogCapture log;
    server.queue(r.reply);
    EXPECT_EQ(rwFtpMkdir(session, "/d"), r.answer) << r.reply;
    if (r.logged) {
      EXPECT_TRUE(log.has(r.logged)) << r.reply << "\n" << log.text();
    }
  }
  // A path or argument with a line end never reaches the server.
  char const* hostile[] = {"a\r\nDELE b", "a\nDELE b", "a\rb"};
  vxtest::LogCapture refusals;
  // FTP ends a command at the line end, so the rest of such a path would be read as a second
  // command. A lone CR or LF is refused as well.
  for (char const* path : hostile) {
    EXPECT_EQ(rwFtpMkdir(session, path), rwFtpBadParams);
    EXPECT_EQ(rwFtpRemove(session, path), rwFtpBadParams);
    EXPECT_EQ(rwFtpRename(session, "/ok", path), rwFtpBadParams);
    EXPECT_EQ(rwFtpFileExists(session, path), rwFtpBadParams);
  }
  // Five rows made five MKD lines; the twelve refused calls added none, not even the first half of
  // a rename whose source path was fine.
  EXPECT_EQ(server.received(), "MKD /d\nMKD /d\nMKD /d\nMKD /d\nMKD /d\n");
  EXPECT_EQ(rwFtpCloseSession(session), rwFtpOk);
}

}  // namespace
