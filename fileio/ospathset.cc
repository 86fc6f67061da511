// The set of path entries and the "path watch" thread.
#include "fileio/ospathset.h"

#include <vector>

#include "fileio/bufferedlayer.h"
#include "fileio/fileiodebug.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

// Keeps one shared OsPathPair per path, filed in oldMap by identity or, while it has none, in
// newMap by its path text. Lookups hand out a pair with a reference for the caller, while the set
// holds one of its own that releaseEntry drops last. A background thread takes watched pairs in
// turn from watchList and checks each for a change with the lock free; requests that arrive for
// that pair meanwhile are left in watching and carried out after the check. One lock covers maps,
// zombies, watch list and watching, and it must be re-entrant, since guarded methods call each
// other.
typedef VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> SetGuard;

OsPathSet* OsPathSet::s_instance = nullptr;

namespace {
char const kSourceName[] = "basicutilfs";
bool traced(unsigned bit) { return fileioDebug.on(bit); }
// The text belongs to the returned pointer, so callers use get() inside the same full expression,
// before the temporary is destroyed.
AutoPtr<char> shown(OsPathPair const* p) { return p->toString(); }
AutoPtr<char> maskedPath(OsPathPair const* p) { return PathParser::masked(p->updatePath()); }
}  // namespace

bool OsPathSet::OppHolder::operator==(OsPathPair* other) const {
  // With a null on either side the two are equal only when both are null.
  if (!pair || !other) return pair == other;
  OsPathId a = pair->getCurrentId();
  OsPathId b = other->getCurrentId();
  // Two pairs without an identity are told apart by address only.
  if (a != 0ull && b != 0ull) return a == b;
  return pair == other;
}

OsPathSet& OsPathSet::getRef() { return *newSingleton(s_instance); }

// Its check reads the whole set under its lock, after the releases it asks
// for are done: an empty set is one nothing can refill but a running thread.
OsPathSet::OsPathSet() { signals.markCheckExact(); }

OsPathSet::~OsPathSet() {
  pause.stop(thread, true);
  OsPathIdAlloc::getRef().emptyLru();
}

char const* OsPathSet::nameOf(Op op) {
  switch (op) {
    case opReplace: return "replace";
    case opRemove: return "remove";
  }
  return "op?";
}

char const* OsPathSet::nameOf(MapType type) {
  switch (type) {
    case newMapType: return "new";
    case oldMapType: return "old";
  }
  return "type?";
}

// The pair being checked has been popped from watchList, so isLinked says false for it; this test
// is what tells it from an unwatched pair.
bool OsPathSet::examining(OsPathPair* pair) const { return watching.node == &pair->node; }

// ---- Lookups ------------------------------------------------------------------

// A pair that only the set still holds (count 1) is on its way out: its last
// release is under way on another thread, which will find it in the zombie
// list. Lookups take their reference atomically and only from a pair that
// another holder keeps (preserveIfShared), so a dying pair is never revived
// and its destruction has exactly one author.
void OsPathSet::zombify(OsPathPair* p) {
  // Cleared before the count is looked at, so that add() can't hand out a pair that is on its way
  // out.
  if (p == emptyPair) emptyPair = nullptr;
  if (p->getRefCount() != 1) return;
  if (traced(fioDbgPathZombie)) debugMsg("OsPathSet::zombify(%p),refCnt=%d\n", static_cast<void*>(p), 1);
  // Callers have already erased the map entry. The place in this list tells releaseEntry so, and
  // it then skips the map removal.
  zombies.push_back(p);
}

// Needs the lock held. A pair found comes with a reference that the caller must release. The entry
// of a dying pair is erased, which leaves the identity free for a new pair.
OsPathPair* OsPathSet::findLocked(OsPathId id) {
  auto it = oldMap.find(id);
  if (it == oldMap.end() || !it->second.pair) return nullptr;
  OsPathPair* p = it->second.pair;
  if (p->preserveIfShared()) return p;
  oldMap.erase(it);
  zombify(p);
  return nullptr;
}

