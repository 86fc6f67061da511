// Helpers for the virtual array tests: an array of 32-bit elements (kept
// big-endian in the file, or in memory order), client tokens, a recorder of
// reservation notices, files of known values backing an array.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fileio/virtualutil.h"
#include "fileio/virtualutilmap.h"
#include "foundation/bridge.h"
#include "foundation/formatstr.h"
#include "memfile_testutil.h"
#include "vxtest.h"

namespace vatest {

// 32-bit elements; with bigEndian the file holds them big-endian and ioPrep
// converts, as a QuickTime sample table does.
class U32Array : public VirtualUnalignedArray {
public:
  explicit U32Array(char const* name = "stsz", bool bigEndian = true)
      : VirtualUnalignedArray(name, 4), bigEndian_(bigEndian) {}
  ~U32Array() override { flush(true); }

  void ioPrep(unsigned char const* src, unsigned char* dst, unsigned int n, IoPrepType) override {
    for (unsigned i = 0; i < n; ++i) {
      uint32_t v;
      memcpy(&v, src + 4 * i, 4);
      v = bigEndian_ ? __builtin_bswap32(v) : v;
      memcpy(dst + 4 * i, &v, 4);
    }
  }
  void initPhys(unsigned char* dst, unsigned int n) override { memset(dst, 0, 4ull * n); }
  void copyPhys(unsigned char* dst, unsigned char* src, unsigned int n) override { memmove(dst, src, 4ull * n); }
  bool hasIoPrep() const override { return bigEndian_; }

  uint32_t get(unsigned i, FileIoClientRec* c = nullptr) {
    uint32_t v = 0;
    getElem(i, reinterpret_cast<unsigned char*>(&v), false, c);
    return v;
  }
  bool set(unsigned i, uint32_t v, FileIoClientRec* c = nullptr) {
    return setElem(i, reinterpret_cast<unsigned char const*>(&v), c);
  }
  // The resident segments as "index:size,state", in list order.
  std::vector<std::string> resident() {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(mutex);
    std::vector<std::string> out;
    for (Segment* s = allocList.getHeadClient(); s; s = s->node.getNextClient())
      out.push_back(vxtest::str(FormatStr("%u:%u,%s", s->index, s->size, VirtualBase::getName(s->state))));
    return out;
  }
  VirtToPhys& map() { return *phys; }

private:
  bool bigEndian_;
};

// Distinct client tokens: only their addresses matter.
inline FileIoClientRec* client(unsigned k) {
  static char slots[16];
  return reinterpret_cast<FileIoClientRec*>(&slots[k % 16]);
}

// Records the reservation notices it is sent, as text.
class Reservations {
public:
  bool cb(VirtualBase::Reservation const& r) {
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back(vxtest::str(r.toString()));
    return true;
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }
  VirtualBase::ReservationHook const* hook() const { return &anchor_; }

private:
  std::mutex mu_;
  std::vector<std::string> log_;
  BridgeAnchor<Reservations, VirtualBase::Reservation const&, bool> anchor_{*this, &Reservations::cb};
};

// Big-endian 32-bit values as file bytes.
inline std::string beWords(std::vector<uint32_t> const& v) {
  std::string s(4 * v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t b = __builtin_bswap32(v[i]);
    memcpy(&s[4 * i], &b, 4);
  }
  return s;
}

inline uint32_t beAt(std::string const& s, size_t off) {
  uint32_t v = 0;
  if (off + 4 <= s.size()) memcpy(&v, s.data() + off, 4);
  return __builtin_bswap32(v);
}

// n values i * 3 + 1.
inline std::vector<uint32_t> ramp(unsigned n) {
  std::vector<uint32_t> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = i * 3 + 1;
  return v;
}

// A file holding off bytes 'J', then the n values of ramp(n) big-endian,
// then zeros up to size bytes.
inline AutoRefPtr<memfile::MemFileIO> rampFile(unsigned n, size_t size = 0, unsigned long long off = 0,
                                               BasicIOTypes::Mode mode = BasicIOTypes::rw) {
  std::string data = std::string(off, 'J') + beWords(ramp(n));
  if (data.size() < size) data.resize(size, '\0');
  return AutoRefPtr<memfile::MemFileIO>(new memfile::MemFileIO("mem.bin", mode, data));
}

// An array of count elements backed by f at off.
inline void back(VirtualUnalignedArray& a, AutoRefPtr<memfile::MemFileIO> const& f, unsigned count,
                 unsigned long long off = 0) {
  a.setVirtualSize(count);
  ASSERT_TRUE(a.setBackingStore(AutoRefPtr<BasicFileIO>(f.get()), nullptr));
  a.setMap(off);
  ASSERT_TRUE(a.isVirtual());
}

// The mappings part of a map's text.
inline std::string maps(VirtToPhys& v) {
  std::string s = vxtest::str(v.toString());
  size_t at = s.find("={");
  return at == std::string::npos ? s : s.substr(at + 1);
}

}  // namespace vatest
