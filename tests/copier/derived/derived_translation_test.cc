// The translation media object's set-up: which converters a source clip
// and destination type choose, the translated clip's parameters, the
// refusals, and the sample placement (locators back to the source,
// trimming) on ffmpeg-made sources.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "copier/copier_testutil.h"
#include "copier/derived/translationmedia.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"

using namespace EssenceTranslations;

namespace {

// A movie opened for reading, released at the end.
struct OpenedSource {
  // A failed open leaves obj null and its result is dropped here, so each test has to assert obj
  // before using it.
  explicit OpenedSource(std::string const& path) {
    OpResult r;
    obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    r.discard();
  }
  ~OpenedSource() {
    if (obj) obj->release();
  }
  // Holds one reference, given back by the destructor. Tests declare the source before its
  // Translation, so the translation is released first.
  MediaObj* obj = nullptr;
};

// The framework's translation object of a movie, released at the end.
struct Translation {
  // The cast to the concrete object is unchecked: it relies on createTranslationObj giving a
  // TranslationMediaObj::Object. A failure is only recorded here, so tests that go on to use obj
  // must know it is not null.
  explicit Translation(MediaObj& source) {
    OpResult r;
    obj = static_cast<TranslationMediaObj::Object*>(source.createTranslationObj(r));
    EXPECT_TRUE(r) << copiertest::why(r);
  }
  ~Translation() {
    if (obj) obj->release();
  }
  // The converting track for the source track, inside a morph.
  TranslationMediaTrackDesc* translate(unsigned index, MediaFileType dest, OpResult& r) {
    // Tracks can be added only between beginMorph and endMorph. The morph is closed before the
    // result is returned, so a refused track does not leave it open for the next call.
    obj->beginMorph();
    MediaTrackDesc* t = obj->createTranslationTrack(index, dest, r);
    obj->endMorph();
    return static_cast<TranslationMediaTrackDesc*>(t);
  }
  TranslationMediaObj::Object* obj = nullptr;
};

TEST(TranslationSetUp, FactoriesAndAllowedTypes) {
  EXPECT_EQ(TranslationMediaObj::create(fileTypeMxf), nullptr);
  MediaObj* made = TranslationMediaObj::create(fileTypeWav);
  ASSERT_NE(made, nullptr);
  auto* obj = static_cast<TranslationMediaObj::Object*>(made);
  // The object answers with two types: the one it converts to, and fileTypeTrans for what it is
  // itself.
  EXPECT_EQ(obj->getDestType(), fileTypeWav);
  EXPECT_EQ(obj->getType(), fileTypeTrans);
  std::vector<MediaFileType> types;
  obj->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_TRUE(types.empty());
  for (MediaDataType t : {dataTypeAudio, dataTypeUnknown}) {
    // The same vector is passed on each pass, so a call that merely appended would leave two
    // entries the second time round.
    obj->getAllowedFileTypes(t, types);
    EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeTrans});
  }
  OpResult r;
  // No morph is open here, and the plain createTrack is refused with code 1, the same code the
  // refusals outside a morph give further down.
  EXPECT_EQ(obj->createTrack(MediaClipParam(), r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
  // An object from create is released twice, while one from createTranslationObj is released once,
  // as the Translation helper does.
  made->release();
  made->release();
}

TEST(TranslationSetUp, ConvertersAndTranslatedClips) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // A conversion has up to two steps that meet in AIFF byte order: read brings the source to it,
  // write takes it on to the destination. Null means that side needs no step. AIFF to AIFF has
  // neither, WAV to AES3 has both, and WAV to WAV also goes there and back.
  struct Row {
    char const* name;
    char const* args;
    unsigned bitsOverride;  // 0: keep the source clip's; else set before
    MediaFileType dest;
    EssenceTranslation read, write;
    MediaEncodingType encoding;
    unsigned bits;
    MediaEndian endian;
  } const rows[] = {
      {"be16.aif", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16be", 0, fileTypeAiff, nullptr, nullptr, encodingPcm, 16,
       endianBig},
      {"le16.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16le", 0, fileTypeAes, waveToAiff, aiffToAes3,
       encodingAes3, 32, endianLittle},
      {"le16.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16le", 0, fileTypeAiff, waveToAiff, nullptr, encodingPcm,
       16, endianBig},
      {"be24.aif", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s24be", 0, fileTypeWav, nullptr, aiffToWave, encodingPcm,
       24, endianLittle},
      // 32-bit PCM keeps its width: byte reversal is exact at any width.
      {"le32.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s32le", 0, fileTypeWav, waveToAiff, aiffToWave,
       encodingPcm, 32, endianLittle},
      {"le32.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s32le", 0, fileTypeAiff, waveToAiff, nullptr,
       encodingPcm, 32, endianBig},
      {"be16.aif", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16be", 99, fileTypeWav, nullptr, aiffToWave, encodingPcm,
       24, endianLittle},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " to " + MediaNames::get(row.dest));
    std::string const path = copiertest::makeSource(row.name, row.args);
    OpenedSource src(path);
    ASSERT_NE(src.obj, nullptr);
    MediaClipDesc* srcClip = src.obj->getTrack(0u)->getClip(0);
    unsigned const keptBits = srcClip->getBitsPerUnit();
    // In the table 0 already means "leave the clip alone", so 99 stands for setting the bits to 0.
    // The 16-bit source with its width wiped is then expected to come out as 24 bits. The change
    // has to be made before the translation object exists.
    if (row.bitsOverride) srcClip->setBitsPerUnit(row.bitsOverride == 99 ? 0 : row.bitsOverride);
    Translation trans(*src.obj);
    ASSERT_NE(trans.obj, nullptr);
    OpResult r;
    TranslationMediaTrackDesc* t = trans.translate(0, row.dest, r);
    // The source's own width is put back at once, ahead of the assertion that could leave the
    // test, because the clip belongs to the opened movie and its length is still compared below.
    srcClip->setBitsPerUnit(keptBits);
    ASSERT_NE(t, nullptr) << copiertest::why(r);
    // These are function pointers, so the check is on which converter was chosen; no samples are
    // converted in this test.
    EXPECT_EQ(t->getReadConverter(), row.read);
    EXPECT_EQ(t->getWriteConverter(), row.write);
    MediaClipDesc const* c = t->getClip(0);
    EXPECT_EQ(c->getEncoding(), row.encoding);
    EXPECT_EQ(c->getBitsPerUnit(), row.bits);
    EXPECT_EQ(c->getEndian(), row.endian);
    EXPECT_EQ(c->getLength(), srcClip->getLength());
    // The length in the translation object's time scale.
    double const scale =
        static_cast<double>(trans.obj->getDesc().timeScale) / static_cast<double>(src.obj->getDesc().timeScale);
    EXPECT_EQ(t->getLength(),
              static_cast<unsigned long long>(std::llround(src.obj->getTrack(0u)->getLength() * scale)));
  }
}

