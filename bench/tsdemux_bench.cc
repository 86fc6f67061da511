// The transport-stream demultiplexer's video byte stream against a plain
// pread of the whole file, in the same run.
//
// The input is made here: a short ffmpeg transport stream (720x576 MPEG-2
// video at 15 Mbit/s with MP2 audio) repeated up to VX_BENCH_TS_MB
// megabytes (default 200) and written with plain pwrite. Each iteration
// opens a demultiplexer on the file and reads the video stream with
// readStream in 1 MiB reads to its end, then reads the whole file with
// pread in 1 MiB reads. It reports the ratio library / plain and the
// video bytes delivered.
//
// BM_TsFirstJump reads 64 KiB at 90% of a stream of a freshly opened
// demultiplexer (the MPEG audio as carried, which lands near the offset by
// its PES times; the video, which walks there) against pread of 64 KiB at
// 90% of the file (and against pread of as many file bytes as the cursor
// passed on its way), and checks the bytes against a walk's. Its input
// (VX_BENCH_TS_JUMP_MB, default 1536) is made by looping a clip of 7.2 s
// (a whole number of audio frames) with ffmpeg's stream copy, so that its
// times run on, in a folder under /tmp that goes when the run ends.
//
// BM_TsOpenAndWalk opens a larger file (VX_BENCH_TS_WALK_MB, default 1024)
// and reads each of its streams to the end (MPEG audio as carried), against
// "ffprobe -show_packets" of the same file in the same run; it reports the
// bytes read to open over the file's size. BM_TsRandomReads reads 64 KiB at
// random offsets of the video stream (after one pass over it, not timed)
// against pread of 64 KiB at random offsets of the file.
//
// BM_TsRandomStreamReads does the same on files of 32, 100 and 300 MB
// (made here by repeating an 8 s clip of 25 Mbit/s MPEG-2 video with AC-3
// at 48 kHz and MP2 at 44.1 kHz, both 96 kbit/s) for each stream kind:
// after one pass over the stream (not timed), reads of 64 KiB of video, or
// of 1,920 sample frames of sound delivered as WAV, at random offsets,
// against pread of as many bytes at random offsets of the file, in the
// same run (the two take turns in batches of 20 reads). Args: file
// megabytes, stream (0 video, 1 AC-3, 2 MP2).
//
// BM_TsHostReadsEveryTrack reads every sample of every track of a movie
// opened by the media framework as a host does (getMediaOffset + vsRead;
// a picture per call, 1,920 sound samples per call), track after track,
// against "ffmpeg -i f -map 0 -c copy -f null -" run through posix_spawn on
// the same file (and against the same with its MPEG audio decoded to PCM,
// "-c:a:0 pcm_s16le", the work the movie does), and against pread of the
// whole file in 1 MiB reads, in the same run. Its input (VX_BENCH_TS_HOST_MB, default
// 200) is a 7.2 s clip of 720x576 MPEG-2 video at 15 Mbit/s with MP2 and
// AC-3 looped by ffmpeg's stream copy, in a folder under /tmp that goes
// when the run ends. Counters: the ratio, and the bytes the process read
// (read and pread calls, from /proc/self/io) over the file's size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mpegts/tsdemux.h"
#include "mpegts/tsdemuximpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

extern char** environ;

