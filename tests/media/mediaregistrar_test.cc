// Format registrars: which readers an open tries, which writer a creation
// takes, memory-only writers and scratch objects, translation objects and
// the raw header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrarutil.h"
#include "media_doubles.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/mediaoffsetlookup.h"
#include "media/mediaregistrar.h"
#include "mediatrackdesc.h"
#include "probeformat.h"
#include "streams/obuf.h"
#include "testformat.h"
#include "vxtest.h"

namespace {

typedef std::vector<std::string> Calls;
// The order in which readers are asked when neither hint nor suffix names a type; it matches the
// registry order checked below.
Calls const kAllReaders = {"mxf", "gxf", "mov", "wav", "dv", "m2v"};

// Lets go of everything a test opened, so no object outlives it.
void dropAll(MediaObj* obj) {
  // A failed open gives null, so null is allowed here. The caller's reference goes first, then the
  // flush lets go of the cache's.
  if (obj) obj->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaRegistrar, EntriesStayInPriorityOrder) {
  probe::Formats formats;
  Registrar<MediaReaderDesc>& readers = MediaObjImpl::getReaderReg();
  // The loop below reads six entries, so a wrong count has to end the test here.
  ASSERT_EQ(readers.countElem(), 6);
  MediaFileType const order[] = {fileTypeMxf, fileTypeGxf, fileTypeMov, fileTypeWav, fileTypeDv, fileTypeM2v};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(readers.getElem(i)->type, order[i]) << i;
  MediaReaderDesc found;
  EXPECT_TRUE(readers.lookup("wav", found));
  EXPECT_EQ(found.type, fileTypeWav);
  // "mpg" is a file suffix, not the name of a reader. The suffix table maps it to a type, but the
  // registry does not know it.
  EXPECT_FALSE(readers.lookup("mpg", found));
}

TEST(MediaRegistrar, SuffixesNameFileTypes) {
  struct Case {
    char const* path;
    // One suffix can name several types, and their order matters: the function that returns a
    // single type takes the first, which for "mpg" is fileTypeM2v.
    std::vector<MediaFileType> types;
  } const cases[] = {
      {"clip", {}},
      {"clip.", {}},
      {"clip.data1", {}},
      {"/v/clip.MXF", {fileTypeMxf}},
      {"clip.mpg", {fileTypeM2v, fileTypeMpg1}},
      {"clip.mp4", {fileTypeMov}},
      {"clip.Wave", {fileTypeWav}},
      {"/a.mxf/clip", {}},   // the last dot of the path, as it stands
  };
  for (Case const& c : cases) EXPECT_EQ(MediaSuffix::mapSuffixToFileTypes(c.path), c.types) << c.path;
  EXPECT_EQ(MediaSuffix::mapSuffixToFileType("clip.mpg"), fileTypeM2v);
  EXPECT_EQ(MediaSuffix::mapSuffixToFileType("clip"), fileTypeUnknown);

  char buffer[MediaSuffix::kBufferSize];
  // 30 characters are the longest suffix accepted and 31 the first one refused.
  std::string s30(30, 'x'), s31(31, 'x');
  ASSERT_TRUE(MediaSuffix::getSuffix(buffer, ("clip." + s30).c_str()));
  EXPECT_EQ(std::string(buffer), s30);
  strcpy(buffer, "kept");
  EXPECT_FALSE(MediaSuffix::getSuffix(buffer, ("clip." + s31).c_str()));
  // A refusal leaves the buffer as it was, so callers must go by the return value and not by the
  // contents.
  EXPECT_STREQ(buffer, "kept");
  EXPECT_FALSE(MediaSuffix::getSuffix(buffer, nullptr));
}

TEST(MediaRegistrarReaders, HintThenSuffixThenEveryReaderByPriority) {
  vxtest::TempDir dir;
  vxtest::LogCapture log;   // the named formats' refusals
  probe::Formats formats;
  struct Case {
    char const* name;     // created in the folder unless missing
    char const* content;
    char const* open;     // the path asked for, relative to the folder
    MediaFileType hint;
    // The readers in the order they were asked. The search ends with the first that accepts, so
    // "noext" with wav content never reaches dv and m2v.
    Calls calls;
    int code;             // of the result; 0 for an object
    MediaFileType made;
  } const cases[] = {
      {"clip", "nothing", "clip", fileTypeUnknown, kAllReaders, 8, fileTypeUnknown},
      {"clip.", "nothing", "clip.", fileTypeUnknown, kAllReaders, 8, fileTypeUnknown},
      {"clip.data1", "nothing", "clip.data1", fileTypeUnknown, kAllReaders, 8, fileTypeUnknown},
      {"noext", "PROBE:wav", "noext", fileTypeUnknown, {"mxf", "gxf", "mov", "wav"}, 0, fileTypeWav},
      {"clip.MXF", "PROBE:mov", "clip.MXF", fileTypeUnknown, {"mxf"}, 8, fileTypeUnknown},
      {"hinted.mxf", "PROBE:mov", "hinted.mxf", fileTypeMov, {"mov"}, 0, fileTypeMov},
      {"clip.mpg", "PROBE:m2v", "clip.mpg", fileTypeUnknown, {"m2v"}, 0, fileTypeM2v},
      {"slash.wav", "PROBE:wav", "slash.wav/", fileTypeUnknown, {"wav"}, 0, fileTypeWav},
      {nullptr, nullptr, "missing.wav", fileTypeUnknown, {}, 6, fileTypeUnknown},
  };
  // A named type limits the search: clip.MXF holds mov content, but only the mxf reader is asked
  // and the open fails. A hint goes before the suffix, so hinted.mxf opens as mov. "mpg" names two
  // types, of which only m2v has a reader here.
  for (Case const& c : cases) {
    // The row without a name creates no file. Its open has to fail with code 6 before any reader
    // is asked, hence its empty list of calls.
    if (c.name) dir.file(c.name, c.content);
    std::string path = dir / c.open;
    OpResult r;
    MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, c.hint);
    // The journal is taken even when the open fails, so that the next row is compared with its own
    // calls only.
    EXPECT_EQ(probe::journal().take(), c.calls) << c.open;
    EXPECT_EQ(r.getCode(), c.code) << c.open;
    EXPECT_EQ(probe::typeOf(obj), c.made) << c.open;
    if (c.code == 6) {
      EXPECT_EQ(std::string(r.getNote()->getText()), path + ": no such file");
    }
    if (obj) {
      EXPECT_EQ(obj->getReferenceCount(), 2) << c.open;   // the caller's and the cache's
    }
    r.discard();
    // The object is let go after the checks, since the reference count above includes the caller's
    // own reference.
    dropAll(obj);
  }
  OpResult r;
  EXPECT_EQ(MediaObj::openReader(static_cast<char const*>(nullptr), MediaObj::readOnlyMode, r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
}

// Readers of one priority are tried by file type whatever order they were
// registered in; readers of headerless essence only when the suffix or the
// hint names their type, never for a file nothing names.
TEST(MediaRegistrarReaders, EqualPrioritiesByTypeHeaderlessOnlyByName) {
  vxtest::TempDir dir;
  vxtest::LogCapture log;   // the named formats' refusals
  struct Case {
    char const* name;
    char const* content;
    MediaFileType hint;
    Calls calls;
    MediaFileType made;
  } const cases[] = {
      {"clip.data1", "nothing", fileTypeUnknown, {"mxf", "gxf", "mov", "wav", "dv", "m2v", "m4v", "avc"},
       fileTypeUnknown},
      {"noext", "PROBE:601", fileTypeUnknown, {"mxf", "gxf", "mov", "wav", "dv", "m2v", "m4v", "avc"},
       fileTypeUnknown},
      {"clip.601", "PROBE:601", fileTypeUnknown, {"601"}, fileType601},
      {"clip.hdcam", "PROBE:hdcam", fileTypeUnknown, {"hdcam"}, fileTypeHdcam},
      {"named.data1", "PROBE:hdcam", fileTypeHdcam, {"hdcam"}, fileTypeHdcam},
  };
  // The same four readers are added in opposite orders, and the expected calls are the same for
  // both passes.
  for (bool reversed : {false, true}) {
    // A fresh set for each pass, so that both start from the same six readers.
    probe::Formats formats;   // dv and m2v at 10 already
    if (reversed) {
      // byTypeOnly keeps a reader out of the general search. That is why "noext" finds no reader
      // although its content is that of the 601 format.
      probe::addReader(fileTypeHdcam, 10, ReaderSearch::byTypeOnly);
      probe::addReader(fileTypeAvc, 10);
      probe::addReader(fileType601, 10, ReaderSearch::byTypeOnly);
      probe::addReader(fileTypeM4v, 10);
    } else {
      probe::addReader(fileTypeM4v, 10);
      probe::addReader(fileType601, 10, ReaderSearch::byTypeOnly);
      probe::addReader(fileTypeAvc, 10);
      probe::addReader(fileTypeHdcam, 10, ReaderSearch::byTypeOnly);
    }
    for (Case const& c : cases) {
      std::string path = dir.file(c.name, c.content);
      OpResult r;
      MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, c.hint, true);
      EXPECT_EQ(probe::journal().take(), c.calls) << c.name << (reversed ? " (reversed)" : "");
      EXPECT_EQ(probe::typeOf(obj), c.made) << c.name;
      // A row without an object must carry the reason, a row with one no code at all, so the
      // expected code follows from obj.
      EXPECT_EQ(r.getCode(), obj ? 0 : MediaCoreOpSubsystem::unsupportedMediaType) << c.name;
      r.discard();
      // The second pass opens the same paths again. An object left in the cache could answer
      // without any reader being asked.
      dropAll(obj);
    }
  }
}

TEST(MediaRegistrarReaders, ReadersNotesSurfaceOnlyForTheNamedFormat) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string any = dir.file("clip.data1", "nothing");
  std::string mxf = dir.file("clip.mxf", "nothing");
  for (bool named : {false, true}) {
    // Each pass has its own capture, so a message from one cannot satisfy or spoil the check of
    // the other.
    vxtest::LogCapture log;
    OpResult r;
    EXPECT_EQ(MediaObj::openReader((named ? mxf : any).c_str(), MediaObj::readOnlyMode, r), nullptr);
    EXPECT_EQ(r.getCode(), 8);
    // The named format's reader says why in the open's result too.
    char const* text = r.getNote() ? r.getNote()->getText() : nullptr;
    // A missing note counts as "not found". The text must therefore be there for clip.mxf and be
    // absent for clip.data1.
    EXPECT_EQ(named, text && std::string(text).find("probe reader refuses the file") != std::string::npos)
        << (text ? text : "");
    // The result is replaced before the log is read, so that anything written when it is let go is
    // in the capture too.
    r = OpResult();
    EXPECT_EQ(log.has("probe reader refuses the file"), named) << log.text();
  }
}

