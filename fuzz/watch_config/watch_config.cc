// A watch-folder configuration message: the input parsed as an XML document
// and handed to the configuration entry. Every "folder" element is pointed
// into this program's own scratch folder first (one that exists, one that
// does not), so a set command never watches or cleans a folder of the
// machine. The reply must be one of the two well-formed answers, and every
// folder is destroyed again before the next input.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzmedia.h"
#include "watch/watchfolder.h"

namespace {

char const kReplyOk[] = "<?xml version=\"1.0\"?>\n<watchSvc version=\"1\">\n  <result>1</result>\n</watchSvc>\n";
char const kReplyFailed[] = "<?xml version=\"1.0\"?>\n<watchSvc version=\"1\">\n  <result>0</result>\n</watchSvc>\n";

void confineFolders(xmlNode* node, std::string const& existing, std::string const& missing, unsigned& n) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(node->name, BAD_CAST "folder") == 0) {
      std::string const& path = n++ % 2 ? missing : existing;
      xmlNodeSetContent(node, BAD_CAST path.c_str());
    } else {
      confineFolders(node->children, existing, missing, n);
    }
  }
}

// An empty folder of this process's own, removed at exit.
char scratchName[4096];
void removeScratch() { rmdir(scratchName); }

std::string const& scratchFolder() {
  static std::string const dir = [] {
    char const* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxwatchfuzz.XXXXXX";
    snprintf(scratchName, sizeof scratchName, "%s", pattern.c_str());
    if (!mkdtemp(scratchName)) abort();
    atexit(removeScratch);
    return std::string(scratchName);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1 << 16) return 0;
  static std::string const existing = scratchFolder();
  static std::string const missing = existing + "/no-such-folder";
  // Read as the host reads a configuration file.
  xmlDoc* doc = WatchService::WatchFolder::ReadXmlConfigText(reinterpret_cast<char const*>(data), size);
  if (!doc) return 0;
  unsigned n = 0;
  confineFolders(xmlDocGetRootElement(doc), existing, missing, n);
  char* reply = WatchService::WatchFolder::ParseXmlMsg(doc, false);
  if (!reply || (strcmp(reply, kReplyOk) != 0 && strcmp(reply, kReplyFailed) != 0)) abort();
  xmlFree(reply);
  xmlFreeDoc(doc);
  WatchService::WatchFolder::destroyAll();
  return 0;
}
