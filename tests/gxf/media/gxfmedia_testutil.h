// Helpers of the GXF media tests: a clip that serves a lookup over an
// opened stream, and ffprobe's packet positions and sizes of one stream
// or of every stream at once.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gxf/media/gxflookup.h"
#include "reader/gxfreader_testutil.h"

namespace gxfmediatest {

using namespace GxfTypes;

class TestClip : public MediaClipDesc, public GxfLookupClip {
public:
  TestClip(GxfStream& s, unsigned track, unsigned bitsPerUnit = 8)
      : MediaClipDesc(containmentEmbedded), stream(s), trackNum(track) {
    setBitsPerUnit(bitsPerUnit);
  }
  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned i) override { return i == 0 ? &edit : nullptr; }
  MediaEditDesc const* getEdit(unsigned i) const override { return i == 0 ? &edit : nullptr; }
  unsigned indexOf() const override { return clipIndex; }
  MediaTrackDesc* getTrack() override { return nullptr; }
  MediaOffsetLookup* getLookup() override { return nullptr; }
  MediaTrackDesc const* getTrack() const override { return nullptr; }
  MediaOffsetLookup const* getLookup() const override { return nullptr; }

  MediaClipDesc& getClipDesc() override { return *this; }
  MediaClipDesc const& getClipDesc() const override { return *this; }
  GxfStream& getLookupStream() const override { return stream; }
  unsigned getGxfTrackNum() const override { return trackNum; }
  unsigned getTrackIndex() const override { return trackIndex; }
  unsigned getFieldIn() const override { return fieldIn; }
  unsigned getAncDataFields() const override { return ancFields; }
  unsigned getAncFieldSize() const override { return ancFieldSize; }
  FixedPoint<16u> getRealVideoRate() const override { return stream.getRealFrameRate(); }

  GxfStream& stream;
  unsigned trackNum;
  unsigned trackIndex = 0;
  unsigned clipIndex = 0;
  unsigned fieldIn = 0;
  unsigned ancFields = 0;
  unsigned ancFieldSize = 0;
  MediaEditDesc edit;
};

struct ProbePacket {
  unsigned long long pos;
  unsigned size;
};
// ffprobe's packets of the selected stream ("v", "a:0"), in file order.
inline std::vector<ProbePacket> probePackets(std::string const& path, std::string const& select) {
  std::vector<ProbePacket> out;
  std::string text = vxtest::run("ffprobe -v error -select_streams " + select +
                                 " -show_entries packet=pos,size -of csv=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(text)) {
    std::istringstream in(line);
    ProbePacket p{};
    char comma = 0;
    if (in >> p.size >> comma >> p.pos) out.push_back(p);
  }
  return out;
}

// What ffprobe says of a file in one run: the packets of its video streams
// (as probePackets(path, "v") lists them), those of each sound stream (the
// i-th as probePackets(path, "a:i")) and the format's timecode ("" without
// one). A start of ffprobe costs more than the probe of these files, and a
// file of eight sound tracks was probed nine times.
struct ProbedFile {
  std::vector<ProbePacket> video;
  std::vector<std::vector<ProbePacket>> sound;
  std::string timecode;
};
inline ProbedFile probeFile(std::string const& path) {
  std::string const text = vxtest::run(
      "ffprobe -v error -show_entries stream=index,codec_type:packet=stream_index,pos,size:format_tags=timecode "
      "-of default '" + path + "'");
  // ffprobe lists the packets, in file order, before the streams.
  std::vector<std::pair<unsigned, ProbePacket>> packets;
  std::map<unsigned, std::string> kinds;
  std::string section;
  unsigned inner = 0;  // sections open inside it (a stream's side data)
  std::map<std::string, std::string> fields;
  ProbedFile out;
  for (std::string const& line : vxtest::linesOf(text)) {
    bool const opens = line.size() > 2 && line[0] == '[' && line[1] != '/' && line.back() == ']';
    bool const closes = line.size() > 3 && line[0] == '[' && line[1] == '/' && line.back() == ']';
    if (!section.empty() && (opens || (closes && inner > 0))) {
      inner += opens ? 1 : -1;
    } else if (inner > 0) {
      continue;
    } else if (opens) {
      section = line;
      fields.clear();
    } else if (closes) {
      unsigned const index = static_cast<unsigned>(strtoul(fields["stream_index"].c_str(), nullptr, 10));
      if (section == "[PACKET]" && fields.count("pos") && fields.count("size"))
        packets.push_back({index, ProbePacket{std::stoull(fields["pos"]), static_cast<unsigned>(std::stoul(fields["size"]))}});
      if (section == "[STREAM]") kinds[static_cast<unsigned>(strtoul(fields["index"].c_str(), nullptr, 10))] = fields["codec_type"];
      if (section == "[FORMAT]") out.timecode = fields["TAG:timecode"];
      section.clear();
    } else if (size_t const eq = line.find('='); eq != std::string::npos && !section.empty()) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::map<unsigned, size_t> soundOf;  // stream index -> its place among the sound streams
  for (auto const& [index, kind] : kinds)
    if (kind == "audio") soundOf.emplace(index, soundOf.size());
  out.sound.resize(soundOf.size());
  for (auto const& [index, p] : packets) {
    if (kinds[index] == "video") out.video.push_back(p);
    if (auto const s = soundOf.find(index); s != soundOf.end()) out.sound[s->second].push_back(p);
  }
  return out;
}

// The walk's GXF track number of the first media packet whose media type
// is one of types; -1 when none.
inline int trackOfType(std::vector<gxfreadertest::WalkPacket> const& media, std::vector<unsigned> const& types) {
  for (auto const& p : media)
    for (unsigned t : types)
      if (p.mediaType == t) return static_cast<int>(p.track);
  return -1;
}

}  // namespace gxfmediatest