// Needs the lock held and returns a referenced pair or null. It tries newMap by text, then oldMap
// by scanning, and only then creates a pair if asked to.
OsPathPair* OsPathSet::findLocked(char const* path, bool create) {
  if (!path) path = "";
  OsPathPair* found = nullptr;
  auto hit = newMap.find(CharPath{path});
  if (hit != newMap.end() && hit->second.pair) {
    OsPathPair* p = hit->second.pair;
    if (p->preserveIfShared()) {
      found = p;
    } else {
      newMap.erase(hit);
      zombify(p);
    }
  }
  // oldMap has no path key, so its pairs are scanned. The mask picks the identity bits that must
  // agree: if it clears the low 28 bits, identities ending in 1 and 2 differ by 3, which the mask
  // drops, and both pass. With a mask of 0 every pair passes. The text comparison then decides.
  if (!found && *path) {
    unsigned long long mask = 0;
    OsPathId id = bufferedlayer::idOfPath(path, &mask);
    for (auto it = oldMap.begin(); it != oldMap.end(); ++it) {
      OsPathPair* p = it->second.pair;
      if (!p || ((p->getCurrentId().getId() ^ id.getId()) & mask) != 0) continue;
      if (strcmp(p->updatePath(), path) != 0) continue;
      if (p->preserveIfShared()) {
        found = p;
      } else {
        // The erase invalidates the iterator, which is harmless only because the loop is left
        // right after.
        oldMap.erase(it);
        zombify(p);
      }
      break;
    }
  }
  if (found) {
    // Identity 0 makes updateId look the path up again. If the path has gained an identity since,
    // the pair moves from newMap to oldMap; otherwise nothing changes.
    if (create && found->getCurrentId() == 0ull) updateId(found, OsPathId(0));
    return found;
  }
  if (!create) return nullptr;
  // The new pair starts with two references: one stands for the set and the other goes to the
  // caller.
  OsPathPair* p = OsPathPair::create(path, nullptr);
  if (!p) return nullptr;
  updateMap(p, opReplace, p->getCurrentId() == 0ull ? newMapType : oldMapType, firstAttempt);
  return p;
}

OsPathPair* OsPathSet::find(OsPathId id) {
  SetGuard guard(lock);
  return findLocked(id);
}

// Never creates a pair: null means that no usable one is known. The caller releases what it gets.
OsPathPair* OsPathSet::find(char const* path) {
  SetGuard guard(lock);
  return findLocked(path, false);
}

// Returns a referenced pair, creating it if needed. All null and empty paths share emptyPair,
// which is handled here without an identity lookup.
OsPathPair* OsPathSet::add(char const* path) {
  SetGuard guard(lock);
  if (!path || !*path) {
    if (emptyPair && emptyPair->preserveIfShared()) return emptyPair;
    if (emptyPair) {
      // zombify clears emptyPair, so the pointer is copied first. The map entry is removed here
      // because zombify leaves the maps alone.
      OsPathPair* dying = emptyPair;
      removeFromMaps(dying);
      zombify(dying);
    }
    emptyPair = OsPathPair::create(nullptr, nullptr);
    if (emptyPair) updateMap(emptyPair, opReplace, newMapType, firstAttempt);
    return emptyPair;
  }
  OsPathPair* p = findLocked(path, true);
  if (!p) errorMsg("OsPathPair::create(%s,true)==>0\n", PathParser::masked(path).get());
  return p;
}

// ---- Map maintenance --------------------------------------------------------------

