// Helpers of the GXF media tests: a clip that serves a lookup over an
// opened stream, and ffprobe's packet positions and sizes of one stream.
#pragma once

#include <gtest/gtest.h>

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

// The walk's GXF track number of the first media packet whose media type
// is one of types; -1 when none.
inline int trackOfType(std::vector<gxfreadertest::WalkPacket> const& media, std::vector<unsigned> const& types) {
  for (auto const& p : media)
    for (unsigned t : types)
      if (p.mediaType == t) return static_cast<int>(p.track);
  return -1;
}

}  // namespace gxfmediatest
