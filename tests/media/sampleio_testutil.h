// Test support of the sample I/O tests: a sink for read completions, buffer
// descriptors from and to text, a file object whose asynchronous reads the
// test completes by hand, and a movie with one clip over a media file.
#pragma once

#include <dirent.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "foundation/bridge.h"
#include "media/registrar_scope.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "media/mediaregistrar.h"
#include "obuftest.h"
#include "streams/obuf.h"
#include "testformat.h"
#include "vxtest.h"

namespace sampleio {

// Descriptors from and to text (tests/obuftest.h).
using obuftest::bytesOf;
using obuftest::ensurePools;
using obuftest::obufOf;

// The host addresses of a descriptor's runs of bytes.
inline std::vector<uintptr_t> runsOf(vendrix_OBUF* ob) {
  int runs = ob ? obufSegmentCount(ob) : 0;
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs > 0 ? runs : 0));
  int got = runs > 0 ? obufNTranslateHost(ob, pairs.data(), runs) : 0;
  std::vector<uintptr_t> out;
  for (int i = 0; i < got; ++i) out.push_back(static_cast<uintptr_t>(pairs[i].addr));
  return out;
}

// How many threads of this process carry the name.
inline unsigned threadsNamed(std::string const& name) {
  unsigned n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) ++n;
  }
  closedir(d);
  return n;
}

// Waits until exactly n threads carry the name (a thread's name is its
// creator's until it names itself, and an ended thread leaves a moment
// later); false after the time-out.
inline bool waitThreadsNamed(std::string const& name, unsigned n, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (threadsNamed(name) == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return threadsNamed(name) == n;
}

// Free bytes of the generic pool.
inline unsigned poolFree() {
  unsigned free = 0;
  obufPoolStat(0, nullptr, &free, nullptr, 0);
  return free;
}

inline std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Collects read completions.
class ReadSink {
public:
  struct Notice {
    std::string bytes;
    bool hasBuffer;
    int error;
    void const* tag;
    std::thread::id thread;
    std::string threadName;
    std::vector<uintptr_t> runs;
  };

  ReadSink() : anchor(*this, &ReadSink::done) {}

  bool done(BasicIOTypes::ReadNotify const& n) {
    Notice got{bytesOf(n.obuf), n.obuf != nullptr, n.error, n.tag, std::this_thread::get_id(), threadName(),
               runsOf(n.obuf)};
    obufFree(n.obuf);
    std::lock_guard<std::mutex> l(mu_);
    notices_.push_back(got);
    cv_.notify_all();
    return true;
  }
  // Waits until n notices came; false after the time-out.
  bool waitFor(size_t n, int ms = 20000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return notices_.size() >= n; });
  }
  std::vector<Notice> notices() const {
    std::lock_guard<std::mutex> l(mu_);
    return notices_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> l(mu_);
    return notices_.size();
  }
  MediaReadReq request(MediaSampleInMovie const& sample, void const* tag = nullptr, bool fragment = false) const {
    return MediaReadReq(anchor, 0, tag, fragment, false, sample);
  }

  BridgeAnchor<ReadSink, BasicIOTypes::ReadNotify const&, bool> anchor;

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

// A file in memory whose asynchronous reads wait until the test completes
// them, in any order and on any thread, with data, an error or another
// tag. Reads can be refused, by position in the order they are asked.
class ScriptedFile : public memfile::MemFileIO {
public:
  struct Pending {
    BasicIOTypes::ReadReq request;
  };

  explicit ScriptedFile(std::string data, std::string path = "scripted.bin")
      : MemFileIO(std::move(path), rw, std::move(data)) {}

  bool read(ReadReq const& req) override {
    size_t index;
    {
      std::lock_guard<std::mutex> l(pendingMu_);
      unsigned n = asked_++;
      if (n < refuse_.size() && refuse_[n]) return false;
      pending_.push_back(req);
      index = pending_.size() - 1;
    }
    if (completeAtOnce) complete(index);
    return true;
  }
  using MemFileIO::read;

  bool open() override {
    ++opens;
    return true;
  }
  void setLookAhead(unsigned n) override { lookAhead = n; }
  using MemFileIO::setLookAhead;

