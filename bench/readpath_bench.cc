// The read path a host takes, on files made by ffmpeg, against plain pread
// of the same byte ranges in the same run:
//   Seq_FsFileIO/N, Seq_BufferedIO/N: the WAV file read in order from its
//       first sample byte (so no request is block-aligned) in N-byte
//       requests (11,520: one 25 Hz frame of 24-bit stereo; 65,000; 1 MiB)
//       through FsFileIO::read and BufferedIO::read.
//   Seq_vsRead_Wav/N: the WAV's samples through the host's calls:
//       MediaObj::openReader, then for every request the clip's
//       getMediaOffset and vsRead (1,920, 10,833 and 174,762 frames: 11,520,
//       64,998 and 1,048,572 bytes).
//   Seq_vsRead_Mxf/picture, /sound: every picture frame (65,000 bytes) or
//       every sound edit unit (11,520 bytes) of an OP-1a MXF file the same
//       way.
// Each of these warm (the page cache holds the file) and cold (the file is
// dropped with posix_fadvise(DONTNEED) before each side), with the file
// object's defaults and with read-ahead asked for (setLookAhead(32) and
// setCacheBlockCount(64); MediaObj::setLookAhead(32)). A side is the whole
// file from opening to closing: read-ahead looks past any shorter slice, so
// in turns of slices one side's look-ahead would run into the other's
// turn. The side that goes first alternates. Before each side the file is
// dropped (cold) or read whole (warm), untimed; so is one library pass
// before the first.
//   Random_vsRead_Wav, _Mxf: random frames through getMediaOffset and
//       vsRead (one movie open throughout), 250 reads a turn; latency.
//   Random_FsFileIO/N: reads of N bytes (0: 4 to 64 KiB) at random offsets
//       of the WAV file; latency.
//   Seq_vaRead_Wav, _Mxf: 1 MiB WAV reads and MXF picture frames through
//       vaRead, 16 in flight, warm; a third side reads the same places
//       through the descriptor pool alone (a descriptor allocated, its
//       segments read with one vectored read that does not wait, as the
//       library's read at hand does, and freed): pool_vs_pread (pread
//       throughput / that side's) and lib_vs_pool (the library's / that
//       side's).
//   Write_FsFileIO/A: 1 MiB writes through FsFileIO (A = 1: with
//       large-stripe advice), a flush and the close, against pwrite and one
//       fsync.
// The MXF sound cases time a third side after the two: where the index
// gives no element's length, a reader learns it from the element's key
// and length in the file, so the least it does is one pread of the item
// (key, length and value) into memory of its own and one copy of the
// value out (item_vs_pread: pread throughput / that side's; lib_vs_item:
// the library's throughput / that side's).
// The warm ones also time the library's vsRead alone, on a fresh movie
// whose frames were all placed before, untimed (placed_vs_pread): the most
// a host's read of these frames reaches, whatever the placement costs.
// The warm sequential WAV cases time pread with the ten locked operations
// a read through the library's layers takes around its system read (a
// lock and a reference to find the file, the file's and its cache's locks,
// the descriptor taken and given back), by themselves (guarded_vs_pread).
// Counters: MiB/s or microseconds of each side and their ratio from the
// same run: speed_vs_pread (library throughput / pread throughput, 1 = as
// fast; median_vs_pread: the median of the iterations' ratios),
// latency_vs_pread (library time per read / pread's) and speed_vs_pwrite;
// for the sequential cases also read_vs_delivered, the bytes the process
// read through system calls during the library's sides (opening
// included) over the bytes they delivered (pread's is 1).
// Every request's first and last bytes are checked against pread's.
// The inputs (VX_BENCH_MIB MiB each, default 256) are made by ffmpeg in a
// new folder in VX_BENCH_DIR, else TMPDIR, else /tmp, and removed at the
// end: a 24-bit stereo 48 kHz WAV (WAVE_FORMAT_EXTENSIBLE, with a LIST
// chunk) and an OP-1a MXF of intra MPEG-2 at 13 Mb/s (frames of 65,000
// bytes) with 24-bit stereo sound, two seconds encoded and looped by
// stream copy. VX_BENCH_ITER sets the iterations (default 5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_media.h"
#include "bench/bench_util.h"
#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioposix.h"
#include "bufferio/buffertypes.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "streams/obuf.h"

