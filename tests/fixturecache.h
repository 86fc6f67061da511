// The answers of ffmpeg and ffprobe commands the tests run again and
// again, kept once per test build.
//
// The test programs run in several shards side by side; many tests make the
// same small movie from ffmpeg's generated sources, and decode or probe the
// same bytes again (a source each shard made, a file an edit left as it
// was). Most of the suite's time went into starting those tools, not into
// the library. Two kinds of command are answered from the cache:
//  - a make: ffmpeg reading nothing but lavfi graphs and writing one file,
//    named last by an absolute path. The answer is a copy of the file the
//    same command made before (dated now, like a file just written) and
//    the words it printed;
//  - a read: ffmpeg or ffprobe reading files given by absolute paths and
//    writing nothing but its standard output. The answer is what the same
//    command printed for files of the same bytes (the files' names in it
//    are those of this call).
// Anything else runs as it is, and so does everything when the folder
// VX_TEST_FIXTURE_CACHE names is not set (CTest sets it to one folder of
// the build).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vxtest {
namespace fixturecache {

// One word of a shell command: its text without quotes, and where its raw
// form lies in the command.
struct Word {
  std::string text;
  size_t begin = 0, end = 0;
};

// The redirections the tests add to a tool's command to see or silence its
// words; they change nothing a cached answer holds.
inline bool isQuietRedirection(std::string_view raw) {
  return raw == "2>&1" || raw == "2>/dev/null" || raw == "</dev/null";
}

// The words of a command in the shell's simple quoting (single and double
// quotes, no escapes); nothing when the command uses anything else of the
// shell (pipes, lists, other redirections, substitutions, globs).
inline std::optional<std::vector<Word>> wordsOf(std::string const& command) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    if (i >= command.size()) break;
    size_t const stop = command.find_first_of(" \t", i);
    std::string_view const raw(command.data() + i, (stop == std::string::npos ? command.size() : stop) - i);
    if (isQuietRedirection(raw)) {
      i += raw.size();
      continue;
    }
    Word w;
    w.begin = i;
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') {
      char const c = command[i];
      if (c == '\'' || c == '"') {
        size_t const close = command.find(c, i + 1);
        if (close == std::string::npos) return std::nullopt;
        std::string const inside = command.substr(i + 1, close - i - 1);
        if (c == '"' && inside.find_first_of("$`\\") != std::string::npos) return std::nullopt;
        w.text += inside;
        i = close + 1;
        continue;
      }
      if (std::string_view("|;&<>$`\\*?[(){}\n").find(c) != std::string_view::npos) return std::nullopt;
      w.text += c;
      ++i;
    }
    w.end = i;
    words.push_back(w);
  }
  return words;
}

// The options of ffmpeg and ffprobe that take no value, among those the
// tests use; any other option is taken to have one.
inline bool isFlag(std::string const& tool, std::string const& word) {
  static char const* const both[] = {"-y",       "-n",       "-nostdin", "-an",       "-vn",   "-sn",
                                     "-dn",      "-shortest", "-re",      "-copyts",  "-stats", "-nostats",
                                     "-hide_banner", "-benchmark", "-bitexact", "-count_frames", "-count_packets",
                                     "-pretty",  "-unit",    "-prefix",  "-byte_binary_prefix", "-sexagesimal",
                                     "-show_private_data", "-xerror", "-ignore_unknown", "-copyinkf",
                                     "-accurate_seek", "-noaccurate_seek"};
  for (char const* f : both)
    if (word == f) return true;
  return tool == "ffprobe" && word.rfind("-show_", 0) == 0 && word != "-show_entries" &&
         word != "-show_data_hash" && word != "-show_optional_fields";
}

