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

// The folder the sources of this test program are made in, once.
inline vxtest::TempDir& sourceDir() {
  static vxtest::TempDir dir;
  return dir;
}

// A source made by ffmpeg from the arguments, once per name; "" when ffmpeg
// failed (the reason goes to the test's log).
inline std::string makeSource(std::string const& name, std::string const& args) {
  std::string const path = sourceDir() / name;
  if (vxtest::fileExists(path)) return path;
  std::string const out = vxtest::run("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1");
  if (!vxtest::fileExists(path)) {
    ADD_FAILURE() << "ffmpeg " << args << ": " << out;
    return "";
  }
  return path;
}

// The count of packets (coded frames) of the first stream of the kind.
inline int packetCount(std::string const& path, char const* kind) {
  std::string const out = vxtest::run("ffprobe -v error -select_streams " + std::string(kind) +
                                      ":0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path +
                                      "' 2>&1");
  return std::atoi(out.c_str());
}

// The hash of each decoded frame (or audio packet) of the first stream of
// the kind, in order.
inline std::vector<std::string> frameHashes(std::string const& path, char const* kind) {
  std::vector<std::string> out;
  std::string const listing = vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + kind +
                                          ":0 -fps_mode passthrough -f framemd5 - 2>&1");
  for (std::string const& line : vxtest::linesOf(listing)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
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
