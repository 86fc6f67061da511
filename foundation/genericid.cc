#include "foundation/genericid.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <mutex>
#include <random>

#include "foundation/debugger.h"
#include "foundation/textutil.h"

namespace {
char const kLowerHex[] = "0123456789abcdef";
char const kUpperHex[] = "0123456789ABCDEF";

AutoPtr<char> ownText(char const* s) { return AutoPtr<char>(System::copy(s)); }

// Writes n bytes as hex pairs; sep(i) tells whether a separator goes before
// byte i. Returns the end of the text (NUL-terminated).
template <class Sep>
char* putHex(char* out, unsigned char const* bytes, unsigned n, char const* digits, char sepChar, Sep sep) {
  for (unsigned i = 0; i < n; ++i) {
    if (sep(i)) *out++ = sepChar;
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 15];
  }
  *out = 0;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The process's UUID source: node, clock sequence and the last timestamp,
// under one lock. Never destroyed, so it serves static destructors too.
//
// A forked child inherits all of it, so without care parent and child would
// make the same UUIDs (and the same UMID instance numbers). The fork handlers
// hold the lock across the fork (so the child never inherits it taken) and
// make the child draw a new random state and a clock sequence other than the
// parent's before its first UUID.
class UuidSource {
public:
  static UuidSource& get() {
    static UuidSource* s = new UuidSource;
    return *s;
  }

  UuidSource() {
    self_ = this;
    pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
  }

  void make(unsigned char out[16]) {
    std::lock_guard<std::mutex> hold(lock_);
    start();
    // 100 ns intervals since 1582-10-15, kept strictly increasing so that
    // two calls never share a timestamp.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t t = static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u +
                 0x01B21DD213814000ull;
    if (t <= last_) t = last_ + 1;
    last_ = t;
    uint32_t timeLow = static_cast<uint32_t>(t);
    uint16_t timeMid = static_cast<uint16_t>(t >> 32);
    uint16_t timeHi = static_cast<uint16_t>(((t >> 48) & 0x0FFF) | 0x1000);   // version 1
    out[0] = timeLow >> 24;
    out[1] = timeLow >> 16;
    out[2] = timeLow >> 8;
    out[3] = timeLow;
    out[4] = timeMid >> 8;
    out[5] = timeMid;
    out[6] = timeHi >> 8;
    out[7] = timeHi;
    out[8] = static_cast<unsigned char>(((clockSeq_ >> 8) & 0x3F) | 0x80);   // RFC 4122 variant
    out[9] = static_cast<unsigned char>(clockSeq_);
    memcpy(out + 10, node_.octets, 6);
  }

  // A random 16-bit value other than 0.
  unsigned nonZero16() {
    std::lock_guard<std::mutex> hold(lock_);
    start();
    unsigned v = 0;
    while (v == 0) v = static_cast<unsigned>(rng_() & 0xFFFF);
    return v;
  }

private:
  void start() {
    if (started_) return;
    std::random_device seed;
    rng_.seed((static_cast<uint64_t>(seed()) << 32) ^ seed());
    uint16_t const inherited = clockSeq_;
    do clockSeq_ = static_cast<uint16_t>(rng_() & 0x3FFF);
    while (forked_ && clockSeq_ == inherited);
    forked_ = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) list = nullptr;
    node_ = vx_detail::pickUuidNode(list);
    if (list) freeifaddrs(list);
    started_ = true;
  }

  static void beforeFork() { self_->lock_.lock(); }
  static void afterForkInParent() { self_->lock_.unlock(); }
  static void afterForkInChild() {
    // Only the forking thread lives on, and it holds the lock.
    if (self_->started_) self_->forked_ = true;
    self_->started_ = false;
    self_->lock_.unlock();
  }

  static inline UuidSource* self_ = nullptr;
  std::mutex lock_;
  bool started_ = false;
  bool forked_ = false;   // started_ was cleared by a fork: change clockSeq_
  std::mt19937_64 rng_;
  GenericUuid::Node node_;
  uint16_t clockSeq_ = 0;
  uint64_t last_ = 0;
};
}  // namespace

// ---- GenericId ----

template <unsigned N> AutoPtr<char> GenericId<N>::toString() const {
  if (!valid_) return ownText("<empty>");
  // UMIDs differ from run to run; logs meant for comparison hide them.
  if (N == 32 && genericUmidDbg.on(0)) return ownText("<suppressed for validation>");
  char text[2 + 2 * N + 1] = "0x";
  putHex(text + 2, bytes_, N, kLowerHex, 0, [](unsigned) { return false; });
  return ownText(text);
}

template class GenericId<16>;
template class GenericId<32>;

// ---- GenericUuid ----

GenericUuid::GenericUuid(Init init) {
  if (init == Zero) valid_ = true;
}

GenericUuid::GenericUuid(AllocType) {
  UuidSource::get().make(bytes_);
  valid_ = true;
}

GenericUuid::GenericUuid(Node const* node) {
  bytes_[7] = 0x10;
  bytes_[8] = 0x80;
  if (node) memcpy(bytes_ + 10, node->octets, 6);
  valid_ = true;
}