TEST(MediaRegistrarReaders, EachReaderSeesTheFirstBytes) {
  vxtest::TempDir dir;
  probe::Formats formats;
  // A reader that depended on the file position left by the one before it would not see the start
  // of the file.
  probe::settings().moveOffset = true;   // every refusing reader moves the position
  struct Case {
    char const* name;
    // The header is 16 bytes: the long content of 19 is cut after "f", and the short one of 3 is
    // filled up with 13 zero bytes.
    std::string content;
    std::string seen;
  } const cases[] = {
      {"long.data1", "0123456789abcdefXYZ", "0123456789abcdef"},
      {"short.data1", "abc", std::string("abc") + std::string(13, '\0')},
  };
  for (Case const& c : cases) {
    {
      // The lock is held only while the list is cleared. It must be free again before the open, so
      // that a reader that needs it to store its header does not wait for this thread.
      std::lock_guard<std::mutex> g(probe::settings().headerLock);
      probe::settings().headers.clear();
    }
    OpResult r;
    EXPECT_EQ(MediaObj::openReader(dir.file(c.name, c.content).c_str(), MediaObj::readOnlyMode, r), nullptr);
    r.discard();
    std::lock_guard<std::mutex> g(probe::settings().headerLock);
    // Each reader refuses the content, so there must be one header for each of them.
    ASSERT_EQ(probe::settings().headers.size(), kAllReaders.size()) << c.name;
    for (std::string const& h : probe::settings().headers) EXPECT_EQ(h, c.seen) << c.name;
  }
}