void OsPathSet::updateMap(OsPathPair* pair, Op op, MapType type, Recursion recursion) {
  // Needs the lock held. A replace files the pair under its current key. A remove tries the
  // current key, then walks the whole map for the pair, then turns to the other map with
  // secondAttempt, which tries the direct key alone and so ends the recursion.
  bool t = traced(fioDbgPathPair);
  if (t) debugMsg("%s %s in %s\n", nameOf(op), shown(pair).get(), nameOf(type));
  if (type == newMapType) {
    CharPath key{pair->updatePath()};
    if (op == opReplace) {
      // The key points into the pair's own path text, so an entry is always
      // re-inserted with the new holder's key.
      newMap.erase(key);
      newMap.emplace(key, OppHolder{pair});
      return;
    }
    auto it = newMap.find(key);
    // Another pair may have taken over this path, and its entry must survive, so the holder is
    // compared as well as the key.
    if (it != newMap.end() && it->second.pair == pair) {
      newMap.erase(it);
      return;
    }
    if (recursion == secondAttempt) {
      if (t) debugMsg("OsPathSet::remove new: %s missing\n", maskedPath(pair).get());
      return;
    }
    // The key may have changed since the pair was filed, so the entry is sought by its holder.
    for (auto w = newMap.begin(); w != newMap.end(); ++w) {
      if (w->second == pair) {
        if (t) debugMsg("new %s at %s\n", maskedPath(pair).get(), shown(pair).get());
        newMap.erase(w);
        return;
      }
    }
    updateMap(pair, opRemove, oldMapType, secondAttempt);
    return;
  }
  OsPathId id = pair->getCurrentId();
  if (op == opReplace) {
    // The assignment overwrites an entry already filed under this identity.
    oldMap[id] = OppHolder{pair};
    if (t) debugMsg("old::=%s\n", shown(pair).get());
    return;
  }
  auto it = oldMap.find(id);
  if (it != oldMap.end() && it->second.pair == pair) {
    oldMap.erase(it);
    if (t) debugMsg("old loses %s\n", shown(pair).get());
    return;
  }
  if (recursion == secondAttempt) {
    if (t) debugMsg("OsPathSet::remove old: %s missing\n", shown(pair).get());
    return;
  }
  for (auto w = oldMap.begin(); w != oldMap.end(); ++w) {
    if (w->second.pair == pair) {
      if (t) debugMsg("old %s at %llx\n", shown(pair).get(), w->first.getId());
      oldMap.erase(w);
      return;
    }
  }
  updateMap(pair, opRemove, newMapType, secondAttempt);
}

void OsPathSet::removeFromMaps(OsPathPair* pair) {
  // The identity only chooses which map is tried first; updateMap goes on to the other one if the
  // pair isn't there.
  updateMap(pair, opRemove, pair->getCurrentId() == 0ull ? newMapType : oldMapType, firstAttempt);
}

// Gives the pair a new identity, refiles it and returns the identity it ends up with. Identity 0
// asks for a lookup by path.
OsPathId OsPathSet::updateId(OsPathPair* pair, OsPathId id) {
  if (!pair) return OsPathId(0);
  SetGuard guard(lock);
  if (id == 0ull) id = pair->getIdOfPath();
  OsPathId old = pair->getCurrentId();
  if (id == old) return id;
  // A failed lookup doesn't take away an identity the pair already has. Only updateRemove resets
  // it to 0.
  if (id == 0ull) {
    errorMsg("OsPathSet::updateId(%s) old=%llx,new=0\n", maskedPath(pair).get(), old.getId());
    return old;
  }
  bool t = traced(fioDbgPathPair);
  if (old == 0ull) {
    if (t) debugMsg("0-->%llx: %s\n", id.getId(), maskedPath(pair).get());
    // Removal comes before setId, because updateMap works out the key from the pair's current
    // state.
    updateMap(pair, opRemove, newMapType, firstAttempt);
    if (pair == emptyPair) emptyPair = nullptr;
  } else {
    if (t) debugMsg("%llx-->%llx: %s\n", old.getId(), id.getId(), maskedPath(pair).get());
    updateMap(pair, opRemove, oldMapType, firstAttempt);
  }
  pair->setId(id);
  updateMap(pair, opReplace, oldMapType, firstAttempt);
  return id;
}

// A pair without an identity is keyed by its path, so it must leave newMap before the text
// changes; the new path may give it an identity and so a place in oldMap. A pair with an identity
// keeps its key, and only its text is replaced.
void OsPathSet::updatePath(OsPathPair* pair, char const* newPath) {
  if (!pair) return;
  SetGuard guard(lock);
  if (pair->getCurrentId() == 0ull) {
    updateMap(pair, opRemove, newMapType, firstAttempt);
    if (pair == emptyPair) emptyPair = nullptr;
    pair->setPath(newPath, true);
    updateMap(pair, opReplace, pair->getCurrentId() == 0ull ? newMapType : oldMapType, firstAttempt);
  } else {
    pair->setPath(newPath, false);
  }
}

