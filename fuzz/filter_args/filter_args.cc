// A timeline filter's argument text as a host passes it to addFilter and
// addFilters: the first byte picks the filter's name (0 "fade", 1 "vfade",
// 2 "xfade", 3 "resample", 4 a name nobody registered) and, with bit 3, a
// video track instead of a sound track; the rest, up to its first zero byte,
// is the text. The text's pairs must join back into the text (a final ","
// aside), and a refused text must hold an item without "=" or over 127
// characters. The filter is then made from the pairs on a track of a small
// timeline: a refusal must come with a cause, a filter made must hold the
// numbers its pairs gave, and a filter is never made on a video track.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/movieedit.h"
#include "fuzzmedia.h"
#include "timeline/tlaudiofilter.h"
#include "timeline/tltrack.h"

namespace {

using vxfuzz::fault;

// A timeline of one track, as far as a filter asks its owner.
class Owner : public Timeline::TlTrackOwner {
public:
  char const* getTlName() const override { return "fuzz"; }
  MediaVideoRate getVideoRate() const override { return videoRate25; }
  double getRealVideoRate() const override { return 25.0; }
  void removeReferences(Timeline::TlSegment const&) override {}
  double calcFirstZeroPoint() override { return 0.0; }
  unsigned getNumTracks() const override { return 1; }
  unsigned allocIdMapLokd(Timeline::IdMap const&) override { return 1; }
};

using Params = Timeline::FilterParam::Params;

// The pairs joined as a host writes them.
std::string joined(Params const& pairs) {
  std::string out;
  for (auto const& kv : pairs) out += (out.empty() ? "" : ",") + kv.first + "=" + kv.second;
  return out;
}

// Whether the text holds an item a filter cannot take.
bool holdsBadItem(std::string const& text) {
  for (size_t at = 0; at < text.size();) {
    size_t const comma = text.find(',', at);
    size_t const end = comma == std::string::npos ? text.size() : comma;
    std::string const item = text.substr(at, end - at);
    if (item.size() > 127 || item.find('=') == std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

void checkParsed(std::string const& text, Params const& pairs, bool ok) {
  if (!ok) {
    if (!pairs.empty()) fault("a refused text left pairs");
    if (!holdsBadItem(text)) fault("a text of good items refused");
    return;
  }
  std::string const back = joined(pairs);
  if (back != text && back + "," != text) fault("the pairs do not join back into the text");
  for (auto const& kv : pairs) {
    if (kv.first.find('=') != std::string::npos || kv.first.find(',') != std::string::npos ||
        kv.second.find(',') != std::string::npos)
      fault("a pair holds its separator");
    if (kv.first.size() + kv.second.size() + 1 > 127) fault("an item over 127 characters taken");
  }
}

// The value of the last pair of the key, or null.
std::string const* lastValue(Params const& pairs, char const* key) {
  std::string const* found = nullptr;
  for (auto const& kv : pairs)
    if (kv.first == key) found = &kv.second;
  return found;
}

// The number a whole decimal text gives, for comparison with what a filter
// holds.
long long number(std::string const& v) {
  char* end = nullptr;
  long long const n = strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end) fault("a filter took a value that is no number");
  return n;
}

void checkMade(Timeline::TlBaseFilter* made, OpResult const& result, bool video, Params const& pairs) {
  if (!made) {
    if (result.success()) fault("a filter refused without a cause");
    OpResult::Note const* note = result.getNote();
    if (!note || !note->getText() || !*note->getText()) fault("a filter refused without a text saying why");
    return;
  }
  if (result.failure()) fault("a filter made with a failure");
  if (video) fault("an audio filter made on a video track");
  if (auto* fader = dynamic_cast<Timeline::TlAudioFader*>(made)) {
    if (std::string const* v = lastValue(pairs, "start"))
      if (number(*v) != fader->getFadeInEndOffset() || fader->getFadeInEndOffset() > 0) fault("a fade's start lost");
    if (std::string const* v = lastValue(pairs, "end"))
      if (number(*v) != fader->getFadeOutStartOffset() || fader->getFadeOutStartOffset() <= 0)
        fault("a fade's end lost");
  } else if (auto* resampler = dynamic_cast<Timeline::TlAudioResampler*>(made)) {
    for (auto const& kv : pairs)
      if (kv.first != "nbits" && kv.first != "endian" && kv.first != "rate") fault("a resampler took an unknown key");
    if (std::string const* v = lastValue(pairs, "nbits"))
      if (number(*v) != resampler->getOutDesc().bitsPerSample) fault("a resampler's sample size lost");
    if (std::string const* v = lastValue(pairs, "endian"))
      if (!resampler->isEndianSet() ||
          (*v == "big") != (resampler->getOutDesc().endian == AudioMsbFirst))
        fault("a resampler's byte order lost");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  Timeline::forceFilterLink();
  if (size < 1 || size > 4096) return 0;
  static char const* const kNames[] = {"fade", "vfade", "xfade", "resample", "nosuchfilter"};
  char const* name = kNames[(data[0] & 7) % 5];
  bool const video = (data[0] & 8) != 0;
  char const* args = reinterpret_cast<char const*>(data + 1);
  std::string const text(args, strnlen(args, size - 1));

  Params pairs;
  pairs.emplace_back("left", "over");
  bool const ok = parseStringArgs(text.c_str(), pairs);
  checkParsed(text, pairs, ok);
  if (!ok) return 0;

  Timeline::FilterFactory factory = Timeline::tlFilterRegistry.find(name);
  if (!factory) {
    if (strcmp(name, "nosuchfilter") != 0) fault("a registered filter not found");
    return 0;
  }
  Owner owner;
  Timeline::TlTrackDesc track(owner, 0, video ? dataTypeVideo : dataTypeAudio);
  OpResult result;
  AutoRefPtr<Timeline::TlBaseFilter> made(
      factory(Timeline::FilterParam(name, pairs), track, Timeline::Range(0, 100), result));
  checkMade(made.get(), result, video, pairs);
  result.discard();
  return 0;
}
