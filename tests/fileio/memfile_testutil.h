// Test support: a file object over bytes in memory that can be told to fail.
//
// MemFileIO keeps its contents in memory and records every read. Faults are
// injected through public knobs: reads from an offset on fail, writes from
// an offset on fail, reads deliver at most so many bytes, and reads on other
// threads can be held at a gate until the test lets them go (this is how a
// background copy is caught in the middle, deterministically).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"

namespace memfile {

class MemFileIO : public BasicFileIO {
public:
  explicit MemFileIO(std::string path = "mem.bin", Mode mode = rw, std::string data = std::string())
      : BasicFileIO("memtest", mode), path_(std::move(path)), data_(std::move(data)) {}
  ~MemFileIO() override { validateDtor(); }

  // ---- Knobs ----
  std::atomic<long long> failReadsFrom{-1};    // a read starting at or past this fails; -1 none
  std::atomic<long long> failWritesFrom{-1};   // a write ending past this fails; -1 none
  std::atomic<int> maxRead{0};                 // at most this many bytes per read; 0 no limit

  std::string contents() const {
    std::lock_guard<std::mutex> l(mu_);
    return data_;
  }
  void setContents(std::string d) {
    std::lock_guard<std::mutex> l(mu_);
    data_ = std::move(d);
  }
  std::vector<std::pair<unsigned long long, int>> readLog() const {
    std::lock_guard<std::mutex> l(mu_);
    return reads_;
  }
  std::vector<std::pair<unsigned long long, int>> writeLog() const {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }
  void clearLogs() {
    std::lock_guard<std::mutex> l(mu_);
    reads_.clear();
    writes_.clear();
  }

  // Reads on threads other than the caller's wait at the gate until unhold.
  void hold() {
    std::lock_guard<std::mutex> l(gateMu_);
    holding_ = true;
    holder_ = std::this_thread::get_id();
  }
  void unhold() {
    std::lock_guard<std::mutex> l(gateMu_);
    holding_ = false;
    gateCv_.notify_all();
  }
  // Waits until n reads wait at the gate; false after the time-out.
  bool waitHeld(unsigned n = 1, int ms = 20000) {
    std::unique_lock<std::mutex> l(gateMu_);
    return gateCv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return held_ >= n; });
  }

  // ---- I/O ----
  int read(unsigned long long off, void* buf, int n) override {
    gate();
    std::lock_guard<std::mutex> l(mu_);
    reads_.emplace_back(off, n);
    long long failAt = failReadsFrom.load();
    if (n < 0 || (failAt >= 0 && static_cast<long long>(off) >= failAt)) return -1;
    if (off >= data_.size()) {
      offset_ = off;
      return 0;
    }
    size_t m = std::min(static_cast<size_t>(n), static_cast<size_t>(data_.size() - off));
    if (maxRead.load() > 0 && m > static_cast<size_t>(maxRead.load())) m = maxRead.load();
    memcpy(buf, data_.data() + off, m);
    offset_ = off + m;
    return static_cast<int>(m);
  }
  int read(void* buf, int n) override { return read(offset_, buf, n); }
  int write(unsigned long long off, void const* buf, int n) override {
    std::lock_guard<std::mutex> l(mu_);
    writes_.emplace_back(off, n);
    long long failAt = failWritesFrom.load();
    if (n < 0 || mode == ro || (failAt >= 0 && static_cast<long long>(off) + n > failAt)) return -1;
    if (data_.size() < off + n) data_.resize(off + n, '\0');
    memcpy(&data_[off], buf, n);
    offset_ = off + n;
    return n;
  }
  int write(void const* buf, int n) override { return write(offset_, buf, n); }
  bool ping(unsigned long long, unsigned int) override { return false; }
  long long seek(long long delta, SeekType t) override {
    std::lock_guard<std::mutex> l(mu_);
    long long base = t == relative ? static_cast<long long>(offset_) : t == fromEnd ? data_.size() : 0;
    long long to = t == fromEnd ? base - delta : base + delta;
    if (to < 0) return -1;
    offset_ = to;
    return to;
  }
  unsigned long long getOffset() const override { return offset_; }
  long long size() const override {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<long long>(data_.size());
  }
  unsigned long long offset() const override { return offset_; }
  char const* getPath() const override { return path_.c_str(); }
  char const* getAbsolutePath() const override { return path_.c_str(); }
  AutoPtr<char> toString() const override { return baseToString(); }

  // ---- The rest does nothing ----
  bool open() override { return true; }
  void close() override {}
  int flush(bool) override { return 0; }
  void flush(FlushReq const&) override {}
  int purge(bool) override { return 0; }
  bool truncate(unsigned long long n) override {
    std::lock_guard<std::mutex> l(mu_);
    data_.resize(n);
    return true;
  }
  bool rename(char const*) override { return false; }
  void setPath(char const* p) override { path_ = p ? p : ""; }
  bool setPath(OsPathId) override { return false; }
  bool setProtection(bool) override { return false; }
  bool setUsePrivateCaches(bool) override { return false; }
  bool remove() override { return false; }
  void advise(SystemState) override {}
  using BasicFileIO::advise;
  void setDiagnostic(Diagnostic) override {}
  Diagnostic getDiagnostic() const override { return noDiagnostic; }
  bool setWriteL2R(bool) override { return false; }
  unsigned addCacheBlock() override { return 0; }
  unsigned setCacheBlockCount(unsigned int) override { return 0; }
  unsigned getMinCacheBlocks() const override { return 0; }
  unsigned getMaxCacheSize() const override { return 0; }
  unsigned getCacheBlockSize() const override { return 0; }
  unsigned getCacheBlockCount() const override { return 0; }
  unsigned getTotalOccupancy() const override { return 0; }
  unsigned getDirtyOccupancy() const override { return 0; }
  void setLookAhead(unsigned int) override {}
  bool setLookAhead(unsigned int, unsigned int) override { return false; }
  Info getInfo() const override { return Info(); }
  IoOpSummary getIoOpSummary() const override { return IoOpSummary(); }
  FileType getType() const override { return fileType; }
  bool isOpen() const override { return true; }
  bool exists() const override { return true; }
  bool getProtection(bool& p) const override {
    p = false;
    return true;
  }
  bool getUsePrivateCaches() const override { return false; }
  long long getModTime() const override { return 0; }
  long long getCreateTime() const override { return 0; }
  unsigned long long getVersion() const override { return 0; }
  OsFileRec getOsFd() const override { return -1; }
  OsPathId getPathId() const override { return OsPathId(); }
  BasicFileIO* clone(char const* p) const override { return new MemFileIO(p ? p : "", mode); }

private:
  void gate() {
    std::unique_lock<std::mutex> l(gateMu_);
    if (!holding_ || std::this_thread::get_id() == holder_) return;
    ++held_;
    gateCv_.notify_all();
    gateCv_.wait(l, [&] { return !holding_; });
    --held_;
  }

  std::string path_;
  mutable std::mutex mu_;
  std::string data_;
  std::atomic<unsigned long long> offset_{0};
  std::vector<std::pair<unsigned long long, int>> reads_;
  std::vector<std::pair<unsigned long long, int>> writes_;

  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool holding_ = false;
  std::thread::id holder_;
  unsigned held_ = 0;
};

}  // namespace memfile
