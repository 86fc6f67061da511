// The actions of watch rules: rewrap through a background save of the movie
// API, move through its rename, delete by path.
#include "watch/watchactions.h"

#include <cstdlib>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "vxmovie.h"
#include "watch/watchdebug.h"
#include "watch/watchfolder.h"

namespace WatchService {

namespace {

// Opening a source is tried this often before the action gives up.
int const kOpenAttempts = 5;

// Movie API version the actions' movies are made for.
VxMovieVersion const kMovieVersion = 2;

ZiRozidFileType const kNoFileType = static_cast<ZiRozidFileType>(0);

// Opens a movie read-only as it stands; the public code.
VxMovieErr openAsIs(VxMovie& movie, std::string const& path) {
  return movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kNoFileType, "");
}

// Opens the source, trying again after a pause while attempts are left;
// className names the action in the messages.
bool openSource(VxMovie& movie, std::string const& file, char const* className) {
  for (int left = kOpenAttempts - 1;; --left) {
    if (openAsIs(movie, file) == vxMovieErrOk) return true;
    if (watchSvcDbg.on(dbgWorkers, dbgErrors))
      debugMsg("WatchSvc::%s: could not open %s, %d retries left\n", className, file.c_str(), left);
    if (left == 0) return false;
    waitMsec(watchSvcOpenWaitMs.get());
  }
}

// The last element of a path.
std::string lastElementOf(std::string const& path) {
  PathParser const whole(path.c_str());
  return whole.tail(1).getPath(false);
}

// The folder path followed by name; a folder written with a closing "/"
// gets no second one.
PathParser inFolder(std::string const& folder, std::string const& name) {
  size_t end = folder.find_last_not_of('/');
  PathParser p(end == std::string::npos ? folder.substr(0, 1).c_str() : folder.substr(0, end + 1).c_str());
  p += name.c_str();
  return p;
}

VxWrapMode wrapModeOf(std::string const& containment) {
  return containment == "discrete" ? vxWrapDiscrete : vxWrapEmbedded;
}

// Whether both paths name one existing file.
bool sameFile(std::string const& a, std::string const& b) {
  BasicFileIO::Info const ia = FsFileIO::getInfo(a.c_str());
  BasicFileIO::Info const ib = FsFileIO::getInfo(b.c_str());
  return ia.exists && ib.exists && ia.id != 0 && ia.id == ib.id;
}

// Removes what a failed save left at path: the movie with its media files
// when it opens as one, else the file itself.
void removeLeftover(std::string const& path) {
  VxMovieEx leftover(kMovieVersion);
  if (openAsIs(leftover, path) == vxMovieErrOk) {
    leftover.remove();
    leftover.close();
  } else {
    FsFileIO::remove(path.c_str());
  }
}

}  // namespace

// ---- Action ----

Action::Action(std::map<std::string, std::string> const& args) : args(args) {}

Action::~Action() = default;

bool Action::operator==(Action const& other) const {
  return std::string(getName()) == other.getName() && args == other.args;
}

bool Action::operator!=(Action const& other) const { return !(*this == other); }

std::string Action::toString() const {
  std::string out = std::string(getName()) + "{";
  bool first = true;
  for (auto const& [name, value] : args) {
    if (!first) out += ',';
    first = false;
    // A URL argument may carry a password: the text form shows it masked.
    out += name + "=" + PathParser::masked(value.c_str()).get();
  }
  return out + "}";
}

Action* Action::create(std::string const& name, std::map<std::string, std::string> const& args) {
  Action* made = nullptr;
  if (name == "rewrap")
    made = new RewrapAction(args);
  else if (name == "move")
    made = new MoveAction(args);
  else if (name == "delete")
    made = new DeleteAction(args);
  if (made && !made->validate()) {
    delete made;
    made = nullptr;
  }
  return made;
}

bool Action::checkRequiredArgs(char const* className, char const** required) const {
  bool all = true;
  for (char const** name = required; name && *name; ++name) {
    if (args.count(*name)) continue;
    all = false;
    if (watchSvcDbg.on(dbgCreate)) debugMsg("WatchSvc::%s: missing required \"%s\" argument\n", className, *name);
  }
  return all;
}

std::string Action::arg(char const* name, char const* dflt) const {
  auto const it = args.find(name);
  return it == args.end() ? std::string(dflt) : it->second;
}

// ---- RewrapAction ----

RewrapAction::RewrapAction(std::map<std::string, std::string> const& args) : Action(args) {}

bool RewrapAction::validate() const {
  static char const* required[] = {"output", "format", nullptr};
  return checkRequiredArgs("RewrapAction", required);
}

char const* RewrapAction::getName() const { return "rewrap"; }

bool RewrapAction::execute(std::string const& file, WatchFolder const& folder) const {
  return rewrap(file, [&folder] { return folder.isWatching(); });
}

std::string RewrapAction::destinationOf(std::string const& file) const {
  PathParser p = inFolder(arg("output", ""), lastElementOf(file));
  p.removeSuffix();
  p.addSuffix(arg("format", "").c_str());
  return p.getPath(true);
}