TEST(MediaRegistrarReaders, RawHeaderRefusesEmptyAndBadRequests) {
  vxtest::TempDir dir;
  AutoRefPtr<BasicFileIO> empty(new FsFileIO("test", dir.file("empty", "").c_str(), BasicIOTypes::ro));
  AutoRefPtr<BasicFileIO> some(new FsFileIO("test", dir.file("some", "xy").c_str(), BasicIOTypes::ro));
  struct Case {
    AutoRefPtr<BasicFileIO> file;
    unsigned n;
    int code;
  } const cases[] = {
      {empty, 16, 13},
      {AutoRefPtr<BasicFileIO>(), 16, 1},
      {some, 0, 1},
      {some, 0x80000000u, 1},
      {some, 4, 0},
  };
  // An empty file has its own code, 13, while no file, a length of 0 and a length of 2 to the
  // power of 31 are bad requests with code 1. Asking for 4 bytes of a 2-byte file is no error: the
  // rest is zero.
  for (Case const& c : cases) {
    OpResult r;
    AutoArrayPtr<char> bytes = MediaObj::readRawHeader(c.file, c.n, r);
    EXPECT_EQ(r.getCode(), c.code) << c.n;
    EXPECT_EQ(bytes.get() != nullptr, c.code == 0) << c.n;
    if (bytes.get()) {
      // The length is given because the zero bytes are part of what is compared; a plain C string
      // would end after "xy".
      EXPECT_EQ(std::string(bytes.get(), 4), std::string("xy\0\0", 4));
    }
    r.discard();
  }
}

