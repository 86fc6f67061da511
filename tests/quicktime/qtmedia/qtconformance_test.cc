// The conformance matrix: movies made by ffmpeg (QuickTime and ISO files of
// every coding the reader takes, sound of every PCM format at 1, 2 and 6
// channels, several sound tracks, timecode, faststart, trimmed and offset
// edits) opened as a host opens them and read as a host reads, through
// getMediaOffset and vsRead: in order in requests of 1, 1,920, 2,000, 4,096
// samples and 1 MiB, at random on a fresh object, and from 8 threads at once.
// Every read gives the bytes ffprobe's packets have in the file, and each
// track read to its end gives exactly the samples its edit presents. In the
// same table: a fragmented movie, refused with its reason, and movies made
// hostile by hand (chunk tables that disagree, a 64-bit atom size that
// wraps, atoms nested 100,000 deep opened on a 1 MiB stack), each of which
// gives a reason, never a hang, a crash or success with wrong bytes. A
// table whose count runs past its atom keeps the entries the atom holds:
// the movie reads as its source did, and a line in the log says why.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtconform_testutil.h"
#include "vxtest.h"

namespace qtconformance_test {

using namespace qtconformtest;

// ---- The rows ----

enum class Expect { reads, refused, hostile, clamped };

enum class Patch {
  none,
  stcoCountAbove,   // the first chunk-offset table's count above its atom
  stcoCountPlusOne, // the same, one above
  stszCountAll,     // the first sample-size table's count 0xFFFFFFFF
  stszCountAbove,   // the same, 1,000 above its atom
  co64CountAbove,   // the same table as "co64", its count above its atom
  stscPastOffsets,  // the chunk-offset count cut in half: "stsc" names chunks past it
  size64Wraps,      // an atom in the movie whose 64-bit size wraps its end to the atom ahead of it
  nestedUdta,       // 100,000 nested "udta" atoms in the movie
  nestedTrak,       // 100,000 nested "trak" atoms in the movie
};

struct Row {
  char const* name;     // the file's name; its suffix is the container ffmpeg writes
  std::string args;     // ffmpeg's inputs and options
  char const* from = nullptr;   // the row whose movie is ffmpeg's input ("-i" ahead of args) or is patched
  Expect expect = Expect::reads;
  Patch patch = Patch::none;
  char const* reason = nullptr;       // refused: a word the reason holds
  char const* knownFault = nullptr;   // the library's fault that keeps the row from passing
};

// Pictures of 3 s: 75 frames, more than the reader's window of sample
// sizes.
std::string const kPicture = "-f lavfi -i testsrc=s=128x72:r=25 ";
// PCM sound of 0.6 s beside the pictures, and sound for AAC as long as the
// pictures.
std::string const kSine = "-f lavfi -i sine=r=48000:d=0.6 ";
std::string const kAacSine = "-f lavfi -i sine=r=48000 ";

// Sound of one PCM format in three tracks of 1, 2 and 6 channels, with a
// small picture track of 200 frames a second that the sound's packets of
// 240 samples interleave with: 50 chunks a track, more than the reader's
// window of chunk offsets.
std::string pcmTracks(char const* codec) {
  return "-f lavfi -i testsrc=s=64x64:r=200 -f lavfi -i sine=r=48000:samples_per_frame=240 -t 0.25 -map 0 -map 1 "
         "-map 1 -map 1 -c:v mpeg4 -c:a " + std::string(codec) + " -ac:a:0 1 -ac:a:1 2 -ac:a:2 6";
}

std::vector<Row> const& rows() {
  static std::vector<Row> const all = {
      // 1.6 s of sound: the trimmed movie's is cut from it at 1.3 s.
      {"avc.mov", kPicture + "-f lavfi -i sine=r=48000:d=1.6 -t 3 -c:v libx264 -bf 0 -g 12 -c:a pcm_s16be"},
      {"avc-bframes.mov", kPicture + kAacSine + "-t 3 -c:v libx264 -bf 2 -g 12 -c:a aac -b:a 64k"},
      {"avc.mp4", kPicture + kAacSine + "-t 3 -c:v libx264 -bf 0 -g 12 -c:a aac -b:a 64k"},
      {"avc-bframes.mp4", kPicture + kAacSine + "-t 3 -c:v libx264 -bf 2 -g 12 -c:a aac -b:a 64k"},
      {"mpeg2-m2v1.mov", kPicture + kSine + "-t 3 -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"},
      {"mpeg2-xd5c.mov", kPicture + "-t 3 -c:v mpeg2video -tag:v xd5c -pix_fmt yuv422p -g 12 -bf 2"},
      {"mpeg2.mp4", kPicture + "-t 3 -c:v mpeg2video -g 12 -bf 2"},
      {"mpeg4.mov", kPicture + "-t 3 -c:v mpeg4 -g 12 -bf 1"},
      {"mpeg4.mp4", kPicture + kAacSine + "-t 3 -c:v mpeg4 -g 12 -c:a aac -b:a 64k"},
      {"prores.mov", kPicture + kSine + "-t 1 -c:v prores_ks -profile:v 0 -c:a pcm_s24be"},
      {"dnxhr.mov", "-f lavfi -i testsrc=s=256x144:r=25 -t 1 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p"},
      {"dv-pal.mov",
       "-f lavfi -i testsrc=s=720x576:r=25 " + kSine + "-t 0.4 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le"},
      {"pcm-twos.mov", pcmTracks("pcm_s16be")},
      {"pcm-sowt.mov", pcmTracks("pcm_s16le")},
      {"pcm-in24.mov", pcmTracks("pcm_s24be")},
      {"pcm-in32.mov", pcmTracks("pcm_s32be")},
      {"pcm-fl32.mov", pcmTracks("pcm_f32be")},
      {"aac.m4a", kAacSine + "-t 3 -c:a aac -b:a 64k"},
      {"timecode.mov", kPicture + "-t 1 -c:v mpeg2video -g 12 -timecode 10:00:00:00"},
      {"timecode.mp4", kPicture + "-t 1 -c:v libx264 -g 12 -write_tmcd 1 -timecode 10:00:00:00"},
      {"faststart.mp4", kPicture + kAacSine + "-t 3 -c:v libx264 -g 12 -c:a aac -b:a 64k -movflags faststart"},
      {"faststart.mov", kPicture + kSine + "-t 3 -c:v libx264 -g 12 -c:a pcm_s16be -movflags faststart"},
      // An edit from media time 4352 (sample 8.5) over the frames after the
      // cut: the clip starts at media sample 9, the first picture the edit
      // shows whole at its start, as ffprobe shows it.
      {"trimmed.mov", "-c copy", "avc.mov"},
      // A leading empty edit of half a second ahead of the sound: the
      // clip starts with the first media sample.
      {"itsoffset.mov", kPicture + "-itsoffset 0.5 " + kSine + "-t 3 -c:v libx264 -g 12 -c:a pcm_s16le"},
      {"fragmented.mp4",
       kPicture + kAacSine + "-t 3 -c:v libx264 -g 12 -c:a aac -movflags frag_keyframe+empty_moov", nullptr,
       Expect::refused, Patch::none, "fragment"},
      {"stco-count.mov", "", "avc.mov", Expect::clamped, Patch::stcoCountAbove},
      {"stco-count1.mov", "", "mpeg2-m2v1.mov", Expect::clamped, Patch::stcoCountPlusOne},
      {"co64-count.mov", "", "avc.mov", Expect::clamped, Patch::co64CountAbove},
      {"stsz-count-all.m4a", "", "aac.m4a", Expect::clamped, Patch::stszCountAll},
      {"stsz-count.m4a", "", "aac.m4a", Expect::clamped, Patch::stszCountAbove},
      {"stsc-past.mov", "", "avc.mov", Expect::hostile, Patch::stscPastOffsets},
      {"size64-wraps.mov", "", "avc.mov", Expect::hostile, Patch::size64Wraps},
      {"nested-udta.mov", "", "avc.mov", Expect::hostile, Patch::nestedUdta},
      {"nested-trak.mov", "", "avc.mov", Expect::hostile, Patch::nestedTrak},
  };
  return all;
}

Row const* rowNamed(char const* name) {
  for (Row const& r : rows())
    if (std::string(r.name) == name) return &r;
  return nullptr;
}

// ---- Hand-made hostility ----

// Adds delta to the size of every container atom that holds byte at.
void growContainers(std::string& b, size_t from, size_t end, size_t at, long long delta) {
  static char const* const containers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "udta"};
  while (from + 8 <= end) {
    unsigned long long const size = bigEndian(b, from, 4);
    if (size < 8 || size > end - from) return;
    std::string const type = b.substr(from + 4, 4);
    if (at > from && at <= from + size &&
        std::find(std::begin(containers), std::end(containers), type) != std::end(containers)) {
      b.replace(from, 4, qttest::be(static_cast<unsigned long long>(static_cast<long long>(size) + delta), 4));
      growContainers(b, from + 8, from + size, at, delta);
      return;
    }
    from += size;
  }
}

