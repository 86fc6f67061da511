/*
 * Checks 16-octet GenericUuid and 32-octet GenericUmid values: how they are allocated, parsed,
 * changed, compared and printed. The bytesOf helpers copy a value out through encode, so that
 * layouts can be compared octet by octet and large sets can be sorted to find duplicates.
 * Uniqueness is tried across threads and across a fork, where the child sends its results back
 * through a pipe. The UMID tests build on the UUID ones, since octets 16 to 31 of a new UMID are a
 * UUID. One test changes the global genericUmidDbg and has to put it back for the tests after it.
 */
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/debugger.h"
#include "foundation/genericid.h"

namespace {
using Bytes16 = std::array<unsigned char, 16>;

// std::array brings == and < with it, which the sort and adjacent_find in the uniqueness tests
// rely on.
Bytes16 bytesOf(GenericUuid const& u) {
  Bytes16 b;
  u.encode(b.data());
  return b;
}

// An empty string passes too, so callers check the length separately.
bool isLowerHex(std::string const& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Runs python3 on a short program when python3 is there; "" otherwise.
std::string python(std::string const& program) {
  // The probe runs first because a missing interpreter has to give "", which the caller takes as a
  // reason to skip its check.
  if (system("python3 -c 'pass' >/dev/null 2>&1") != 0) return "";
  // The program lands inside double quotes in a shell command, so it must hold no double quote,
  // dollar sign or backtick; Python's single quotes are fine. Error output is merged in, so a
  // Python failure shows up as a wrong answer rather than as an absent interpreter.
  std::string cmd = "python3 -c \"" + program + "\" 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  // A line longer than 255 characters arrives in several pieces, which the loop joins again.
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}
}  // namespace

TEST(GenericUuid, ManyThreadsAllocateNoDuplicates) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100000;
  // The outer vector gets its full size before any thread starts, and each thread touches only its
  // own made[t], so no lock is needed.
  std::vector<std::vector<Bytes16>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      made[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) made[t].push_back(bytesOf(GenericUuid(GenericUuid::Alloc)));
    });
  }
  // The joins must come before the results are read, since until then the threads may still be
  // appending.
  for (auto& th : threads) th.join();
  std::vector<Bytes16> all;
  all.reserve(kThreads * kEach);
  for (auto& v : made) all.insert(all.end(), v.begin(), v.end());
  // Sorting puts equal values side by side, so one pass over the 800000 entries finds a duplicate
  // from any pair of threads.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t(kThreads) * kEach);
}

namespace {
// What one process makes after a fork: UUIDs and UMID instance numbers.
struct ForkBatch {
  // The batch holds only plain arrays, because the child sends the whole object through the pipe
  // as raw bytes. A pointer or a container in here would mean nothing in the parent.
  static constexpr int kCount = 2000;
  Bytes16 uuids[kCount];
  unsigned instances[kCount];

  void make() {
    unsigned char const* prefix = GenericUmidLabel::getUmidPrefix(GenericUmidLabel::SingleAudio);
    for (int i = 0; i < kCount; ++i) {
      uuids[i] = bytesOf(GenericUuid(GenericUuid::Alloc));
      GenericUmid u(prefix, 11);
      // Octet 14 is the low byte and octet 15 the high one: 0x34 and 0x12 give 0x1234. The shift
      // binds tighter than the bitwise or.
      instances[i] = u.octet(14) | u.octet(15) << 8;
    }
  }
  // The top two bits of octet 8 are the variant, so they are masked off and 14 bits remain. Octets
  // 0x92 and 0x34 give 0x12 << 8 | 0x34 = 0x1234.
  unsigned clockSeq(int i) const { return (uuids[i][8] & 0x3F) << 8 | uuids[i][9]; }
};
}  // namespace