// Moves every pair at or below oldPath to the same place below newPath. It returns false if a map
// entry without a pair is met.
bool OsPathSet::updatePath(char const* oldPath, char const* newPath) {
  PathParser from(oldPath);
  PathParser to(newPath);
  int n = from.getNumElem();
  if (n == 0) return true;   // an empty path names no tree
  SetGuard guard(lock);
  // Gives the new text for a pair, or an empty pointer if its path doesn't begin with all n
  // elements of the old one. For an old path of 2 elements and a pair's path of 4, tail(4 - 2)
  // supplies the 2 elements that are appended to the new path.
  auto renamed = [&](OsPathPair* p) -> AutoPtr<char> {
    PathParser current(p->updatePath());
    if (from.compareHead(current) < n) return AutoPtr<char>();
    PathParser moved = to + current.tail(current.getNumElem() - n);
    char const* text = moved.getPath(true);
    size_t len = strlen(text);
    AutoPtr<char> copy(new char[len + 1]);
    memcpy(copy.get(), text, len + 1);
    return copy;
  };
  // These entries are keyed by identity, so the text can change in place while the map is walked.
  for (auto& entry : oldMap) {
    if (!logIfFalse(entry.second.pair != nullptr, "updatePath", kSourceName, __LINE__)) return false;
    AutoPtr<char> text = renamed(entry.second.pair);
    if (text.get()) entry.second.pair->setPath(text.get(), false);
  }
  // Renamed pairs are refiled only after the walk. In a rename from a to a/b, the path a/c becomes
  // a/b/c, which is still below a; put back at once, it could be met and moved again.
  std::vector<OsPathPair*> moved;
  for (auto it = newMap.begin(); it != newMap.end();) {
    OsPathPair* p = it->second.pair;
    if (!logIfFalse(p != nullptr, "updatePath", kSourceName, __LINE__)) return false;
    AutoPtr<char> text = renamed(p);
    if (!text.get()) {
      ++it;
      continue;
    }
    it = newMap.erase(it);
    if (p == emptyPair) emptyPair = nullptr;
    p->setPath(text.get(), false);
    moved.push_back(p);
  }
  for (OsPathPair* p : moved) updateMap(p, opReplace, newMapType, firstAttempt);
  return true;
}

// The reference from findLocked keeps the pair alive through the call and is given back at the
// end. An unknown path is ignored.
void OsPathSet::updateRemove(char const* path) {
  SetGuard guard(lock);
  OsPathPair* p = findLocked(path, false);
  if (!p) return;
  if (examining(p) && traced(fioDbgPathWatch))
    debugMsg("OsPathSet::updateRemove(path): %s release request while watching\n", maskedPath(p).get());
  updateRemove(p);
  p->release();
}

// Turns the pair into one without an identity: its watch ends, and it moves from oldMap to newMap
// under its path. The pair itself stays usable for those who hold it.
void OsPathSet::updateRemove(OsPathPair* pair) {
  if (!pair) return;
  SetGuard guard(lock);
  // Ending the watch may drop a reference; keep the pair alive meanwhile.
  pair->preserve();
  // Does nothing for a pair that is being checked, as it isn't linked then. State 2 below makes
  // the thread end that watch instead.
  unwatchLocked(pair);
  if (examining(pair)) {
    watching.state = 2;
    if (traced(fioDbgPathWatch))
      debugMsg("OsPathSet::updateRemove(opp): %s release request while watching\n", maskedPath(pair).get());
  }
  // The order matters: the identity is the key in oldMap, so the entry goes before the identity is
  // cleared, and newMap takes the pair afterwards.
  updateMap(pair, opRemove, oldMapType, firstAttempt);
  pair->setId(OsPathId(0));
  updateMap(pair, opReplace, newMapType, firstAttempt);
  pair->release();
}

// True means that the pair was listed, and thus that a lookup has already erased its map entry.
bool OsPathSet::killTheZombie(OsPathPair* pair) {
  for (unsigned i = 0; i < zombies.size(); ++i) {
    if (zombies[i] != pair) continue;
    zombies.erase(i);
    if (traced(fioDbgPathZombie))
      debugMsg("OsPathSet::kill(%p),refCnt=%d\n", static_cast<void*>(pair), pair->getRefCount());
    return true;
  }
  return false;
}

// Drops the set's own reference by counting down directly, not through release(). The log entry is
// written while the pair still exists; after the call the pair may be gone.
void OsPathSet::releaseSetRef(OsPathPair* pair) {
  int n = --pair->refCount;
  pair->log(OppLogEntry::opRelease, pair->getSerial(), n);
  if (n == 0) delete pair;
}