void insertAt(std::string& b, size_t at, std::string const& text) {
  growContainers(b, 0, b.size(), at, static_cast<long long>(text.size()));
  b.insert(at, text);
}

// count atoms of this type each holding the next, the last empty.
std::string nested(char const* type, unsigned count) {
  std::string out;
  out.reserve(8ull * count);
  for (unsigned i = 0; i < count; ++i) out += qttest::be(8ull * (count - i), 4) + type;
  return out;
}

// The movie's bytes made hostile; "" when the movie lacks what the patch
// changes.
std::string patched(std::string b, Patch patch) {
  size_t const moov = b.find("moov");
  size_t const stco = moov == std::string::npos ? moov : b.find("stco", moov);
  if (stco == std::string::npos) return "";
  size_t const stcoAt = stco - 4;
  unsigned long long const count = bigEndian(b, stco + 8, 4);
  unsigned long long const atomSize = bigEndian(b, stcoAt, 4);
  switch (patch) {
    case Patch::none: break;
    case Patch::stcoCountAbove: b.replace(stco + 8, 4, qttest::be(count + 1000, 4)); break;
    case Patch::stcoCountPlusOne: b.replace(stco + 8, 4, qttest::be(count + 1, 4)); break;
    case Patch::stszCountAll:
    case Patch::stszCountAbove: {
      size_t const stsz = b.find("stsz", moov);
      if (stsz == std::string::npos) return "";
      unsigned long long const sizes = bigEndian(b, stsz + 12, 4);
      b.replace(stsz + 12, 4, qttest::be(patch == Patch::stszCountAll ? 0xFFFFFFFFull : sizes + 1000, 4));
      break;
    }
    case Patch::co64CountAbove: {
      std::string co64 = qttest::be(16 + 8 * count, 4) + "co64" + qttest::be(0, 4) + qttest::be(count + 1000, 4);
      for (unsigned long long i = 0; i < count; ++i) co64 += qttest::be(bigEndian(b, stco + 12 + 4 * i, 4), 8);
      growContainers(b, 0, b.size(), stcoAt, -static_cast<long long>(atomSize));
      b.erase(stcoAt, atomSize);
      insertAt(b, stcoAt, co64);
      break;
    }
    case Patch::stscPastOffsets: b.replace(stco + 8, 4, qttest::be(count / 2, 4)); break;
    case Patch::size64Wraps:
      // The atom's end wraps to the start of the 8-byte atom ahead of it.
      insertAt(b, moov + 4,
               qttest::atom("free", "") + qttest::be(1, 4) + "udta" + qttest::be(0xFFFFFFFFFFFFFFF8ull, 8));
      break;
    case Patch::nestedUdta: insertAt(b, moov + 4, nested("udta", 100000)); break;
    case Patch::nestedTrak: insertAt(b, moov + 4, nested("trak", 100000)); break;
  }
  return b;
}

