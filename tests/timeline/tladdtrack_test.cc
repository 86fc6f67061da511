// Adding provider tracks to a timeline track: what is taken from the first
// provider, the refusals of providers that cannot share the track, and the
// media id registered for each segment placed.
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "tl_testutil.h"

using Timeline::TlTrackDesc;

namespace {

// Runs a table of cases through addTrackLokd, each on a fresh owner and timeline track. A case may
// first add one provider, which must succeed; the second add is then checked either for what the
// track took over and the id maps the owner holds, or for the refusal's code, type, subsystem and
// text and an unchanged track. Sources are generated once per name, so different ffmpeg arguments
// need different names.
struct AddSource {
  char const* name;
  char const* args;
};

AddSource const kDv = {"add.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.8 -pix_fmt yuv420p -c:v dvvideo -f dv"};
AddSource const kM2v = {"add.m2v",
                        "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.8 -c:v mpeg2video -g 6 -bf 2 -f mpeg2video"};
// Encoded exactly like kM2v, so the encoding and picture size match and only the edit changed in
// the loop can cause the refusal. The loop recognises this source by its address.
AddSource const kPrecharged = {"pre.m2v",
                               "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.8 -c:v mpeg2video -g 6 -bf 2 -f mpeg2video"};
AddSource const kSmall = {"small.m2v",
                          "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.8 -c:v mpeg2video -g 6 -bf 2 -f mpeg2video"};
AddSource const kNtsc = {"ntsc.dv",
                         "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 0.5 -pix_fmt yuv411p -c:v dvvideo -f dv"};
// The sound sits in a DV stream with 25 Hz video, which fixes the provider's rate; the WAV below
// has no video and can take the timeline's rate.
AddSource const kDvAudio = {"withaudio.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 0.8 "
                                            "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv"};
AddSource const kWav = {"adopt.wav", "-f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a pcm_s16le"};

// The provider's track of the kind, or null.
MediaTrackDesc* trackOf(MediaObj* obj, MediaDataType type) {
  // A null obj ends the loop at once, so a provider that failed to open also gives null. The first
  // track of the kind wins.
  for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i)
    if (obj->getTrack(i)->getType() == type) return obj->getTrack(i);
  return nullptr;
}

