// The configuration messages: a "watchSvc" document with a "get" or "set"
// command in, a formatted result document out. A set command creates or
// updates every folder it names, in document order, and destroys the
// running folders it does not name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "watch/watchfolder.h"
#include "watch/watchactions.h"
#include "watch/watchrules.h"

namespace WatchService {

namespace {

bool isElement(xmlNode const* node, char const* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The element's text: its text and CDATA children as they stand, at most
// kMaxText bytes (false beyond). Entities are never substituted: a
// document that uses them is refused before any text is read.
bool textOf(xmlNode* node, std::string& out) {
  out.clear();
  for (xmlNode const* c = node->children; c; c = c->next) {
    if ((c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) || !c->content) continue;
    size_t const n = strlen(reinterpret_cast<char const*>(c->content));
    if (n > WatchFolder::kMaxText - out.size()) return false;
    out.append(reinterpret_cast<char const*>(c->content), n);
  }
  return true;
}

// Reads a required text into out; false when the element has none or too
// much of it.
bool readText(xmlDoc*, xmlNode* node, std::string& out) { return textOf(node, out) && !out.empty(); }

// Why a document is refused before its command is looked at, or null: it
// declares or references entities (whose expansion a small document can
// make huge, and whose external forms name files or the network), or it
// holds more than kMaxNodes nodes.
char const* refusal(xmlDoc* doc) {
  xmlDtd const* dtd = doc->intSubset;
  if (doc->extSubset || (dtd && (dtd->entities || dtd->pentities || dtd->SystemID || dtd->ExternalID)))
    return "it declares entities or names an external DTD";
  size_t count = 0;
  // Depth first without recursion: the tree's depth is the document's.
  for (xmlNode* n = doc->children; n;) {
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_ENTITY_DECL || n->type == XML_ENTITY_NODE)
      return "it uses entities";
    if (++count > WatchFolder::kMaxNodes) return "it is too large";
    if (n->type != XML_DTD_NODE && n->type != XML_ENTITY_REF_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && !n->next && n->parent && reinterpret_cast<xmlNode*>(n->parent) != reinterpret_cast<xmlNode*>(doc))
      n = n->parent;
    n = n ? n->next : nullptr;
  }
  return nullptr;
}

// The worker count as C's atoi reads it: leading blanks, a sign, the digits
// up to the first other character; 0 without digits. Values past the range
// of int stop at its limits.
long long leadingInteger(std::string const& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 0x7fffffffLL) {
      value = 0x7fffffffLL + (negative ? 1 : 0);
      break;
    }
  }
  return negative ? -value : value;
}

bool configTraced() { return watchSvcDbg.on(dbgConfig); }

// Objects built for an element that may still be rejected.
template <class T> struct Owned {
  std::vector<T*> items;
  Owned() = default;
  Owned(Owned const&) = delete;
  Owned& operator=(Owned const&) = delete;
  ~Owned() {
    for (T* t : items) delete t;
  }
  // Hands every item to take, in order; they are no longer owned here.
  template <class F> void handOver(F take) {
    for (T* t : items) take(*t);
    items.clear();
  }
};

// Parses every "action" child of node into list; false at the first
// rejected one.
bool parseActions(xmlDoc* doc, xmlNode* node, Owned<Action>& list) {
  for (xmlNode* c = node->children; c; c = c->next) {
    if (!isElement(c, "action")) continue;
    Action* action = WatchFolder::parseXmlAction(doc, c);
    if (!action) return false;
    list.items.push_back(action);
  }
  return true;
}

// The reply: version "1", one "result" of "1" or "0", formatted.
char* replyText(bool ok) {
  xmlDoc* reply = xmlNewDoc(BAD_CAST "1.0");
  xmlNode* root = xmlNewNode(nullptr, BAD_CAST "watchSvc");
  xmlDocSetRootElement(reply, root);
  xmlNewProp(root, BAD_CAST "version", BAD_CAST "1");
  xmlNewChild(root, nullptr, BAD_CAST "result", BAD_CAST(ok ? "1" : "0"));
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemory(reply, &text, &size, 1);
  xmlFreeDoc(reply);
  return reinterpret_cast<char*>(text);
}

