// What MLST said about paths, for a few seconds: a path found absent is
// remembered too (a record whose flags are 0), so repeated questions about
// one path cost one command.
#pragma once

#include <map>
#include <string>

#include "ftp/client/ftpclientint.h"

class fileInfoCache {
public:
  // An entry is valid for ages below this many whole seconds.
  static constexpr unsigned kValiditySeconds = 4;

  struct fileInfoValue_t {
    explicit fileInfoValue_t(rwFtpStatInfo_t const& r);
    bool isStillValid() const;
    long long stamp;
    rwFtpStatInfo_t record;
  };

  fileInfoCache() {}
  ~fileInfoCache() {}
  fileInfoCache(fileInfoCache const&) = delete;
  fileInfoCache& operator=(fileInfoCache const&) = delete;

  // Whether a valid entry exists; its record goes to record when given
  // (cleared first). A stale entry is dropped.
  bool bufferedFileExists(char const* path, rwFtpStatInfo_t* record);
  // Adds an entry stamped now, unless the path has one.
  void bufferedFileAdd(char const* path, rwFtpStatInfo_t const& record);
  void bufferedFileRemove(char const* path);

  // Test seam: the clock in microseconds (Clock::nowRelative by default).
  typedef long long (*Now)();
  static void setClockForTest(Now now);

private:
  std::map<std::string, fileInfoValue_t> entries_;
  VexmarPosix::JMutex lock_;
};