AutoPtr<char> GenericUuid::getStringValue() const {
  char text[2 + 32 + 1] = "0x";
  putHex(text + 2, bytes_, 16, kLowerHex, 0, [](unsigned) { return false; });
  return ownText(text);
}

AutoPtr<char> GenericUuid::getUrnString() const {
  char text[9 + 36 + 1] = "urn:uuid:";
  putHex(text + 9, bytes_, 16, kLowerHex, '-', [](unsigned i) { return i == 4 || i == 6 || i == 8 || i == 10; });
  return ownText(text);
}

// ---- GenericUmid ----

GenericUmid::GenericUmid(Init init) {
  if (init == Zero) valid_ = true;
  changed();
}

GenericUmid::GenericUmid(unsigned char const* prefix, unsigned n) {
  // Octets 0-15 stay zero unless a prefix gives them: nothing undefined
  // may reach a file.
  if (prefix) {
    memcpy(bytes_, prefix, n < 16 ? n : 16);
    bytes_[1] = 0x0A;
    bytes_[11] = 0x23;
    bytes_[12] = 0x13;
    bytes_[13] = 0x00;
    unsigned instance = UuidSource::get().nonZero16();
    bytes_[14] = static_cast<unsigned char>(instance);
    bytes_[15] = static_cast<unsigned char>(instance >> 8);
  }
  GenericUuid material(GenericUuid::Alloc);
  material.encode(bytes_ + 16);
  valid_ = true;
  changed();
}

GenericUmid GenericUmid::createFromString(char const* text) {
  GenericUmid umid;
  // Check the length before reading any digit.
  if (!text || strnlen(text, 67) != 66 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return umid;
  unsigned char bytes[32];
  for (unsigned i = 0; i < 32; ++i) {
    int hi = hexValue(text[2 + 2 * i]);
    int lo = hexValue(text[3 + 2 * i]);
    if (hi < 0 || lo < 0) return umid;
    bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  umid.decode(bytes, 32);
  return umid;
}

AutoPtr<char> GenericUmid::getUrnString() const {
  if (!valid_) return AutoPtr<char>();
  char text[15 + 64 + 7 + 1] = "urn:smpte:umid:";
  putHex(text + 15, bytes_, 32, kLowerHex, '.', [](unsigned i) { return i != 0 && i % 4 == 0; });
  return ownText(text);
}

void GenericUmid::resetInstance() { setOctet(13, 0); }

bool GenericUmid::incrementInstance() {
  if (bytes_[13] == 0xFF) return false;
  setOctet(13, bytes_[13] + 1u);
  return true;
}

bool GenericUmid::compareLabel(GenericUmid const& a, GenericUmid const& b) {
  return memcmp(a.bytes_, b.bytes_, 12) == 0;
}

void GenericUmid::copyUuid(GenericUmid const& other) {
  memcpy(bytes_ + 16, other.bytes_ + 16, 16);
  valid_ = valid_ || other.valid_;
  changed();
}

GenericUuid GenericUmid::part(unsigned from) const {
  return valid_ ? GenericUuid(bytes_ + from) : GenericUuid();
}

void vx_detail::IdText<32>::refresh(unsigned char const* bytes) {
  text[0] = '0';
  text[1] = 'x';
  putHex(text + 2, bytes, 32, kUpperHex, 0, [](unsigned) { return false; });
}

// ---- GenericUmidLabel ----

void GenericUmidLabel::add(unsigned dataType) {
  UmidType single = dataType == DataVideo ? SinglePicture : dataType == DataAudio ? SingleAudio : SingleAux;
  UmidType multi = static_cast<UmidType>(single + 1);
  if (type_ == None) type_ = single;
  else if (type_ == single || type_ == multi) type_ = multi;
  else type_ = Mixed;
}

unsigned char const* GenericUmidLabel::getUmidPrefix(unsigned type) {
#define VX_UMID_PREFIX(m) {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, m, 0x23, 0x13, 0x00, 0x00, 0x00}
  static unsigned char const prefixes[8][16] = {
      VX_UMID_PREFIX(0x05), VX_UMID_PREFIX(0x06), VX_UMID_PREFIX(0x08), VX_UMID_PREFIX(0x09),
      VX_UMID_PREFIX(0x0B), VX_UMID_PREFIX(0x0C), VX_UMID_PREFIX(0x0D), VX_UMID_PREFIX(0x0F),
  };
#undef VX_UMID_PREFIX
  return prefixes[type < 8 ? type : 7];
}

// ---- node choice ----

namespace vx_detail {
GenericUuid::Node pickUuidNode(ifaddrs const* list) {
  static unsigned char const zero[6] = {};
  for (ifaddrs const* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || (it->ifa_flags & IFF_LOOPBACK)) continue;
    auto const* ll = reinterpret_cast<sockaddr_ll const*>(it->ifa_addr);
    if (ll->sll_halen == 6 && memcmp(ll->sll_addr, zero, 6) != 0) return GenericUuid::Node(ll->sll_addr);
  }
  // No Ethernet address: a random node marked as such by the multicast bit,
  // which no real interface address carries.
  std::random_device r;
  unsigned char octets[6];
  for (auto& o : octets) o = static_cast<unsigned char>(r());
  octets[0] |= 0x01;
  return GenericUuid::Node(octets);
}
}  // namespace vx_detail
