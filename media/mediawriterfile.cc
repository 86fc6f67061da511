#include "media/mediawriterfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "media/mediacoreerror.h"

namespace MediaWriterFile {

std::string whyNotCreated(char const* path) {
  if (!path || !*path || std::strstr(path, "://")) return "";
  std::string dir = path;
  std::string missing;   // the file's own folder, when that is not there
  for (;;) {
    // The folder above: up to the last '/', the root for "/x", the
    // working folder for a bare name.
    size_t const slash = dir.find_last_of('/');
    if (slash == std::string::npos) dir.assign(1, '.');
    else dir.resize(slash == 0 ? 1 : slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
      if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0)
        return "the folder " + dir + " may not be written: " + std::strerror(errno);
      return missing.empty() ? "" : "the folder " + missing + " does not exist";
    }
    if (errno == ENOTDIR) continue;
    if (errno != ENOENT) return dir + ": " + std::strerror(errno);
    if (missing.empty()) missing = dir;
    if (dir == "." || dir == "/") return "";
  }
}

OpResult refusal(OpSubsystem subsystem, OpCodeLocation const& where, char const* path, bool existed) {
  // The path may be a URL with a password: messages show it masked.
  AutoPtr<char> shown = PathParser::masked(path);
  FormatStr why;
  if (existed) {
    why.format("%s: the file exists; a writer never replaces a file", shown.get());
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileExists, subsystem, where, why.get());
  }
  std::string const cause = whyNotCreated(path);
  why.format("%s: the file cannot be created%s%s", shown.get(), cause.empty() ? "" : ": ", cause.c_str());
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, subsystem, where, why.get());
}

// A file that is there but cannot be opened to be written again.
OpResult notReopened(OpSubsystem subsystem, OpCodeLocation const& where, char const* path, int error) {
  AutoPtr<char> shown = PathParser::masked(path);
  FormatStr why("%s: the file cannot be opened for writing%s%s", shown.get(), error ? ": " : "",
                error ? std::strerror(error) : "");
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, subsystem, where, why.get());
}

AutoRefPtr<BasicFileIO> open(char const* owner, char const* path, bool create, BasicIOTypes::SizeAdvice advice,
                             OpSubsystem subsystem, OpCodeLocation const& where, OpResult& result) {
  if (!path) {
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, subsystem, where,
                      "a writer was asked to open no path");
    return AutoRefPtr<BasicFileIO>();
  }
  // Checked before the attempt: a create-mode open empties a file that is
  // there.
  if (create && FsFileIO::exists(path)) {
    result = refusal(subsystem, where, path, true);
    return AutoRefPtr<BasicFileIO>();
  }
  AutoRefPtr<BasicFileIO> file(new FsFileIO(owner, path, create ? BasicIOTypes::cr : BasicIOTypes::rw));
  file->advise(advice);
  file->advise(BasicIOTypes::privateCache);
  if (!file->open()) {
    result = create ? refusal(subsystem, where, path, false) : notReopened(subsystem, where, path, errno);
    return AutoRefPtr<BasicFileIO>();
  }
  result = OpResult();
  return file;
}

}  // namespace MediaWriterFile
