// The README's table of formats against the readers and writers the
// formats' file-init objects register: a format the library reads or
// writes is listed, with the right marks, and nothing is listed that no
// file-init object registers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "copier/formatanchors.h"
#include "foundation/registrar.h"
#include "media/mediaobjimpl.h"
#include "mediatypes.h"
#include "mediaobj.h"
#include "media/mediaregistrar.h"
#include "vxtest.h"

namespace {

struct Marks {
  bool read = false;
  bool write = false;
  std::string limits;   // the README's "Main limit" cell
};

// file type name -> what the registrars hold for it.
std::map<std::string, Marks> registered() {
  forceMediaUtilLink();
  forceLinkRec601MediaObj();
  forceLinkHdcamMediaObj();
  std::map<std::string, Marks> out;
  Registrar<MediaReaderDesc>& readers = MediaObjImpl::getReaderReg();
  for (int i = 0; i < readers.countElem(); ++i)
    if (MediaReaderDesc const* d = readers.getElem(static_cast<unsigned>(i)); d && d->open)
      out[MediaNames::get(d->type)].read = true;
  Registrar<MediaWriterDesc>& writers = MediaObjImpl::getWriterReg();
  for (int i = 0; i < writers.countElem(); ++i)
    if (MediaWriterDesc const* d = writers.getElem(static_cast<unsigned>(i)); d && (d->createFile || d->createMemory))
      out[MediaNames::get(d->type)].write = true;
  return out;
}

// The rows of the README's format table: "| `name` | ... | yes | no | ..."
// between the "## Formats" heading and the next heading; read and write
// are the third and fourth cells, "no" where the format refuses.
std::map<std::string, Marks> listed(std::string const& readme, std::string& trouble) {
  std::map<std::string, Marks> out;
  std::istringstream in(readme);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## Formats", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("#", 0) == 0) break;
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream row(line.substr(1));
    while (std::getline(row, cell, '|')) {
      size_t b = cell.find_first_not_of(' ');
      size_t e = cell.find_last_not_of(' ');
      cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
    }
    if (cells.size() < 4) {
      trouble += "short row: " + line + "\n";
      continue;
    }
    // The first cell names one or more file types: "`wav`" or "`m2v`, `mpg`".
    std::string names = cells[0];
    for (size_t p = names.find('`'); p != std::string::npos; p = names.find('`', p)) {
      size_t q = names.find('`', p + 1);
      if (q == std::string::npos) break;
      Marks& m = out[names.substr(p + 1, q - p - 1)];
      m.read = cells[2] != "no";
      m.write = cells[3] != "no";
      m.limits = cells.size() > 5 ? cells[5] : "";  // "Main limit"
      p = q + 1;
    }
  }
  return out;
}

TEST(Readme, FormatTableMatchesTheRegisteredReadersAndWriters) {
  std::ifstream file(VX_SOURCE_DIR "/README.md");
  ASSERT_TRUE(file.good()) << "README.md not found";
  std::stringstream text;
  text << file.rdbuf();
  std::string trouble;
  std::map<std::string, Marks> const inReadme = listed(text.str(), trouble);
  EXPECT_EQ(trouble, "");
  ASSERT_FALSE(inReadme.empty()) << "no \"## Formats\" table in README.md";
  std::map<std::string, Marks> const inLibrary = registered();
  for (auto const& [name, marks] : inLibrary)
    EXPECT_TRUE(inReadme.count(name)) << "`" << name << "` is registered but not in the README's table";
  // A format the README says reads or writes has the registration for it.
  for (auto const& [name, marks] : inReadme) {
    auto found = inLibrary.find(name);
    if (found == inLibrary.end()) continue;
    if (marks.read) {
      EXPECT_TRUE(found->second.read) << "`" << name << "`: the README says it reads, no reader";
    }
    if (marks.write) {
      EXPECT_TRUE(found->second.write) << "`" << name << "`: the README says it writes, no writer";
    }
  }
  for (auto const& [name, marks] : inReadme)
    EXPECT_TRUE(inLibrary.count(name)) << "`" << name << "` is in the README's table but nothing registers it";
  // A registered writer is never listed as "no" unless its row says that
  // the writer refuses: a host reads the table to choose its writer.
  for (auto const& [name, marks] : inLibrary) {
    auto row = inReadme.find(name);
    if (!marks.write || row == inReadme.end() || row->second.write) continue;
    EXPECT_NE(std::string::npos, row->second.limits.find("refuses"))
        << "`" << name << "`: a writer is registered, the README says \"no\" without saying it refuses";
  }
}

}  // namespace

namespace {

std::string readmeText() {
  std::ifstream file(VX_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The README's hand-build line of the example, continuation lines joined.
std::string handBuildCommand(std::string const& readme) {
  size_t start = readme.find("g++ -std=c++20 -I. -Ishared/include examples/wavcopy.cc");
  if (start == std::string::npos) return "";
  size_t end = readme.find("\n```", start);
  std::string command = readme.substr(start, end - start);
  for (size_t p; (p = command.find("\\\n")) != std::string::npos;) command.replace(p, 2, " ");
  return command;
}

}  // namespace

// A host that builds the example by hand, as the README shows, links: the
// line names every library the library needs. The test build's own library
// stands for the release one, with its sanitizers.
TEST(Readme, HandBuildLineLinks) {
  std::string command = handBuildCommand(readmeText());
  ASSERT_FALSE(command.empty()) << "no hand-build line for examples/wavcopy.cc in README.md";
  std::string const release = "build/release/libvxmedia.a";
  size_t at = command.find(release);
  ASSERT_NE(at, std::string::npos) << command;
  command.replace(at, release.size(), VX_LIBRARY_FILE);
  vxtest::TempDir dir;
  std::string const output = dir / "wavcopy";
  at = command.find("-o wavcopy");
  ASSERT_NE(at, std::string::npos) << command;
  command.replace(at, std::string("-o wavcopy").size(), "-o '" + output + "'");
  command = "cd " VX_SOURCE_DIR " && " + command + " " VX_SANITIZER_FLAGS " 2>&1";
  std::string printed = vxtest::run(command);
  struct stat st {};
  EXPECT_EQ(stat(output.c_str(), &st), 0) << command << "\n" << printed;
}
