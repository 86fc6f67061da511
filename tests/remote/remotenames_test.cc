// Network file names become paths under the mount root, and nothing
// outside it; the peers the server answers; the log's handle texts and
// name tables.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "remote/convertfilename.h"
#include "remote/peerfilter.h"
#include "remote/remotehost.h"
#include "remote/remotelog.h"
#include "remotecopies_testutil.h"

namespace {

using vxtest::DebugValue;
using vxtest::LogCapture;

// The mount root and the resolution switch for one test, put back after.
class NamesSetting {
public:
  // The initializer list reads the present root and switch before the body changes them; read any
  // later, they would be the test's own values.
  NamesSetting(char const* root, bool resolve) : root_(mountRoot()), resolve_(resolveHostnames()) {
    setMountRoot(root);
    setResolveHostnames(resolve);
  }
  // Being a destructor, this also runs after a failed ASSERT or a continue, so one row's settings
  // can't reach the next. The saved root ends in a slash, as mountRoot() answers it, and
  // setMountRoot() accepts that form.
  ~NamesSetting() {
    setMountRoot(root_.c_str());
    setResolveHostnames(resolve_);
  }

private:
  std::string root_;
  bool resolve_;
};

// A ".." is refused as a component, whatever the path would come to: //srv/../etc/passwd would end
// at /mnt/etc/passwd, still under the root, and yet gets null. The root's slash counts as well:
// /mnt/x/y.mxf passes and /mntx/y does not.
TEST(RemoteNames, NetworkNamesBecomePathsUnderTheMountRootOnly) {
  std::string const longName = "//srv/" + std::string(260, 'a');
  // The path would have just 5 + 128 + 6 = 139 characters, far below the limit, so this row is
  // refused for its host and not for the path's length.
  std::string const longHost = "//" + std::string(128, 'h') + "/x.mxf";
  // "/mnt/srv/" has 9 characters, so 250 letters follow and the result is 259 long, the longest
  // accepted. The row with one more "b" would make 260 and is refused.
  std::string const longest = "//srv/" + std::string(259 - std::string("/mnt/srv/").size(), 'b');
  struct Row {
    std::string name;
    bool resolve;
    char const* expected;   // null: refused
  } const rows[] = {
      {"\\\\srv\\media\\clip.mxf", false, "/mnt/srv/media/clip.mxf"},
      {"\\\\localhost\\media\\clip.mxf", true, "/mnt/127.0.0.1/media/clip.mxf"},
      {"//srv/media/a\\b.mov", false, "/mnt/srv/media/a/b.mov"},
      {"\\\\srv\\media/x", false, "/mnt/srv/media/x"},
      {"\\\\srv\\media/x", true, nullptr},
      {"/mnt/x/y.mxf", false, "/mnt/x/y.mxf"},
      {"C:\\x.mxf", false, nullptr},
      {"x.mxf", false, nullptr},
      {"\\\\srvonly", false, nullptr},
      {"//no-such-host.invalid/a.mxf", true, nullptr},
      {"//srv/../etc/passwd", false, nullptr},
      {"//h/../../etc/passwd", false, nullptr},
      {"\\\\srv\\media\\..\\..\\etc", false, nullptr},
      {"//../etc/passwd", false, nullptr},
      {"///etc/passwd", false, nullptr},
      {"\\\\\\\\x\\y", false, nullptr},
      {"/mnt/../etc", false, nullptr},
      {"/mnt/x/..", false, nullptr},
      {"/mntx/y", false, nullptr},
      {longName, false, nullptr},
      {longHost, false, nullptr},
      {longest, false, "ok"},
      {longest + "b", false, nullptr},
      {"", false, nullptr},
  };
  for (Row const& r : rows) {
    NamesSetting setting("/mnt/", r.resolve);
    SCOPED_TRACE(r.name.substr(0, 60) + (r.resolve ? " (resolved)" : ""));
    char const* got = convertFilename(r.name.c_str());
    if (!r.expected) {
      // The message is streamed only if the check fails, which means got is not null, so a null
      // pointer is never printed.
      EXPECT_EQ(got, nullptr) << got;
      continue;
    }
    // This must be an ASSERT: the strings built from got below need a non-null pointer.
    ASSERT_NE(got, nullptr);
    // "ok" marks a result too long to spell out in the table; that row is checked by its prefix
    // and length alone.
    if (std::string(r.expected) != "ok") {
      EXPECT_STREQ(got, r.expected);
    }
    EXPECT_EQ(std::string(got).rfind("/mnt/", 0), 0u);
    EXPECT_LE(std::strlen(got), 259u);
  }
  EXPECT_EQ(convertFilename(nullptr), nullptr);
}

// The folder is set without a closing slash and mountRoot() answers it with one. A name under
// /mnt/ is refused here, which shows that names are compared with the setting and not with a fixed
// prefix.
TEST(RemoteNames, TheMountRootIsASetting) {
  vxtest::TempDir dir;
  NamesSetting setting(dir.path().c_str(), false);
  EXPECT_EQ(mountRoot(), dir.path() + "/");
  EXPECT_EQ(std::string(convertFilename("\\\\srv\\share\\a.mxf")), dir.path() + "/srv/share/a.mxf");
  EXPECT_EQ(std::string(convertFilename((dir.path() + "/srv/b.mxf").c_str())), dir.path() + "/srv/b.mxf");
  EXPECT_EQ(convertFilename("/mnt/x/y.mxf"), nullptr);
  // A refused root must change nothing: the check after the loop expects the folder set at the
  // start to be still in force.
  for (char const* bad : {"relative/root", "/a/../b", ""}) EXPECT_FALSE(setMountRoot(bad)) << bad;
  EXPECT_EQ(mountRoot(), dir.path() + "/");
}

TEST(RemoteNames, ConversionsAreLoggedUnderEitherBit) {
  NamesSetting setting("/mnt/", false);
  // The constants are bit positions, hence the shift. Each pass sets one bit alone, so a message
  // tied to just one of them would fail the other pass.
  for (unsigned bit : {kRemoteDbgApiCalls, kRemoteDbgConvertFilenames}) {
    DebugValue dbg(remoteMediaApiDbg, 1u << bit);
    LogCapture log;
    convertFilename("\\\\srv\\m\\a.mxf");
    convertFilename("/mnt/b.mxf");
    convertFilename("c.mxf");
    EXPECT_TRUE(log.has("convertFilename(\\\\srv\\m\\a.mxf) --> /mnt/srv/m/a.mxf")) << log.text();
    EXPECT_TRUE(log.has("convertFilename(/mnt/b.mxf): no conversion necessary")) << log.text();
    EXPECT_TRUE(log.has("convertFilename(c.mxf): invalid")) << log.text();
  }
  // This has to stand after the loop, where the DebugValue of the last pass is gone and neither
  // bit is set any more.
  LogCapture quiet;
  convertFilename("c.mxf");
  EXPECT_EQ(quiet.text(), "");
}

// sockaddr_storage has the size and alignment for both families, so IPv4 and IPv6 peers fit one
// table. The result of inet_pton is not checked: the text must be a valid address, or the address
// stays zero.
sockaddr_storage v4(char const* text) {
  sockaddr_storage s{};
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, text, &in->sin_addr);
  return s;
}

