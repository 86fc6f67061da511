// The file a writer records into. A writer never replaces a file: a new
// file is made only where nothing exists, and its refusal names the file
// and the cause. Formats that take up an existing file of their own open
// it read-write instead (their clips then refuse a recording onto bytes
// already there).
#pragma once

#include <string>

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/opresult.h"

namespace MediaWriterFile {

// Why no file can be made at a local path: the nearest folder above it that
// exists is no folder, or may not be written, or the file's folder is not
// there. Empty when that is not it (or the path is a URL, whose server
// says why).
std::string whyNotCreated(char const* path);

// The refusal of a new file at path, a warning of subsystem at where:
// code 7 ("file exists") with "<path>: the file exists; a writer never
// replaces a file" when a file was there before the attempt, else code 5
// ("file not writable") with "<path>: the file cannot be created".
OpResult refusal(OpSubsystem subsystem, OpCodeLocation const& where, char const* path, bool existed);

// The writer's file at path, open, named owner, with the size advice and
// the private cache. create: a new file, refused as above when a file
// exists or none can be made. Otherwise the existing file read-write;
// when it does not open, a warning of code 2 ("unknown error").
AutoRefPtr<BasicFileIO> open(char const* owner, char const* path, bool create, BasicIOTypes::SizeAdvice advice,
                             OpSubsystem subsystem, OpCodeLocation const& where, OpResult& result);

}  // namespace MediaWriterFile