  bool write(unsigned long long offset, vendrix_OBUF* ob) override {
    std::string bytes = bytesOf(ob);
    obufFree(ob);
    if (refuseDescriptorWrites) return false;
    return MemFileIO::write(offset, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  using MemFileIO::write;

  // The reads asked so far (refused ones included) are refused from the
  // positions set here on.
  void refuseReads(std::vector<bool> which) {
    std::lock_guard<std::mutex> l(pendingMu_);
    refuse_ = std::move(which);
    asked_ = 0;
  }
  size_t pendingCount() {
    std::lock_guard<std::mutex> l(pendingMu_);
    return pending_.size();
  }
  BasicIOTypes::ReadReq pending(size_t i) {
    std::lock_guard<std::mutex> l(pendingMu_);
    return pending_.at(i);
  }
  // Completes read i with its bytes (under its own tag unless another is
  // given), or with an error and no buffer.
  void complete(size_t i, void const* tag = reinterpret_cast<void const*>(-1)) {
    BasicIOTypes::ReadReq r = pending(i);
    std::string all = contents();
    std::string part = r.offset < all.size() ? all.substr(r.offset, r.size) : std::string();
    void const* t = tag == reinterpret_cast<void const*>(-1) ? r.tag : tag;
    vendrix_OBUF* ob = obufOf(part);
    {
      std::lock_guard<std::mutex> l(pendingMu_);
      delivered_.push_back(runsOf(ob));
    }
    r.hook->callCb(BasicIOTypes::ReadNotify(ob, t));
  }
  // The run addresses of the buffers delivered so far, in delivery order.
  std::vector<std::vector<uintptr_t>> delivered() {
    std::lock_guard<std::mutex> l(pendingMu_);
    return delivered_;
  }
  void clearPending() {
    std::lock_guard<std::mutex> l(pendingMu_);
    pending_.clear();
    delivered_.clear();
  }
  void fail(size_t i, int error) {
    BasicIOTypes::ReadReq r = pending(i);
    r.hook->callCb(BasicIOTypes::ReadNotify(r.tag, error));
  }

  std::atomic<bool> refuseDescriptorWrites{false};
  std::atomic<int> opens{0};
  std::atomic<unsigned> lookAhead{0};
  // Reads complete inside read(), on the caller's thread.
  std::atomic<bool> completeAtOnce{false};

private:
  std::mutex pendingMu_;
  std::vector<BasicIOTypes::ReadReq> pending_;
  std::vector<std::vector<uintptr_t>> delivered_;
  std::vector<bool> refuse_;
  unsigned asked_ = 0;
};

// A movie of one video track with one clip of 100-byte samples whose media
// file is the given file object.
struct Movie {
  explicit Movie(AutoRefPtr<BasicFileIO> file) : clip(obj.addTrack(dataTypeVideo, encodingRec601, 25, 1, 5, 100).clip(0)) {
    id = obj.allocMediaId(file);
    clip.setMediaId(id);
  }
  // A sample of the clip in one or two chunks.
  MediaSampleInMovie sample(unsigned long long offset0, unsigned size0, unsigned long long offset1 = 0,
                            unsigned size1 = 0) const {
    MediaSampleInMovie s(MediaAgent(), id, 0, 0, obj.getPathId());
    s.set(1, 0, offset0, size0, 0, false);
    if (size1) {
      s.numChunks = 2;
      s.chunks[1].offset = offset1;
      s.chunks[1].size = size1;
      s.info.setSize(size0 + size1);
    }
    return s;
  }

  tfmt::TestObj obj{MediaObj::noCacheRef, fileTypeDv, 1000, true};   // a writer
  tfmt::TestClip& clip;
  MediaIdRec* id = nullptr;
};

// ---- The sample tests' own format ----

// A file that begins "SAMPLES:<n>" (padded to 64 bytes) opens as a WAV
// movie of one PCM track, 16-bit little-endian stereo, whose samples are n
// bytes each from offset 64 to the end of the file. Memory writers of WAV
// and AIFF type make empty movies of the same classes, for validators.
constexpr unsigned kSampleBase = 64;

inline std::string sampleFile(unsigned sampleSize, std::string const& payload) {
  std::string head = "SAMPLES:" + std::to_string(sampleSize) + "\n";
  head.resize(kSampleBase, '\0');
  return head + payload;
}

inline void makePcmClip(tfmt::TestClip& clip) {
  clip.setMaxBitsPerSample(16);
  clip.setBitsPerUnit(16);
  clip.setChannels(2);
  clip.setEndian(endianLittle);
}

inline MediaObj* openSamples(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  OpResult r;
  AutoArrayPtr<char> head = MediaObj::readRawHeader(file, kSampleBase, r);
  r.discard();
  unsigned size = 0;
  if (!head.get() || sscanf(head.get(), "SAMPLES:%u", &size) != 1 || size == 0) {
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, mediaCoreOpSubsystem, "no samples");
    return nullptr;
  }
  long long bytes = file->size() - static_cast<long long>(kSampleBase);
  unsigned long long n = bytes > 0 ? static_cast<unsigned long long>(bytes) / size : 0;
  tfmt::TestObj* obj = new tfmt::TestObj(MediaObj::cacheRef, fileTypeWav);
  MediaIdRec* id = obj->allocMediaId(file);
  tfmt::TestClip& clip = obj->addTrack(dataTypeAudio, encodingPcm, 48000, 1, n, size).clip(0);
  makePcmClip(clip);
  clip.setMediaId(id);
  clip.getLookup()->update(MediaOffsetSummary(size, kSampleBase, n, kSampleBase + n * size, false)).discard();
  result = OpResult();
  return obj;
}

template <MediaFileType T>
MediaObj* memorySamples(MediaFileType, OpResult& result) {
  result = OpResult();
  return new tfmt::TestObj(MediaObj::cacheRef, T, 1000, true);
}

class SampleFormat {
public:
  SampleFormat() {
    MediaReaderDesc reader;
    reader.type = fileTypeWav;
    reader.open = openSamples;
    MediaObj::registerOpener(reader, 1);
    MediaWriterDesc wav;
    wav.type = fileTypeWav;
    wav.createMemory = memorySamples<fileTypeWav>;
    MediaObj::registerCreator(wav, 0);
    MediaWriterDesc aiff;
    aiff.type = fileTypeAiff;
    aiff.createMemory = memorySamples<fileTypeAiff>;
    MediaObj::registerCreator(aiff, 0);
  }
  SampleFormat(SampleFormat const&) = delete;
  SampleFormat& operator=(SampleFormat const&) = delete;