// ---- The movies, made once per program ----

struct Movie {
  std::string path;
  std::string bytes;
  std::vector<TrackModel> tracks;   // the video and sound streams, as the object numbers its tracks
};

// A movie's file and what ffprobe says of its tracks (of the file it was
// patched from, for a hostile row).
Movie const& movieOf(Row const& row) {
  static std::map<std::string, Movie> made;
  static vxtest::TempDir dir;
  auto it = made.find(row.name);
  if (it != made.end()) return it->second;
  Movie m;
  Row const* from = row.from ? rowNamed(row.from) : nullptr;
  std::string probed;
  if (row.patch != Patch::none) {
    Movie const& source = movieOf(*from);
    m.path = source.path.empty() ? "" : dir.file(row.name, patched(source.bytes, row.patch));
    m.bytes = vxtest::readFile(m.path);
    m.tracks = source.tracks;
    return made[row.name] = m;
  }
  if (from) {
    Movie const& source = movieOf(*from);
    // Cut at 1.3 s: ffmpeg copies from the key frame before and edits the
    // rest out.
    m.path = qttest::Fixtures::get().make(row.name, "-ss 1.3 -i '" + source.path + "' " + row.args);
  } else {
    m.path = qttest::Fixtures::get().make(row.name, row.args);
  }
  if (!m.path.empty()) {
    m.bytes = vxtest::readFile(m.path);
    MovieFacts const facts = factsOf(m.bytes);
    Probe const probe = probeOf(m.path);
    for (Stream const& s : probe.streams)
      if ((s.type == "video" || s.type == "audio") && s.index < probe.packets.size())
        m.tracks.push_back(modelOf(probe.packets[s.index], m.bytes, facts, s));
  }
  return made[row.name] = m;
}