// Destroys the pair if the set's reference is the only one left, and returns 0. At any other count
// the pair stays and the count is returned, with a negative one given as 0.
unsigned OsPathSet::releaseEntry(OsPathPair& pair) {
  SetGuard guard(lock);
  int n = pair.getRefCount();
  if (n != 1) return static_cast<unsigned>(n < 0 ? 0 : n);
  if (!killTheZombie(&pair)) removeFromMaps(&pair);
  // Must happen before the delete, or the next add of an empty path would touch a destroyed pair.
  if (&pair == emptyPair) emptyPair = nullptr;
  releaseSetRef(&pair);
  return 0;
}

// ---- Watching ---------------------------------------------------------------------

void OsPathSet::unwatchLocked(OsPathPair* pair) {
  // Needs the lock held. The final release gives back the watch list's reference, so a caller that
  // still uses the pair must hold one of its own.
  if (!watchList.isLinked(pair->node)) return;
  watchList.isolate(pair->node);
  pair->removeCb(pair->cb.cb.get());
  pair->release();
}

// Watches the pair with identity watch.watchId; an unknown identity is ignored. A pair that is
// already watched gets the new callback and keeps its place in the list.
void OsPathSet::addCb(ChangeHook const* cb, BasicIOTypes::PathWatch watch, unsigned long long version) {
  SetGuard guard(lock);
  OsPathPair* p = findLocked(watch.watchId);   // with a reference
  if (!p) return;
  bool keep = false;   // the lookup's reference becomes the watch list's
  if (!watchList.isLinked(p->node)) {
    // The thread is using this pair's callback without the lock, so the request is only noted.
    // State 1 makes task() install it after the check.
    if (examining(p)) {
      watching.state = 1;
      watching.cb = cb;
      watching.version = version;
      watching.watch = watch;
      if (traced(fioDbgPathWatch))
        debugMsg("OsPathSet::addCb: %s change cb request while watching\n", maskedPath(p).get());
    } else {
      p->addCb(cb, version, watch);
      watchList.append(p->node);
      keep = true;
    }
  } else {
    p->addCb(cb, version, watch);
  }
  // The thread is started by the first watch, not when the set is created.
  if (!thread.running()) thread.start();
  // A thread whose last visit found nothing to watch sleeps until now; one
  // that has work is left to its pace.
  if (wasEmpty) pause.wake();
  if (traced(fioDbgPathWatch))
    debugMsg("OsPathSet::addCb(%p,%s,watch(0x%llx),notify(0x%llx)),sz=%d\n", static_cast<void const*>(cb),
             PathParser::masked(bufferedlayer::filePart(p->updatePath())).get(), watch.watchId.getId(),
             watch.notifyId.getId(), static_cast<int>(watchList.size()));
  if (!keep) p->release();
}

// Ends the watches that use this callback; identity 0 matches any pair.
void OsPathSet::removeCb(ChangeHook const* cb, OsPathId id) {
  SetGuard guard(lock);
  // Matches are collected first, because unwatching unlinks the very nodes the walk follows.
  std::vector<OsPathPair*> matches;
  for (DLinkNode<OsPathPair>* n = watchList.getHead(); n; n = n->getNext()) {
    OsPathPair* p = n->getClient();
    if (p->cb.cb == cb && (id == 0ull || p->getCurrentId() == id)) matches.push_back(p);
  }
  for (OsPathPair* p : matches) {
    // This extra reference keeps the pair alive while unwatchLocked gives up the list's one.
    p->preserve();
    unwatchLocked(p);
    p->release();
  }
  bool cleared = false;
  if (watching.node) {
    OsPathPair* p = watching.node->getClient();
    // A replacement still waiting counts as the callback in force. If A is being checked and addCb
    // has noted B, removing A changes nothing, while removing B sets state 2 and ends the watch.
    KeptHook<ChangeHook> const& current = watching.state == 1 ? watching.cb : p->cb.cb;
    if (current == cb && (id == 0ull || p->getCurrentId() == id)) {
      watching.state = 2;
      cleared = true;
      if (traced(fioDbgPathWatch))
        debugMsg("OsPathSet::removeCb(opp): %s release request while watching\n", maskedPath(p).get());
    }
  }
  if (traced(fioDbgPathWatch))
    debugMsg("OsPathSet::removeCb(%p,id=0x%llx) found %d%s\n", static_cast<void const*>(cb), id.getId(),
             static_cast<int>(matches.size()), cleared ? ", watch cleared" : "");
}