TEST(GenericUuid, ForkedChildMakesOtherUuidsAndInstances) {
  GenericUuid before(GenericUuid::Alloc);   // the state a child inherits exists
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // Static storage keeps the large arrays off the child's stack.
    static ForkBatch batch;
    batch.make();
    char const* p = reinterpret_cast<char const*>(&batch);
    // A write to a pipe may take fewer bytes than offered, so the loop moves on by what was really
    // written.
    for (size_t left = sizeof batch; left;) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(1);
      p += n;
      left -= static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which could otherwise print the test output twice and let the child run on into the test
    // framework.
    _exit(0);
  }
  // The parent has to drop its own write end, or a child that dies early would leave read waiting
  // for an end of file that never comes.
  close(fds[1]);
  auto parent = std::make_unique<ForkBatch>();
  auto child = std::make_unique<ForkBatch>();
  // The parent makes its batch before it reads, so both processes allocate at about the same time.
  // A child that fills the pipe meanwhile just blocks until the reads begin.
  parent->make();
  char* p = reinterpret_cast<char*>(child.get());
  size_t got = 0;
  // End of file or an error leaves got short. That is checked only after the child is reaped, so
  // its exit status is reported first.
  while (got < sizeof(ForkBatch)) {
    ssize_t n = read(fds[0], p + got, sizeof(ForkBatch) - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, sizeof(ForkBatch));

  // The child runs its own clock sequence, so no UUID of its can equal one
  // of the parent's, whatever the clocks did.
  EXPECT_NE(child->clockSeq(0), parent->clockSeq(0));
  // The clock sequence stays the same over the whole batch; the child differs from its parent, not
  // from itself.
  EXPECT_EQ(child->clockSeq(ForkBatch::kCount - 1), child->clockSeq(0));
  // Both batches go into one sorted list, so a duplicate inside one process is found as well as
  // one between the two.
  std::vector<Bytes16> all(parent->uuids, parent->uuids + ForkBatch::kCount);
  all.insert(all.end(), child->uuids, child->uuids + ForkBatch::kCount);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // Instance numbers come from a random state drawn anew in the child.
  EXPECT_FALSE(std::equal(parent->instances, parent->instances + 8, child->instances));
}

TEST(GenericUuid, TextsOfAnAllocatedUuid) {
  GenericUuid u(GenericUuid::Alloc);
  ASSERT_TRUE(u.isValid());
  EXPECT_EQ(u.octet(6) >> 4, 1);          // version 1
  EXPECT_EQ(u.octet(8) & 0xC0, 0x80);     // RFC 4122 variant

  AutoPtr<char> value = u.getStringValue();
  std::string v = value.get();
  // "0x" and two digits for each of the 16 octets make 34 characters.
  ASSERT_EQ(v.size(), 34u);
  EXPECT_EQ(v.substr(0, 2), "0x");
  EXPECT_TRUE(isLowerHex(v.substr(2)));

  AutoPtr<char> urn = u.getUrnString();
  std::string s = urn.get();
  // The nine characters of "urn:uuid:" are followed by 32 digits and four dashes.
  ASSERT_EQ(s.size(), 9u + 36u);
  EXPECT_EQ(s.substr(0, 9), "urn:uuid:");
  std::string groups = s.substr(9);
  // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(groups[dash], '-') << s;
  std::string digits = groups;
  digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
  EXPECT_TRUE(isLowerHex(digits));
  EXPECT_EQ(digits, v.substr(2));         // both texts show the same bytes in order

  // Python's uuid module serves as an independent parser: it must read version 1 and the same 32
  // digits out of the URN.
  std::string checked = python("import uuid; u = uuid.UUID('" + s + "'); print(u.version, u.hex)");
  if (!checked.empty()) {
    EXPECT_EQ(checked, "1 " + v.substr(2) + "\n");
  }
}