sockaddr_storage v6(char const* text) {
  sockaddr_storage s{};
  sockaddr_in6* in = reinterpret_cast<sockaddr_in6*>(&s);
  in->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &in->sin6_addr);
  return s;
}

TEST(RemotePeers, LoopbackAlwaysOthersOnlyWhenAllowed) {
  PeerFilter filter;
  for (char const* good : {"192.168.0.0/16", "10.1.2.3/32", "172.16.0.0/255.240.0.0"})
    EXPECT_TRUE(filter.allow(good)) << good;
  // In order: no mask, a prefix above 32, a mask with a gap in its bits, no address, an empty
  // mask, an empty address, and three numbers instead of four.
  for (char const* bad : {"192.168.0.0", "192.168.0.0/33", "1.2.3.4/255.0.255.0", "x/8", "1.2.3.4/", "/8", "1.2.3/8"})
    EXPECT_FALSE(filter.allow(bad)) << bad;
  struct Row {
    sockaddr_storage peer;
    socklen_t len;
    bool allowed;
    char const* what;
  } const rows[] = {
      {v4("127.0.0.1"), sizeof(sockaddr_in), true, "loopback"},
      {v4("127.0.0.2"), sizeof(sockaddr_in), true, "loopback network"},
      {v6("::1"), sizeof(sockaddr_in6), true, "IPv6 loopback"},
      {v6("::ffff:127.0.0.1"), sizeof(sockaddr_in6), true, "mapped loopback"},
      {v4("192.168.7.9"), sizeof(sockaddr_in), true, "allowed /16"},
      {v4("10.1.2.3"), sizeof(sockaddr_in), true, "allowed /32"},
      {v4("10.1.2.4"), sizeof(sockaddr_in), false, "outside /32"},
      {v4("172.31.255.1"), sizeof(sockaddr_in), true, "allowed dotted mask"},
      {v4("172.32.0.1"), sizeof(sockaddr_in), false, "outside dotted mask"},
      {v6("::ffff:192.168.1.1"), sizeof(sockaddr_in6), true, "mapped allowed"},
      {v6("2001:db8::1"), sizeof(sockaddr_in6), false, "IPv6 elsewhere"},
      {v4("127.0.0.1"), 4, false, "short address"},
  };
  for (Row const& r : rows)
    EXPECT_EQ(filter.allows(reinterpret_cast<sockaddr const*>(&r.peer), r.len), r.allowed) << r.what;
  EXPECT_FALSE(PeerFilter().allows(reinterpret_cast<sockaddr const*>(&rows[4].peer), sizeof(sockaddr_in)));
  EXPECT_FALSE(filter.allows(nullptr, 0));
}

