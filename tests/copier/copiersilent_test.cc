// A writer that refuses a step of a copy without saying why: the copy
// still ends with a note that names the destination, the track, the
// essence and the step, and the host's last error never reads "Unknown
// error" (the class a note without a public class gets).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/vxmovieerror.h"
#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "media/mediaoffsetlookup.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

using copiertest::makeSource;

// Chained behind a writer's own lookup, it refuses every record and gives
// no note: the writer's record answers false with a success.
class SilentRecordLookup : public MediaOffsetLookup {
public:
  SilentRecordLookup() : MediaOffsetLookup(MediaOffsetSummary()) {}
  MediaClipDesc* getClip() override { return nullptr; }
  MediaClipDesc const* getClip() const override { return nullptr; }
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return 0; }
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult&) const override { return false; }
  OpResult update(MediaOffsetSummary const&) override { return OpResult(); }
  bool needToBeChained() const override { return true; }
  bool addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) override {
    result = OpResult();
    return false;
  }
};

enum class Silence { noMedia, noRecord };

// A discrete copy whose media file for a track is a QuickTime writer of
// its own: either none is made and no note says why, or its track's
// records are refused without one.
class SilentWriterCopier : public MediaCopier {
public:
  SilentWriterCopier(std::string path, Silence how) : MediaCopier(nullptr, true), path_(std::move(path)), how_(how) {}
  ~SilentWriterCopier() override {
    if (writer_) writer_->release(MediaAgent(), false);
  }
  MediaTrackDesc* createDiscreteMedia(MediaTrackDesc& track, MediaObj&, OpResult& result) override {
    result = OpResult();
    if (how_ == Silence::noMedia) return nullptr;
    if (!writer_)
      writer_ = MediaObj::openWriter(path_.c_str(), true, result, containmentEmbedded, fileTypeMov, nullptr,
                                     BasicIOTypes::SizeAdvice(0));
    if (!writer_) return nullptr;
    MediaTrackDesc* made = writer_->createClip(track, containmentEmbedded, result);
    if (made && made->getNumClips() && made->getClip(0)->getLookup()) {
      // The chain keeps a reference of its own.
      auto* silent = new SilentRecordLookup;
      made->getClip(0)->getLookup()->appendChainedLookup(silent);
      silent->release();
    }
    if (writer_->isMorphing()) writer_->endMorph();
    return made;
  }

private:
  std::string path_;
  Silence how_;
  MediaObj* writer_ = nullptr;
};

// The last error a host reads for the result: the public class, then the
// note's text.
std::string hostText(OpResult const& r) {
  VxMovieErr const code = mapErrorCode(r);
  return std::string(VxMovieOpSubsystem::getErrorName(code)) + ": " + vxtest::textOf(r);
}

TEST(CopierSilent, AStepRefusedWithoutANoteIsToldWithItsObjectAndStep) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const src = makeSource("silent.mov", "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -c:v mpeg2video -g 6");
  ASSERT_FALSE(src.empty());
  struct Row {
    char const* what;
    Silence how;
    std::vector<std::string> names;   // parts of the note: step, object, track, essence
  } const rows[] = {
      {"no media file made", Silence::noMedia,
       {"making the destination's media file for track 0 (mpeg)", "silent.mov", "failed without a reason"}},
      {"records refused", Silence::noRecord,
       {"addSamples failed @f=0", "track 0 (mpeg) refused samples 0 to 1 of source track 0", "without a reason"}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    vxtest::TempDir out;
    std::string const dst = out / "copy.mov";
    SilentWriterCopier c(out / "media.mov", row.how);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setCopyType(MediaCopier::flattenedDiscrete);
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    OpResult r = c.copy(nullptr);
    std::string const text = hostText(r);
    EXPECT_TRUE(r.failure()) << text;
    EXPECT_EQ(vxtest::subsystemOf(r), "MediaCopier") << text;
    EXPECT_NE(mapErrorCode(r), vxMovieErrUnknown) << text;
    EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;
    EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
    for (std::string const& name : row.names) EXPECT_NE(text.find(name), std::string::npos) << text;
    // Nothing is left at the destination's name.
    EXPECT_FALSE(vxtest::fileExists(dst)) << text;
    r.discard();
    c.release();
  }
}

}  // namespace
