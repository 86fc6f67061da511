// Helpers of the key-frame and composition-offset tests: tracks of table
// atoms built from bytes, and the tables found in them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qttables/qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"

namespace qtframestest {

using qttabletest::full;
using qttabletest::movieWith;
using qttest::be;

// A sample size atom counting n samples of one size.
inline std::string stszOf(unsigned n) { return full("stsz", be(100, 4) + be(n, 4)); }

// A sample description atom of one entry, as a recorder's track has: DV
// video (720x576), or 16-bit stereo PCM at 48 kHz for a sound track.
inline std::string stsdOfOne(bool sound = false) {
  std::string const head = std::string(6, '\0') + be(1, 2);
  std::string const entry =
      sound ? be(36, 4) + "twos" + head + be(0, 2) + be(0, 2) + "Vexm" + be(2, 2) + be(16, 2) + be(0, 2) + be(0, 2) +
                  be(48000ull << 16, 4)
            : be(86, 4) + "dvcp" + head + be(0, 2) + be(0, 2) + "Vexm" + be(0, 4) + be(512, 4) + be(720, 2) +
                  be(576, 2) + be(0x480000, 4) + be(0x480000, 4) + be(0, 4) + be(1, 2) + std::string(32, '\0') +
                  be(24, 2) + be(0xFFFF, 2);
  return full("stsd", be(1, 4) + entry);
}

// A time-to-sample atom of one run.
inline std::string sttsOf(unsigned n, unsigned t) { return full("stts", be(1, 4) + be(n, 4) + be(t, 4)); }

// A sync atom storing these numbers as they stand, with room for room
// entries (at least the numbers) and the given count (default: all).
inline std::string syncOf(char const* fourcc, std::vector<unsigned> const& stored, unsigned room = 0,
                          long long count = -1) {
  std::string body = be(count < 0 ? stored.size() : static_cast<unsigned long long>(count), 4);
  for (unsigned v : stored) body += be(v, 4);
  for (size_t i = stored.size(); i < room; ++i) body += be(0, 4);
  return full(fourcc, body);
}

struct CttsRun {
  unsigned count;
  int offset;
};

// A composition-offset atom of these runs with room for room runs.
inline std::string cttsOf(std::vector<CttsRun> const& runs, unsigned room = 0, long long count = -1) {
  std::string body = be(count < 0 ? runs.size() : static_cast<unsigned long long>(count), 4);
  for (CttsRun const& r : runs) body += be(r.count, 4) + be(static_cast<uint32_t>(r.offset), 4);
  for (size_t i = runs.size(); i < room; ++i) body += be(0, 8);
  return full("ctts", body);
}

inline std::string cslgOf(int shift) {
  return full("cslg", be(static_cast<uint32_t>(shift), 4) + be(0, 4) + be(0, 4) + be(0, 4) + be(0, 4));
}

// A movie of one track whose "stbl" holds these table atoms.
inline std::unique_ptr<QtAtomRoot> trackWith(std::string const& tables) { return qttest::readBytes(movieWith(tables)); }

template <class A> A const* tableIn(QtAtomRoot const& root, char const* fourcc) {
  return dynamic_cast<A const*>(root.findAtom((std::string("moov.trak.mdia.minf.stbl.") + fourcc).c_str()));
}

inline BaseQtAtom const* stblOf(QtAtomRoot const& root) { return root.findAtom("moov.trak.mdia.minf.stbl"); }

inline uint32_t resizeReasons(QtAtomRoot const& root) {
  auto const* moov = QtAtomIO::findMovieAtom(root);
  return moov ? moov->getResizeNeeded() : 0;
}

// "IPBB..." of samples [0, n) as the composition table derives them.
inline std::string typesOf(QtAtomCompTime const& ctts, unsigned n, FileIoClientRec* client = nullptr) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += sampleCodingType(ctts.getSample(i, client).type);
  return s;
}

}  // namespace qtframestest

namespace qtframestest {

// The runs of a composition table as "{count,offset}..." with signed offsets.
inline std::string runsOf(QtAtomCompTime const& ctts) {
  std::string s;
  for (unsigned i = 0; i < ctts.getNumEntries(); ++i) {
    QtAtomCompTime::DiskEntry e = ctts.getRun(i, nullptr);
    s += "{" + std::to_string(e.count) + "," + std::to_string(static_cast<int32_t>(e.offset)) + "}";
  }
  return s;
}

// A debug variable set for a scope.
class DebugBits {
public:
  DebugBits(DebuggerOn& var, unsigned bits) : m_var(var), m_old(var.get()) { var.set(m_old | bits); }
  ~DebugBits() { m_var.set(m_old); }
  DebugBits(DebugBits const&) = delete;
  DebugBits& operator=(DebugBits const&) = delete;

private:
  DebuggerOn& m_var;
  unsigned m_old;
};

inline SampleInfo infoOf(char type, int displayOffset = SampleInfo::kUnknownOffset) {
  SampleInfo info;
  info.setEncoding(type == 'I' ? codingI : type == 'P' ? codingP : codingB);
  if (displayOffset != SampleInfo::kUnknownOffset) info.setDisplayOffset(displayOffset);
  return info;
}

}  // namespace qtframestest
