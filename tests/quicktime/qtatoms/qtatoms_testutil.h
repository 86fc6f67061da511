// Helpers of the QuickTime atom tests: atoms built from bytes, a file in
// memory that completes flushes at once, trees read from bytes or files,
// movies made by ffmpeg (once per process), and an independent walk of a
// file's atoms by python3's struct module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/memfile_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtidname.h"
#include "vxtest.h"

namespace qttest {

// The start of a python3 script that reads a movie file with the struct
// module: d holds the file's bytes and kids(s, e) yields the type, offset
// and size of each atom from s to e.
inline constexpr char kPyAtomWalk[] =
    "import struct,sys\n"
    "d=open(sys.argv[1],'rb').read()\n"
    "def kids(s,e):\n"
    "  o=s\n"
    "  while o+8<=e:\n"
    "    n,t=struct.unpack('>I4s',d[o:o+8])\n"
    "    if n<8: break\n"
    "    yield t,o,n\n"
    "    o+=n\n";

inline std::string be(unsigned long long v, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * (n - 1 - i)));
  return s;
}

// An atom with an 8-byte header (size computed unless given).
inline std::string atom(char const* fourcc, std::string const& body, long long size = -1) {
  unsigned long long n = size >= 0 ? static_cast<unsigned long long>(size) : 8 + body.size();
  return be(n, 4) + std::string(fourcc, 4) + body;
}

// An atom with a 16-byte header.
inline std::string atom64(char const* fourcc, std::string const& body) {
  return be(1, 4) + std::string(fourcc, 4) + be(16 + body.size(), 8) + body;
}

// A file in memory whose flush requests complete at once, on the caller's
// thread, as the buffered files may do.
class FlushingMemFile : public memfile::MemFileIO {
public:
  using memfile::MemFileIO::MemFileIO;
  using memfile::MemFileIO::flush;
  void flush(FlushReq const& req) override {
    ++flushes;
    if (answerFlushes && req.hook) req.hook->callCb(FlushNotify(OsPathId(), req.tag, 0));
  }
  int flushes = 0;
  bool answerFlushes = true;
};

inline AutoRefPtr<BasicFileIO> memFile(std::string const& bytes, char const* path = "mem.mov",
                                       FlushingMemFile** out = nullptr) {
  auto* f = new FlushingMemFile(path, BasicIOTypes::rw, bytes);
  if (out) *out = f;
  return AutoRefPtr<BasicFileIO>(f);
}

inline std::unique_ptr<QtAtomRoot> readTree(AutoRefPtr<BasicFileIO> fp) {
  QtAtomIO io(fp);
  return std::unique_ptr<QtAtomRoot>(io.readTree());
}

inline std::unique_ptr<QtAtomRoot> readBytes(std::string const& bytes, FlushingMemFile** out = nullptr) {
  return readTree(memFile(bytes, "mem.mov", out));
}

inline AutoRefPtr<BasicFileIO> diskFile(std::string const& path, BasicIOTypes::Mode mode = BasicIOTypes::ro) {
  return AutoRefPtr<BasicFileIO>(new FsFileIO("qttest", path.c_str(), mode));
}

// The bytes the atom's encode appends.
inline std::string encoded(BaseQtAtom const& a) {
  QtAtomBuffer b;
  b.allowFor(a.getEncodeSize(), false, &a);
  a.encode(b);
  return std::string(reinterpret_cast<char*>(b.ptrData()), b.nOccupied());
}

// One line per atom in pre-order: depth, printable FourCC, offset, size.
inline std::string describe(BaseQtAtom const* top) {
  std::ostringstream out;
  struct Walk {
    static void go(BaseQtAtom const* a, unsigned depth, std::ostringstream& out) {
      for (BaseQtAtom const* c = a->getChild(); c; c = c->getSibling()) {
        out << depth << ' ' << QtIdName(c->getId()).render() << ' ' << c->getFileOffset() << ' ' << c->getSize()
            << '\n';
        go(c, depth + 1, out);
      }
    }
  };
  Walk::go(top, 0, out);
  return out.str();
}

