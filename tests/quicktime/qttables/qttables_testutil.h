// Helpers of the sample table tests: the samples of a track as the tables
// place them, ffprobe's packets of a file, byte ranges merged, and small
// trees of table atoms built from bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"
#include "vxtest.h"

namespace qttabletest {

struct Sample {
  unsigned long long pos = 0;
  unsigned long long size = 0;
  bool operator==(Sample const& o) const { return pos == o.pos && size == o.size; }
};

inline std::ostream& operator<<(std::ostream& os, Sample const& s) { return os << s.size << "@" << s.pos; }

// Distinct file clients: only their addresses matter.
inline FileIoClientRec* client(unsigned k) {
  static char slots[8];
  return reinterpret_cast<FileIoClientRec*>(&slots[k % 8]);
}

// Per track, by python3's struct module straight from the file: the edit
// list entries as "duration,mediatime,rate;" and the reference entries as
// "type:id,id;", one line per track: "elst=...|tref=...".
inline std::vector<std::string> structEditsAndRefs(std::string const& path) {
  static std::string const script = std::string(qttest::kPyAtomWalk) +
      "for t,o,n in kids(0,len(d)):\n"
      "  if t!=b'moov': continue\n"
      "  for tt,to,tn in kids(o+8,o+n):\n"
      "    if tt!=b'trak': continue\n"
      "    el='';tr=''\n"
      "    for a,ao,an in kids(to+8,to+tn):\n"
      "      if a==b'edts':\n"
      "        for b,bo,bn in kids(ao+8,ao+an):\n"
      "          if b==b'elst':\n"
      "            c=struct.unpack('>I',d[bo+12:bo+16])[0]\n"
      "            for i in range(c):\n"
      "              el+='%d,%d,%d;'%struct.unpack('>IiI',d[bo+16+12*i:bo+28+12*i])\n"
      "      if a==b'tref':\n"
      "        for b,bo,bn in kids(ao+8,ao+an):\n"
      "          tr+=b.decode()+':'+','.join(str(x) for x in struct.unpack('>%dI'%((bn-8)//4),d[bo+8:bo+bn]))+';'\n"
      "    print('elst='+el+'|tref='+tr)\n";
  vxtest::TempFile py("qtedits");
  py.write(script);
  return vxtest::linesOf(vxtest::run("python3 " + py.path() + " '" + path + "'"));
}

// Every sample of a track, placed through the sample-to-chunk table, the
// chunk offsets and the sample sizes, in sample order.
inline std::vector<Sample> tableSamples(BaseQtAtom const& trak, FileIoClientRec* client = nullptr) {
  std::vector<Sample> out;
  BaseQtAtom const* mdia = QtAtomIO::findMedia(trak);
  if (!mdia) return out;
  QtAtomSampleSize const* stsz = QtTablePaths::findSampleSize(*mdia);
  QtAtomSampleChunk const* stsc = QtTablePaths::findSampleChunk(*mdia);
  QtAtomSampleChunkOff const* co = QtTablePaths::findChunkOff(*mdia);
  if (!stsz || !stsc || !co) return out;
  QtChunkSet set;
  unsigned long long pos = 0;
  unsigned lastChunk = ~0u;
  for (unsigned s = 0; s < stsz->getNumEntries(); ++s) {
    if (!stsc->getChunkSet(s, set)) break;
    QtChunkSet::Chunk c = set.getChunk(s);
    if (c.chunk != lastChunk) {
      pos = co->getChunkOffset(c.chunk, client);
      lastChunk = c.chunk;
    }
    Sample one;
    one.pos = pos;
    one.size = stsz->getSampleSize(s, 1, client);
    pos += one.size;
    out.push_back(one);
  }
  return out;
}

// ffprobe's packets of a file per stream, in file order, edit lists ignored.
inline std::map<int, std::vector<Sample>> probePackets(std::string const& path) {
  std::map<int, std::vector<Sample>> out;
  std::string text = vxtest::run("ffprobe -v error -ignore_editlist 1 -show_entries packet=stream_index,pos,size "
                                 "-of compact=p=0 '" + path + "'");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int stream = -1;
    Sample s;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '|')) {
      size_t eq = f.find('=');
      if (eq == std::string::npos) continue;
      std::string k = f.substr(0, eq), v = f.substr(eq + 1);
      if (k == "stream_index") stream = std::stoi(v);
      if (k == "pos" && v != "N/A") s.pos = std::stoull(v);
      if (k == "size") s.size = std::stoull(v);
    }
    if (stream >= 0) out[stream].push_back(s);
  }
  return out;
}

// Neighbouring byte ranges joined: how the media lies, whatever the split
// into packets.
inline std::vector<Sample> merged(std::vector<Sample> const& v) {
  std::vector<Sample> out;
  for (Sample const& s : v) {
    if (!out.empty() && out.back().pos + out.back().size == s.pos)
      out.back().size += s.size;
    else
      out.push_back(s);
  }
  return out;
}

// A track of the given table atoms (bytes) under "moov.trak.mdia.minf.stbl",
// after an "mdhd" of the time scale; a movie header of time scale 600.
inline std::string movieWith(std::string const& stbl, unsigned mediaScale = 600, std::string const& trakExtra = "") {
  using qttest::atom;
  using qttest::be;
  std::string mvhd = atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0'));
  std::string mdhd = atom("mdhd", be(0, 4) + be(0, 8) + be(mediaScale, 4) + be(0, 4) + be(0, 4));
  std::string mdia = atom("mdia", mdhd + atom("minf", atom("stbl", stbl)));
  return atom("moov", mvhd + atom("trak", trakExtra + mdia));
}

// A full atom: version and flags 0, then the body.
inline std::string full(char const* fourcc, std::string const& body) { return qttest::atom(fourcc, qttest::be(0, 4) + body); }

// Big-endian words.
inline std::string words(std::vector<unsigned long long> const& v, unsigned n = 4) {
  std::string s;
  for (unsigned long long x : v) s += qttest::be(x, n);
  return s;
}

}  // namespace qttabletest
