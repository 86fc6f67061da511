// The README's worked example, run as a host would run it: on WAV files
// that sox makes, its copy must hold the same samples (decoded by sox), a
// header that counts them, and its asynchronous read must match the
// synchronous one. Failures print the OpResult and leave files alone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "../ftp/ftptestserver.h"
#include "vxtest.h"

namespace {

struct Outcome {
  int status = -1;     // the exit status, -1 when it did not exit
  std::string output;  // standard output and standard error
};

// Runs a shell command, collecting what it prints.
Outcome run(std::string const& command) {
  Outcome r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

std::string inQuotes(std::string const& path) { return "'" + path + "'"; }

Outcome wavcopy(std::string const& in, std::string const& out) {
  // Built in place: g++ 12 at -O2 misjudges the bounds of a moved
  // temporary string.
  std::string command(VX_WAVCOPY);
  command += ' ';
  command += inQuotes(in);
  command += ' ';
  command += inQuotes(out);
  return run(command);
}

// The sample bytes of a WAV file as sox decodes them (same encoding, no
// header).
std::string decoded(std::string const& wav, vxtest::TempDir const& dir) {
  std::string raw = dir / "decoded.raw";
  Outcome r = run("sox " + inQuotes(wav) + " -t raw " + inQuotes(raw));
  EXPECT_EQ(r.status, 0) << r.output;
  std::string bytes = vxtest::readFile(raw);
  ::remove(raw.c_str());
  return bytes;
}

// The number of samples the file's header declares, as sox reads it.
std::string declaredSamples(std::string const& wav) {
  Outcome r = run("soxi -s " + inQuotes(wav));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

TEST(WavCopyExample, CopiesEverySampleOfFilesMadeBySox) {
  struct Case {
    char const* name;
    unsigned rate, bits, channels;
    char const* seconds;
  } const cases[] = {
      {"16-bit stereo 48 kHz", 48000, 16, 2, "2.5"},
      {"24-bit mono 44.1 kHz, an odd frame count", 44100, 24, 1, "0.3333"},
      // 9.5 MB of samples: more than one read of at most 8 MiB.
      {"24-bit 6 channels 96 kHz", 96000, 24, 6, "5.5"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    std::string in = dir / "in.wav", out = dir / "out.wav";
    Outcome made = run("sox -n -r " + std::to_string(c.rate) + " -b " + std::to_string(c.bits) + " -c " +
                   std::to_string(c.channels) + " " + inQuotes(in) + " synth " + c.seconds + " whitenoise");
    ASSERT_EQ(made.status, 0) << made.output;

    Outcome copied = wavcopy(in, out);
    ASSERT_EQ(copied.status, 0) << copied.output;
    EXPECT_TRUE(vxtest::contains(copied.output, "track 0: audio")) << copied.output;
    EXPECT_TRUE(vxtest::contains(copied.output, "same as vsRead")) << copied.output;

    std::string want = decoded(in, dir);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(decoded(out, dir) == want) << "the copy's samples differ";
    EXPECT_EQ(declaredSamples(out), declaredSamples(in));
  }
}

TEST(WavCopyExample, FailuresPrintTheResultAndLeaveFilesAlone) {
  vxtest::TempDir dir;
  std::string in = dir / "in.wav";
  Outcome made = run("sox -n -r 48000 -b 16 -c 2 " + inQuotes(in) + " synth 0.1 sine 440");
  ASSERT_EQ(made.status, 0) << made.output;

  // A file that is not there: the note of openReader, as the library prints it.
  Outcome missing = wavcopy(dir / "missing.wav", dir / "out.wav");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_TRUE(vxtest::contains(missing.output, "wavcopy: openReader: W MediaCore(6) ")) << missing.output;
  EXPECT_FALSE(vxtest::fileExists(dir / "out.wav"));

  // An existing destination is never written over.
  std::string taken = dir.file("taken.wav", "keep me");
  Outcome refused = wavcopy(in, taken);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(vxtest::contains(refused.output, "wavcopy: openWriter: ")) << refused.output;
  EXPECT_EQ(vxtest::readFile(taken), "keep me");
}

// The stream's sample count and duration as ffprobe reads them.
std::string probed(std::string const& wav) {
  Outcome r = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 " +
                  inQuotes(wav));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// To an FTP server on loopback a copy lands whole: the upload goes out in
// offset order, and the file's start waits in the cache until the close has
// completed the header. A file that is there is never written over; a copy
// too long for its start to wait in the cache fails with a non-zero exit
// that names the FTP failure. The password never shows.
TEST(WavCopyExample, CopiesToFtpOrSaysWhyNot) {
  vxtest::TempDir dir;
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  enum Expect { kCopy, kRefused, kNamedLoss };
  struct Case {
    char const* name;
    char const* seconds;  // of 48 kHz 16-bit stereo
    bool there;           // the server already holds a file of that name
    Expect expect;
  } const cases[] = {
      {"new.wav", "0.5", false, kCopy},
      {"odd.wav", "0.2345", false, kCopy},
      {"taken.wav", "0.1", true, kRefused},
      // Over a megabyte: more than one block of the upload.
      {"long.wav", "6", false, kCopy},
      // More than the file's cache may hold unwritten (6 MiB): the upload
      // must begin before the close completes the header, which then
      // cannot go back to the start of the file.
      {"toolong.wav", "40", false, kNamedLoss},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = dir / (std::string("in-") + c.name);
    Outcome made = run("sox -n -r 48000 -b 16 -c 2 " + inQuotes(in) + " synth " + c.seconds + " sine 440 vol 0.5");
    ASSERT_EQ(made.status, 0) << made.output;
    if (c.there) vxtest::writeFile(server.file(c.name), "keep me");
    Outcome copied = wavcopy(in, "ftp://s:Secr3tPw@127.0.0.1:" + server.port() + "/" + c.name);
    EXPECT_FALSE(vxtest::contains(copied.output, "Secr3tPw")) << copied.output;
    std::string const landed = server.file(c.name);
    if (c.expect == kRefused) {
      EXPECT_EQ(copied.status, 1) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "s:***@127.0.0.1")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "the file exists")) << copied.output;
      EXPECT_EQ(vxtest::readFile(landed), "keep me");
      continue;
    }
    if (c.expect == kNamedLoss) {
      EXPECT_EQ(copied.status, 1) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "wavcopy: close: ")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "written data lost: rwFtp")) << copied.output;
      EXPECT_FALSE(vxtest::contains(copied.output, "unknown error")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "s:***@127.0.0.1")) << copied.output;
      continue;
    }
    ASSERT_EQ(copied.status, 0) << copied.output;
    EXPECT_TRUE(decoded(landed, dir) == decoded(in, dir)) << "the copy's samples differ";
    EXPECT_EQ(declaredSamples(landed), declaredSamples(in));
    EXPECT_EQ(probed(landed), probed(in));
  }
}

}  // namespace