TEST(MediaRegistrarWriters, TypeThenStyleChoosesTheWriter) {
  vxtest::TempDir dir;
  probe::Formats formats;
  // This file exists before its writer fails, for the check after the loop.
  dir.file("fail-kept.wav", "old");
  struct Case {
    char const* name;
    MediaFileType type;
    char const* style;
    char const* call;
    int code;
    MediaFileType made;
    bool fileAfter;
  } const cases[] = {
      {"a/b/c/new.wav", fileTypeUnknown, nullptr, "new:wav", 0, fileTypeWav, true},
      {"styled", fileTypeUnknown, "rdd9", "new:mxf", 0, fileTypeMxf, true},
      {"shared", fileTypeUnknown, "generic", "new:mxf", 0, fileTypeMxf, true},
      {"typed.wav", fileTypeGxf, "rdd9", "new:gxf", 0, fileTypeGxf, true},   // a type match wins
      {"unknown", fileTypeUnknown, "nope", nullptr, 8, fileTypeUnknown, false},
      {"x/fail.wav", fileTypeUnknown, nullptr, "new:wav", 12, fileTypeUnknown, false},
      {"slash.wav/", fileTypeUnknown, nullptr, "new:wav", 0, fileTypeWav, true},
  };
  // A given type decides first: typed.wav with type gxf and style "rdd9" takes the gxf writer,
  // although the suffix says wav and the style alone leads to mxf. Without a type or a known
  // suffix the style chooses, and a style nobody knows gives code 8.
  for (Case const& c : cases) {
    std::string path = dir / c.name;
    OpResult r;
    MediaObj* obj =
        MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, c.type, c.style, BasicIOTypes::noStripe);
    Calls calls = probe::journal().take();
    // A row without a call expects that no writer was even started.
    EXPECT_EQ(calls, c.call ? Calls{c.call} : Calls{}) << c.name;
    EXPECT_EQ(r.getCode(), c.code) << c.name;
    EXPECT_EQ(probe::typeOf(obj), c.made) << c.name;
    // The writer creates the file without the trailing slash, so the slash is cut before looking
    // for it.
    std::string onDisk = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    // The file of a failed writer, x/fail.wav, must be gone again, while the folders made on the
    // way to it stay.
    EXPECT_EQ(FsFileIO::exists(onDisk.c_str()), c.fileAfter) << c.name;
    if (obj) {
      EXPECT_TRUE(obj->getDesc().recording) << c.name;
      EXPECT_EQ(obj->getImpl().getWriterCount(), 1) << c.name;
      EXPECT_EQ(obj->getMediaFileList().getSizeAdvice(0), BasicIOTypes::lgStripe) << c.name;
      obj->release(MediaAgent(), true);
    }
    r.discard();
    MediaObj::flushAll(nullptr);
  }
  // The failed writer's folders stay; a file that was there before stays.
  EXPECT_TRUE(FsFileIO::exists((dir / "x").c_str()));
  OpResult r;
  EXPECT_EQ(MediaObj::openWriter((dir / "fail-kept.wav").c_str(), false, r, containmentEmbedded, fileTypeUnknown,
                                 nullptr, BasicIOTypes::noStripe),
            nullptr);
  EXPECT_EQ(r.getCode(), 12);
  r.discard();
  EXPECT_TRUE(FsFileIO::exists((dir / "fail-kept.wav").c_str()));
  // The last open left an entry in the journal. It is taken out so that the next test starts with
  // an empty one.
  probe::journal().take();
}