// Two severities are told apart here: a translation that cannot be done is an error, while a track
// index that does not exist is only a warning.
TEST(TranslationSetUp, Refusals) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const video = copiertest::makeSource("v.m2v", "-f lavfi -i testsrc=s=64x64:r=25:d=0.08 -c:v mpeg2video");
  OpenedSource mpeg(video);
  ASSERT_NE(mpeg.obj, nullptr);
  Translation trans(*mpeg.obj);
  OpResult r;
  EXPECT_EQ(trans.translate(0, fileTypeWav, r), nullptr);
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_NE(copiertest::why(r).find(video + " track 0: no supported translation from source type mpeg"),
            std::string::npos)
      << copiertest::why(r);
  r.discard();

  // The source has a single video stream, so index 7 is past its tracks. The morph is open, which
  // leaves the index as the only ground for refusal.
  EXPECT_EQ(trans.translate(7, fileTypeWav, r), nullptr);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_NE(copiertest::why(r).find("source track doesn't exist"), std::string::npos);
  r.discard();

  // Outside a morph nothing is added.
  unsigned const tracks = trans.obj->getNumTracks();
  EXPECT_EQ(trans.obj->createTranslationTrack(0, fileTypeWav, r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
  EXPECT_EQ(trans.obj->createTrack(*mpeg.obj->getTrack(0u), r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
  // Both calls made outside a morph must leave the track count as it was, not just return null.
  EXPECT_EQ(trans.obj->getNumTracks(), tracks);

  // AES3 words carry 24 bits: 32-bit PCM is refused, naming its layout.
  std::string const wide = copiertest::makeSource("le32.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s32le");
  OpenedSource wideSound(wide);
  ASSERT_NE(wideSound.obj, nullptr);
  Translation toAes(*wideSound.obj);
  // The same 32-bit file translates to WAV and AIFF in the test above, so it is the AES3
  // destination that is refused, not the source.
  EXPECT_EQ(toAes.translate(0, fileTypeAes, r), nullptr);
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_NE(copiertest::why(r).find(wide + " track 0: pcm of 32 bits, 1 channel at 48000 Hz is not translated "
                                           "into AES3 words, which hold samples of at most 24 bits"),
            std::string::npos)
      << copiertest::why(r);
  r.discard();

  // Ancillary data translates only beside a video track.
  std::string const wav = copiertest::makeSource("le16.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16le");
  OpenedSource audio(wav);
  ASSERT_NE(audio.obj, nullptr);
  Translation anc(*audio.obj);
  // The translation object already has a track for source track 0 before any translate call;
  // copyClip is called on that one directly.
  auto* proxy = anc.obj->translationTrack(0);
  ASSERT_NE(proxy, nullptr);
  MediaClipDesc* clip = audio.obj->getTrack(0u)->getClip(0);
  MediaEncodingType const kept = clip->getEncoding();
  // The sound clip is relabelled as ancillary data, which gives such a clip in a movie with no
  // video track without needing a file of that kind.
  clip->setEncoding(encodingGxfAnc);
  // The morph is open so that the refusal comes from the missing video track, code 17, and not
  // from a closed morph, which would give code 1.
  anc.obj->beginMorph();
  EXPECT_EQ(proxy->copyClip(*clip, fileTypeMxf, nullptr, r), nullptr);
  anc.obj->endMorph();
  // The encoding is restored before anything is checked, since the clip still belongs to the
  // opened source.
  clip->setEncoding(kept);
  EXPECT_EQ(r.getCode(), 17);
  EXPECT_NE(copiertest::why(r).find("translation of ancillary data requires a video track"), std::string::npos);
  r.discard();
}

TEST(TranslationSetUp, PlacementTrimmingAndTheRealLocator) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // 100 samples of 1920 frames: one a frame at 25 Hz.
  std::string const wav = copiertest::makeSource("le16_4s.wav", "-f lavfi -i sine=r=48000:d=4 -c:a pcm_s16le");
  OpenedSource src(wav);
  ASSERT_NE(src.obj, nullptr);
  Translation trans(*src.obj);
  OpResult r;
  TranslationMediaTrackDesc* t = trans.translate(0, fileTypeAes, r);
  ASSERT_NE(t, nullptr) << copiertest::why(r);
  auto* clip = static_cast<TranslationMediaClipDesc*>(t->getClip(0));
  unsigned long long const length = clip->getLength();
  // The trims below reach out point 20, so a shorter clip would make their expectations
  // meaningless.
  ASSERT_GT(length, 20u);

  // Placed: the translated size (4-byte words), the chunks marked; back to
  // the source, the real offsets and size.
  MediaSampleInMovie where;
  ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(2, 1, MediaAgent(), false), where, r)) << copiertest::why(r);
  // A translated place carries the bitwise complement of each real offset: 100 becomes ~100, which
  // is -101 as a signed number. The sign alone tells a translated place from a real one, and a
  // second complement gives the offset back.
  EXPECT_LT(static_cast<int64_t>(where.chunks[0].offset), 0);
  // With 1920 mono sample frames this is 1920 × 4 = 7680 bytes of AES3 words, while the source
  // below holds 1920 × 2 = 3840 for the same sample. A buffer must be sized for the translated
  // side.
  EXPECT_EQ(where.info.getSize(), where.sampleCount * 4u * clip->getChannels());
  MediaSampleInMovie real(where);
  MediaObj* realObj = nullptr;
  ASSERT_TRUE(t->proxyToReal(where, real, realObj));
  EXPECT_EQ(realObj, src.obj);
  EXPECT_GE(static_cast<int64_t>(real.chunks[0].offset), 0);
  EXPECT_EQ(real.chunks[0].offset, ~where.chunks[0].offset);
  unsigned total = 0;
  for (unsigned i = 0; i < real.numChunks; ++i) total += real.chunks[i].size;
  EXPECT_EQ(real.info.getSize(), total);
  EXPECT_EQ(real.info.getSize(), where.sampleCount * 2u * clip->getChannels());
  MediaSampleInMovie bad(where);
  // A place naming a clip the track does not have is refused both when mapped back to the source
  // and when read, so a stale place cannot reach the source's bytes.
  bad.clip = 5;
  EXPECT_FALSE(t->proxyToReal(bad, real, realObj));
  MediaIoBuf buf;
  OpResult refused = t->vsRead(bad, buf);
  EXPECT_EQ(refused.getCode(), 1);
  refused.discard();

  // Trimming.
  EXPECT_FALSE(clip->trim(static_cast<unsigned>(length) + 1, 0xFFFFFFFFu));
  EXPECT_TRUE(clip->trim(5, 0xFFFFFFFFu));
  unsigned in = 0, out = 0;
  EXPECT_TRUE(clip->getInOut(in, out));
  EXPECT_EQ(in, 5u);
  EXPECT_EQ(out, static_cast<unsigned>(length));
  // The length follows the trim: with in at 5, the 100 samples become 95.
  EXPECT_EQ(clip->getLength(), length - 5);
  EXPECT_FALSE(clip->trim(50, 10));
  // A lookup trimmed to out 20 places samples 0 to 14 (from in point 5).
  clip->translationLookup()->trim(5, 20);
  MediaSampleDesc d;
  // Sample numbers count from the in point and the out point is exclusive: 5 + 14 = 19 still lies
  // before 20, while 5 + 15 = 20 does not. The second call returns false but leaves r successful.
  EXPECT_TRUE(clip->getLookup()->getMediaOffset(MediaPlayReq(14, 1, MediaAgent(), false), d, r));
  EXPECT_FALSE(clip->getLookup()->getMediaOffset(MediaPlayReq(15, 1, MediaAgent(), false), d, r));
  EXPECT_TRUE(r);
}