void OsPathSet::forceCb(OsPathId const& id) {
  SetGuard guard(lock);
  OsPathPair* p = findLocked(id);
  if (!p) return;
  p->forceCb();
  p->release();
}

// Ends every listed watch, dropping its callback and the list's reference. A pair being checked
// isn't in the list and is left to task().
void OsPathSet::drainWatchList() {
  SetGuard guard(lock);
  while (DLinkNode<OsPathPair>* n = static_cast<DLinkNode<OsPathPair>*>(watchList.pop())) {
    OsPathPair* p = n->getClient();
    p->clearCb();
    p->release();
  }
}

// Each pass waits period / n milliseconds from its start (n: the length of
// the watch list at the last visit), then visits the first watched pair.
// With nothing to watch the thread sleeps until addCb wakes it, then waits
// on to the end of the pass it would have reached had it gone on passing
// once a period: a new watch is first visited when it was before, and an
// idle thread is not woken at all.
void OsPathSet::task() {
  unsigned n = 0;
  bool empty = false;   // the last visit found nothing to watch
  while (!thread.stopRequested()) {
    Clock pass(true);
    // Dividing by the list length gives each pair about one visit per period: with a period of
    // 2000 and 4 pairs, one is visited every 500 ms.
    long long wait = period.load() / (n ? n : 1);
    if (empty) {
      if (!pause.pause(thread, ThreadPause::kForever)) return;
      long long const p = period.load();
      // Rounds up to the next full period since the pass began. With a period of 1000 and a sleep
      // of 2300 ms, (2 + 1) * 1000 gives 3000, so 700 ms remain.
      wait = (pass.check(Clock::Milliseconds) / p + 1) * p;
    }
    // A pause can end early, for instance through wake(), so the time spent is measured again
    // until the wait is really over.
    for (;;) {
      if (thread.stopRequested()) return;
      long long spent = pass.check(Clock::Milliseconds);
      if (spent >= wait) break;
      pause.pause(thread, wait - spent);
    }
    lock.lock();
    if (shutdown) {
      lock.unlock();
      // Draining repeats every 100 ms until the stop request, so a watch added after the shutdown
      // signal is dropped too.
      while (!thread.stopRequested()) {
        drainWatchList();
        pause.pause(thread, 100);
      }
      return;
    }
    n = watchList.size();
    bool t = traced(fioDbgPathWatch);
    empty = n == 0;
    if (empty) {
      if (!wasEmpty && t) debugMsg("OsPathSet::task: empty\n");
      wasEmpty = true;   // under the lock: addCb wakes the thread
      lock.unlock();
      continue;
    }
    if (wasEmpty && t) debugMsg("OsPathSet::task: non-empty (%d)\n", static_cast<int>(n));
    wasEmpty = false;
    // Taken from the front and appended at the back after the check, so the pairs take turns. The
    // list's reference stays with the pair meanwhile and keeps it alive.
    DLinkNode<OsPathPair>* node = static_cast<DLinkNode<OsPathPair>*>(watchList.pop());
    OsPathPair* p = node->getClient();
    watching = WatchingInfo();
    // Set before the lock is released, so that other threads can see from then on that this pair
    // is being checked.
    watching.node = node;
    lock.unlock();

    // Runs without the lock, so a slow check doesn't hold up lookups in other threads.
    bool changed = p->checkForChange();
    if (changed && traced(fioDbgPathChange)) debugMsg("OsPathSet::task: %s changed\n", maskedPath(p).get());

    lock.lock();
    // State 0 means that nothing was asked during the check, 1 that a new callback waits in
    // watching, and any other value that the watch is to end.
    switch (watching.state) {
      case 0:
        watchList.append(*node);
        break;
      case 1:
        watchList.append(*node);
        p->addCb(watching.cb.get(), watching.version, watching.watch);
        if (traced(fioDbgPathWatch))
          debugMsg("OsPathSet::task: %s changed cb after watching\n", maskedPath(p).get());
        break;
      default:
        if (traced(fioDbgPathWatch))
          debugMsg("OsPathSet::task: %s released after watching\n", maskedPath(p).get());
        p->clearCb();
        // Cleared before the release, which may destroy the pair and leave watching.node dangling.
        watching = WatchingInfo();
        p->release();
        break;
    }
    watching = WatchingInfo();
    lock.unlock();
  }
}