namespace readpath_bench_detail {

using vxbench::envNumber;
using vxbench::seconds;

constexpr unsigned kLookAhead = 32;        // blocks, when read-ahead is asked for
constexpr unsigned kCacheBlocks = 64;
constexpr unsigned kWavFrameBytes = 6;     // 24-bit stereo
constexpr unsigned kAudioFrame = 1920;     // samples of one 25 Hz frame at 48 kHz
constexpr unsigned kInFlight = 16;
constexpr size_t kRandomTurn = 250;

unsigned long long mib() {
  static unsigned long long const n = envNumber("VX_BENCH_MIB", 256);
  return n;
}
int iterations() { return static_cast<int>(envNumber("VX_BENCH_ITER", 5)); }

// The library started, and every page of the descriptor pool touched once:
// a host's pool is resident after its first minutes, and the first touch
// of a page costs more than reading it (some microseconds on a virtual
// machine), which would be charged to whichever read first used a block.
void initLibrary() {
  static bool const done = [] {
    forceMediaUtilLink();
    _posixInit();
    obufConfigGeneric();
    std::vector<vendrix_OBUF*> all;
    while (vendrix_OBUF* ob = obufAllocate(0, 1 << 20)) {
      BufferTypes::SegVec segs;
      unsigned n = BufferTypes::getMemSeg(ob, segs);
      for (unsigned i = 0; i < n; ++i) memset(segs[i].base, 0, segs[i].size);
      all.push_back(ob);
    }
    for (vendrix_OBUF* ob : all) obufFree(ob);
    return true;
  }();
  (void)done;
}

bool run(std::string const& cmd) { return system((cmd + " </dev/null").c_str()) == 0; }

uint32_t le32(unsigned char const* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// ---- Inputs made by ffmpeg --------------------------------------------------------------------------

struct Inputs {
  std::string dir, wav, mxf, why;
  unsigned long long wavData = 0, wavBytes = 0;   // the data chunk's bytes
  bool ok = false;

  Inputs() {
    std::string pattern = vxbench::benchPath("vxreadpathXXXXXX");
    if (!mkdtemp(pattern.data())) {
      why = "cannot make the input folder";
      return;
    }
    dir = pattern;
    wav = dir + "/in.wav";
    mxf = dir + "/in.mxf";
    std::string two = dir + "/two.mxf";
    unsigned long long bytes = mib() << 20;
    unsigned long long wavSeconds = bytes / (48000 * kWavFrameBytes) + 1;
    // 13 Mb/s of picture (65,000-byte frames) and 2.3 Mb/s of sound.
    unsigned long long mxfSeconds = bytes * 8 / 15300000 + 1;
    ok = run("ffmpeg -v error -y -f lavfi -i sine=frequency=997:sample_rate=48000:duration=" +
             std::to_string(wavSeconds) + " -ac 2 -c:a pcm_s24le '" + wav + "'") &&
         run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
             "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 13M -minrate 13M -maxrate 13M -bufsize 520000 "
             "-c:a pcm_s24le -ac 2 -f mxf '" + two + "'") &&
         // The loop's stream copy complains about repeated time stamps.
         run("ffmpeg -v fatal -y -stream_loop -1 -i '" + two + "' -map 0 -t " + std::to_string(mxfSeconds) +
             " -c copy -f mxf '" + mxf + "'");
    ::unlink(two.c_str());
    if (!ok) {
      why = "ffmpeg could not make the inputs";
      return;
    }
    ok = parseWav();
  }
  ~Inputs() {
    if (!wav.empty()) ::unlink(wav.c_str());
    if (!mxf.empty()) ::unlink(mxf.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }

  // The data chunk, and the proof that ffmpeg wrote the format the host
  // meets: WAVE_FORMAT_EXTENSIBLE and a LIST chunk before the data.
  bool parseWav() {
    int fd = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char h[4096];
    ssize_t n = fd >= 0 ? ::pread(fd, h, sizeof h, 0) : -1;
    if (fd >= 0) ::close(fd);
    bool extensible = false, list = false;
    for (ssize_t at = 12; n > 0 && at + 8 <= n;) {
      uint32_t size = le32(h + at + 4);
      if (!memcmp(h + at, "fmt ", 4) && at + 10 <= n) extensible = (h[at + 8] | h[at + 9] << 8) == 0xFFFE;
      if (!memcmp(h + at, "LIST", 4)) list = true;
      if (!memcmp(h + at, "data", 4)) {
        wavData = static_cast<unsigned long long>(at) + 8;
        wavBytes = size;
        break;
      }
      at += 8 + size + (size & 1);
    }
    if (!extensible || !list || !wavData) why = "the WAV is not WAVE_FORMAT_EXTENSIBLE with a LIST chunk";
    return extensible && list && wavData;
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

bool inputsReady(benchmark::State& state) {
  initLibrary();
  if (!inputs().ok) state.SkipWithError(inputs().why.c_str());
  return inputs().ok;
}

// Cold: the page cache drops the file. Warm: it holds all of it.
void prepareFile(std::string const& path, bool cold) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (cold) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  } else {
    std::vector<unsigned char> buf(1 << 20);
    for (off_t at = 0; ::pread(fd, buf.data(), buf.size(), at) > 0; at += static_cast<off_t>(buf.size())) {
    }
  }
  ::close(fd);
}

// The ratio plain / library of each iteration; their median beside the
// ratio of the sums, since on a shared machine single iterations stray.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// What both sides compute over every request: its first and last 8 bytes.
struct Sum {
  unsigned long long value = 0, bytes = 0;
  void add(unsigned char const* p, size_t n) {
    uint64_t a = 0, b = 0;
    memcpy(&a, p, n < 8 ? n : 8);
    memcpy(&b, p + (n < 8 ? 0 : n - 8), n < 8 ? n : 8);
    addEnds(a, b, n);
  }
  // The same from the first and last 8 bytes of n (at least 8).
  void addEnds(uint64_t first, uint64_t last, size_t n) {
    value = value * 1000003u + (first ^ (last << 1));
    bytes += n;
  }
};

// ---- Placed reads of a movie ------------------------------------------------------------------------

struct Place {
  unsigned long long offset;
  unsigned size;
};

// A clip of a movie opened the way a host opens it, and the requests that
// read it in order: the sample each starts at and how many it asks for.
enum class Media { wav, mxfPicture, mxfSound };

struct Movie {
  MediaObj* obj = nullptr;
  MediaClipDesc const* clip = nullptr;

  Movie(std::string const& path, Media media, bool readAhead) {
    OpResult r;
    obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    MediaDataType want = media == Media::mxfPicture ? dataTypeVideo : dataTypeAudio;
    for (unsigned t = 0; obj && t < obj->getNumTracks() && !clip; ++t) {
      MediaTrackDesc const* track = obj->getTrack(t);
      if (track && track->getType() == want && track->getNumClips()) clip = track->getClip(0);
    }
    // A released movie stays open in the movie cache with the look-ahead an
    // earlier case gave it, so every case says what it wants (0: none, the
    // default); without this the cases after a read-ahead case of the same
    // file read ahead too.
    if (obj) obj->setLookAhead(MediaAgent(), readAhead ? kLookAhead : 0);
  }
  ~Movie() {
    if (obj) obj->release();
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;
  bool ok() const { return clip != nullptr; }

  // Places and reads one request: false past the end or on a failure.
  bool read(long long sample, unsigned count, MediaIoBuf& buf, MediaSampleInMovie& where) const {
    OpResult r;
    return clip->getMediaOffset(MediaPlayReq(sample, count, MediaAgent(), false), where, r) &&
           static_cast<bool>(obj->vsRead(where, buf));
  }
};

struct Request {
  long long sample;
  unsigned count;
};

// Samples per request: a WAV request of about `bytes`; an MXF picture is
// one frame, an MXF sound request one edit unit.
unsigned samplesPer(Media media, unsigned bytes) {
  if (media == Media::wav) return bytes / kWavFrameBytes;
  return media == Media::mxfPicture ? 1 : kAudioFrame;
}

// The requests and their places, in order, from the movie itself (not timed).
bool planMovie(std::string const& path, Media media, unsigned bytes, std::vector<Request>& reqs,
               std::vector<Place>& places) {
  Movie m(path, media, false);
  if (!m.ok()) return false;
  unsigned per = samplesPer(media, bytes);
  unsigned long long length = m.clip->getLength();
  for (unsigned long long s = 0; s < length; s += per) {
    MediaSampleInMovie where;
    OpResult r;
    unsigned count = static_cast<unsigned>(std::min<unsigned long long>(per, length - s));
    if (!m.clip->getMediaOffset(MediaPlayReq(static_cast<long long>(s), count, MediaAgent(), false), where, r)) break;
    // Frame-wrapped sound and pictures and PCM in WAV: one chunk a request.
    if (where.numChunks != 1 || where.sampleCount == 0) return false;
    reqs.push_back({static_cast<long long>(s), count});
    places.push_back({where.chunks[0].offset, where.chunks[0].size});
  }
  return !reqs.empty();
}

bool preadPlaces(int fd, std::vector<Place> const& places, std::vector<unsigned char>& buf, Sum& sum) {
  for (Place const& p : places) {
    if (buf.size() < p.size) buf.resize(p.size);
    if (::pread(fd, buf.data(), p.size, static_cast<off_t>(p.offset)) != static_cast<ssize_t>(p.size)) return false;
    sum.add(buf.data(), p.size);
  }
  return true;
}

// The locks and counts a read through the library's layers takes around
// its system read, each on memory of its own.
struct Guards {
  alignas(64) std::mutex list;
  alignas(64) std::atomic<long> refs{1};
  alignas(64) std::mutex file;
  alignas(64) std::mutex cache;
  alignas(64) std::atomic<long> fdUsers{0};
};

void countUp(std::atomic<long>& n, long by) {
  long s = n.load(std::memory_order_relaxed);
  while (!n.compare_exchange_weak(s, s + by, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
}

// pread of every place with the ten locked operations around it: the list
// locked for the file's reference, the file and its cache locked, the
// descriptor taken and given back, the locks let go, the reference dropped.
bool guardedPlaces(int fd, Guards& g, std::vector<Place> const& places, std::vector<unsigned char>& buf, Sum& sum) {
  for (Place const& p : places) {
    if (buf.size() < p.size) buf.resize(p.size);
    g.list.lock();
    g.refs.fetch_add(1, std::memory_order_acq_rel);
    g.list.unlock();
    g.file.lock();
    g.cache.lock();
    countUp(g.fdUsers, 1);
    ssize_t const got = ::pread(fd, buf.data(), p.size, static_cast<off_t>(p.offset));
    countUp(g.fdUsers, -1);
    g.cache.unlock();
    g.file.unlock();
    g.refs.fetch_sub(1, std::memory_order_acq_rel);
    if (got != static_cast<ssize_t>(p.size)) return false;
    sum.add(buf.data(), p.size);
  }
  return true;
}

// Where each sound element's item starts: its key, found ahead of the
// value by the length's BER form (a long form of 1 to 8 bytes); false
// when some element has no key there.
bool itemStarts(int fd, std::vector<Place> const& places, std::vector<unsigned long long>& starts) {
  unsigned char head[25];
  for (Place const& p : places) {
    if (p.offset < sizeof head ||
        ::pread(fd, head, sizeof head, static_cast<off_t>(p.offset - sizeof head)) != static_cast<ssize_t>(sizeof head))
      return false;
    bool found = false;
    for (unsigned n = 1; n <= 8 && !found; ++n) {
      unsigned const key = sizeof head - 1 - n - 16;   // the key's 16 bytes, then 0x80 | n and n bytes
      if (head[sizeof head - 1 - n] == (0x80 | n) && head[key] == 0x06 && head[key + 1] == 0x0E &&
          head[key + 2] == 0x2B && head[key + 3] == 0x34) {
        starts.push_back(p.offset - (sizeof head - key));
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

// One pread of each item into a buffer of its own, and its value copied
// out to where the caller reads it.
bool preadItems(int fd, std::vector<Place> const& places, std::vector<unsigned long long> const& starts,
                std::vector<unsigned char>& item, std::vector<unsigned char>& buf, Sum& sum) {
  for (size_t i = 0; i < places.size(); ++i) {
    Place const& p = places[i];
    size_t const n = static_cast<size_t>(p.offset - starts[i]) + p.size;
    if (item.size() < n) item.resize(n);
    if (buf.size() < p.size) buf.resize(p.size);
    if (::pread(fd, item.data(), n, static_cast<off_t>(starts[i])) != static_cast<ssize_t>(n)) return false;
    memcpy(buf.data(), item.data() + (p.offset - starts[i]), p.size);
    sum.add(buf.data(), p.size);
  }
  return true;
}

// ---- Sequential reads -----------------------------------------------------------------------------------

enum class Through { fsFile, buffered, vsRead };

struct SeqCase {
  Through through;
  Media media;
  bool cold;
  bool readAhead;
};

// The library's side: the file (or movie) opened, read whole, closed.
bool libPass(SeqCase const& c, unsigned request, std::vector<Request> const& reqs, std::vector<unsigned char>& buf,
             Sum& sum) {
  Inputs& in = inputs();
  std::string const& path = c.media == Media::wav ? in.wav : in.mxf;
  if (c.through == Through::vsRead) {
    Movie m(path, c.media, c.readAhead);
    if (!m.ok()) return false;
    MediaIoBuf io;
    MediaSampleInMovie where;
    for (Request const& r : reqs) {
      if (!m.read(r.sample, r.count, io, where)) return false;
      sum.add(io.getMem(), io.size());
    }
    return true;
  }
  unsigned long long end = in.wavData + in.wavBytes;
  if (c.through == Through::fsFile) {
    FsFileIO f("bench", path.c_str(), BasicIOTypes::ro);
    if (c.readAhead) {
      f.setCacheBlockCount(kCacheBlocks);
      f.setLookAhead(kLookAhead);
    }
    if (f.seek(static_cast<long long>(in.wavData), BasicIOTypes::atPoint) < 0) return false;
    for (unsigned long long at = in.wavData; at < end; at += request) {
      unsigned n = static_cast<unsigned>(std::min<unsigned long long>(request, end - at));
      if (f.read(buf.data(), static_cast<int>(n)) != static_cast<int>(n)) return false;
      sum.add(buf.data(), n);
    }
    return true;
  }
  BufferedIO* bio = BufferedIORegistry::instance().open(path.c_str(), BasicIOTypes::ro, BasicIOTypes::lgStripe,
                                                        BasicIOTypes::prNone);
  if (!bio) return false;
  if (c.readAhead) {
    bio->setCacheBlockCount(kCacheBlocks);
    bio->setLookAhead(kLookAhead);
  }
  bool ok = true;
  for (unsigned long long at = in.wavData; at < end && ok; at += request) {
    unsigned n = static_cast<unsigned>(std::min<unsigned long long>(request, end - at));
    ok = bio->read(at, buf.data(), static_cast<int>(n)) == static_cast<int>(n);
    if (ok) sum.add(buf.data(), n);
  }
  bio->release();
  return ok;
}

// The library's read of every frame alone: a fresh movie whose frames are
// all placed first (not timed), then each read with vsRead. What the
// library's placement costs does not count here, so this side is the most
// a host's read of these frames through the library reaches.
bool placedPass(SeqCase const& c, std::vector<Request> const& reqs, double& secs, Sum& sum) {
  Movie m(inputs().mxf, c.media, c.readAhead);
  if (!m.ok()) return false;
  std::vector<MediaSampleInMovie> where(reqs.size());
  for (size_t i = 0; i < reqs.size(); ++i) {
    OpResult r;
    if (!m.clip->getMediaOffset(MediaPlayReq(reqs[i].sample, reqs[i].count, MediaAgent(), false), where[i], r))
      return false;
  }
  MediaIoBuf io;
  bool ok = true;
  secs = seconds([&] {
    for (MediaSampleInMovie const& w : where) {
      if (!m.obj->vsRead(w, io)) {
        ok = false;
        return;
      }
      sum.add(io.getMem(), io.size());
    }
  });
  return ok;
}

void sequential(benchmark::State& state, SeqCase c) {
  if (!inputsReady(state)) return;
  Inputs& in = inputs();
  unsigned request = static_cast<unsigned>(state.range(0));
  std::string const& path = c.media == Media::wav ? in.wav : in.mxf;
  std::vector<Request> reqs;
  std::vector<Place> places;
  if (c.through == Through::vsRead) {
    if (!planMovie(path, c.media, request, reqs, places)) return state.SkipWithError("cannot place the samples");
  } else {
    unsigned long long end = in.wavData + in.wavBytes;
    for (unsigned long long at = in.wavData; at < end; at += request)
      places.push_back({at, static_cast<unsigned>(std::min<unsigned long long>(request, end - at))});
  }
  unsigned long long bytes = 0;
  for (Place const& p : places) bytes += p.size;
  std::vector<unsigned char> buf(std::max(request, 1u << 20));
  {
    // Untimed: the first opening of this kind of file (and of the library's
    // threads) is not what is measured.
    Sum ignored;
    prepareFile(path, false);
    libPass(c, request, reqs, buf, ignored);
  }
  double lib = 0, plain = 0, items = 0, placed = 0, guarded = 0;
  bool const guarding = c.media == Media::wav && !c.cold;
  Guards guards;
  unsigned long long libRead = 0;
  std::vector<double> ratios;
  bool libFirst = true;
  std::string error;
  std::vector<unsigned long long> starts;
  std::vector<unsigned char> item;
  if (c.media == Media::mxfSound) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool const found = fd >= 0 && itemStarts(fd, places, starts);
    if (fd >= 0) ::close(fd);
    if (!found) return state.SkipWithError("a sound element's key was not found");
  }
  for (auto _ : state) {
    Sum libSum, plainSum;
    double l = 0, p = 0;
    for (int side = 0; side < 2 && error.empty(); ++side) {
      prepareFile(path, c.cold);
      if ((side == 0) == libFirst) {
        bool ok = true;
        unsigned long long const readBefore = vxbench::processBytesRead();
        l = seconds([&] { ok = libPass(c, request, reqs, buf, libSum); });
        libRead += vxbench::processBytesRead() - readBefore;
        if (!ok) error = "a library read failed";
      } else {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0;
        p = seconds([&] { ok = ok && preadPlaces(fd, places, buf, plainSum); });
        if (fd >= 0) ::close(fd);
        if (!ok) error = "a pread failed";
      }
    }
    if (error.empty() && (libSum.value != plainSum.value || libSum.bytes != plainSum.bytes))
      error = "the library read other bytes than pread";
    if (error.empty() && guarding) {
      prepareFile(path, false);
      Sum guardedSum;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = fd >= 0;
      guarded += seconds([&] { ok = ok && guardedPlaces(fd, guards, places, buf, guardedSum); });
      if (fd >= 0) ::close(fd);
      if (!ok || guardedSum.value != plainSum.value) error = "the guarded preads read other bytes than pread";
    }
    if (error.empty() && !starts.empty()) {
      prepareFile(path, c.cold);
      Sum itemSum;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = fd >= 0;
      items += seconds([&] { ok = ok && preadItems(fd, places, starts, item, buf, itemSum); });
      if (fd >= 0) ::close(fd);
      if (!ok || itemSum.value != plainSum.value) error = "the items read other bytes than pread";
      // Placing a frame reads its key and length, and so its bytes: the
      // file is warm after it, so the cold cases have no such side.
      if (error.empty() && !c.cold) {
        Sum placedSum;
        double s = 0;
        if (!placedPass(c, reqs, s, placedSum)) error = "a read of a frame placed before failed";
        else if (placedSum.value != plainSum.value) error = "the frames placed before read other bytes";
        placed += s;
      }
    }
    lib += l;
    plain += p;
    if (l > 0) ratios.push_back(p / l);
    libFirst = !libFirst;
    if (!error.empty()) break;
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double m = static_cast<double>(bytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = m / lib;
  state.counters["pread_MiBps"] = m / plain;
  state.counters["speed_vs_pread"] = plain / lib;
  state.counters["median_vs_pread"] = median(ratios);
  if (!starts.empty()) {
    state.counters["item_vs_pread"] = plain / items;
    state.counters["lib_vs_item"] = items / lib;
    if (placed > 0) state.counters["placed_vs_pread"] = plain / placed;
  }
  if (guarded > 0) state.counters["guarded_vs_pread"] = plain / guarded;
  state.counters["read_vs_delivered"] =
      static_cast<double>(libRead) / (static_cast<double>(bytes) * static_cast<double>(state.iterations()));
}

void seqArgs(benchmark::internal::Benchmark* b, std::vector<int64_t> sizes) {
  for (int64_t s : sizes) b->Arg(s);
  b->Iterations(iterations())->Unit(benchmark::kMillisecond);
}

#define VX_SEQ(name, through, media, cold, ahead, ...)                                                      \
  void BM_##name(benchmark::State& state) { sequential(state, SeqCase{through, media, cold, ahead}); }     \
  BENCHMARK(BM_##name)->Apply([](benchmark::internal::Benchmark* b) { seqArgs(b, {__VA_ARGS__}); })

VX_SEQ(Seq_FsFileIO_Warm, Through::fsFile, Media::wav, false, false, 11520, 65000, 1 << 20);
VX_SEQ(Seq_FsFileIO_Warm_ReadAhead, Through::fsFile, Media::wav, false, true, 11520, 65000, 1 << 20);
VX_SEQ(Seq_FsFileIO_Cold, Through::fsFile, Media::wav, true, false, 11520, 65000, 1 << 20);
VX_SEQ(Seq_FsFileIO_Cold_ReadAhead, Through::fsFile, Media::wav, true, true, 11520, 65000, 1 << 20);
VX_SEQ(Seq_BufferedIO_Warm, Through::buffered, Media::wav, false, false, 11520, 65000, 1 << 20);
VX_SEQ(Seq_BufferedIO_Warm_ReadAhead, Through::buffered, Media::wav, false, true, 11520, 65000, 1 << 20);
VX_SEQ(Seq_BufferedIO_Cold, Through::buffered, Media::wav, true, false, 11520, 65000, 1 << 20);
VX_SEQ(Seq_BufferedIO_Cold_ReadAhead, Through::buffered, Media::wav, true, true, 11520, 65000, 1 << 20);
VX_SEQ(Seq_vsRead_Wav_Warm, Through::vsRead, Media::wav, false, false, 11520, 65000, 1 << 20);
VX_SEQ(Seq_vsRead_Wav_Warm_ReadAhead, Through::vsRead, Media::wav, false, true, 11520, 65000, 1 << 20);
VX_SEQ(Seq_vsRead_Wav_Cold, Through::vsRead, Media::wav, true, false, 11520, 65000, 1 << 20);
VX_SEQ(Seq_vsRead_Wav_Cold_ReadAhead, Through::vsRead, Media::wav, true, true, 11520, 65000, 1 << 20);
// The argument of the MXF cases is the request size the clip gives.
VX_SEQ(Seq_vsRead_MxfPicture_Warm, Through::vsRead, Media::mxfPicture, false, false, 65000);
VX_SEQ(Seq_vsRead_MxfPicture_Warm_ReadAhead, Through::vsRead, Media::mxfPicture, false, true, 65000);
VX_SEQ(Seq_vsRead_MxfPicture_Cold, Through::vsRead, Media::mxfPicture, true, false, 65000);
VX_SEQ(Seq_vsRead_MxfPicture_Cold_ReadAhead, Through::vsRead, Media::mxfPicture, true, true, 65000);
VX_SEQ(Seq_vsRead_MxfSound_Warm, Through::vsRead, Media::mxfSound, false, false, 11520);
VX_SEQ(Seq_vsRead_MxfSound_Warm_ReadAhead, Through::vsRead, Media::mxfSound, false, true, 11520);
VX_SEQ(Seq_vsRead_MxfSound_Cold, Through::vsRead, Media::mxfSound, true, false, 11520);
VX_SEQ(Seq_vsRead_MxfSound_Cold_ReadAhead, Through::vsRead, Media::mxfSound, true, true, 11520);
#undef VX_SEQ

// ---- Random frame reads -------------------------------------------------------------------------------

void randomFrames(benchmark::State& state, Media media) {
  if (!inputsReady(state)) return;
  std::string const& path = media == Media::wav ? inputs().wav : inputs().mxf;
  unsigned count = static_cast<unsigned>(envNumber("VX_BENCH_RANDOM", 5000));
  Movie m(path, media, false);
  if (!m.ok()) return state.SkipWithError("cannot open the movie");
  unsigned per = samplesPer(media, kAudioFrame * kWavFrameBytes);
  unsigned long long frames = m.clip->getLength() / per;
  std::vector<Request> reqs;
  std::vector<Place> places;
  for (long long f : vxbench::randomSamples(count, frames)) {
    MediaSampleInMovie where;
    OpResult r;
    if (!m.clip->getMediaOffset(MediaPlayReq(f * per, per, MediaAgent(), false), where, r) || where.numChunks != 1)
      return state.SkipWithError("cannot place a frame");
    reqs.push_back({f * per, per});
    places.push_back({where.chunks[0].offset, where.chunks[0].size});
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<unsigned char> buf(1 << 20);
  // Warm: the page cache holds the file.
  for (unsigned long long at = 0; ::pread(fd, buf.data(), 1 << 20, static_cast<off_t>(at)) > 0; at += 1 << 20) {
  }
  double lib = 0, plain = 0;
  bool ok = true, libFirst = true;
  MediaIoBuf io;
  MediaSampleInMovie where;
  for (auto _ : state) {
    Sum libSum, plainSum;
    for (size_t from = 0; from < reqs.size() && ok; from += kRandomTurn) {
      size_t to = std::min(reqs.size(), from + kRandomTurn);
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == libFirst) {
          lib += seconds([&] {
            for (size_t i = from; i < to && ok; ++i) {
              ok = m.read(reqs[i].sample, reqs[i].count, io, where);
              if (ok) libSum.add(io.getMem(), io.size());
            }
          });
        } else {
          std::vector<Place> turn(places.begin() + static_cast<long>(from), places.begin() + static_cast<long>(to));
          plain += seconds([&] { ok = ok && preadPlaces(fd, turn, buf, plainSum); });
        }
      }
      libFirst = !libFirst;
    }
    ok = ok && libSum.value == plainSum.value;
  }
  ::close(fd);
  if (!ok) return state.SkipWithError("a read failed or read other bytes");
  double reads = static_cast<double>(reqs.size()) * static_cast<double>(state.iterations());
  state.counters["lib_us_per_read"] = lib * 1e6 / reads;
  state.counters["pread_us_per_read"] = plain * 1e6 / reads;
  state.counters["latency_vs_pread"] = lib / plain;
}

void BM_Random_vsRead_Wav(benchmark::State& state) { randomFrames(state, Media::wav); }
void BM_Random_vsRead_Mxf(benchmark::State& state) { randomFrames(state, Media::mxfPicture); }
BENCHMARK(BM_Random_vsRead_Wav)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random_vsRead_Mxf)->Iterations(3)->Unit(benchmark::kMillisecond);

// Reads at random offsets of the WAV through one FsFileIO open throughout,
// as a host that seeks around an open file; the same offsets and sizes for
// both sides.
void BM_Random_FsFileIO(benchmark::State& state) {
  if (!inputsReady(state)) return;
  Inputs& in = inputs();
  unsigned fixed = static_cast<unsigned>(state.range(0));
  unsigned count = static_cast<unsigned>(envNumber("VX_BENCH_RANDOM", 5000));
  std::mt19937_64 rng(7);
  std::vector<Place> plan(count);
  for (Place& p : plan) {
    p.size = fixed ? fixed : static_cast<unsigned>(4096 + rng() % (60 * 1024 + 1));
    p.offset = in.wavData + rng() % (in.wavBytes - p.size);
  }
  std::vector<unsigned char> buf(64 << 10), check(64 << 10);
  FsFileIO file("bench", in.wav.c_str(), BasicIOTypes::ro);
  int fd = ::open(in.wav.c_str(), O_RDONLY | O_CLOEXEC);
  if (!file.open() || fd < 0) return state.SkipWithError("open failed");
  for (unsigned long long at = 0; ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at)) > 0; at += buf.size()) {
  }
  double lib = 0, plain = 0;
  bool ok = true, libFirst = true;
  for (auto _ : state) {
    Sum libSum, plainSum;
    for (size_t from = 0; from < plan.size(); from += kRandomTurn) {
      size_t to = std::min(plan.size(), from + kRandomTurn);
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == libFirst) {
          lib += seconds([&] {
            for (size_t i = from; i < to; ++i) {
              ok &= file.read(plan[i].offset, buf.data(), static_cast<int>(plan[i].size)) == int(plan[i].size);
              libSum.add(buf.data(), plan[i].size);
            }
          });
        } else {
          plain += seconds([&] {
            for (size_t i = from; i < to; ++i) {
              ok &= ::pread(fd, check.data(), plan[i].size, static_cast<off_t>(plan[i].offset)) ==
                    ssize_t(plan[i].size);
              plainSum.add(check.data(), plan[i].size);
            }
          });
        }
      }
      libFirst = !libFirst;
    }
    ok = ok && libSum.value == plainSum.value;
  }
  ::close(fd);
  if (!ok) return state.SkipWithError("a read failed or read other bytes");
  double reads = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["lib_us_per_read"] = lib * 1e6 / reads;
  state.counters["pread_us_per_read"] = plain * 1e6 / reads;
  state.counters["latency_vs_pread"] = lib / plain;
}
BENCHMARK(BM_Random_FsFileIO)->Arg(4096)->Arg(65536)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Asynchronous sample reads --------------------------------------------------------------------------

// Every place read through the descriptor pool alone, as a read at hand
// does: a descriptor of its size, its segments read with one vectored
// read that does not wait (or waits, when the system says it would), the
// descriptor freed; a sum over the first and last 8 bytes of each.
bool poolPlaces(int fd, std::vector<Place> const& places, Sum& sum) {
  for (Place const& p : places) {
    vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(p.size));
    if (!ob) return false;
    BufferTypes::SegVec segs;
    unsigned const n = BufferTypes::getMemSeg(ob, segs);
    std::vector<struct iovec> iov(n);
    for (unsigned i = 0; i < n; ++i) iov[i] = {segs[i].base, static_cast<size_t>(segs[i].size)};
    ssize_t got = ::preadv2(fd, iov.data(), static_cast<int>(n), static_cast<off_t>(p.offset), RWF_NOWAIT);
    if (got < 0 && errno == EAGAIN) got = ::preadv(fd, iov.data(), static_cast<int>(n), static_cast<off_t>(p.offset));
    bool const ok = got == static_cast<ssize_t>(p.size) && n > 0 && segs[0].size >= 8 && segs[n - 1].size >= 8;
    if (ok) {
      uint64_t a, b;
      memcpy(&a, segs[0].base, 8);
      memcpy(&b, segs[n - 1].base + segs[n - 1].size - 8, 8);
      sum.addEnds(a, b, p.size);
    }
    obufFree(ob);
    if (!ok) return false;
  }
  return true;
}

void asyncReads(benchmark::State& state, Media media, unsigned bytes) {
  if (!inputsReady(state)) return;
  std::string const& path = media == Media::wav ? inputs().wav : inputs().mxf;
  std::vector<Request> reqs;
  std::vector<Place> places;
  if (!planMovie(path, media, bytes, reqs, places)) return state.SkipWithError("cannot place the samples");
  unsigned long long total = 0;
  for (Place const& p : places) total += p.size;
  Movie m(path, media, false);
  if (!m.ok()) return state.SkipWithError("cannot open the movie");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<unsigned char> buf(1 << 20);
  vxbench::Completions done(0);
  double lib = 0, plain = 0, pool = 0;
  bool ok = true, libFirst = true;
  for (auto _ : state) {
    Sum plainSum, poolSum;
    for (int side = 0; side < 2 && ok; ++side) {
      if ((side == 0) == libFirst) {
        lib += seconds([&] {
          done.reset();
          unsigned issued = 0;
          MediaSampleInMovie where;
          for (size_t i = 0; i < reqs.size() && ok; ++i) {
            if (issued >= kInFlight) done.waitUntil(issued - kInFlight + 1);
            OpResult r;
            ok = m.clip->getMediaOffset(MediaPlayReq(reqs[i].sample, reqs[i].count, MediaAgent(), false), where, r) &&
                 static_cast<bool>(m.obj->vaRead(MediaReadReq(done.anchor, 0, nullptr, false, true, where)));
            if (ok) ++issued;
          }
          done.waitUntil(issued);
        });
        ok = ok && !done.failed;
      } else {
        plain += seconds([&] { ok = preadPlaces(fd, places, buf, plainSum); });
      }
    }
    if (ok) pool += seconds([&] { ok = poolPlaces(fd, places, poolSum); });
    ok = ok && poolSum.value == plainSum.value && poolSum.bytes == plainSum.bytes;
    libFirst = !libFirst;
  }
  ::close(fd);
  if (!ok) return state.SkipWithError("a read failed, or the pool's read other bytes than pread");
  double mb = static_cast<double>(total) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mb / lib;
  state.counters["pread_MiBps"] = mb / plain;
  state.counters["speed_vs_pread"] = plain / lib;
  state.counters["pool_vs_pread"] = plain / pool;
  state.counters["lib_vs_pool"] = pool / lib;
}

void BM_Seq_vaRead_Wav_Warm(benchmark::State& state) { asyncReads(state, Media::wav, 1u << 20); }
void BM_Seq_vaRead_MxfPicture_Warm(benchmark::State& state) { asyncReads(state, Media::mxfPicture, 65000); }
BENCHMARK(BM_Seq_vaRead_Wav_Warm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seq_vaRead_MxfPicture_Warm)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Writes -------------------------------------------------------------------------------------------------

void BM_Write_FsFileIO(benchmark::State& state) {
  if (!inputsReady(state)) return;
  constexpr unsigned kRequest = 1 << 20;
  unsigned long long const total = mib() << 20;
  std::string libPath = inputs().dir + "/write_lib", plainPath = inputs().dir + "/write_plain";
  std::vector<unsigned char> block(kRequest);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 13 + 5);
  double lib = 0, plain = 0;
  bool ok = true, libFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == libFirst) {
        ::unlink(libPath.c_str());
        lib += seconds([&] {
          FsFileIO file("bench", libPath.c_str(), BasicIOTypes::cr);
          if (state.range(0)) file.advise(BasicIOTypes::lgStripe);
          ok &= file.open();
          for (unsigned long long at = 0; at < total && ok; at += kRequest)
            ok = file.write(block.data(), static_cast<int>(kRequest)) == static_cast<int>(kRequest);
          ok &= file.flush(true) == 0;
          file.close();
        });
      } else {
        plain += seconds([&] {
          int fd = ::open(plainPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          ok &= fd >= 0;
          for (unsigned long long at = 0; at < total && ok; at += kRequest)
            ok = ::pwrite(fd, block.data(), kRequest, static_cast<off_t>(at)) == static_cast<ssize_t>(kRequest);
          ok &= ::fsync(fd) == 0;
          if (fd >= 0) ::close(fd);
        });
      }
    }
    libFirst = !libFirst;
  }
  if (ok) {
    int fd = ::open(libPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<unsigned char> back(kRequest);
    ok = fd >= 0 && ::pread(fd, back.data(), kRequest, static_cast<off_t>(total - kRequest)) == ssize_t(kRequest) &&
         back == block;
    if (fd >= 0) ::close(fd);
  }
  ::unlink(libPath.c_str());
  ::unlink(plainPath.c_str());
  if (!ok) return state.SkipWithError("a write failed or wrote wrong bytes");
  double mb = static_cast<double>(total >> 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mb / lib;
  state.counters["pwrite_MiBps"] = mb / plain;
  state.counters["speed_vs_pwrite"] = plain / lib;
}
// The argument: 1 with large-stripe advice (as a recorder of large files
// gives), 0 with the defaults.
BENCHMARK(BM_Write_FsFileIO)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace readpath_bench_detail