TEST(TlAddTrack, FirstProviderAndRefusals) {
  struct Case {
    char const* what;
    MediaDataType type;
    MediaVideoRate rate;
    AddSource const* first;   // added first, must succeed; may be null
    AddSource const* second;
    int code;                 // 0: accepted
    int noteType;
    char const* text;         // the end of the refusal's text
  };
  // kSmall differs from kDv in encoding as well as in size, yet its case expects a warning with
  // another code than the mixed-encoding case: the picture size decides there.
  Case const cases[] = {
      {"first provider", dataTypeVideo, videoRate25, nullptr, &kDv, 0, 0, ""},
      {"same kind again", dataTypeVideo, videoRate25, &kDv, &kDv, 0, 0, ""},
      {"another encoding", dataTypeVideo, videoRate25, &kDv, &kM2v, Timeline::TlUnsupported, OpResult::ErrorType,
       "cannot mix media types on track"},
      {"long-GOP with precharge", dataTypeVideo, videoRate25, &kM2v, &kPrecharged, Timeline::TlUnsupported,
       OpResult::ErrorType, "mid-clip precharge is not supported"},
      {"another picture size", dataTypeVideo, videoRate25, &kDv, &kSmall, Timeline::TlInternalError,
       OpResult::WarningType, nullptr},
      {"video rate", dataTypeVideo, videoRate25, nullptr, &kNtsc, Timeline::TlUnknownError, OpResult::ErrorType,
       "provider's video rate (ntsc) doesn't match the object's current video rate (pal)"},
      {"audio whose rate is fixed", dataTypeAudio, videoRate2997, nullptr, &kDvAudio, Timeline::TlUnknownError,
       OpResult::ErrorType, "provider's video rate (pal) doesn't match the object's current video rate (ntsc), nor can it be changed to match"},
      {"audio that takes the rate", dataTypeAudio, videoRate2997, nullptr, &kWav, 0, 0, ""},
  };
  for (Case const& c : cases) {
    tltest::TestOwner owner("TL0", c.rate, c.rate == videoRate25 ? 25.0 : 30000.0 / 1001);
    owner.numTracks = 1;
    TlTrackDesc track(owner, 0, c.type);
    // Declared outside the block so that the first provider stays referenced during the second
    // add.
    AutoRefPtr<MediaObj> first;
    if (c.first) {
      std::string const path = tltest::makeSource(c.first->name, c.first->args);
      first = tltest::openProvider(path);
      MediaTrackDesc* t = trackOf(first.get(), c.type);
      ASSERT_NE(t, nullptr) << c.what;
      OpResult r = track.addTrackLokd(*t, nullptr, nullptr, nullptr, nullptr);
      ASSERT_TRUE(r) << c.what << ": " << vxtest::textOf(r);
    }
    std::string const path = tltest::makeSource(c.second->name, c.second->args);
    AutoRefPtr<MediaObj> second = tltest::openProvider(path);
    MediaTrackDesc* t = trackOf(second.get(), c.type);
    ASSERT_NE(t, nullptr) << c.what;
    // Moves the edit's start to sample 3 and keeps its end. With a GOP of 6 that is inside the
    // first group, so decoding has to begin at earlier samples. It must happen before the add,
    // which reads the edit.
    if (c.second == &kPrecharged) {
      MediaEditDesc* edit = t->getClip(0)->getEdit(0);
      edit->set(3, edit->getOut(), false);
    }
    std::string const before = std::to_string(track.getNumAccess());
    // Taken after the first add, so the later comparisons show the second add's effect alone.
    size_t const maps = owner.idMaps.size();
    vxtest::LogCapture log;
    OpResult r = track.addTrackLokd(*t, nullptr, nullptr, nullptr, nullptr);
    if (c.code == 0) {
      EXPECT_TRUE(r) << c.what << ": " << vxtest::textOf(r);
      // The owner reuses the entry of an equal map. DV added twice therefore leaves the list at
      // one entry, while a provider added to an empty track raises it from 0 to 1.
      EXPECT_EQ(owner.idMaps.size(), maps + (c.first && c.first == c.second ? 0u : 1u)) << c.what;
      EXPECT_EQ(owner.idMaps.back().mediaId, second->getMediaId(0)) << c.what;
      EXPECT_EQ(track.getDataType(), c.type) << c.what;
      EXPECT_EQ(track.getEncoding(), t->getEncoding()) << c.what;
      EXPECT_EQ(track.getWidth(), t->getWidth()) << c.what;
      // For the WAV this shows that the provider itself was switched to the timeline's 29.97 Hz.
      EXPECT_EQ(second->getVideoRate(), c.rate) << c.what;
      continue;
    }
    EXPECT_EQ(r.getCode(), c.code) << c.what;
    EXPECT_EQ(r.getType(), c.noteType) << c.what;
    EXPECT_EQ(vxtest::subsystemOf(r), "Timeline") << c.what;
    if (c.text) {
      std::string const text = vxtest::textOf(r);
      // Only the end is compared, since the text may begin with a path that varies. The size test
      // comes first because the subtraction would wrap on a shorter text.
      EXPECT_TRUE(text.size() >= strlen(c.text) && text.compare(text.size() - strlen(c.text), std::string::npos, c.text) == 0)
          << c.what << ": " << text;
      if (c.code == Timeline::TlUnknownError) {
        // In this table the code belongs to the rate refusals alone, whose text must also start
        // with the track and the provider's path; rfind from position 0 can match only at the
        // start.
        EXPECT_EQ(text.rfind("TL0.track[0].addTrack(" + path + "): provider's video rate (", 0), 0u) << text;
      }
    }
    // Nothing was placed or registered.
    EXPECT_EQ(std::to_string(track.getNumAccess()), before) << c.what;
    EXPECT_EQ(owner.idMaps.size(), maps) << c.what;
    r.discard();
  }
}

}  // namespace
