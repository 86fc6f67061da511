// What the MXF benchmarks share: the large frame-wrapped file they read,
// made by ffmpeg (never by the library), and the plain pread walk of its
// items that the library's reads are compared with.
#pragma once

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_util.h"

namespace vxbench {

// The size of the file at path; -1 when there is none.
inline long long fileSize(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// An OP-1a file at path made in two steps: ffmpeg encodes a short piece
// (`encode`: its arguments up to the output, which ends with "-f mxf"),
// then loops it with a stream copy for as long as `limit` says ("-t 120",
// "-fs 1073741824"). Empty when ffmpeg fails.
inline std::string loopedMxf(std::string const& path, std::string const& encode, std::string const& limit) {
  std::string piece = path + ".piece.mxf";
  std::string make = "ffmpeg -v error -y " + encode + " '" + piece + "' </dev/null && ffmpeg -v error -y " +
                     "-stream_loop -1 -i '" + piece + "' -map 0 " + limit + " -c copy -f mxf '" + path +
                     "' </dev/null";
  int rc = system(make.c_str());
  unlink(piece.c_str());
  return rc == 0 ? path : std::string();
}

// An OP-1a file of DNxHD 1080p25 and `sounds` PCM tracks lasting `seconds`,
// at path: one second made by ffmpeg, then looped by ffmpeg's stream copy.
// Kept for later runs once larger than minSize bytes. Empty when ffmpeg
// fails.
inline std::string dnxhdMxf(std::string const& path, unsigned sounds, unsigned seconds, long long minSize) {
  if (fileSize(path) > minSize) return path;
  std::string maps = " -map 0";
  for (unsigned i = 0; i < sounds; ++i) maps += " -map 1";
  return loopedMxf(path,
                   "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1" + maps +
                       " -c:v dnxhd -b:v 120M -pix_fmt yuv422p -c:a pcm_s16le -f mxf",
                   "-t " + std::to_string(seconds));
}

// The 2 GB file of the tree benchmarks (120 s, four sounds):
// VX_MXF_BENCH_FILE, else vxmedia_readtree_2g.mxf in the benchmarks' folder.
inline std::string const& largeMxfFile() {
  static std::string const path = [] {
    if (char const* env = getenv("VX_MXF_BENCH_FILE")) return std::string(env);
    return dnxhdMxf(benchPath("vxmedia_readtree_2g.mxf"), 4, 120, 1ll << 30);
  }();
  return path;
}

// The key and length of the item at `at`, with one pread: its key in
// key (16 bytes), the size of key and length in head and the value length
// in len. False at the end of the file or on a length that cannot be read.
inline bool preadKlvHeader(int fd, unsigned long long at, unsigned char* key, unsigned& head,
                           unsigned long long& len) {
  unsigned char h[25];
  ssize_t n = pread(fd, h, sizeof h, static_cast<off_t>(at));
  if (n < 17) return false;
  len = h[16];
  head = 17;
  if (len >= 0x80) {
    unsigned k = h[16] - 0x80;
    if (k > 8 || 17 + k > static_cast<unsigned>(n)) return false;
    len = 0;
    for (unsigned i = 0; i < k; ++i) len = len << 8 | h[17 + i];
    head += k;
  }
  memcpy(key, h, 16);
  return true;
}

// Items from start to end by key and length alone: one pread of the key
// and length per item, values passed over.
inline long long preadKlvWalk(int fd, unsigned long long start, unsigned long long end) {
  long long items = 0;
  unsigned char key[16];
  unsigned head;
  unsigned long long len;
  for (unsigned long long at = start; at + 17 <= end && preadKlvHeader(fd, at, key, head, len); at += head + len)
    ++items;
  return items;
}

// The same walk, counting items as the tree holds them: a partition's run of
// generic-container items (essence elements and system items, with the fill
// between them), from the first one up to the next partition pack, is one
// item, as the tree keeps it as one container node.
inline long long preadTreeItemWalk(int fd, unsigned long long start, unsigned long long end) {
  static unsigned char const kPartition[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                               0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
  static unsigned char const kContainerItem[4] = {0x0d, 0x01, 0x03, 0x01};
  long long items = 0;
  bool inContainer = false;
  unsigned char key[16];
  unsigned head;
  unsigned long long len;
  for (unsigned long long at = start; at + 17 <= end && preadKlvHeader(fd, at, key, head, len); at += head + len) {
    if (memcmp(key, kPartition, sizeof kPartition) == 0) inContainer = false;
    bool containerItem = memcmp(key + 8, kContainerItem, sizeof kContainerItem) == 0;
    if (!inContainer) ++items;
    if (containerItem) inContainer = true;
  }
  return items;
}

}  // namespace vxbench
