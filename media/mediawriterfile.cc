#include "media/mediawriterfile.h"

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "media/mediacoreerror.h"

namespace MediaWriterFile {

OpResult refusal(OpSubsystem subsystem, OpCodeLocation const& where, char const* path, bool existed) {
  // The path may be a URL with a password: messages show it masked.
  AutoPtr<char> shown = PathParser::masked(path);
  FormatStr why;
  if (existed) {
    why.format("%s: the file exists; a writer never replaces a file", shown.get());
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileExists, subsystem, where, why.get());
  }
  why.format("%s: the file cannot be created", shown.get());
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, subsystem, where, why.get());
}

AutoRefPtr<BasicFileIO> open(char const* owner, char const* path, bool create, BasicIOTypes::SizeAdvice advice,
                             OpSubsystem subsystem, OpCodeLocation const& where, OpResult& result) {
  if (!path) {
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, subsystem, where);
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
    result = create ? refusal(subsystem, where, path, false)
                    : OpResult(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, subsystem, where);
    return AutoRefPtr<BasicFileIO>();
  }
  result = OpResult();
  return file;
}

}  // namespace MediaWriterFile
