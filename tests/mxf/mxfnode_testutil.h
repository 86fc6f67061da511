// Helpers of the node tree tests: MXF files built byte by byte (keys,
// lengths of a chosen width, partition packs, random index packs), a tree
// flattened into its items, and an in-memory file object.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "foundation/autorefptr.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377preserved.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

namespace mxfnodetest {

// Keys as dotted hex.
inline std::string key(char const* dotted) {
  std::string k;
  for (char const* p = dotted; *p;) {
    if (*p == '.') {
      ++p;
      continue;
    }
    k += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return k;
}

inline std::string const kHeaderKey = key("06.0e.2b.34.02.05.01.01.0d.01.02.01.01.02.04.00");
inline std::string const kBodyKey = key("06.0e.2b.34.02.05.01.01.0d.01.02.01.01.03.04.00");
inline std::string const kFooterKey = key("06.0e.2b.34.02.05.01.01.0d.01.02.01.01.04.04.00");
inline std::string const kRipKey = key("06.0e.2b.34.02.05.01.01.0d.01.02.01.01.11.01.00");
inline std::string const kFillKey = key("06.0e.2b.34.01.01.01.02.03.01.02.10.01.00.00.00");
inline std::string const kPrefaceKey = key("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.2f.00");
inline std::string const kPictureKey = key("06.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.05.00");
inline std::string const kPrimerKey = key("06.0e.2b.34.02.05.01.01.0d.01.02.01.01.05.01.00");

inline std::string be(unsigned long long v, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * (n - 1 - i)));
  return s;
}

// A BER length of width bytes (1: short form).
inline std::string ber(unsigned long long length, unsigned width) {
  if (width == 1) return std::string(1, static_cast<char>(length));
  return std::string(1, static_cast<char>(0x80 + width - 1)) + be(length, width - 1);
}

// The fields of a partition pack's value.
struct Pack {
  unsigned kag = 1;
  unsigned long long thisPartition = 0, prevPartition = 0, footerPartition = 0;
  unsigned indexSid = 0, bodySid = 0;
  unsigned long long bodyOffset = 0;
  std::string value() const {
    std::string v = be(1, 2) + be(3, 2) + be(kag, 4) + be(thisPartition, 8) + be(prevPartition, 8) +
                    be(footerPartition, 8) + be(0, 8) + be(0, 8) + be(indexSid, 4) + be(bodyOffset, 8) +
                    be(bodySid, 4) + key("06.0e.2b.34.04.01.01.01.0d.01.02.01.01.01.09.00");
    return v + be(0, 4) + be(16, 4);   // an empty batch of labels
  }
};

// A file built item by item.
struct Builder {
  std::string bytes;
  std::vector<unsigned long long> partitions;

  unsigned long long item(std::string const& k, std::string const& value, unsigned width = 4) {
    unsigned long long at = bytes.size();
    bytes += k + ber(value.size(), width) + value;
    return at;
  }
  // A pack whose This and Previous Partition follow the packs before it.
  unsigned long long partition(std::string const& k, Pack p = Pack(), unsigned width = 4) {
    p.thisPartition = bytes.size();
    p.prevPartition = partitions.empty() ? 0 : partitions.back();
    partitions.push_back(bytes.size());
    return item(k, p.value(), width);
  }
  unsigned long long rip(std::vector<std::pair<unsigned, unsigned long long>> const& entries) {
    std::string v;
    for (auto const& e : entries) v += be(e.first, 4) + be(e.second, 8);
    v += be(16 + 4 + v.size() + 4, 4);
    return item(kRipKey, v);
  }
  // A random index pack of the partitions so far.
  unsigned long long rip() {
    std::vector<std::pair<unsigned, unsigned long long>> e;
    for (unsigned long long p : partitions) e.push_back({0, p});
    return rip(e);
  }
};

// Every item of a tree in file order: partitions (the pack's own size)
// and their children. A generic container stands for the whole run of
// essence items it covers.
struct Item {
  unsigned long long offset;
  unsigned long long size;
  MxfTypes::KnownLabel id;
  bool container = false;
  bool operator==(Item const& o) const { return offset == o.offset && size == o.size; }
};

inline void flatten(MxfNode const* n, std::vector<Item>& out) {
  for (MxfNode const* c = n->getChild(); c; c = c->getSibling()) {
    bool pack = dynamic_cast<MxfPartPackNode const*>(c) != nullptr;
    out.push_back({c->getFileOffset(), pack ? c->getParts12Size() : c->getParts123Size(), c->getId(),
                   c->isContainer()});
    if (pack) flatten(c, out);
  }
}

inline std::vector<Item> items(MxfNode const* root) {
  std::vector<Item> v;
  if (root) flatten(root, v);
  return v;
}

inline AutoRefPtr<BasicFileIO> memFile(std::string const& data, std::string const& name = "mem.mxf") {
  return AutoRefPtr<BasicFileIO>(new memfile::MemFileIO(name, BasicIOTypes::ro, data));
}

}  // namespace mxfnodetest

#include <cstdlib>
#include <map>

#include "vxtest.h"

namespace mxfnodetest {

// Files that ffmpeg writes, each made once per run of the test program; all
// start at timecode 10:00:00:00.
struct FfmpegFile {
  char const* name;
  char const* args;
};
inline FfmpegFile const kFfmpegFiles[] = {
    {"op1a.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 20M -c:a pcm_s16le -timecode 10:00:00:00 -f mxf"},
    {"d10.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf_d10"},
    // DNxHR at 640x480: the same codec and wrapping as 1080p DNxHD, made
    // in a fraction of the time.
    {"atom.mxf",
     "-f lavfi -i testsrc=size=640x480:rate=25 -t 0.2 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p "
     "-timecode 10:00:00:00 -f mxf_opatom"},
    // AVC in OP-1a, described with an AVC sub-descriptor.
    {"avc.mxf",
     "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p -timecode 10:00:00:00 "
     "-f mxf"},
};

// The path of the file, "" when ffmpeg could not make it.
inline std::string ffmpegFile(char const* name) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  for (FfmpegFile const& f : kFfmpegFiles)
    if (std::string(f.name) == name) {
      std::string p = dir / name;
      std::string cmd = "ffmpeg -v error -y " + std::string(f.args) + " '" + p + "' </dev/null";
      if (system(cmd.c_str()) == 0) path = p;
    }
  made[name] = path;
  return path;
}

}  // namespace mxfnodetest
