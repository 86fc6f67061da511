// How the tests' shell commands start ffmpeg: each input file it decodes
// gets one decoder thread unless the command chooses a count itself.
//
// The tests' files are a few frames. ffmpeg's default, a frame thread per
// core each with its own decoder context, cost more to start than the decode
// itself (a sixth to a fifth of such a run's CPU time on eight cores, a
// tenth on two), and decoding gives the same frames with any thread count.
// Encoders are left as the command says: their output may depend on it.
#pragma once

#include <cstring>
#include <string>

namespace vxtest {

inline std::string withOneDecodeThread(std::string const& command) {
  std::string out;
  out.reserve(command.size() + 32);
  bool atProgram = true;     // the next word names a program
  bool inFfmpeg = false;     // the words are ffmpeg's arguments
  bool threadsSet = false;   // the input being described sets its own count
  bool lavfi = false;        // ... or is a generated source
  bool inputNext = false;    // the next word names an input
  size_t i = 0;
  while (i < command.size()) {
    char const c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      out += c;
      ++i;
      continue;
    }
    // "2>&1" and "&>" are redirections, not a list's separator.
    bool const redirection = c == '&' && ((i > 0 && command[i - 1] == '>') || (i + 1 < command.size() && command[i + 1] == '>'));
    if (!redirection && strchr("|;&()", c)) {
      out += c;
      ++i;
      atProgram = true;
      inFfmpeg = inputNext = false;
      continue;
    }
    size_t const start = i;
    std::string text;
    while (i < command.size() && !strchr(" \t\n|;()", command[i])) {
      char const q = command[i];
      if (q == '&' && !(i > start && command[i - 1] == '>') && !(i + 1 < command.size() && command[i + 1] == '>')) break;
      if (q == '\'' || q == '"') {
        size_t close = command.find(q, i + 1);
        if (close == std::string::npos) close = command.size();
        text += command.substr(i + 1, close - i - 1);
        i = close < command.size() ? close + 1 : close;
      } else {
        text += q;
        ++i;
      }
    }
    std::string const raw = command.substr(start, i - start);
    if (atProgram) {
      inFfmpeg = text == "ffmpeg";
      atProgram = false;
      threadsSet = lavfi = inputNext = false;
    } else if (inFfmpeg && inputNext) {
      inputNext = threadsSet = lavfi = false;
    } else if (inFfmpeg && text == "-threads") {
      threadsSet = true;
    } else if (inFfmpeg && text == "lavfi") {
      lavfi = true;
    } else if (inFfmpeg && text == "-i") {
      if (!threadsSet && !lavfi) out += "-threads 1 ";
      inputNext = true;
    }
    out += raw;
  }
  return out;
}

}  // namespace vxtest