inline bool isRegularFile(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A command the cache may answer.
struct Cacheable {
  enum Kind { make, read } kind = make;
  std::string key;                  // the command with its files' names left out
  std::vector<std::string> inputs;  // a read's files
  std::string output;               // a make's file
  size_t outBegin = 0, outEnd = 0;
  bool echoStatus = false;          // the command ends with "; echo $?"
  std::string core;                 // the command without that ending
};

inline std::optional<Cacheable> cacheable(std::string const& command) {
  Cacheable c;
  c.core = command;
  static std::string const echo = "; echo $?";
  if (c.core.size() > echo.size() && c.core.compare(c.core.size() - echo.size(), echo.size(), echo) == 0) {
    c.echoStatus = true;
    c.core.resize(c.core.size() - echo.size());
  }
  auto parsed = wordsOf(c.core);
  if (!parsed || parsed->size() < 2) return std::nullopt;
  std::vector<Word> const& w = *parsed;
  std::string const& tool = w[0].text;
  if (tool != "ffmpeg" && tool != "ffprobe") return std::nullopt;
  bool overwrite = false, lavfiOnly = true;
  std::vector<size_t> inputs, outputs;
  for (size_t i = 1; i < w.size();) {
    std::string const& t = w[i].text;
    if (t == "-y") overwrite = true;
    if (isFlag(tool, t)) {
      ++i;
      continue;
    }
    if (t.size() > 1 && t[0] == '-') {
      if (i + 1 >= w.size()) return std::nullopt;
      std::string const& value = w[i + 1].text;
      // Options that read or write other files than the ones named.
      if (t == "-filter_script" || t == "-attach" || t == "-passlogfile" || t == "-pass" || t == "-vstats_file" ||
          t == "-dump_attachment" || t == "-enable_drefs" || t == "-report" || t == "-progress" ||
          value.find("movie=") != std::string::npos || value == "concat" || value == "hls" || value == "image2")
        return std::nullopt;
      if (t == "-i") {
        bool const lavfi = i >= 2 && w[i - 2].text == "-f" && w[i - 1].text == "lavfi";
        if (!lavfi) {
          lavfiOnly = false;
          inputs.push_back(i + 1);
        }
      }
      i += 2;
      continue;
    }
    if (tool == "ffprobe") {
      inputs.push_back(i);
      lavfiOnly = false;
    } else {
      outputs.push_back(i);
    }
    ++i;
  }
  for (size_t at : inputs) {
    std::string const& path = w[at].text;
    if (path.empty() || path[0] != '/' || !isRegularFile(path)) return std::nullopt;
    c.inputs.push_back(path);
  }
  if (tool == "ffprobe") {
    if (c.inputs.size() != 1 || !outputs.empty()) return std::nullopt;
    c.kind = Cacheable::read;
  } else {
    if (outputs.size() != 1 || outputs[0] != w.size() - 1) return std::nullopt;
    Word const& out = w.back();
    if (out.text == "-" || out.text == "/dev/null") {
      if (c.inputs.empty()) return std::nullopt;
      c.kind = Cacheable::read;
    } else {
      if (!lavfiOnly || out.text.empty() || out.text[0] != '/' || out.text.rfind("/dev/", 0) == 0)
        return std::nullopt;
      // Without -y an existing file is not replaced, and the command fails.
      if (!overwrite && isRegularFile(out.text)) return std::nullopt;
      c.kind = Cacheable::make;
      c.output = out.text;
      c.outBegin = out.begin;
      c.outEnd = out.end;
    }
  }
  // The key: the command with each file's name replaced by its place, the
  // output by its own name without its folder (the name chooses the
  // wrapper, and some wrappers write it into the file).
  std::string key = c.core;
  std::vector<std::pair<Word, std::string>> swaps;
  for (size_t n = 0; n < inputs.size(); ++n) swaps.push_back({w[inputs[n]], "<in" + std::to_string(n) + ">"});
  if (c.kind == Cacheable::make) {
    swaps.push_back({w.back(), "<out:" + std::filesystem::path(c.output).filename().string() + ">"});
  }
  for (auto it = swaps.rbegin(); it != swaps.rend(); ++it)
    key.replace(it->first.begin, it->first.end - it->first.begin, it->second);
  c.key = key + (c.echoStatus ? " <status>" : "");
  return c;
}

inline std::string hex64(uint64_t h) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

inline std::string slurp(std::string const& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// The bytes of a file a read names, as a short name; nothing for a file
// too large to be worth keeping answers for.
inline std::optional<std::string> contentOf(std::string const& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size > (512ll << 20)) return std::nullopt;
  std::string const bytes = slurp(path);
  return hex64(std::hash<std::string_view>{}(bytes)) + "-" + std::to_string(bytes.size());
}

// Which ffmpeg answers: a new version answers anew.
inline std::string const& toolVersion() {
  static std::string const version = [] {
    std::string out;
    if (FILE* p = popen("ffmpeg -version 2>&1", "r")) {
      char line[512];
      if (fgets(line, sizeof line, p)) out = line;
      while (fgets(line, sizeof line, p)) {
      }
      pclose(p);
    }
    return out;
  }();
  return version;
}

// Runs a command through the shell: what it printed, and its status as
// the shell's $? would give it.
inline std::string runShell(std::string const& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = 127;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int const raw = pclose(p);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 127;
  return out;
}

inline void replaceAll(std::string& text, std::string const& from, std::string const& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The words kept for an answer name its files by place; those of a call
// by path.
inline std::string named(std::string text, Cacheable const& c, bool toPlaces) {
  std::vector<std::pair<std::string, std::string>> names;
  for (size_t n = 0; n < c.inputs.size(); ++n) names.push_back({c.inputs[n], "\x01in" + std::to_string(n) + "\x01"});
  if (!c.output.empty()) names.push_back({c.output, "\x01out\x01"});
  for (auto const& [path, place] : names) toPlaces ? replaceAll(text, path, place) : replaceAll(text, place, path);
  return text;
}

inline void keep(std::string const& path, std::string const& bytes) {
  std::string const part = path + ".part-" + std::to_string(getpid());
  std::ofstream(part, std::ios::binary) << bytes;
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) std::filesystem::remove(part, ec);
}

inline std::string answered(std::string const& printed, int status, Cacheable const& c) {
  return c.echoStatus ? printed + std::to_string(status) + "\n" : printed;
}

// What the command prints (its file made, for a make), answered from the
// cache when it holds the same command's answer, else run and kept.
inline std::string run(std::string const& command) {
  char const* dir = getenv("VX_TEST_FIXTURE_CACHE");
  std::optional<Cacheable> c;
  if (dir && *dir) c = cacheable(command);
  if (!c) return runShell(command, nullptr);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string key = toolVersion() + "\n" + c->key;
  std::vector<std::string> contents;
  for (std::string const& in : c->inputs) {
    auto content = contentOf(in);
    if (!content) return runShell(command, nullptr);
    contents.push_back(*content);
    key += "\n" + *content;
  }
  std::string const stem = std::string(dir) + "/" + hex64(std::hash<std::string>{}(key));
  std::string const words = stem + ".words", file = stem + ".file";
  // A kept answer: its status on the first line, then what was printed.
  if (isRegularFile(words) && (c->kind == Cacheable::read || isRegularFile(file))) {
    std::string const kept = slurp(words);
    size_t const nl = kept.find('\n');
    bool copied = true;
    if (c->kind == Cacheable::make) {
      fs::remove(c->output, ec);
      copied = fs::copy_file(file, c->output, fs::copy_options::overwrite_existing, ec);
    }
    if (nl != std::string::npos && copied)
      return answered(named(kept.substr(nl + 1), *c, false), atoi(kept.c_str()), *c);
  }
  int status = 0;
  if (c->kind == Cacheable::read) {
    std::string const printed = runShell(c->core, &status);
    // Kept only when the files held the same bytes after the run as before
    // (a file still growing gives no answer to keep).
    bool same = status < 128;
    for (size_t n = 0; n < c->inputs.size() && same; ++n) same = contentOf(c->inputs[n]) == contents[n];
    if (same) keep(words, std::to_string(status) + "\n" + named(printed, *c, true));
    return answered(printed, status, *c);
  }
  // A make writes beside the cache, into a folder of this process under the
  // output's own name, then moves the file in whole, so that shards making
  // the same file at once never see half of it.
  static std::atomic<unsigned> serial{0};
  std::string const folder = stem + ".part-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  std::string const part = folder + "/" + fs::path(c->output).filename().string();
  fs::create_directories(folder, ec);
  std::string const redirected = c->core.substr(0, c->outBegin) + "'" + part + "'" + c->core.substr(c->outEnd);
  std::string printed = runShell(redirected, &status);
  replaceAll(printed, part, c->output);
  if (status != 0 || !isRegularFile(part)) {
    fs::remove_all(folder, ec);
    return runShell(command, nullptr);
  }
  keep(words, "0\n" + named(printed, *c, true));
  fs::remove(c->output, ec);
  fs::copy_file(part, c->output, fs::copy_options::overwrite_existing, ec);
  fs::rename(part, file, ec);
  fs::remove_all(folder, ec);
  return answered(printed, status, *c);
}

}  // namespace fixturecache
}  // namespace vxtest