// The translation object keeps its source alive: released first by its
// opener, the source still serves reads through the translation track.
TEST(TranslationSetUp, SourceLivesAsLongAsTheTranslation) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const wav = copiertest::makeSource("le16.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16le");
  OpResult r;
  MediaObj* src = MediaObj::openReader(wav.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(src, nullptr) << copiertest::why(r);
  MediaObj* made = src->createTranslationObj(r);
  ASSERT_NE(made, nullptr);
  made->beginMorph();
  MediaTrackDesc* t = made->createTranslationTrack(0, fileTypeAiff, r);
  made->endMorph();
  ASSERT_NE(t, nullptr) << copiertest::why(r);
  // The opener's reference goes here, before anything is placed or read. That is why this test
  // releases by hand: OpenedSource would keep the source until the end and prove nothing.
  src->release();
  MediaSampleInMovie where;
  ASSERT_TRUE(t->getClip(0)->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), where, r));
  MediaIoBuf buf;
  // The buffer is sized from the placement, which gives the translated size, and the read must
  // fill exactly that.
  ASSERT_TRUE(buf.resize(where.info.getSize()));
  EXPECT_TRUE(made->vsRead(where, buf));
  EXPECT_EQ(buf.size(), where.info.getSize());
  made->release();
}

// A source the cache reads again (its file grew) is followed: the
// translation track's length becomes the newer reading's, without a question
// to the translation object, while the opener still holds the old reading.
TEST(TranslationSetUp, LengthsFollowANewerReadingOfTheSource) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const shorter = copiertest::makeSource("le16.wav", "-f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16le");
  std::string const longer = copiertest::makeSource("le16_4s.wav", "-f lavfi -i sine=r=48000:d=4 -c:a pcm_s16le");
  vxtest::TempDir dir;
  // The test overwrites this file later, so it works on a copy in its own directory and leaves the
  // shared fixture untouched.
  std::string const path = dir.file("growing.wav", vxtest::readFile(shorter));
  OpResult r;
  MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(src, nullptr) << copiertest::why(r);
  {
    // The inner block ends the translation before the source is released at the bottom.
    Translation tr(*src);
    ASSERT_NE(tr.obj, nullptr);
    TranslationMediaTrackDesc* t = tr.translate(0, fileTypeAiff, r);
    ASSERT_NE(t, nullptr) << copiertest::why(r);
    // The translation object is asked once before the file grows and not again afterwards; from
    // here on only its track is queried.
    tr.obj->getDesc();
    unsigned long long const before = t->getLength();
    ASSERT_GT(before, 0u);
    vxtest::writeFile(path, vxtest::readFile(longer));
    OpResult const reread = src->reread();
    ASSERT_TRUE(reread) << copiertest::why(reread);
    // The new length may take a moment to arrive, so it is polled. Sound of 4 s against 0.1 s is
    // about 40 times as long, and the threshold of 30 leaves room for rounding.
    EXPECT_TRUE(vxtest::eventually([&] { return t->getLength() > before * 30; })) << t->getLength();
    // The newer reading is held while its address is compared, and it must be another object than
    // src, which the opener still has.
    MediaObj::ScopeHold now(t->translationClip(0)->getPersistProxy());
    EXPECT_NE(now.get(), src);
    unsigned long long const followed = t->getLength();
    // With false, updateLength reports whether anything changed, and nothing has; with true it
    // reports an update even though the length stays the same.
    EXPECT_FALSE(t->updateLength(false));   // already the newer reading's
    EXPECT_TRUE(t->updateLength(true));
    EXPECT_EQ(t->getLength(), followed);
  }
  src->release();
}

}  // namespace