TEST(RemoteLog, HandleTextsAndNameTables) {
  // The texts handle=1 and handle=2 hold only where no handle was numbered before, hence the
  // process of its own.
  if (vxtest::ranInFreshProcess()) return;
  {
    DebugValue validate(remoteMediaApiDbg, (1u << kRemoteDbgValidate) | (1u << kRemoteDbgApiCalls));
    LogCapture log;
    uint32_t const first = remotetest::svcCopierCreate();
    uint32_t const second = remotetest::svcMovieCreate();
    EXPECT_TRUE(log.has("rpc: copierCreate() --> handle=1\n")) << log.text();
    EXPECT_TRUE(log.has("rpc: vxMovieCreate() --> handle=2\n")) << log.text();
    EXPECT_EQ(vxtest::str(handleToString(first, nullptr, false)), "handle=1");
    EXPECT_EQ(vxtest::str(handleToString(second + 77, nullptr, false)), "handle=unknown");
    prepareForShutdown();
    EXPECT_EQ(vxtest::str(handleToString(second, nullptr, false)), "handle=unknown");
    remotetest::svcCopierDestroy(first);
  }
  DebugValue plain(remoteMediaApiDbg, 0);
  // Without the validate bit the text is the handle as a signed number and the low 32 bits of the
  // pointer: 0xFFFFFFFF reads -1, and 0x12345678abcd keeps 5678abcd.
  EXPECT_EQ(vxtest::str(handleToString(0xFFFFFFFFu, reinterpret_cast<void const*>(0x12345678abcdULL), false)),
            "-1/0x5678abcd");
  struct Row {
    RemoteLogTable const& table;
    uint64_t value;
    char const* name;
  } const rows[] = {
      {StrFileTypes, 3, "mxf"},          {StrFileTypes, 26, "jpeg2000"},  {StrFileTypes, 27, "?"},
      {StrFileTypes, 24, "?"},           {strRates, 6, "59.94Hz"},        {strRates, 7, "?"},
      {strRates, 0xFFFFFFFFu, "?"},      {strAccessModes, 3, "vxAccReadWrite"}, {strWrapModes, 4, "vxWrapEmbeddedLowBitrate"},
      {strPropertyTypes, 12, "binary"},  {strSampleCodingTypes, 2, "intracoded partial"},
      {strZiRozidTypes, 23, "display"},  {strZiRozidTypes, 24, "?"},      {strVxAudioFormatNames, 5, "aac"},
      {strVxFrameStructs, 2, "progressive"}, {strVxSequenceCodingTypes, 1, "non intracoded"},
      {strVxVideoSampleRatios, 4, "4:4:4"}, {strVxVideoAspectRatios, 3, "other"}, {strVxVideoAspectRatios, 4, "?"},
  };
  // A value without a name must give "?", be it past the end (27), in a gap below a named one (24,
  // with 26 named) or as large as 0xFFFFFFFF.
  for (Row const& r : rows) EXPECT_STREQ(r.table[r.value], r.name) << r.value;
}

}  // namespace