TEST(MediaRegistrarWriters, MemoryAndTranslationObjects) {
  probe::Formats formats;
  OpResult r;
  MediaObj* obj = MediaObj::openObj(fileTypeDv, r);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(obj->getReferenceCount(), 1);
  EXPECT_EQ(obj->getPathId(), 0u);   // never in the cache
  // release returns the number of references left, so 0 means that nobody else held the object.
  EXPECT_EQ(obj->release(), 0);      // and gone with its last reference

  // The probe formats have no writer for this type, so the open fails with code 8 instead of
  // returning null quietly.
  EXPECT_EQ(MediaObj::openObj(fileTypeAvc, r), nullptr);
  EXPECT_EQ(r.getCode(), 8);
  r.discard();

  // Null has two meanings here: with a good result there is no translation, with code 8 there is
  // no writer. Callers have to look at the pointer even when r reports success.
  EXPECT_EQ(MediaObj::openTranslationObj(fileTypeMxf, r), nullptr);
  EXPECT_TRUE(r);   // a writer exists; there is just no translation for it
  EXPECT_EQ(MediaObj::openTranslationObj(fileTypeAvc, r), nullptr);
  EXPECT_EQ(r.getCode(), 8);
  r.discard();

  // The copier's translation object: one proxy track per track of the
  // movie (none here), and one reference for the caller.
  probe::ProbeObj movie(MediaObj::noCacheRef, fileTypeMov, false);
  MediaObj* trans = movie.createTranslationObj(r);
  ASSERT_NE(trans, nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(trans->getNumTracks(), 0u);
  EXPECT_EQ(trans->release(), 0);
}

// ---- Scratch objects: black and repeated frames of a clip's raw format ----

// A clip of DV essence in a QuickTime movie: its raw format is DV, whose
// memory writer makes the frames.
struct DvInMov {
  // obj is declared before clip, because clip refers to something inside it.
  DvInMov() : obj(MediaObj::noCacheRef, fileTypeMov), clip(obj.addTrack(dataTypeVideo, encodingDv, 25, 1, 10).clip(0)) {
    clip.setMaxBitsPerSample(8);
    clip.setChannels(1);
    // 64 samples of 8 bits in one channel make 64 bytes, the buffer size the scratch tests expect.
    clip.setMinSamples(64);
  }
  tfmt::TestObj obj;
  tfmt::TestClip& clip;
};

TEST(MediaOpenScratch, FillsThroughAScratchObjectOfTheRawFormat) {
  probe::Formats formats;
  DvInMov m;
  struct Case {
    MediaClipDesc::FillType type;
    unsigned char byte;
  } const cases[] = {
      {MediaClipDesc::fillBlackType, probe::kBlack},
      {MediaClipDesc::fillFwdRepeatType, probe::kFwd},
      {MediaClipDesc::fillBakRepeatType, probe::kBak},
  };
  for (Case const& c : cases) {
    MediaSampleBuf buffer(m.clip);
    ASSERT_EQ(buffer.size(), 64u);
    // Each row calls one of the three fill functions, and each has its own byte value, so a mix-up
    // of forward and backward repeats would show.
    bool filled = c.type == MediaClipDesc::fillBlackType
                      ? m.clip.fillBlack(buffer, FixedPoint<16u>(), FixedPoint<16u>(1), false)
                  : c.type == MediaClipDesc::fillFwdRepeatType ? m.clip.fillFwdRepeat(buffer)
                                                               : m.clip.fillBakRepeat(buffer);
    EXPECT_TRUE(filled) << c.type;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.getMem()), 64), std::string(64, static_cast<char>(c.byte)));
    // Each fill goes through one memory writer, and it is the one for the DV essence although the
    // file type is mov.
    EXPECT_EQ(probe::journal().take(), Calls{"mem:dv"}) << c.type;
  }
  // Without a writer of the raw format there is nothing to fill with.
  tfmt::TestObj mpeg(MediaObj::noCacheRef, fileTypeMov);
  // MPEG essence has no memory writer among the probe formats, so the fill has to return false.
  tfmt::TestClip& clip = mpeg.addTrack(dataTypeVideo, encodingMpeg, 25, 1, 10).clip(0);
  clip.setMaxBitsPerSample(8);
  clip.setChannels(1);
  clip.setMinSamples(4);
  MediaSampleBuf buffer(clip);
  EXPECT_FALSE(clip.fillBlack(buffer, FixedPoint<16u>(), FixedPoint<16u>(1), false));
}