// The same listing made by python3's struct module straight from the file:
// containers are descended into, everything else is one line.
inline std::string structWalk(std::string const& path) {
  static char const* const script =
      "import struct,sys\n"
      "C={b'moov',b'trak',b'mdia',b'minf',b'stbl',b'dinf',b'edts',b'udta',b'gmhd',b'tmcd',b'tapt'}\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "def walk(s,e,dep):\n"
      "  o=s\n"
      "  while o+8<=e:\n"
      "    n,t=struct.unpack('>I4s',d[o:o+8]); h=8\n"
      "    if n==1: n=struct.unpack('>Q',d[o+8:o+16])[0]; h=16\n"
      "    elif n==0 and t==b'mdat': n=len(d)-o\n"
      "    if n<h: break\n"
      "    print(dep,t.decode('latin-1').replace('\\xa9','@'),o,n)\n"
      "    if t in C or (t==b'wide' and n>=12): walk(o+h,min(o+n,e),dep+1)\n"
      "    if t==b'dref': walk(o+h+8,min(o+n,e),dep+1)\n"
      "    o+=n\n"
      "walk(0,len(d),0)\n";
  vxtest::TempFile py("qtwalk");
  py.write(script);
  return vxtest::run("python3 " + py.path() + " '" + path + "'");
}

// Movies made by ffmpeg once per process, by name, in a folder of their own.
class Fixtures {
public:
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  // The path of the movie ffmpeg makes with these arguments (after the
  // inputs), or "" when ffmpeg is missing or fails. Movies are kept by name
  // and arguments: two tests may give one name to different recipes.
  std::string make(std::string const& name, std::string const& args) {
    if (!vxtest::haveFfmpeg()) return "";
    std::string const key = name + '\n' + args;
    auto it = made_.find(key);
    if (it != made_.end()) return it->second;
    // Named by the arguments, not by the order of making: every shard then
    // names a recipe alike, and the fixture cache, which answers a make
    // only to the same name, makes it once for all of them.
    std::string path = dir_ / (vxtest::fixturecache::hex64(std::hash<std::string>{}(args)) + "-" + name);
    std::string cmd = "ffmpeg -v error -y " + args + " '" + path + "' 2>&1";
    std::string out = vxtest::run(cmd);
    if (!vxtest::fileExists(path)) {
      ADD_FAILURE() << cmd << "\n" << out;
      path.clear();
    }
    made_[key] = path;
    return path;
  }

private:
  vxtest::TempDir dir_;
  std::map<std::string, std::string> made_;
};

struct FixtureRecipe {
  char const* name;
  char const* args;
};

// Short, small movies of the kinds the library meets.
inline std::vector<FixtureRecipe> const& fixtureRecipes() {
  static std::vector<FixtureRecipe> const recipes = {
      {"xd5c.mov",
       "-f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v mpeg2video -b:v 50M "
       "-minrate 50M -maxrate 50M -bufsize 17M -pix_fmt yuv422p -g 12 -bf 2 -flags +ildct+ilme -top 1 "
       "-c:a pcm_s24le -timecode 10:00:00:00"},
      {"avc.mp4",
       "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -bf 2 -g 25 -c:a aac "
       "-b:a 128k -ac 1"},
      {"avc.mov",
       "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -bf 2 -g 25 -c:a aac "
       "-b:a 128k -ac 1"},
      {"dv.mov", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v dvvideo -pix_fmt yuv420p "
                 "-c:a pcm_s16le"},
      {"prores.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.2 -c:v prores_ks -profile:v 3"},
      {"drop.mov", "-f lavfi -i testsrc=s=320x240:r=30000/1001 -t 0.3 -c:v mpeg2video -timecode '01:00:00;00'"},
      {"twos.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_s16be"},
  };
  return recipes;
}

}  // namespace qttest