TEST(GenericUuid, NodeConstructorLayout) {
  unsigned char const mac[6] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
  GenericUuid::Node node(mac);
  GenericUuid u(&node);
  unsigned char const expect[16] = {0, 0, 0, 0, 0, 0, 0, 0x10, 0x80, 0x00, 0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
  EXPECT_EQ(memcmp(bytesOf(u).data(), expect, 16), 0);
  // The node sits in the last six octets, 10 to 15, and getNode reads it back from there.
  EXPECT_TRUE(u.getNode() == node);
  // The cast picks the constructor that takes a node pointer; a null one gives the same node as a
  // default-built Node.
  EXPECT_TRUE(GenericUuid::Node() == GenericUuid(static_cast<GenericUuid::Node const*>(nullptr)).getNode());
  EXPECT_FALSE(GenericUuid::Node() == node);
}

TEST(GenericUuid, NodeIsFirstEthernetAddressOrRandomMulticast) {
  // A made-up interface list: loopback, an address entry, an interface
  // without hardware address, then the one to pick, then another.
  sockaddr_ll lo{}, zero{}, eth0{}, eth1{};
  sockaddr inet{};
  // All four get the same family and length, so only the flags and the address bytes can decide
  // between them.
  for (sockaddr_ll* ll : {&lo, &zero, &eth0, &eth1}) {
    ll->sll_family = AF_PACKET;
    ll->sll_halen = 6;
  }
  inet.sa_family = AF_INET;
  unsigned char const mac0[6] = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
  unsigned char const mac1[6] = {0x02, 0x42, 0xac, 0x11, 0x00, 0x03};
  // Loopback gets a nonzero address, so that it is its flag that rules it out and not an all-zero
  // address.
  lo.sll_addr[5] = 1;
  memcpy(eth0.sll_addr, mac0, 6);
  memcpy(eth1.sll_addr, mac1, 6);
  // All entries are declared before the first is filled, since each one points to the next: e0 to
  // e1 and on to e4.
  ifaddrs e4{}, e3{}, e2{}, e1{}, e0{};
  e0 = {&e1, const_cast<char*>("lo"), IFF_LOOPBACK, reinterpret_cast<sockaddr*>(&lo), nullptr, {}, nullptr};
  e1 = {&e2, const_cast<char*>("lo"), 0, &inet, nullptr, {}, nullptr};
  e2 = {&e3, const_cast<char*>("tun0"), 0, reinterpret_cast<sockaddr*>(&zero), nullptr, {}, nullptr};
  e3 = {&e4, const_cast<char*>("eth0"), 0, reinterpret_cast<sockaddr*>(&eth0), nullptr, {}, nullptr};
  e4 = {nullptr, const_cast<char*>("eth1"), 0, reinterpret_cast<sockaddr*>(&eth1), nullptr, {}, nullptr};
  // The walk passes e0 for its loopback flag, e1 for its AF_INET address and e2 for its zero
  // address, then takes e3. That e4 would do as well shows that the first match wins.
  EXPECT_TRUE(vx_detail::pickUuidNode(&e0) == GenericUuid::Node(mac0));

  e2.ifa_next = nullptr;   // no usable interface: random with the multicast bit
  GenericUuid::Node a = vx_detail::pickUuidNode(&e0);
  GenericUuid::Node b = vx_detail::pickUuidNode(nullptr);
  EXPECT_EQ(a.octets[0] & 1, 1);
  EXPECT_EQ(b.octets[0] & 1, 1);
  // Each call draws its own random node, so two calls without a usable interface do not agree.
  EXPECT_FALSE(a == b);

  // This machine: allocated UUIDs carry what its own list gives.
  ifaddrs* real = nullptr;
  ASSERT_EQ(getifaddrs(&real), 0);
  GenericUuid::Node expect = vx_detail::pickUuidNode(real);
  // A clear low bit in the first octet marks an address taken from an interface; the random
  // substitute has it set.
  bool hasEthernet = (expect.octets[0] & 1) == 0;
  freeifaddrs(real);
  GenericUuid::Node got = GenericUuid(GenericUuid::Alloc).getNode();
  if (hasEthernet) {
    EXPECT_TRUE(got == expect);
  } else {
    // Without such an interface a fresh pick cannot match the node already in use, so only the
    // multicast bit is checked.
    EXPECT_EQ(got.octets[0] & 1, 1);
  }
  EXPECT_TRUE(GenericUuid(GenericUuid::Alloc).getNode() == got);   // one node per process
}

TEST(GenericUuid, InitDecodeEncodeAndCompare) {
  GenericUuid empty;
  GenericUuid emptyToo(GenericIdBase::Empty);
  GenericUuid zero(GenericIdBase::Zero);
  // Being valid is separate from the bytes: a default-built or Empty id holds no value, while Zero
  // holds sixteen zero octets and counts as one.
  EXPECT_FALSE(empty.isValid());
  EXPECT_FALSE(emptyToo.isValid());
  EXPECT_TRUE(zero.isValid());
  EXPECT_EQ(zero.getSize(), 16u);
  EXPECT_STREQ(empty.toString().get(), "<empty>");
  EXPECT_STREQ(zero.toString().get(), "0x00000000000000000000000000000000");

  unsigned char src[16];
  // Octets 0xA0 to 0xAF are all different, so one that lands in the wrong place is noticed.
  for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(0xA0 + i);
  GenericUuid d;
  EXPECT_EQ(d.decode(src, 15), 0u);       // too short: nothing copied
  EXPECT_FALSE(d.isValid());
  EXPECT_EQ(d.decode(src, 16), 16u);
  EXPECT_TRUE(d.isValid());
  unsigned char back[16];
  EXPECT_EQ(d.encode(back), 16u);
  EXPECT_EQ(memcmp(back, src, 16), 0);
  EXPECT_EQ(d.octet(15), 0xAF);
  EXPECT_EQ(d.octet(16), 0);              // out of range reads 0
  GenericUuid copy(d);
  EXPECT_TRUE(copy == d);
  copy.setOctet(0, 0x1FF);                // the low byte
  EXPECT_EQ(copy.octet(0), 0xFF);
  EXPECT_FALSE(copy == d);
  copy.setOctet(99, 1);                   // ignored
  EXPECT_STREQ(d.toString().get(), "0xa0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

namespace {
// A plain array cannot be returned by value, so it travels inside a struct.
struct UmidBytes {
  unsigned char b[32];
};
UmidBytes bytesOf(GenericUmid const& u) {
  UmidBytes r;
  u.encode(r.b);
  return r;
}
}  // namespace

TEST(GenericUmid, NewFromPrefixCompletesLabelInstanceAndMaterial) {
  unsigned char const* prefix = GenericUmidLabel::getUmidPrefix(GenericUmidLabel::SingleAudio);
  GenericUmid a(prefix, 11);
  GenericUmid b(prefix, 11);
  UmidBytes x = bytesOf(a);
  ASSERT_TRUE(a.isValid());
  EXPECT_EQ(x.b[0], 0x06);
  // The prefix itself starts 06 0E, so the constructor has to replace octet 1. This is why the
  // comparison with the prefix below begins at octet 2.
  EXPECT_EQ(x.b[1], 0x0A);
  EXPECT_EQ(memcmp(x.b + 2, prefix + 2, 9), 0);
  // Only 11 prefix octets were passed, so octets 11 to 13 are filled in by the constructor.
  EXPECT_EQ(x.b[11], 0x23);
  EXPECT_EQ(x.b[12], 0x13);
  EXPECT_EQ(x.b[13], 0x00);
  EXPECT_NE(x.b[14] | x.b[15] << 8, 0);
  EXPECT_EQ(x.b[16 + 6] >> 4, 1);         // octets 16-31 are a version-1 UUID
  EXPECT_FALSE(a.getUuid() == b.getUuid());
  // Both share the label in octets 0 to 11; their different UUIDs do not count here.
  EXPECT_TRUE(GenericUmid::compareLabel(a, b));

  GenericUmid fromNothing(nullptr, 11);   // octets 0-15 zero, never undefined
  UmidBytes y = bytesOf(fromNothing);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(y.b[i], 0) << i;
  EXPECT_EQ(y.b[16 + 6] >> 4, 1);

  GenericUmid longPrefix(prefix, 40);     // more than 16 prefix bytes: only 16 are read
  EXPECT_EQ(bytesOf(longPrefix).b[10], prefix[10]);
}

TEST(GenericUmid, CreateFromStringAcceptsExactly66Characters) {
  std::string hex64;
  for (int i = 0; i < 32; ++i) {
    char pair[3];
    // The factor 37 is odd, so the 32 values stay distinct modulo 256: 05, 2a, 4f and so on. They
    // give both digits and letters.
    snprintf(pair, sizeof pair, "%02x", (i * 37 + 5) & 0xFF);
    hex64 += pair;
  }
  std::string mixed = hex64;
  // Raising each third character mixes the cases: in "052a4f" index 3 turns "2a" into "2A", and
  // digits stay as they are.
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(toupper(mixed[i]));
  std::string upper = hex64;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  struct Case { std::string text; bool valid; };
  // The row with "g" keeps the length at 2 + 40 + 1 + 23 = 66, so only the bad digit can make it
  // fail.
  Case const cases[] = {
      {"0X" + mixed, true},
      {"0x" + hex64, true},
      {"0x" + hex64.substr(1), false},            // 65 characters
      {"0x" + hex64 + "0", false},                // 67
      {"0x" + hex64.substr(0, 40) + "g" + hex64.substr(41), false},
      {"1x" + hex64, false},
      {"0y" + hex64, false},
      {"", false},
  };
  for (auto const& c : cases) {
    GenericUmid u = GenericUmid::createFromString(c.text.c_str());
    EXPECT_EQ(u.isValid(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(std::string(u.getStringValue()), "0x" + upper);   // round-trips in upper case
      // The temporary UMID lives until the whole comparison is done, so its text can still be read
      // here.
      EXPECT_EQ(GenericUmid::createFromString(u.getStringValue()).getStringValue(), std::string("0x" + upper));
    } else {
      EXPECT_EQ(u.getStringValue(), nullptr) << c.text;
    }
  }
  EXPECT_FALSE(GenericUmid::createFromString(nullptr).isValid());
  // A short text is never read past its end.
  char shortText[] = {'0', 'x', 'A', 'B', 0};
  EXPECT_FALSE(GenericUmid::createFromString(shortText).isValid());
}

TEST(GenericUmid, InstanceNumberAndTexts) {
  GenericUmid u = GenericUmid::createFromString(
      "0x060A2B340101010501010D2313000000" "00112233445566778899AABBCCDDEEFF");
  ASSERT_TRUE(u.isValid());
  EXPECT_TRUE(u.incrementInstance());
  EXPECT_EQ(u.octet(13), 1);
  EXPECT_STREQ(u.getStringValue(), "0x060A2B340101010501010D2313010000" "00112233445566778899AABBCCDDEEFF");
  u.setOctet(13, 255);
  // A full instance octet refuses to go on and stays at 255 instead of wrapping to 0.
  EXPECT_FALSE(u.incrementInstance());
  EXPECT_EQ(u.octet(13), 255);
  EXPECT_STREQ(u.getStringValue(), "0x060A2B340101010501010D2313FF0000" "00112233445566778899AABBCCDDEEFF");
  u.resetInstance();
  EXPECT_EQ(u.octet(13), 0);

  AutoPtr<char> urn = u.getUrnString();
  EXPECT_STREQ(urn.get(),
               "urn:smpte:umid:060a2b34.01010105.01010d23.13000000.00112233.44556677.8899aabb.ccddeeff");
  // The UMID splits into two 16-octet ids: octets 0 to 15 here and 16 to 31 in getUuid. Their
  // texts are in lower case, unlike the UMID's own.
  EXPECT_STREQ(u.getComponent123().getStringValue().get(), "0x060a2b340101010501010d2313000000");
  EXPECT_STREQ(u.getUuid().getStringValue().get(), "0x00112233445566778899aabbccddeeff");

  GenericUmid empty;
  GenericUmid emptyToo(GenericIdBase::Empty);
  GenericUmid zero(GenericIdBase::Zero);
  // Without a value there is no text at all, whereas the zero UMID below prints 64 zeros.
  EXPECT_EQ(empty.getStringValue(), nullptr);
  EXPECT_EQ(emptyToo.getStringValue(), nullptr);
  EXPECT_EQ(empty.getUrnString().get(), nullptr);
  EXPECT_EQ(zero.getStringValue(), std::string("0x") + std::string(64, '0'));
  EXPECT_EQ(zero.getSize(), 32u);
}

// The text follows every change of the bytes, also one made through the
// base class (whose setOctet and decode are not virtual).
TEST(GenericUmid, TextFollowsChangesThroughEitherClass) {
  unsigned char bytes[32];
  for (unsigned i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  std::string const decoded = "0xA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";
  struct Case {
    char const* how;
    void (*change)(GenericUmid& u, unsigned char const* bytes);
    std::string expect;
  };
  Case const cases[] = {
      {"setOctet on the UMID", [](GenericUmid& u, unsigned char const*) { u.setOctet(1, 0xAB); },
       "0x00AB" + std::string(60, '0')},
      {"setOctet through the base", [](GenericUmid& u, unsigned char const*) {
         // The call goes through a base reference because the static type decides which
         // non-virtual setOctet runs.
         GenericId<32>& base = u;
         base.setOctet(31, 0xCD);
       }, "0x" + std::string(62, '0') + "CD"},
      {"decode on the UMID", [](GenericUmid& u, unsigned char const* b) { u.decode(b, 32); }, decoded},
      {"decode through the base", [](GenericUmid& u, unsigned char const* b) {
         GenericId<32>& base = u;
         base.decode(b, 32);
       }, decoded},
  };
  for (Case const& c : cases) {
    GenericUmid u(GenericIdBase::Zero);
    c.change(u, bytes);
    // This must stop the test on null, because the next line compares the pointer as a string.
    ASSERT_NE(u.getStringValue(), nullptr) << c.how;
    EXPECT_EQ(u.getStringValue(), c.expect) << c.how;
  }
  GenericUmid empty;
  static_cast<GenericId<32>&>(empty).setOctet(0, 0x12);   // now holds a value
  ASSERT_NE(empty.getStringValue(), nullptr);
  EXPECT_EQ(empty.getStringValue(), "0x12" + std::string(62, '0'));
}

TEST(GenericUmid, CompareLabelAndCopyUuid) {
  GenericUmid a = GenericUmid::createFromString(
      "0x060A2B340101010501010D2313000000" "00112233445566778899AABBCCDDEEFF");
  struct Case { unsigned octet; bool sameLabel; };
  // The rows straddle the end of the label: a change in octet 11 counts, one in octet 12 does not.
  Case const cases[] = {{0, false}, {10, false}, {11, false}, {12, true}, {13, true}, {20, true}};
  for (auto const& c : cases) {
    GenericUmid b = a;
    // Flipping one bit is certain to change the octet, whatever it held.
    b.setOctet(c.octet, b.octet(c.octet) ^ 0x01);
    EXPECT_EQ(GenericUmid::compareLabel(a, b), c.sameLabel) << c.octet;
    EXPECT_FALSE(a == b);
  }
  GenericUmid fresh(GenericUmidLabel::getUmidPrefix(0), 14);
  GenericUmid taker = a;
  taker.copyUuid(fresh);
  EXPECT_TRUE(taker.getUuid() == fresh.getUuid());
  EXPECT_TRUE(taker.getComponent123() == a.getComponent123());
  // The first 34 characters are "0x" and octets 0 to 15, which copyUuid must leave alone.
  EXPECT_EQ(std::string(taker.getStringValue()).substr(0, 34), std::string(a.getStringValue()).substr(0, 34));
}

TEST(GenericUmid, LabelFoldsTrackTypes) {
  enum { V = GenericUmidLabel::DataVideo, A = GenericUmidLabel::DataAudio, D = 7 };
  struct Case { std::vector<unsigned> types; unsigned expect; };
  // Each row lists the types added and the label type they end in. Video goes from 8 (nothing yet)
  // to 0 for one track and 1 for two, and stays at 1 for a third. Audio with video gives 6 in
  // either order, and type 0 followed by D gives 5, just as two D do.
  Case const cases[] = {
      {{}, 8}, {{V}, 0}, {{V, V}, 1}, {{V, V, V}, 1}, {{A}, 2}, {{A, A}, 3}, {{D}, 4}, {{D, D}, 5},
      {{0, D}, 5}, {{V, A}, 6}, {{A, V, V}, 6}, {{V, V, D}, 6}, {{V, A, V}, 6},
  };
  for (auto const& c : cases) {
    GenericUmidLabel label;
    for (unsigned t : c.types) label.add(t);
    EXPECT_EQ(static_cast<unsigned>(label.getLabelType()), c.expect) << c.types.size();
  }

  unsigned char const head[10] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01};
  unsigned char const tail[5] = {0x23, 0x13, 0x00, 0x00, 0x00};
  // A prefix is ten fixed octets, one that depends on the type, and five more fixed ones. Types 7,
  // 8 and the out-of-range 99 share 0x0F.
  unsigned char const material[] = {0x05, 0x06, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0F, 0x0F, 0x0F};
  unsigned const types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 99};
  for (unsigned i = 0; i < 10; ++i) {
    unsigned char const* p = GenericUmidLabel::getUmidPrefix(types[i]);
    EXPECT_EQ(memcmp(p, head, 10), 0) << types[i];
    EXPECT_EQ(p[10], material[i]) << types[i];
    EXPECT_EQ(memcmp(p + 11, tail, 5), 0) << types[i];
  }
}

TEST(GenericUmid, ValidateDebugHidesUmidsInDiagnosticsOnly) {
  GenericUmid u = GenericUmid::createFromString(
      "0x060A2B340101010501010D2313000000" "00112233445566778899AABBCCDDEEFF");
  GenericUuid id(GenericIdBase::Zero);
  // The switch is global, so its value is saved here and restored at the end. The checks in
  // between are EXPECTs, which do not leave the test when they fail, so the restore is still
  // reached.
  unsigned saved = genericUmidDbg.get();
  EXPECT_STREQ(u.toString().get(), "0x060a2b340101010501010d231300000000112233445566778899aabbccddeeff");
  EXPECT_TRUE(DebuggerOn::set("genericUmidDbg", "validate debug"));
  EXPECT_TRUE(genericUmidDbg.on(0));
  EXPECT_STREQ(u.toString().get(), "<suppressed for validation>");
  // The text must be hidden through a base reference as well.
  EXPECT_STREQ(static_cast<GenericId<32> const&>(u).toString().get(), "<suppressed for validation>");
  EXPECT_STREQ(u.getStringValue(), "0x060A2B340101010501010D2313000000" "00112233445566778899AABBCCDDEEFF");
  EXPECT_STREQ(u.getUrnString().get(),
               "urn:smpte:umid:060a2b34.01010105.01010d23.13000000.00112233.44556677.8899aabb.ccddeeff");
  EXPECT_STREQ(id.toString().get(), "0x00000000000000000000000000000000");   // UUIDs are not hidden
  genericUmidDbg.setValue(saved);
  EXPECT_STREQ(u.toString().get(), "0x060a2b340101010501010d231300000000112233445566778899aabbccddeeff");
}