bool RewrapAction::rewrap(std::string const& file, std::function<bool()> const& stillWanted) const {
  if (!logIfFalse(args.count("output") && args.count("format"), "execute", __FILE__, __LINE__)) return false;
  VxWrapMode const wrap = wrapModeOf(arg("containment", "embedded"));
  std::string const style = arg("style", "");
  bool const nort = std::atoi(arg("nort", "0").c_str()) != 0;
  bool const replace = std::atoi(arg("replace", "0").c_str()) != 0;
  std::string const destination = destinationOf(file);

  // A save onto its own source would remove the source (replace) or be
  // cleaned up as a failed output (no replace): either way the file is lost.
  if (sameFile(file, destination)) {
    if (watchSvcDbg.on(dbgWorkers, dbgErrors))
      debugMsg("WatchSvc::RewrapAction: %s, the output %s is the file itself\n", file.c_str(),
               PathParser::masked(destination.c_str()).get());
    return false;
  }
  VxMovieEx movie(kMovieVersion);
  if (!openSource(movie, file, "RewrapAction")) return false;
  if (watchSvcDbg.on(dbgWorkers))
    debugMsg("WatchSvc::RewrapAction: %s, saving to %s with %s\n", file.c_str(),
             PathParser::masked(destination.c_str()).get(), nort ? "saveCopy" : "saveCopyRt");
  unsigned const handle = nort ? movie.saveCopy(destination.c_str(), replace, wrap, style.c_str())
                               : movie.saveCopyRt(destination.c_str(), replace, wrap, style.c_str());
  unsigned total = 0, done = 0;
  VxMovieErr status = movie.getSaveProgress(handle, &total, &done);
  for (unsigned pass = 0; status == vxMovieErrInProgress; ++pass) {
    if (watchSvcDbg.on(dbgWorkers, dbgProgress))
      debugMsg("WatchSvc::RewrapAction: %s, %d of %d done\n", file.c_str(), static_cast<int>(done),
               static_cast<int>(total));
    waitMsec(watchSvcPollMs.get());
    status = movie.getSaveProgress(handle, &total, &done);
    // A vanished source or a stopped folder makes the copy pointless.
    if (pass % 10 == 0 && (!FsFileIO::exists(file.c_str()) || !stillWanted())) movie.abortSave(handle);
  }
  if (status != vxMovieErrOk || watchSvcDbg.on(dbgWorkers))
    debugMsg("WatchSvc::RewrapAction: %s, complete, status=%d, %s\n", file.c_str(), static_cast<int>(status),
             movie.getLastErrorString());
  movie.close();
  // A failed save has already removed what its copy made; anything still
  // under the output's name goes here unless "keepfailed" is set. A save
  // refused because the destination was already there wrote nothing of its
  // own: what is there belongs to someone else.
  if (status != vxMovieErrOk && status != vxMovieErrFileExists && !watchSvcDbg.on(dbgKeepFailed))
    removeLeftover(destination);
  return status == vxMovieErrOk;
}

// ---- MoveAction ----

MoveAction::MoveAction(std::map<std::string, std::string> const& args) : Action(args) {}

bool MoveAction::validate() const {
  static char const* required[] = {"output", nullptr};
  return checkRequiredArgs("MoveAction", required);
}

char const* MoveAction::getName() const { return "move"; }

bool MoveAction::execute(std::string const& file, WatchFolder const& /*folder*/) const {
  if (!logIfFalse(args.count("output") != 0, "execute", __FILE__, __LINE__)) return false;
  std::string const destination = inFolder(arg("output", ""), lastElementOf(file)).getPath(true);
  VxMovieEx movie(kMovieVersion);
  if (!openSource(movie, file, "MoveAction")) return false;
  VxMovieErr const status = movie.rename(destination.c_str(), false);
  if (watchSvcDbg.on(dbgWorkers) || (status != vxMovieErrOk && watchSvcDbg.on(dbgErrors)))
    debugMsg("WatchSvc::MoveAction: %s, complete, status=%d\n", file.c_str(), static_cast<int>(status));
  movie.close();
  return status == vxMovieErrOk;
}

// ---- DeleteAction ----

DeleteAction::DeleteAction(std::map<std::string, std::string> const& args) : Action(args) {}

bool DeleteAction::validate() const { return true; }

char const* DeleteAction::getName() const { return "delete"; }

bool DeleteAction::execute(std::string const& file, WatchFolder const& /*folder*/) const {
  if (!FsFileIO::remove(file.c_str())) {
    if (watchSvcDbg.on(dbgWorkers, dbgErrors)) debugMsg("WatchSvc::DeleteAction: could not delete %s\n", file.c_str());
    return false;
  }
  if (watchSvcDbg.on(dbgWorkers)) debugMsg("WatchSvc::DeleteAction: %s, complete\n", file.c_str());
  return true;
}

}  // namespace WatchService
