// Small pieces the command-line tools share: whole-file I/O, the wildcard
// patterns a viewer matches file names with, and a pool of worker threads
// that works in both builds (the Windows toolchain has no std::thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vurir_tools {

// The whole file; false with a reason (the OS's words) otherwise.
bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>* bytes, std::string* error);
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error);

// '*' and '?' wildcards, letters compared without case, as Windows viewers do.
bool MatchesPattern(const std::string& pattern, const std::string& fileName);

unsigned CoreCount();

// Runs work(i) for every i below count on `threads` threads.
void ParallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  alignas(8) unsigned char storage_[64];
};

bool IsTerminal(int fd);

// True in the Windows build when "/?" is on the command line: the one
// Windows-style option the tools take, as cmd.exe users ask for help. Every
// other option starts with '-', so that an absolute Unix path under Wine is a path.
bool AsksWindowsHelp(int argc, char** argv);

}  // namespace vurir_tools