// ---- Reading as a host reads ----

unsigned long long const kRequests[] = {1, 1920, 2000, 4096, 1ull << 20};

std::string describe(std::string const& row, unsigned track, unsigned long long ask) {
  return row + " track " + std::to_string(track) + " (requests of " + std::to_string(ask) + "): ";
}

// One request of the track: placed at clip sample s of clip c, checked.
struct Step {
  bool ok = false;          // the read was as it must be
  bool refused = false;     // the placement or the read refused
  std::string reason;       // why refused
  unsigned long long count = 0;
  std::string fault;
};

Step step(MediaObj const& obj, MediaClipDesc const& clip, TrackModel const& m, std::string const& file,
          unsigned long long s, unsigned long long position, unsigned long long ask) {
  Step out;
  MediaSampleInMovie where;
  OpResult placedWhy;
  bool const placed = clip.getMediaOffset(
      MediaPlayReq(static_cast<long long>(s), static_cast<unsigned>(std::min<unsigned long long>(ask, 0xFFFFFFFFu)),
                   MediaAgent(), false),
      where, placedWhy);
  std::string const reason = vxtest::textOf(placedWhy);
  placedWhy.discard();
  std::string const at = "sample " + std::to_string(s) + " (position " + std::to_string(position) + "): ";
  if (!placed) {
    out.refused = true;
    out.reason = reason;
    out.fault = at + "not placed: \"" + reason + "\"";
    return out;
  }
  out.count = where.sampleCount;
  if (where.sampleCount == 0 || where.sampleCount > ask) {
    out.fault = at + "placed " + std::to_string(where.sampleCount) + " samples for a request of " + std::to_string(ask);
    return out;
  }
  MediaIoBuf buf;
  OpResult read = obj.vsRead(where, buf);
  std::string const readWhy = vxtest::textOf(read);
  bool const readOk = read.success();
  read.discard();
  if (!readOk) {
    out.refused = true;
    out.reason = readWhy;
    out.fault = at + "read refused: \"" + readWhy + "\"";
    return out;
  }
  std::string why;
  std::string const got(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  if (!readMatches(m, file, position + m.first, where.sampleCount, got, why)) {
    out.fault = at + why;
    return out;
  }
  out.ok = true;
  return out;
}

// The clips of a track end to end.
struct ClipSpan {
  MediaClipDesc const* clip;
  unsigned long long in, length, position;
};

std::vector<ClipSpan> spansOf(MediaTrackDesc const& track) {
  std::vector<ClipSpan> out;
  unsigned long long position = 0;
  for (unsigned c = 0; c < track.getNumClips(); ++c) {
    MediaClipDesc const* clip = track.getClip(c);
    if (!clip) continue;
    MediaEditDesc const* e = clip->getNumEdits() ? clip->getEdit(0) : nullptr;
    unsigned long long const in = e ? e->getIn() : 0;
    // Another tool's clip counts the samples ahead of its edit too (AAC
    // priming, the pictures a trim keeps from the key frame before it): a
    // host reads it from sample 0 to its length.
    unsigned long long const shown = clip->getLength() >= in ? clip->getLength() - in : 0;
    out.push_back({clip, in, shown, position});
    position += shown;
  }
  return out;
}

// Reads the track to its end in requests of ask samples, moving on by the
// count each placement gives: the first fault, "" when every read gave the
// file's bytes and the samples are those the edit presents.
std::string readToEnd(MediaObj const& obj, unsigned t, TrackModel const& m, std::string const& file,
                      unsigned long long ask) {
  MediaTrackDesc const* track = obj.getTrack(t);
  if (!track) return "no track";
  unsigned long long delivered = 0;
  for (ClipSpan const& span : spansOf(*track)) {
    for (unsigned long long s = span.in; s < span.in + span.length;) {
      unsigned long long const position = span.position + (s - span.in);
      Step const done = step(obj, *span.clip, m, file, s, position, std::min(ask, span.in + span.length - s));
      if (!done.ok) return done.fault;
      delivered += done.count;
      s += done.count;
    }
  }
  if (delivered != m.count)
    return "delivered " + std::to_string(delivered) + " samples, the edit presents " + std::to_string(m.count);
  return "";
}

// Requests at random places of every track, of random sizes: the first
// fault.
std::string readAtRandom(MediaObj const& obj, Movie const& movie, unsigned seed) {
  std::mt19937 random(seed);
  for (unsigned t = 0; t < movie.tracks.size(); ++t) {
    MediaTrackDesc const* track = obj.getTrack(t);
    std::vector<ClipSpan> const spans = track ? spansOf(*track) : std::vector<ClipSpan>();
    for (unsigned i = 0; i < 60 && !spans.empty(); ++i) {
      ClipSpan const& span = spans[random() % spans.size()];
      if (!span.length) continue;
      unsigned long long const s = span.in + random() % span.length;
      unsigned long long const ask = std::min(kRequests[random() % 5], span.in + span.length - s);
      Step const done = step(obj, *span.clip, movie.tracks[t], movie.bytes, s, span.position + (s - span.in), ask);
      if (!done.ok) return "track " + std::to_string(t) + " at random: " + done.fault;
    }
  }
  return "";
}

// Runs fn on a thread of its own with a stack of 1 MiB.
template <class F> void onOneMebibyteStack(F fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1u << 20);
  pthread_t thread;
  auto body = [](void* f) -> void* {
    (*static_cast<F*>(f))();
    return nullptr;
  };
  ASSERT_EQ(0, pthread_create(&thread, &attr, body, &fn));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// ---- The checks of each kind of row ----

void checkReads(Row const& row, Movie const& movie) {
  std::string reason;
  HostMovie obj = openAsHost(movie.path, &reason);
  ASSERT_TRUE(obj) << row.name << ": open refused: \"" << reason << "\"";
  ASSERT_EQ(movie.tracks.size(), obj->getNumTracks()) << row.name;
  for (unsigned t = 0; t < movie.tracks.size(); ++t) {
    TrackModel const& m = movie.tracks[t];
    ASSERT_GT(m.count, 0u) << row.name << " track " << t;
    MediaTrackDesc const* track = obj->getTrack(t);
    unsigned long long length = 0;
    for (ClipSpan const& span : spansOf(*track)) length += span.length;
    EXPECT_EQ(m.count, length) << row.name << " track " << t << " (" << m.codec
                                       << "): the clip's length, the samples the edit presents";
    for (unsigned long long ask : kRequests) {
      // Video in frames up to a clip's length, the 1 MiB request included.
      std::string const fault = readToEnd(*obj, t, m, movie.bytes, ask);
      EXPECT_EQ("", fault) << describe(row.name, t, ask) << m.codec;
    }
  }
  // At random on a fresh object.
  obj.reset();
  HostMovie fresh = openAsHost(movie.path, &reason);
  ASSERT_TRUE(fresh) << reason;
  EXPECT_EQ("", readAtRandom(*fresh, movie, 91)) << row.name;
  // Eight threads read every track to its end at once, each in requests
  // of its own size (the single samples were read above).
  std::vector<std::string> faults(8);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (unsigned t = 0; t < movie.tracks.size() && faults[i].empty(); ++t) {
        std::string const f = readToEnd(*fresh, t, movie.tracks[t], movie.bytes, kRequests[1 + i % 4]);
        if (!f.empty()) faults[i] = "track " + std::to_string(t) + ": " + f;
      }
    });
  for (std::thread& th : threads) th.join();
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ("", faults[i]) << row.name << " thread " << i;
}

