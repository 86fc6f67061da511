// Writers and the files already there: a writer never replaces or records
// onto an existing file, for every writer registered, whatever the morph
// flag; a new file is made with or without it, and one that cannot be
// made says so.
#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace mediawriterfile_test_detail {

struct WriterCase {
  char const* name;
  MediaFileType type;
  MediaEncodingType encoding;
  bool audio;
};

WriterCase const kWriters[] = {
    {"x.aac", fileTypeAac, encodingAac, true},        {"x.wav", fileTypeWav, encodingPcm, true},
    {"x.aif", fileTypeAiff, encodingPcm, true},       {"x.m2v", fileTypeM2v, encodingMpeg, false},
    {"x.264", fileTypeAvc, encodingAvc, false},       {"x.m4v", fileTypeM4v, encodingMpeg4, false},
    {"x.prores", fileTypeProres, encodingProres, false}, {"x.dnxhd", fileTypeDnxhd, encodingDnxhd, false},
    {"x.dv", fileTypeDv, encodingDv, false},
};

MediaObj* openWriterAt(std::string const& path, bool morph, WriterCase const& c, OpResult& r) {
  return MediaObj::openWriter(path.c_str(), morph, r, containmentEmbedded, c.type, nullptr, BasicIOTypes::noStripe);
}

std::string noteText(OpResult const& r) {
  return r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "(no text)";
}

// Sets up a track and its clip as a recorder of compressed frames would
// and records one frame when the writer lets it; then lets the writer go.
void recordOneFrameAndClose(MediaObj* w, bool morph, WriterCase const& c) {
  MediaClipParam p;
  bool init = c.audio ? p.initAudio(c.type, c.encoding, videoRateUnknown, 48000, 16, 2)
                      : p.initVideo(c.type, c.encoding, videoRate25);
  EXPECT_TRUE(init);
  OpResult r;
  MediaTrackDesc* track = w->createTrack(p, r);
  r.discard();
  MediaClipDesc* clip = track ? track->createClip(p, r) : nullptr;
  r.discard();
  if (clip) {
    std::string frame(1000, 'N');
    MediaSampleInMovie where;
    if (track->addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 14, 1000)), where, r)) {
      MediaIoBuf bytes(reinterpret_cast<unsigned char*>(frame.data()), 1000);
      w->vsWrite(where, bytes).discard();
    }
    r.discard();
  }
  if (morph) w->endMorph();
  w->setRecording(false).discard();
  w->release(MediaAgent(), true);
  MediaObj::flushAll(nullptr);
}

// An existing file keeps its bytes: every writer refuses it, naming the
// file and the cause, with the morph flag and without (which never means
// "take up the file there").
TEST(MediaWriterFile, AnExistingFileKeepsItsBytes) {
  std::string const kept(8192, 'K');
  vxtest::LogCapture log;   // the video parsers complain about the bytes there
  for (bool morph : {false, true})
    for (WriterCase const& c : kWriters) {
      SCOPED_TRACE(std::string(c.name) + (morph ? " with morph" : " without morph"));
      vxtest::TempDir dir;
      std::string path = dir.file(c.name, kept);
      OpResult r;
      MediaObj* w = openWriterAt(path, morph, c, r);
      EXPECT_EQ(w, nullptr);
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileExists);
      EXPECT_EQ(noteText(r), path + ": the file exists; a writer never replaces a file");
      r.discard();
      if (w) recordOneFrameAndClose(w, morph, c);
      EXPECT_EQ(vxtest::readFile(path), kept);
    }
}

// A new file where none can be made (under a plain file) is refused with
// code 5, the path and why, with the morph flag and without; where it can be
// made, every writer makes it either way.
TEST(MediaWriterFile, ANewFileIsMadeOrTheRefusalSaysWhy) {
  vxtest::TempDir dir;
  std::string plain = dir.file("plain", "");
  vxtest::LogCapture log;   // no folder can be made under a plain file
  for (WriterCase const& c : kWriters) {
    SCOPED_TRACE(c.name);
    std::string nowhere = plain + "/" + c.name;
    for (bool morph : {true, false}) {
      SCOPED_TRACE(morph ? "with morph" : "without morph");
      OpResult r;
      EXPECT_EQ(openWriterAt(nowhere, morph, c, r), nullptr);
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
      EXPECT_EQ(noteText(r), nowhere + ": the file cannot be created: " + plain + " is not a folder");
      r.discard();
      std::string fresh = dir / (std::string(morph ? "m" : "n") + c.name);
      MediaObj* w = openWriterAt(fresh, morph, c, r);
      EXPECT_NE(w, nullptr) << r.getCode() << " " << noteText(r);
      r.discard();
      if (!w) continue;
      EXPECT_TRUE(w->getDesc().writable);
      EXPECT_EQ(w->getDesc().fileType, c.type);
      EXPECT_EQ(w->isMorphing(), morph);
      if (morph) w->endMorph();
      w->release(MediaAgent(), true);
      MediaObj::flushAll(nullptr);
    }
  }
}

}  // namespace mediawriterfile_test_detail
