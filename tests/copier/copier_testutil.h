// Helpers of the copier tests: small source files made by ffmpeg, what
// ffprobe and ffmpeg see in a file, and a copy run through the copier.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "vxtest.h"

namespace copiertest {

using vxtest::frameHashes;
// A source made by ffmpeg from the arguments, once per name.
inline std::string makeSource(std::string const& name, std::string const& args) {
  return vxtest::ffmpegSource(name, args);
}

// The count of packets (coded frames) of the first stream of the kind.
inline int packetCount(std::string const& path, char const* kind) {
  std::string const out = vxtest::run("ffprobe -v error -select_streams " + std::string(kind) +
                                      ":0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path +
                                      "' 2>&1");
  return std::atoi(out.c_str());
}

// The md5 of all decoded samples of the first stream of the kind.
inline std::string streamHash(std::string const& path, char const* kind) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + kind + ":0 -f md5 - 2>&1");
}

// The text of a result: "" for success, else the note as printed.
inline std::string why(OpResult const& r) {
  if (r.success()) return "";
  AutoPtr<char> t = r.getNote()->toString();
  return t.get() ? t.get() : "?";
}

// Aims c at a flattened, embedded copy of the file src into dst; a failure
// names the end that was refused and why.
inline ::testing::AssertionResult aimFlatCopy(MediaCopier& c, std::string const& src, std::string const& dst) {
  OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return ::testing::AssertionFailure() << "setSource: " << why(r);
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return ::testing::AssertionFailure() << "setDestination: " << why(r);
  return ::testing::AssertionSuccess();
}

// Copies the source whole (flattened, embedded) into dst; "" or what failed.
inline std::string copyWhole(std::string const& src, std::string const& dst,
                             MediaCopier::Progress* progress = nullptr) {
  MediaCopier c(nullptr, true);
  ::testing::AssertionResult const aimed = aimFlatCopy(c, src, dst);
  if (!aimed) return aimed.message();
  OpResult r = c.copy(nullptr);
  if (progress) *progress = c.getProgress();
  if (r.failure()) return "copy: " + why(r);
  c.release();
  return "";
}

// Sources made a moment before a copy count as still recording, and a copy
// waits until they have not changed for the maximum record age. The copies
// of this program read finished files: the age is 0 for all of them, and
// the follow-behind tests set the ages they show.
class FinishedSources : public ::testing::Environment {
public:
  void SetUp() override {
    age_ = std::make_unique<vxtest::DebugValue>(mediaCopierMaxAge, 0);
    sameHostAge_ = std::make_unique<vxtest::DebugValue>(mediaCopierSameHostMaxAge, 0);
  }
  void TearDown() override {
    sameHostAge_.reset();
    age_.reset();
  }

private:
  std::unique_ptr<vxtest::DebugValue> age_;
  std::unique_ptr<vxtest::DebugValue> sameHostAge_;
};
inline ::testing::Environment* const kFinishedSources = ::testing::AddGlobalTestEnvironment(new FinishedSources);

}  // namespace copiertest