// A hostile movie: opened on a 1 MiB stack, refused with a reason; or open,
// each request of up to 64 samples refused with a reason or read as the
// file holds it, and a reason given somewhere.
void checkHostile(Row const& row, Movie const& movie) {
  vxtest::LogCapture log;
  std::string reason;
  HostMovie obj;
  onOneMebibyteStack([&] { obj = openAsHost(movie.path, &reason); });
  if (!obj) {
    EXPECT_NE("", reason) << row.name << ": refused without a reason";
    return;
  }
  unsigned refused = 0;
  std::string wrong;
  for (unsigned t = 0; t < obj->getNumTracks() && t < movie.tracks.size() && wrong.empty(); ++t) {
    for (ClipSpan const& span : spansOf(*obj->getTrack(t))) {
      for (unsigned long long s = span.in, next = s; s < span.in + span.length && wrong.empty(); s = next) {
        Step const done = step(*obj, *span.clip, movie.tracks[t], movie.bytes, s, span.position + (s - span.in),
                               std::min<unsigned long long>(64, span.in + span.length - s));
        next = s + (done.count ? done.count : 1);
        if (done.ok) continue;
        if (!done.refused)
          wrong = "track " + std::to_string(t) + " read as a success: " + done.fault;
        else if (done.reason.empty())
          wrong = "track " + std::to_string(t) + " refused without a reason: " + done.fault;
        else
          ++refused;
      }
    }
  }
  EXPECT_EQ("", wrong) << row.name;
  EXPECT_TRUE(refused > 0 || !log.text().empty()) << row.name << ": opened and read without a reason given";
}