// ---- Sizes, list and lifecycle --------------------------------------------------------

unsigned OsPathSet::watchSize() {
  // A pair under check isn't counted: with 3 watched and one being checked, the result is 2.
  SetGuard guard(lock);
  return watchList.size();
}

unsigned OsPathSet::newSize() {
  SetGuard guard(lock);
  return static_cast<unsigned>(newMap.size());
}

unsigned OsPathSet::oldSize() {
  SetGuard guard(lock);
  return static_cast<unsigned>(oldMap.size());
}

void OsPathSet::list() {
  bool locked = false;
  // Gives up after 100 tries with about 1 ms between them, so a listing can't hang on a lock that
  // is never freed.
  for (int i = 0; i < 100 && !(locked = lock.trylock()); ++i) waitMsec(1);
  if (!locked) {
    // Walking the maps while another thread changes them is not safe.
    debugMsg("  OsPathSet::list skipped: the path set stayed busy\n");
    return;
  }
  for (auto& e : oldMap) debugMsg("  old OPP(%p): %s\n", static_cast<void*>(e.second.pair), shown(e.second.pair).get());
  for (auto& e : newMap) debugMsg("  new OPP(%p): %s\n", static_cast<void*>(e.second.pair), shown(e.second.pair).get());
  lock.unlock();
}

bool OsPathSet::initCb() {
  lock.lock();
  if (thread.running()) {
    Subsystem::Registry::errMsg("OsPathSet::initCb, thread already running\n");
    // The lock is let go before the stop, because task() needs it to finish a visit and reach its
    // end.
    lock.unlock();
    pause.stop(thread, true);
    lock.lock();
  }
  shutdown = false;
  lock.unlock();
  return true;
}

// Only sets the flag. The thread acts on it when it next takes the lock for a visit.
bool OsPathSet::signalShutdownCb() {
  SetGuard guard(lock);
  shutdown = true;
  return true;
}

bool OsPathSet::checkFinishedCb(bool report) {
  // The ring of recent pairs holds references that would keep those pairs in the maps, so it is
  // emptied before anything is counted.
  OsPathIdAlloc::getRef().emptyLru();
  SetGuard guard(lock);
  // Every pair, the empty-path one included, leaves the set with its last
  // user's release; one seen here with only the set's reference is such a
  // release in flight, which will destroy it.
  bool done = watchList.empty() && !watching.node && newMap.empty() && oldMap.empty() && zombies.size() == 0;
  if (!report) return done;
  int i = 0;
  for (DLinkNode<OsPathPair>* n = watchList.getHead(); n; n = n->getNext(), ++i)
    Subsystem::Registry::errMsg("OsPathSet::checkFinishedCb, m_watch[%i] %s\n", i, shown(n->getClient()).get());
  // The pair under check is absent from watchList and is therefore reported separately.
  if (watching.node)
    Subsystem::Registry::errMsg("OsPathSet::checkFinishedCb, watching %s\n", shown(watching.node->getClient()).get());
  i = 0;
  for (auto& e : newMap)
    Subsystem::Registry::errMsg("OsPathSet::checkFinishedCb, newMap[%d]: %s\n", i++, shown(e.second.pair).get());
  i = 0;
  for (auto& e : oldMap)
    Subsystem::Registry::errMsg("OsPathSet::checkFinishedCb, oldMap[%d]: %s\n", i++, shown(e.second.pair).get());
  for (unsigned z = 0; z < zombies.size(); ++z)
    Subsystem::Registry::errMsg("OsPathSet::checkFinishedCb, zombie[%i]: %s\n", static_cast<int>(z),
                                shown(zombies[z]).get());
  return done;
}

bool OsPathSet::stopThreadsCb() {
  // Called without the lock, which the thread may still need on its way out.
  pause.stop(thread, true);
  return true;
}