  mediatest::ScopedRegistrars registrars;
};

// A movie of the format opened through the cache from a file written here;
// one reference, released with the holder.
struct CachedMovie {
  CachedMovie(std::string const& path, unsigned sampleSize, std::string const& payload,
              MediaObj::ReadMode mode = MediaObj::readOnlyMode) {
    vxtest::writeFile(path, sampleFile(sampleSize, payload));
    OpResult r;
    obj = MediaObj::openReader(path.c_str(), mode, r, fileTypeWav);
    r.discard();
  }
  ~CachedMovie() {
    if (obj) obj->release();
  }
  CachedMovie(CachedMovie const&) = delete;
  CachedMovie& operator=(CachedMovie const&) = delete;

  // Sample n placed through the clip.
  MediaSampleInMovie place(long long n, MediaAgent agent = MediaAgent()) const {
    MediaSampleInMovie s;
    OpResult r;
    obj->getTrack(0u)->getClip(0u)->getMediaOffset(MediaPlayReq(n, 1, agent, false), s, r);
    r.discard();
    return s;
  }

  MediaObj* obj = nullptr;
};

// A callback that holds its completion thread until released.
struct ReadGate {
  ReadGate() : anchor(*this, &ReadGate::done) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    obufFree(n.obuf);
    std::unique_lock<std::mutex> l(mu);
    ++calls;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
    return true;
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
  bool waitCalls(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return calls >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool open = false;
  BridgeAnchor<ReadGate, BasicIOTypes::ReadNotify const&, bool> anchor;
};

}  // namespace sampleio