// A movie the reader refuses: the reason, in the result or in the log
// line that names the file, says why.
void checkRefused(Row const& row, Movie const& movie) {
  vxtest::LogCapture log;
  std::string reason;
  HostMovie obj = openAsHost(movie.path, &reason);
  EXPECT_FALSE(obj) << row.name << ": opened with " << (obj ? obj->getNumTracks() : 0) << " tracks";
  reason += "\n" + log.bare();
  // The reason names the file, whose name is no reason.
  std::string lower = reason;
  for (size_t at; (at = lower.find(movie.path)) != std::string::npos;) lower.erase(at, movie.path.size());
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(std::string::npos, lower.find(row.reason)) << row.name << ": the reason \"" << reason << "\"";
}

void PrintTo(Row const& row, std::ostream* out) { *out << row.name; }

class QtConformance : public ::testing::TestWithParam<Row> {};

}  // namespace qtconformance_test

using qtconformance_test::QtConformance;

TEST_P(QtConformance, ReadsWhatFfprobeCounts) {
  using namespace qtconformance_test;
  Row const& row = GetParam();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // VX_QT_KNOWN_FAULTS=1 runs the rows of known faults too, to see them mended.
  if (row.knownFault && !getenv("VX_QT_KNOWN_FAULTS")) GTEST_SKIP() << row.knownFault;
  Movie const& movie = movieOf(row);
  ASSERT_FALSE(movie.path.empty()) << row.name;
  switch (row.expect) {
    case Expect::reads: checkReads(row, movie); break;
    case Expect::refused: checkRefused(row, movie); break;
    case Expect::hostile: checkHostile(row, movie); break;
    case Expect::clamped: {
      vxtest::LogCapture log;
      checkReads(row, movie);
      EXPECT_NE("", log.text()) << row.name << ": read without a word of the table's count";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, QtConformance, ::testing::ValuesIn(qtconformance_test::rows()),
                         [](::testing::TestParamInfo<qtconformance_test::Row> const& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
