// Helpers for the virtual array tests: an array of 32-bit elements (kept
// big-endian in the file, or in memory order), client tokens, a recorder of
// reservation notices and a patient wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileio/virtualutil.h"
#include "fileio/virtualutilmap.h"
#include "foundation/bridge.h"
#include "foundation/formatstr.h"

namespace vatest {

inline std::string str(AutoPtr<char> const& s) { return s.get() ? s.get() : ""; }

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
      out.push_back(str(FormatStr("%u:%u,%s", s->index, s->size, VirtualBase::getName(s->state))));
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
    log_.push_back(str(r.toString()));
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

// Waits until pred holds; false after ms milliseconds.
inline bool waitFor(std::function<bool()> pred, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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

}  // namespace vatest
