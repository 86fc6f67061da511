// 436M ANC movies for the frame-data tests: line elements, packets with
// their checksum, and an MXF file of one 436M ANC track written by the
// library's MXF writer.
#pragma once

#include <string>
#include <vector>

#include "clipdatatest.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxf436mclip.h"

namespace clipdatatest {

using MxfBytes = std::vector<unsigned char>;

// A line element of 8-bit VANC luma: its header, then the packet bytes as
// the array.
inline std::string ancLine(unsigned line, MxfBytes const& packet) {
  std::string s;
  auto be = [&s](unsigned long long v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * (n - 1 - i)));
  };
  be(line, 2);
  be(1, 1);   // VANC frame
  be(4, 1);   // 8-bit luma
  be(packet.size(), 2);
  be(packet.size(), 4);
  be(1, 4);
  s.append(packet.begin(), packet.end());
  return s;
}

inline MxfBytes packetOf(unsigned did, unsigned sdid, unsigned dc, unsigned seed) {
  MxfBytes p = {static_cast<unsigned char>(did), static_cast<unsigned char>(sdid), static_cast<unsigned char>(dc)};
  for (unsigned i = 0; i < dc; ++i) p.push_back(static_cast<unsigned char>(seed + i));
  unsigned sum = 0;
  for (unsigned char c : p) sum += c;
  p.push_back(static_cast<unsigned char>(sum));
  return p;
}

inline std::string resultText(OpResult& r) { return textOf(r); }

// An MXF file with one 436M ANC track of `frames` samples at 25 Hz; ""
// or why it failed.
inline std::string writeAncMovie(std::string const& path, std::vector<std::string> const& samples) {
  OpResult result;
  MediaObj* out = MediaObj::openWriter(path.c_str(), true, result, containmentEmbedded, fileTypeMxf, "generic",
                                       BasicIOTypes::noStripe);
  if (!out) return "openWriter: " + resultText(result);
  std::string why;
  MediaClipParam p;
  if (!Mxf436mClipDesc::initVideo(p, encodingS436mAnc, videoRate25)) why = "initVideo";
  p.fileType = fileTypeMxf;
  p.maxBitsPerSample = 472 * 8;
  MediaTrackDesc* track = why.empty() ? out->createTrack(p, result) : nullptr;
  if (why.empty() && (!track || !track->createClip(p, result))) why = "data track: " + resultText(result);
  out->endMorph();
  for (size_t n = 0; n < samples.size() && why.empty(); ++n) {
    SampleInfo info;
    info.setSize(static_cast<unsigned>(samples[n].size()));
    MediaRecordReq req(n, 1, info);
    req.setWrapped(false);
    MediaSampleInMovie to;
    OpResult r;
    if (!track->addSamples(req, to, r)) {
      why = "addSamples: " + resultText(r);
      break;
    }
    std::vector<unsigned char> mem(samples[n].begin(), samples[n].end());
    MediaIoBuf io(mem.data(), static_cast<unsigned>(mem.size()));
    r = out->vsWrite(to, io);
    if (!r) why = "vsWrite: " + resultText(r);
  }
  if (why.empty()) {
    OpResult stop = out->setRecording(false);
    if (!stop) why = "setRecording: " + resultText(stop);
  }
  out->release(MediaAgent(), true);   // as the writer: the file is finished here
  return why;
}

}  // namespace clipdatatest
