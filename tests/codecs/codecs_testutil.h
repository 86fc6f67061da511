// Helpers of the codec tests: bit strings, parsers over byte segments,
// encoder output, the ffmpeg tools, and the bytes the process has read.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/simplesgl.h"
#include "streams/bitcoder.h"
#include "streams/bitparse.h"
#include "streams/datachunk.h"
#include "vxtest.h"

class MediaObj;

namespace codectest {

// A movie handed out by an opener or writer: it holds the opener's
// reference and the one meant for the cache of open objects, and lets both
// go. A test's Movie derives from it and adds its format's accessors.
template <class Obj> class OpenedMovie {
public:
  explicit OpenedMovie(MediaObj* obj = nullptr) : obj_(static_cast<Obj*>(obj)) {}
  ~OpenedMovie() {
    if (obj_) {
      obj_->release();
      obj_->release();
    }
  }
  OpenedMovie(OpenedMovie const&) = delete;
  OpenedMovie& operator=(OpenedMovie const&) = delete;
  Obj* operator->() const { return obj_; }
  Obj* get() const { return obj_; }

protected:
  Obj* obj_;
};

// The file at path, opened read-only as a reader takes it.
inline AutoRefPtr<BasicFileIO> openReadOnly(std::string const& path, char const* owner = "test") {
  AutoRefPtr<BasicFileIO> f(new FsFileIO(owner, path.c_str(), BasicIOTypes::ro));
  f->open();
  return f;
}

// Bytes from a text of '0' and '1' (other characters are ignored), the
// last byte filled with zero bits.
inline std::string bytesOfBits(std::string const& bits) {
  std::string out;
  unsigned acc = 0, n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    acc = acc << 1 | (c == '1');
    if (++n == 8) {
      out += static_cast<char>(acc);
      acc = n = 0;
    }
  }
  if (n) out += static_cast<char>(acc << (8 - n));
  return out;
}

// The low n bits of v, most significant first.
inline std::string bin(unsigned v, unsigned n) {
  std::string s;
  for (unsigned i = n; i-- > 0;) s += (v >> i & 1) ? '1' : '0';
  return s;
}

inline std::string bitsOfBytes(std::string const& bytes) {
  std::string s;
  for (unsigned char c : bytes) s += bin(c, 8);
  return s;
}

// A parser over copies of the given segments, in order.
class Segments {
public:
  explicit Segments(std::vector<std::string> const& parts) {
    for (std::string const& part : parts) store_.push_back(std::vector<unsigned char>(part.begin(), part.end()));
    for (auto& s : store_) {
      simpleSgl_s e;
      e.start = s.data();
      e.length = s.size();
      sgl_.push_back(e);
    }
    parser_.reset(new BitChunkParser(static_cast<unsigned>(sgl_.size()), sgl_.data()));
  }
  BitChunkParser& parser() { return *parser_; }

private:
  std::vector<std::vector<unsigned char>> store_;
  std::vector<simpleSgl_s> sgl_;
  std::unique_ptr<BitChunkParser> parser_;
};

// An encoder whose first chunk is its own memory, so that its offsets
// count from the first bit.
class Encoder : public BitChunkEncoder {
public:
  Encoder() : BitChunkEncoder(mem_, sizeof mem_) {}

private:
  unsigned char mem_[4096];
};

// The bits an encoder wrote since it was made (it must not be read out
// before): exactly as many as were written.
inline std::string writtenBits(BitChunkEncoder& e) {
  e.encodeSlow(0, 0);   // whole bytes to memory: the offsets count from there
  unsigned rbo = e.getRightBitOffset();
  unsigned long long bits = (e.getFileOffset(0) - (rbo ? 1 : 0)) * 8 + rbo;
  DataChunk* list = e.getList();
  std::string bytes;
  for (DataChunk* c = list; c; c = c->getNext())
    bytes.append(reinterpret_cast<char const*>(c->getData()), c->getSize());
  delete list;
  return bitsOfBytes(bytes).substr(0, bits);
}

inline std::string writtenBytes(BitChunkEncoder& e) {
  DataChunk* list = e.getList();
  std::string bytes;
  for (DataChunk* c = list; c; c = c->getNext())
    bytes.append(reinterpret_cast<char const*>(c->getData()), c->getSize());
  delete list;
  return bytes;
}

using vxtest::haveFfmpeg;

using vxtest::run;

// What one run of ffmpeg logged ("ffmpeg <arguments>", at info level with
// each line's level shown, so that several outputs can be checked in one
// run), and the lines of it at error level or above: what "-v error" would
// have printed.
struct FfmpegRun {
  std::string log, errors;
};
inline FfmpegRun ffmpegRun(std::string const& arguments) {
  FfmpegRun r;
  r.log = run("ffmpeg -hide_banner -nostdin -loglevel level+info -y " + arguments + " 2>&1");
  for (std::string const& line : vxtest::linesOf(r.log))
    for (char const* level : {"[error] ", "[fatal] ", "[panic] "})
      if (vxtest::contains(line, level)) r.errors += line + "\n";
  return r;
}

// Files that one run of ffmpeg makes once per run of the test program,
// shared by the tests that read them: "ffmpeg -v error -y <inputs>
// <arguments 1> <path 1> <arguments 2> <path 2> ..." for outputs of
// (name, arguments). Their paths, in order; empty when ffmpeg failed.
inline std::vector<std::string> fixtures(std::string const& inputs,
                                         std::vector<std::pair<std::string, std::string>> const& outputs) {
  static vxtest::TempDir dir;
  static std::vector<std::string> made;
  std::vector<std::string> paths;
  std::string command = "ffmpeg -v error -y " + inputs;
  bool all = true;
  for (auto const& o : outputs) {
    paths.push_back(dir / o.first);
    command += " " + o.second + " '" + paths.back() + "'";
    all = all && std::find(made.begin(), made.end(), paths.back()) != made.end();
  }
  if (all) return paths;
  if (system((command + " </dev/null").c_str()) != 0) return {};
  made.insert(made.end(), paths.begin(), paths.end());
  return paths;
}

// A file that ffmpeg makes once per run of the test program, shared by the
// tests that read it: "ffmpeg -v error -y <arguments> <path>". Empty when
// ffmpeg failed.
inline std::string fixture(std::string const& name, std::string const& arguments) {
  std::vector<std::string> paths = fixtures("", {{name, arguments}});
  return paths.empty() ? "" : paths[0];
}

// The bytes this process has read through system calls so far (rchar).
inline unsigned long long bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace codectest