TEST(MediaOpenScratch, SynthesizedFrameNIsBuiltOnce) {
  constexpr unsigned kPool = 3, kBlock = 64, kBlocks = 64;
  // The pool below works directly in this vector of 64 x 64 = 4096 bytes, so the vector must not
  // be resized or go away before the pool is cleared at the end.
  std::vector<unsigned char> memory(kBlock * kBlocks);
  obufInit(16);
  obufSetPoolConfig(kPool, kBlock * kBlocks, kBlock, nullptr, memory.data(), nullptr);
  {
    // The inner scope ends the clip and its frame before the pool is cleared, so nothing that may
    // still hold buffers outlives the pool.
    probe::Formats formats;
    DvInMov m;
    mediatest::FrameNLookup* lookup = new mediatest::FrameNLookup(m.clip);
    m.clip.setLookup(lookup);
    tfmt::FrameNClient client;
    // The switch is global. It is set before any thread starts and cleared after all have ended,
    // so that the threads agree on it and later tests do not see it.
    mediaObjDbg.setBit(mediaObjBits::synthFrameN);
    // Readers of frame N ask at the same time; the frame is still built once.
    std::vector<int> synthesized(3, 0);
    std::vector<std::thread> readers;
    for (int& s : synthesized)
      readers.emplace_back([&lookup, &client, &s] {
        MediaSampleDesc d;
        OpResult r;
        // The clip has samples 0 to 9. Sample 10 is the one right after the end, the frame N that
        // has to be made up.
        s = lookup->getMediaOffset(MediaPlayReq(10, 1, MediaAgent(&client), false), d, r) && d.synthesized;
      });
    // The results may be read only after every thread has ended.
    for (std::thread& t : readers) t.join();
    mediaObjDbg.clearBit(mediaObjBits::synthFrameN);
    EXPECT_EQ(synthesized, std::vector<int>(3, 1));
    EXPECT_EQ(probe::journal().take(), Calls{"mem:dv"});   // one scratch object for all
    ASSERT_NE(lookup->getFrameNData(), nullptr);
    EXPECT_EQ(lookup->getFrameNData()->size(), 64u);
    // The request carries the pool number in its top four bits: 3 << 28 is 0x30000000.
    vendrix_OBUF* copy =
        lookup->getFrameNObufCopy(MediaReadReq(MediaReadReq::Hook(), kPool << 28, nullptr, false, false,
                                               MediaSampleInMovie()));
    ASSERT_NE(copy, nullptr);
    vendrix_obufPair_t pairs[4];
    int runs = obufNTranslateHost(copy, pairs, 4);
    // At least one run is needed, because pairs[0] is read next.
    ASSERT_GE(runs, 1);
    unsigned char const* bytes = reinterpret_cast<unsigned char const*>(static_cast<uintptr_t>(pairs[0].addr));
    for (unsigned i = 0; i < pairs[0].length; ++i) EXPECT_EQ(bytes[i], probe::kBlack) << i;
    // The copy goes back while its pool is still set up; after obufClearPoolConfig it would be too
    // late.
    obufFree(copy);
  }
  obufClearPoolConfig(kPool);
}

}  // namespace
