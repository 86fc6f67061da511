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

// To an FTP server on loopback the copy either lands whole (its header
// counting every sample) or fails with a non-zero exit that says why; the
// password never shows, and a file that is there is never written over.
TEST(WavCopyExample, CopiesToFtpOrSaysWhyNot) {
  vxtest::TempDir dir;
  std::string in = dir / "in.wav";
  Outcome made = run("sox -n -r 48000 -b 16 -c 2 " + inQuotes(in) + " synth 0.5 sine 440");
  ASSERT_EQ(made.status, 0) << made.output;
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    char const* name;
    bool there;   // the server already holds a file of that name
  } const cases[] = {{"new.wav", false}, {"taken.wav", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.there) vxtest::writeFile(server.file(c.name), "keep me");
    Outcome copied = wavcopy(in, "ftp://s:Secr3tPw@127.0.0.1:" + server.port() + "/" + c.name);
    EXPECT_FALSE(vxtest::contains(copied.output, "Secr3tPw")) << copied.output;
    if (c.there) {
      EXPECT_EQ(copied.status, 1) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "s:***@127.0.0.1")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "the file exists")) << copied.output;
      EXPECT_EQ(vxtest::readFile(server.file(c.name)), "keep me");
    } else if (copied.status == 0) {
      EXPECT_TRUE(decoded(server.file(c.name), dir) == decoded(in, dir)) << "the copy's samples differ";
      EXPECT_EQ(declaredSamples(server.file(c.name)), declaredSamples(in));
    } else {
      EXPECT_EQ(copied.status, 1) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "wavcopy: close: ")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "written data lost")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "s:***@127.0.0.1")) << copied.output;
    }
  }
}

}  // namespace