// Unlinks node from its document and frees it.
void dropNode(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

}  // namespace

xmlDoc* WatchFolder::ReadXmlConfig(char const* path) {
  if (!path) return nullptr;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::string text;
  // A regular file within the bound, read whole.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxConfigBytes;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return ok ? ReadXmlConfigText(text.data(), text.size()) : nullptr;
}

xmlDoc* WatchFolder::ReadXmlConfigText(char const* text, size_t size) {
  if (!text || size > kMaxConfigBytes) return nullptr;
  // Entities stay references (no NOENT), no DTD is loaded and nothing is
  // fetched from the network; ParseXmlMsg then refuses any that are used.
  return xmlReadMemory(text, static_cast<int>(size), "watch.xml", nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

char* WatchFolder::ParseXmlMsg(xmlDoc* doc, bool /*flag*/) {
  if (configTraced()) debugMsg("WatchSvc: parsing xml command\n");
  bool ok = false;
  bool ranSet = false;
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  xmlChar* version = nullptr;
  if (char const* why = doc ? refusal(doc) : nullptr) {
    errorMsg("WatchSvc: configuration refused: %s\n", why);
    root = nullptr;
  }
  if (isElement(root, "watchSvc")) {
    version = xmlGetProp(root, BAD_CAST "version");   // read, and of no further effect
    enum { noCommand, getCommand, setCommand } command = noCommand;
    xmlNode* setNode = nullptr;
    for (xmlNode *c = root->children, *next; c; c = next) {
      next = c->next;
      if (isElement(c, "get")) {
        command = getCommand;
      } else if (isElement(c, "set")) {
        command = setCommand;
        setNode = c;
      } else if (isElement(c, "result")) {
        dropNode(c);
      }
    }
    if (command == noCommand) {
      if (configTraced()) debugMsg("WatchSvc: unknown xml command(s), no watch folders set\n");
    } else if (command == getCommand) {
      if (configTraced()) debugMsg("WatchSvc: xml get command received\n");
      ok = true;
    } else {
      if (configTraced())
        debugMsg("WatchSvc: xml set command received, updating watch folder configuration\n");
      xmlNode* folders = setNode->children;
      while (folders && !isElement(folders, "watchfolders")) folders = folders->next;
      std::list<std::string> stale;
      {
        VexmarPosix::ScopeLock<WatchLock> registry(s_mutex);
        for (auto const& entry : s_watchFolders) stale.push_back(entry.first);
      }
      if (folders) {
        for (xmlNode *c = folders->children, *next; c; c = next) {
          next = c->next;
          if (!isElement(c, "watchfolder")) continue;
          std::string path;
          bool const accepted = parseXmlWatchFolder(doc, c, path);
          if (!path.empty()) stale.remove(path);
          if (!accepted) dropNode(c);
        }
      }
      {
        VexmarPosix::ScopeLock<WatchLock> registry(s_mutex);
        for (std::string const& path : stale) destroyLocked(path);
      }
      ok = true;
      ranSet = true;
    }
  }
  xmlFree(version);
  // The new set is listed only when asked for: a host that sets a valid
  // configuration hears nothing back but the reply.
  if (ranSet && watchSvcDbg.on(dbgConfig)) {
    infoMsg("watchSvc: watch folder configuration loaded:\n");
    dump();
  }
  return replyText(ok);
}

bool WatchFolder::parseXmlWatchFolder(xmlDoc* doc, xmlNode* node, std::string& folderOut) {
  if (!isElement(node, "watchfolder")) return false;
  std::string path;
  long long workers = 2;
  Owned<Rule> parsed;
  bool failed = false;
  for (xmlNode* c = node->children; c && !failed; c = c->next) {
    if (isElement(c, "folder")) {
      failed = !readText(doc, c, path);
      if (!failed) folderOut = path;
    } else if (isElement(c, "maxworkers")) {
      std::string text;
      failed = !readText(doc, c, text);
      if (!failed) {
        workers = leadingInteger(text);
        failed = workers <= 0;
      }
    } else if (isElement(c, "rules")) {
      for (xmlNode* r = c->children; r && !failed; r = r->next) {
        if (!isElement(r, "rule")) continue;
        Rule* rule = parseXmlRule(doc, r);
        if (rule)
          parsed.items.push_back(rule);
        else
          failed = true;
      }
    }
  }
  if (failed || path.empty() || parsed.items.empty()) return false;
  if (!FsFileIO::exists(path.c_str())) {
    errorMsg("Watch folder \"%s\" does not exist.\n", path.c_str());
    return false;
  }
  std::unique_ptr<WatchFolder> folder(new WatchFolder(path, static_cast<unsigned>(workers)));
  parsed.handOver([&](Rule& r) { folder->addRule(r); });
  if (configTraced()) debugMsg("WatchFolder: parsed watch folder %s from xml\n", folder->toString().c_str());
  create(folder.release());
  return true;
}

Rule* WatchFolder::parseXmlRule(xmlDoc* doc, xmlNode* node) {
  if (!isElement(node, "rule")) return nullptr;
  Owned<Condition> conditions;
  Owned<Action> actions, failActions;
  for (xmlNode* c = node->children; c; c = c->next) {
    if (isElement(c, "conditions")) {
      for (xmlNode* k = c->children; k; k = k->next) {
        if (!isElement(k, "condition")) continue;
        Condition* condition = parseXmlCondition(doc, k);
        if (!condition) return nullptr;
        conditions.items.push_back(condition);
      }
    } else if (isElement(c, "actions")) {
      if (!parseActions(doc, c, actions)) return nullptr;
    } else if (isElement(c, "failactions")) {
      if (!parseActions(doc, c, failActions)) return nullptr;
    }
  }
  if (actions.items.empty()) return nullptr;
  Rule* rule = Rule::create();
  conditions.handOver([&](Condition& k) { rule->addCondition(k); });
  actions.handOver([&](Action& a) { rule->addAction(a); });
  failActions.handOver([&](Action& a) { rule->addFailAction(a); });
  if (configTraced()) debugMsg("WatchFolder: parsed rule %s from xml\n", rule->toString().c_str());
  return rule;
}

Condition* WatchFolder::parseXmlCondition(xmlDoc* doc, xmlNode* node) {
  if (!isElement(node, "condition")) return nullptr;
  std::string variable, op;
  std::list<std::string> values;
  for (xmlNode* c = node->children; c; c = c->next) {
    if (isElement(c, "variable")) {
      if (!readText(doc, c, variable)) return nullptr;
    } else if (isElement(c, "op")) {
      if (!readText(doc, c, op)) return nullptr;
    } else if (isElement(c, "values")) {
      for (xmlNode* v = c->children; v; v = v->next) {
        if (!isElement(v, "value")) continue;
        std::string value;
        if (!readText(doc, v, value)) return nullptr;
        values.push_back(value);
      }
    }
  }
  if (variable.empty() || op.empty() || values.empty()) return nullptr;
  Condition* condition = Condition::create(variable, op, values);
  if (condition && configTraced())
    debugMsg("WatchFolder: parsed condition %s from xml\n", condition->toString().c_str());
  return condition;
}

Action* WatchFolder::parseXmlAction(xmlDoc* doc, xmlNode* node) {
  if (!isElement(node, "action")) return nullptr;
  std::string name;
  std::map<std::string, std::string> args;
  for (xmlNode* c = node->children; c; c = c->next) {
    if (isElement(c, "name")) {
      if (!readText(doc, c, name)) return nullptr;
    } else if (isElement(c, "arguments")) {
      for (xmlNode* a = c->children; a; a = a->next) {
        if (!isElement(a, "argument")) continue;
        std::string argName, argValue;
        for (xmlNode* f = a->children; f; f = f->next) {
          if (isElement(f, "name")) {
            if (!readText(doc, f, argName)) return nullptr;
          } else if (isElement(f, "value")) {
            if (!readText(doc, f, argValue)) return nullptr;
          }
        }
        if (argName.empty() || argValue.empty()) return nullptr;
        args[argName] = argValue;
      }
    }
  }
  if (name.empty()) return nullptr;
  Action* action = Action::create(name, args);
  if (action && configTraced())
    debugMsg("WatchFolder: parsed action %s from xml\n", action->toString().c_str());
  return action;
}

}  // namespace WatchService