namespace tsdemux_bench_detail {

using vxbench::seconds;

constexpr unsigned kRead = 1u << 20;

std::string clip(std::string const& dir) {
  return vxbench::ffmpegOutput("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                               "-t 8 -map 0 -map 1 -b:v 15M -g 12 -c:v mpeg2video -c:a mp2 -f mpegts",
                               dir + "/clip.ts");
}

using Input = vxbench::RepeatedClipFile;

Input& input() {
  static Input in("/tmp/tsdemuxXXXXXX", "stream.ts", clip, vxbench::envNumber("VX_BENCH_TS_MB", 200) << 20);
  return in;
}

unsigned long long readVideoOf(TsDemux& demux) {
  std::vector<unsigned char> buf(kRead);
  unsigned long long at = 0;
  for (unsigned n; (n = demux.readStream(0, 0, buf.data(), at, kRead)) > 0; at += n)
    if (n < kRead) {
      at += n;
      break;
    }
  return at;
}

unsigned long long readVideo(Input& in) {
  TsDemux demux;
  if (!demux.open(in.path.c_str())) return 0;
  return readVideoOf(demux);
}

void BM_TsReadVideoStream(benchmark::State& state) {
  Input& in = input();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  double tl = 0, tp = 0;
  unsigned long long video = 0, sum = 0;
  for (auto _ : state) {
    double l = seconds([&] { video = readVideo(in); });
    double p = seconds([&] { sum = vxbench::preadWhole(in.path, kRead); });
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  vxbench::reportLibraryToPlain(state, tl, tp);
  state.counters["video_megabytes"] = static_cast<double>(video >> 20);
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.SetBytesProcessed(static_cast<int64_t>(in.size) * state.iterations());
}
BENCHMARK(BM_TsReadVideoStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

Input& largeInput() {
  static Input in("/tmp/tsdemuxXXXXXX", "large.ts", clip, vxbench::envNumber("VX_BENCH_TS_WALK_MB", 1024) << 20);
  return in;
}

// Every stream of the first program read to its end; the bytes delivered.
unsigned long long walkAll(TsDemux& demux) {
  std::vector<unsigned char> buf(kRead);
  unsigned long long total = 0;
  for (int s = 0; s < demux.getStreamCount(0); ++s) {
    unsigned long long at = 0;
    for (unsigned n; (n = demux.readStream(0, s, buf.data(), at, kRead)) > 0;) {
      at += n;
      if (n < kRead) break;
    }
    total += at;
  }
  return total;
}

void BM_TsOpenAndWalk(benchmark::State& state) {
  Input& in = largeInput();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  double tl = 0, tf = 0;
  unsigned long long delivered = 0, openBytes = 0;
  std::string const probe = "ffprobe -v error -show_packets -of compact '" + in.path + "' >/dev/null 2>&1";
  for (auto _ : state) {
    double l = seconds([&] {
      TsDemux demux;
      demux.setDecodeMp2(false);
      if (!demux.open(in.path.c_str())) return;
      openBytes = demux.impl().openBytesRead;
      delivered = walkAll(demux);
    });
    double f = seconds([&] { benchmark::DoNotOptimize(system(probe.c_str())); });
    state.SetIterationTime(l);
    tl += l;
    tf += f;
  }
  vxbench::reportLibraryToPlain(state, tl, tf, "ffprobe_show_packets_ms");
  state.counters["delivered_megabytes"] = static_cast<double>(delivered >> 20);
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.counters["open_bytes_over_file_size"] = static_cast<double>(openBytes) / static_cast<double>(in.size);
}
BENCHMARK(BM_TsOpenAndWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TsRandomReads(benchmark::State& state) {
  Input& in = largeInput();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  constexpr unsigned kPiece = 64 << 10;
  constexpr int kReads = 2000;
  TsDemux demux;
  if (!demux.open(in.path.c_str())) {
    state.SkipWithError("cannot open");
    return;
  }
  unsigned long long const length = readVideoOf(demux);
  int fd = open(in.path.c_str(), O_RDONLY);
  std::vector<unsigned char> buf(kPiece);
  std::mt19937_64 random(11);
  double tl = 0, tp = 0;
  for (auto _ : state) {
    double l = seconds([&] {
      for (int i = 0; i < kReads; ++i) demux.readStream(0, 0, buf.data(), random() % (length - kPiece), kPiece);
    });
    double p = seconds([&] {
      for (int i = 0; i < kReads; ++i)
        benchmark::DoNotOptimize(pread(fd, buf.data(), kPiece, static_cast<off_t>(random() % (in.size - kPiece))));
    });
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  if (fd >= 0) close(fd);
  vxbench::reportLibraryToPlain(state, tl, tp);
  state.counters["reads_per_second"] = kReads * static_cast<double>(state.iterations()) / tl;
}
BENCHMARK(BM_TsRandomReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The encoder's threads are fixed: with the one core a timing run is
// pinned to, its rate control fails on this constant rate ("stuffing too
// large") and the cases would have no input.
std::string mixedClip(std::string const& dir) {
  return vxbench::ffmpegOutput(
      "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=660:sample_rate=44100 -t 8 -map 0 -map 1 -map 2 -c:v mpeg2video -threads 4 -g 12 "
      "-b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -c:a:0 ac3 -b:a:0 96k -c:a:1 mp2 -b:a:1 96k -f mpegts",
      dir + "/mixed.ts");
}

Input& mixedInput(unsigned megabytes) {
  static Input small("/tmp/tsrandomXXXXXX", "mixed32.ts", mixedClip, size_t{32} << 20);
  static Input medium("/tmp/tsrandomXXXXXX", "mixed100.ts", mixedClip, size_t{100} << 20);
  static Input large("/tmp/tsrandomXXXXXX", "mixed300.ts", mixedClip, size_t{300} << 20);
  return megabytes <= 32 ? small : megabytes <= 100 ? medium : large;
}

void BM_TsRandomStreamReads(benchmark::State& state) {
  Input& in = mixedInput(static_cast<unsigned>(state.range(0)));
  int const stream = static_cast<int>(state.range(1));
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  TsDemux demux;
  demux.setDecodeMp2(true);
  if (!demux.open(in.path.c_str()) || demux.getStreamCount(0) < 3) {
    state.SkipWithError("cannot open");
    return;
  }
  // The whole stream once, not timed: its length and (for sound) its
  // sample frame.
  std::vector<unsigned char> buf(kRead);
  unsigned long long length = 0;
  for (unsigned n; (n = demux.readStream(0, stream, buf.data(), length, kRead)) > 0;) {
    length += n;
    if (n < kRead) break;
  }
  bool const sound = demux.getStreamType(0, stream) == fileTypeWav;
  unsigned align = 1, piece = 64 << 10;
  if (sound) {
    demux.readStream(0, stream, buf.data(), 0, 44);
    align = buf[32] | buf[33] << 8;
    piece = 1920 * align;
  }
  if (align == 0 || length < 44 + 2ull * piece) {
    state.SkipWithError("stream too short");
    return;
  }
  int const reads = sound ? 500 : 2000;
  int fd = open(in.path.c_str(), O_RDONLY);
  std::mt19937_64 random(13);
  unsigned long long const places = (length - 44 - piece) / align;
  double tl = 0, tp = 0, cl = 0, cp = 0;
  // The two sides take turns in small batches, so that the load of a
  // shared machine weighs on both alike.
  constexpr int kBatch = 20;
  for (auto _ : state) {
    double l = 0, p = 0;
    for (int done = 0; done < reads; done += kBatch) {
      cl += vxbench::cpuSeconds([&] {
        l += seconds([&] {
          for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(demux.readStream(0, stream, buf.data(), 44 + random() % places * align, piece));
        });
      });
      cp += vxbench::cpuSeconds([&] {
        p += seconds([&] {
          for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(pread(fd, buf.data(), piece, static_cast<off_t>(random() % (in.size - piece))));
        });
      });
    }
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  // On a loaded machine the wall times mostly measure waits for a core:
  // the thread's CPU time of each side, and their ratio.
  state.counters["read_cpu_us"] = cl * 1e6 / (reads * static_cast<double>(state.iterations()));
  state.counters["pread_cpu_us"] = cp * 1e6 / (reads * static_cast<double>(state.iterations()));
  state.counters["ratio_cpu"] = cp > 0 ? cl / cp : 0;
  if (fd >= 0) close(fd);
  vxbench::reportLibraryToPlain(state, tl, tp);
  state.counters["read_us"] = tl * 1e6 / (reads * static_cast<double>(state.iterations()));
  state.counters["pread_us"] = tp * 1e6 / (reads * static_cast<double>(state.iterations()));
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  TsDemuxImpl::chn_t* c = demux.impl().channelAt(0, stream);
  state.counters["bookmarks"] = c ? static_cast<double>(c->bookmarks.size()) : 0;
}
BENCHMARK(BM_TsRandomStreamReads)
    ->ArgsProduct({{32, 100, 300}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The clip looped by stream copy up to a size, in a new folder; both go
// with the object. size is 0 when ffmpeg failed.
struct LoopedInput {
  std::string dir;
  std::string clipPath;
  std::string path;
  unsigned long long size = 0;

  explicit LoopedInput(unsigned long long bytes,
                       std::string const& codecs = "-map 0 -map 1 -b:v 15M -g 12 -c:v mpeg2video -c:a mp2 -b:a 192k") {
    std::string folder = "/tmp/tsjumpXXXXXX";
    if (!mkdtemp(folder.data())) return;
    dir = folder;
    clipPath = dir + "/clip.ts";
    path = dir + "/looped.ts";
    std::string const make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 7.2 " + codecs + " -f mpegts '" + clipPath + "' && ffmpeg -nostdin -v error -y -stream_loop -1 -i '" + clipPath +
        "' -map 0 -c copy -fs " + std::to_string(bytes) + " -f mpegts '" + path + "'";
    struct stat st;
    if (system(make.c_str()) == 0 && stat(path.c_str(), &st) == 0) size = static_cast<unsigned long long>(st.st_size);
  }
  ~LoopedInput() {
    unlink(path.c_str());
    unlink(clipPath.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
  LoopedInput(LoopedInput const&) = delete;
  LoopedInput& operator=(LoopedInput const&) = delete;
};

LoopedInput& loopedInput() {
  static LoopedInput in(vxbench::envNumber("VX_BENCH_TS_JUMP_MB", 1536) << 20);
  return in;
}

// A stream read to its end once (not timed): its length, and the piece at
// 90% of it as the walk delivers it.
unsigned long long walkedPiece(std::string const& path, int stream, std::vector<unsigned char>& piece) {
  TsDemux demux;
  demux.setDecodeMp2(false);
  if (!demux.open(path.c_str())) return 0;
  std::vector<unsigned char> buf(kRead);
  unsigned long long at = 0;
  for (unsigned n; (n = demux.readStream(0, stream, buf.data(), at, kRead)) > 0;) {
    at += n;
    if (n < kRead) break;
  }
  if (demux.readStream(0, stream, piece.data(), at / 10 * 9, static_cast<unsigned>(piece.size())) != piece.size())
    return 0;
  return at;
}

void BM_TsFirstJump(benchmark::State& state) {
  LoopedInput& in = loopedInput();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  int const stream = static_cast<int>(state.range(0));
  constexpr unsigned kPiece = 64 << 10;
  std::vector<unsigned char> walked(kPiece), buf(kPiece);
  unsigned long long const length = walkedPiece(in.path, stream, walked);
  unsigned long long const target = length / 10 * 9;
  int fd = open(in.path.c_str(), O_RDONLY);
  double tl = 0, tp = 0, first = -1, spanTotal = 0;
  unsigned long long looked = 0, landings = 0;
  for (auto _ : state) {
    TsDemux demux;
    demux.setDecodeMp2(false);
    if (!demux.open(in.path.c_str())) {
      state.SkipWithError("cannot open");
      break;
    }
    unsigned got = 0;
    double l = seconds([&] { got = demux.readStream(0, stream, buf.data(), target, kPiece); });
    // The jump delivers what the walk did.
    if (got != kPiece || buf != walked) state.SkipWithError("the jump's bytes differ from the walk's");
    TsDemuxImpl::chn_t* c = demux.impl().channelAt(0, stream);
    looked = c ? c->packetsRead + c->landingPackets : 0;
    landings = c ? c->landings : 0;
    double p = seconds([&] {
      benchmark::DoNotOptimize(pread(fd, buf.data(), kPiece, static_cast<off_t>(in.size / 10 * 9)));
    });
    // The file bytes the cursor passed (the stream is a share of them).
    unsigned long long const span = c ? c->packetsRead * 188 : 0;
    std::vector<unsigned char> spanBuf(kRead);
    spanTotal += seconds([&] {
      for (unsigned long long at = 0; at < span; at += kRead)
        benchmark::DoNotOptimize(pread(fd, spanBuf.data(), kRead, static_cast<off_t>(in.size / 10 * 8 + at)));
    });
    state.SetIterationTime(l);
    if (first < 0) first = l;
    tl += l;
    tp += p;
  }
  if (fd >= 0) close(fd);
  vxbench::reportLibraryToPlain(state, tl, tp);
  // The first jump meets the file's blocks cold in the buffered I/O's cache
  // (the later demultiplexers of the run share it).
  state.counters["first_jump_ms"] = first * 1e3;
  // pread of as many file bytes as the cursor passed, in 1 MiB reads.
  state.counters["plain_span_ms"] = spanTotal * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_library_to_span"] = tl / spanTotal;
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.counters["packets_looked_at"] = static_cast<double>(looked);
  state.counters["file_packets"] = static_cast<double>(in.size / 188);
  state.counters["landings"] = static_cast<double>(landings);
}
// 1: the MPEG audio (lands); 0: the video (walks).
BENCHMARK(BM_TsFirstJump)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

LoopedInput& hostInput() {
  static LoopedInput in(vxbench::envNumber("VX_BENCH_TS_HOST_MB", 200) << 20,
                        "-map 0 -map 1 -map 1 -b:v 15M -g 12 -c:v mpeg2video -c:a:0 mp2 -b:a:0 192k "
                        "-c:a:1 ac3 -b:a:1 192k");
  return in;
}

// Every sample of every track, a picture or 1,920 sound samples per call;
// the bytes delivered, or 0 when something failed.
unsigned long long hostReadsEveryTrack(std::string const& path) {
  OpResult result;
  MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  result.discard();
  if (!movie) return 0;
  unsigned long long delivered = 0;
  bool ok = movie->getNumTracks() > 0;
  for (unsigned t = 0; ok && t < movie->getNumTracks(); ++t) {
    MediaTrackDesc const* track = movie->getTrack(t);
    MediaClipDesc const* clip = track ? track->getClip(0) : nullptr;
    if (!clip) {
      ok = false;
      break;
    }
    unsigned const step = track->getType() == dataTypeAudio ? 1920 : 1;
    unsigned long long const length = clip->getLength();
    for (unsigned long long n = 0; ok && n < length;) {
      unsigned const count = static_cast<unsigned>(std::min<unsigned long long>(step, length - n));
      MediaSampleInMovie where;
      OpResult r;
      ok = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), count, MediaAgent(), false), where, r) &&
           where.sampleCount > 0;
      r.discard();
      if (!ok) break;
      MediaIoBuf buf;
      r = movie->vsRead(where, buf);
      ok = r.success();
      r.discard();
      delivered += buf.size();
      n += where.sampleCount;
    }
  }
  movie->release();
  MediaObj::flushAll(movie);
  return ok ? delivered : 0;
}

// ffmpeg's stream copy of every stream to nothing (with decodeMp2, the
// first sound stream, MPEG audio, decoded to PCM as the movie delivers
// it); false when it failed.
bool ffmpegCopiesEveryStream(std::string const& path, bool decodeMp2 = false) {
  char const* copy[] = {"ffmpeg", "-nostdin", "-v", "error", "-i", path.c_str(), "-map", "0", "-c", "copy",
                        "-f",     "null",      "-",  nullptr};
  char const* decode[] = {"ffmpeg", "-nostdin", "-v",   "error", "-i", path.c_str(), "-map", "0", "-c", "copy",
                          "-c:a:0", "pcm_s16le", "-f", "null",  "-",  nullptr};
  char const* const* argv = decodeMp2 ? decode : copy;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int const rc = posix_spawnp(&child, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CPU seconds (user and system) of this process, or of its waited-for
// children.
double cpuOf(int who) {
  rusage u{};
  getrusage(who, &u);
  auto sec = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

void BM_TsHostReadsEveryTrack(benchmark::State& state) {
  LoopedInput& in = hostInput();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  // Once, not timed: the file's pages in memory for both.
  vxbench::preadWhole(in.path, kRead);
  double tl = 0, tf = 0, cl = 0, cf = 0, tp = 0, cp = 0, cd = 0;
  unsigned long long delivered = 0, readBytes = 0;
  for (auto _ : state) {
    unsigned long long const before = vxbench::processBytesRead();
    double const c0 = cpuOf(RUSAGE_SELF);
    double const l = seconds([&] { delivered = hostReadsEveryTrack(in.path); });
    cl += cpuOf(RUSAGE_SELF) - c0;
    readBytes = vxbench::processBytesRead() - before;
    bool copied = false;
    double const c1 = cpuOf(RUSAGE_CHILDREN);
    double const f = seconds([&] { copied = ffmpegCopiesEveryStream(in.path); });
    cf += cpuOf(RUSAGE_CHILDREN) - c1;
    // The same work as the movie does: its MPEG audio track is delivered
    // as PCM, which a copy does not decode.
    double const c3 = cpuOf(RUSAGE_CHILDREN);
    copied = ffmpegCopiesEveryStream(in.path, true) && copied;
    cd += cpuOf(RUSAGE_CHILDREN) - c3;
    if (delivered == 0 || !copied) {
      state.SkipWithError(delivered == 0 ? "the movie's reads failed" : "ffmpeg failed");
      break;
    }
    double const c2 = cpuOf(RUSAGE_SELF);
    tp += seconds([&] { benchmark::DoNotOptimize(vxbench::preadWhole(in.path, kRead)); });
    cp += cpuOf(RUSAGE_SELF) - c2;
    state.SetIterationTime(l);
    tl += l;
    tf += f;
  }
  vxbench::reportLibraryToPlain(state, tl, tf, "ffmpeg_copy_ms");
  // pread of the whole file in 1 MiB reads: what reading its bytes once
  // costs on this machine now.
  state.counters["pread_ms"] = tp * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_to_pread"] = tp > 0 ? tl / tp : 0;
  state.counters["pread_cpu_ms"] = cp * 1e3 / static_cast<double>(state.iterations());
  // On a loaded machine: the CPU time of each side (the library's process,
  // ffmpeg's), and their ratio.
  state.counters["library_cpu_ms"] = cl * 1e3 / static_cast<double>(state.iterations());
  state.counters["ffmpeg_cpu_ms"] = cf * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_cpu"] = cf > 0 ? cl / cf : 0;
  // Against ffmpeg doing the same work (the MPEG audio decoded to PCM).
  state.counters["ffmpeg_decode_mp2_cpu_ms"] = cd * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_cpu_same_work"] = cd > 0 ? cl / cd : 0;
  state.counters["delivered_megabytes"] = static_cast<double>(delivered >> 20);
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.counters["read_over_file_size"] = static_cast<double>(readBytes) / static_cast<double>(in.size);
}
BENCHMARK(BM_TsHostReadsEveryTrack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace tsdemux_bench_detail
