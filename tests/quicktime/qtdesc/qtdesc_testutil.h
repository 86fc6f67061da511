// Helpers of the sample description tests: the bytes of descriptions,
// extension atoms and movies that hold them, read into trees.
#pragma once

#include <string>

#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecodedesc.h"

namespace qtdesctest {

using qttest::atom;
using qttest::be;

// A handler of the given component type and subtype, named "n".
inline std::string hdlr(char const* type, char const* subtype) {
  return atom("hdlr", be(0, 4) + std::string(type, 4) + std::string(subtype, 4) + std::string(12, '\0') + std::string("\1n", 2));
}

// The 16-byte head of a description and its body.
inline std::string entry(char const* format, std::string const& body, unsigned dataRef = 1, long long size = -1) {
  unsigned long long n = size >= 0 ? static_cast<unsigned long long>(size) : 16 + body.size();
  return be(n, 4) + std::string(format, 4) + std::string(6, '\0') + be(dataRef, 2) + body;
}

// The 70 bytes of video fields: 2 versions, vendor, qualities, width,
// height, resolutions, data size, frame count, name, depth, colour table.
inline std::string videoFields(unsigned width, unsigned height, int ctab = -1, char const* name = "") {
  std::string n(32, '\0');
  n[0] = static_cast<char>(strlen(name));
  memcpy(&n[1], name, strlen(name));
  return be(0, 2) + be(0, 2) + "Vexm" + be(0, 4) + be(512, 4) + be(width, 2) + be(height, 2) + be(0x480000, 4) +
         be(0x480000, 4) + be(0, 4) + be(1, 2) + n + be(24, 2) + be(static_cast<uint16_t>(ctab), 2);
}

// The 20 common sound bytes (version, revision, vendor, channels, sample
// size, compression, packet size, rate).
inline std::string soundFields(unsigned version, unsigned channels, unsigned bits, int compression, unsigned rate) {
  return be(version, 2) + be(0, 2) + "Vexm" + be(channels, 2) + be(bits, 2) + be(static_cast<uint16_t>(compression), 2) +
         be(0, 2) + be(static_cast<unsigned long long>(rate) << 16, 4);
}

inline std::string stsdAtom(std::string const& entries, unsigned count) { return atom("stsd", be(0, 4) + be(count, 4) + entries); }

// A movie of one track with the given media handler subtype, "minf" holding
// dinf (when given) and an "stbl" of the given atoms.
inline std::string movie(std::string const& handlers, std::string const& stbl, std::string const& dinf = "",
                         std::string const& mdatBody = "") {
  std::string moov = atom("moov", atom("trak", atom("mdia", handlers + atom("minf", dinf + atom("stbl", stbl)))));
  return mdatBody.empty() ? moov : atom("mdat", mdatBody) + moov;
}

inline QtAtomSampleDesc const* findStsd(BaseQtAtom const* root) {
  return root ? dynamic_cast<QtAtomSampleDesc const*>(root->findAtom("moov.trak.mdia.minf.stbl.stsd")) : nullptr;
}

// The extension bytes of a Qtx.
inline std::string raw(Qtx const& x) {
  return std::string(reinterpret_cast<char const*>(x.getRaw().getData()), x.getRaw().getSize());
}

// A Qtx decoded from bytes.
inline void decodeQtx(Qtx& x, std::string const& bytes) {
  std::string copy = bytes;
  QtAtomBuffer b(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()), QtAtomBuffer::Full);
  x.decode(b, static_cast<unsigned>(copy.size()));
}

}  // namespace qtdesctest
