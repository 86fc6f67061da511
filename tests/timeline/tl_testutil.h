// Helpers of the timeline tests: a timeline stand-in that owns tracks in the
// tests, a content segment whose answers a test sets, provider movies made
// by ffmpeg.
#pragma once

#include <string>
#include <vector>

#include "mediaobj.h"
#include "timeline/tlerrors.h"
#include "timeline/tlsegment.h"
#include "timeline/tltrack.h"
#include "vxtest.h"

namespace tltest {

// A provider movie made by ffmpeg from the arguments, once per name.
inline std::string makeSource(std::string const& name, std::string const& args) {
  return vxtest::ffmpegSource(name, args);
}

// The owner a track reaches its timeline through, as the tests need it.
class TestOwner : public Timeline::TlTrackOwner {
public:
  explicit TestOwner(char const* name = "TL0", MediaVideoRate rate = videoRate25, double fps = 25.0)
      : name_(name), rate_(rate), fps_(fps) {}
  char const* getTlName() const override { return name_; }
  MediaVideoRate getVideoRate() const override { return rate_; }
  double getRealVideoRate() const override { return fps_; }
  void removeReferences(Timeline::TlSegment const& seg) override { removed.push_back(&seg); }
  double calcFirstZeroPoint() override { return zeroPoint; }
  unsigned getNumTracks() const override { return numTracks; }
  unsigned allocIdMapLokd(Timeline::IdMap const& map) override {
    for (size_t i = 0; i < idMaps.size(); ++i)
      if (idMaps[i] == map) return static_cast<unsigned>(i + 1);
    idMaps.push_back(map);
    return static_cast<unsigned>(idMaps.size());
  }

  std::vector<Timeline::TlSegment const*> removed;
  double zeroPoint = 0.0;
  unsigned numTracks = 0;
  std::vector<Timeline::IdMap> idMaps;

private:
  char const* name_;
  MediaVideoRate rate_;
  double fps_;
};

// How a test segment answers a read handed to it.
enum class ReadAnswer { refuse, takeAndServe, takeWithoutServing };

// A content segment over a range, with the rates, provider and read answer
// a test gives it; it counts the reads it is asked.
class TestSeg : public Timeline::TlSegment {
public:
  TestSeg(Timeline::TlTrackDesc& track, Timeline::Range const& r, unsigned ticks = 1, unsigned rate = 48000,
          MediaObj* provider = nullptr)
      : TlSegment(track, r, "trkseg"), ticks_(ticks), rate_(rate), provider_(provider) {}
  unsigned getTicksPerSample() const override { return ticks_; }
  unsigned getSampleRate() const override { return rate_; }
  AutoRefPtr<MediaObj> getProviderObj() override { return AutoRefPtr<MediaObj>(provider_); }
  void getAllObj(Timeline::MediaObjVec& out) override {
    if (provider_) out.addObj(AutoRefPtr<MediaObj>(provider_));
  }
  Timeline::IdMap getIdMapAtTimeline(long long, Timeline::RolloutUsage) const override {
    if (!mediaId) return Timeline::IdMap();
    return Timeline::IdMap(mediaId, 0, const_cast<TestSeg&>(*this));
  }
  OpResult vsRead(MediaSampleInMovie const&, MediaIoBuf&, bool& handled) const override { return answer(handled); }
  OpResult vaRead(MediaReadReq const&, bool& handled) const override { return answer(handled); }
  // Keeps leadIn samples before a cut that starts inside it.
  OpResult subClip(Timeline::Range const& r, double& precharge) override {
    OpResult res = TlSegment::subClip(r, precharge);
    if (leadIn && range.length > 0) {
      range.start -= static_cast<long long>(leadIn);
      range.length += leadIn;
    }
    return res;
  }

  ReadAnswer readAnswer = ReadAnswer::refuse;
  mutable int reads = 0;
  MediaIdRec* mediaId = nullptr;
  unsigned long long leadIn = 0;

private:
  OpResult answer(bool& handled) const {
    ++reads;
    if (readAnswer == ReadAnswer::refuse) return Timeline::tlWarning(Timeline::TlInternalError, "test");
    handled = readAnswer == ReadAnswer::takeAndServe;
    return OpResult();
  }

  unsigned ticks_;
  unsigned rate_;
  MediaObj* provider_;
};

// "start:length" of every access segment and, in braces, its children's
// serials: "0:40{1},40:20{2,1}".
inline std::string rowText(Timeline::TlTrackDesc const& track) {
  std::string out;
  for (unsigned i = 0; i < track.getNumAccess(); ++i) {
    Timeline::TlSegment const* a = track.getAccess(i);
    Timeline::Range const r = a->getTimelineRange();
    if (i) out += ",";
    out += std::to_string(r.start) + ":" + std::to_string(r.length) + "{";
    for (unsigned c = 0; c < a->getNumChildren(); ++c)
      out += (c ? "," : "") + std::to_string(a->getChild(c)->getSerial());
    out += "}";
  }
  return out;
}

// A provider movie opened for reading, held by the returned reference.
inline AutoRefPtr<MediaObj> openProvider(std::string const& path) {
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  if (!obj) ADD_FAILURE() << "cannot open " << path << ": " << vxtest::textOf(r);
  return AutoRefPtr<MediaObj>(obj, preReferenced);
}

}  // namespace tltest
