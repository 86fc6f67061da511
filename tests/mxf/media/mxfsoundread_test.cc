// Reading one track of an interleaved OP-1a file made by ffmpeg: the file
// object's own counters show that a pass over the sound alone reads its
// samples' bytes, not the pictures between them, and the bytes delivered
// are the file's.
#include <gtest/gtest.h>

#include <string>

#include "fileio/basicfileio.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace mxfsoundread_test {

// The first clip of the movie's first track of the type.
MediaClipDesc const* firstClip(MediaObj const& obj, MediaDataType type) {
  for (unsigned t = 0; t < obj.getNumTracks(); ++t) {
    MediaTrackDesc const* track = obj.getTrack(t);
    if (track && track->getType() == type && track->getNumClips()) return track->getClip(0);
  }
  return nullptr;
}

// A pass over every edit unit of the clip in order, each placed by the
// clip and read with vsRead as a host reads it: the bytes read by the
// file object's system calls during the pass, the bytes delivered, and
// whether every delivery matched the file.
struct Pass {
  unsigned long long osBytes = 0, delivered = 0, units = 0;
  bool same = true;
};

Pass readAll(MediaObj& obj, MediaClipDesc const& clip, unsigned per, std::string const& bytes) {
  Pass pass;
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = obj.getFp(r, obj.getMediaId(0), MediaAgent());
  r.discard();
  EXPECT_NE(fp.get(), nullptr);
  if (!fp.get()) return pass;
  unsigned long long const before = fp->getIoOpSummary().os.readBytes;
  MediaIoBuf io;
  for (unsigned long long s = 0; s + per <= clip.getLength(); s += per) {
    MediaSampleInMovie where;
    OpResult q;
    if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(s), per, MediaAgent(), false), where, q)) {
      ADD_FAILURE() << "no place for sample " << s;
      return pass;
    }
    q.discard();
    if (!obj.vsRead(where, io).success() || where.numChunks != 1) {
      ADD_FAILURE() << "no read of sample " << s;
      return pass;
    }
    pass.same = pass.same && io.size() == where.chunks[0].size &&
                bytes.compare(where.chunks[0].offset, io.size(),
                              std::string(reinterpret_cast<char const*>(io.getMem()), io.size())) == 0;
    pass.delivered += io.size();
    ++pass.units;
  }
  pass.osBytes = fp->getIoOpSummary().os.readBytes - before;
  return pass;
}

// The sound of an OP-1a file as ffmpeg interleaves it with intra MPEG-2
// pictures of 65,000 bytes (each edit unit of 11,520 bytes of 24-bit
// stereo sound is nearer to the last than a cache block), read alone: the
// system reads the sound's bytes and the small items beside each edit
// unit that the lookup reads, and at most the blocks the first reads
// filled before the reads showed they take a small part of what lies
// between them, never the pictures in between.
TEST(MxfSoundRead, SoundAloneReadsItsOwnBytes) {
  vxtest::TempDir dir;
  std::string const path = dir / "sound.mxf";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
              "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 13M -minrate 13M -maxrate 13M -bufsize 520000 "
              "-c:a pcm_s24le -ac 2 -f mxf '" + path + "'");
  std::string const bytes = vxtest::readFile(path);
  ASSERT_FALSE(bytes.empty());
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(obj, nullptr);
  result.discard();
  MediaClipDesc const* sound = firstClip(*obj, dataTypeAudio);
  ASSERT_NE(sound, nullptr);
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = obj->getFp(r, obj->getMediaId(0), MediaAgent());
  r.discard();
  ASSERT_NE(fp.get(), nullptr);
  unsigned long long const block = fp->getCacheBlockSize();
  Pass const pass = readAll(*obj, *sound, sound->getSampleRate() / 25, bytes);
  EXPECT_EQ(pass.units, 50u);
  EXPECT_TRUE(pass.same);
  // The pictures are several times the sound: reading them too would show.
  ASSERT_GT(bytes.size(), 5 * pass.delivered);
  // Each unit's own bytes, the two small pieces that hold the items the
  // lookup reads beside it (the edit unit's system item, the sound's key
  // and length), and the blocks the first reads filled.
  unsigned long long const beside = 2 * 4096;
  EXPECT_LE(pass.osBytes, pass.units * beside + pass.delivered + 2 * block)
      << pass.osBytes << " bytes read for " << pass.delivered << " of sound";
  obj->release();
}

// The same sound once the reads have shown that they take a small part of
// what lies between them: each edit unit takes one system read, of the
// sound element and the filler that ends the edit unit (the key and length
// read brings the element in, and the value is read from the cache), and
// no piece of the system item before it, whose timecode sound has no use
// for.
TEST(MxfSoundRead, EachSoundUnitTakesOneReadOfItsElement) {
  vxtest::TempDir dir;
  std::string const path = dir / "sound.mxf";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
              "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 13M -minrate 13M -maxrate 13M -bufsize 520000 "
              "-c:a pcm_s24le -ac 2 -f mxf '" + path + "'");
  std::string const bytes = vxtest::readFile(path);
  ASSERT_FALSE(bytes.empty());
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(obj, nullptr);
  result.discard();
  MediaClipDesc const* sound = firstClip(*obj, dataTypeAudio);
  ASSERT_NE(sound, nullptr);
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = obj->getFp(r, obj->getMediaId(0), MediaAgent());
  r.discard();
  ASSERT_NE(fp.get(), nullptr);
  unsigned const per = sound->getSampleRate() / 25;
  // The first units fill blocks until the reads show they are sparse.
  Pass const first = readAll(*obj, *sound, per, bytes);
  EXPECT_EQ(first.units, 50u);
  // The key, its 4-byte length and the filler to the next edit unit, which
  // ffmpeg aligns to 512 bytes.
  constexpr unsigned long long kBeside = 20 + 512;
  MediaIoBuf io;
  for (unsigned long long s = 10 * per; s + per <= sound->getLength(); s += per) {
    SCOPED_TRACE(s);
    BasicIOTypes::IoOpSummary const before = fp->getIoOpSummary();
    MediaSampleInMovie where;
    OpResult q;
    ASSERT_TRUE(sound->getMediaOffset(MediaPlayReq(static_cast<long long>(s), per, MediaAgent(), false), where, q));
    q.discard();
    ASSERT_TRUE(obj->vsRead(where, io).success());
    ASSERT_EQ(where.numChunks, 1u);
    EXPECT_EQ(bytes.compare(where.chunks[0].offset, io.size(),
                            std::string(reinterpret_cast<char const*>(io.getMem()), io.size())),
              0);
    BasicIOTypes::IoOpSummary const after = fp->getIoOpSummary();
    EXPECT_EQ(after.os.reads - before.os.reads, 1u);
    EXPECT_GE(after.os.readBytes - before.os.readBytes, io.size());
    EXPECT_LE(after.os.readBytes - before.os.readBytes, io.size() + kBeside);
  }
  obj->release();
}

}  // namespace mxfsoundread_test
