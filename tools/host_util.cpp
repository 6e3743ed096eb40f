/*
 * Gives the command-line tools their file access, file-name matching, threads and locks, with the
 * system-dependent half written twice: once on the Win32 API, once on the standard library. The
 * file functions report failure through their return value and an error string, and a handle is
 * closed on every way out. ParallelFor lets its threads draw indexes from one shared atomic
 * counter, and the calling thread works beside them until the counter runs past the end. Mutex
 * builds the platform's own lock inside a fixed byte buffer, so its header needs no system
 * include.
 */
#include "tools/host_util.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#if defined(_WIN32)
#include <io.h>

#include "platform/windows_api.h"
#else
#include <unistd.h>

#include <mutex>
#include <thread>
#endif

namespace vurir_tools {

namespace {
// Closes the stream on every early return; unique_ptr skips the call once the pointer is null or
// released.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>* bytes, std::string* error) {
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (raw == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(raw);
  // From here on a failure can leave part of the file in the vector, so callers may use it only
  // after true. A failed open leaves it untouched.
  bytes->clear();
  // Refused before reading when the size is known; the loop below still
  // stops at the limit for files that grow or report no size.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  const std::string tooLarge = "file is larger than " + std::to_string(maxBytes) + " bytes";
  if (!ec && size > maxBytes) {
    *error = tooLarge;
    return false;
  }
  if (!ec) bytes->reserve(static_cast<std::size_t>(size));
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n > 0) {
      // Tested before the append, so the vector never exceeds the limit; a file of exactly
      // maxBytes passes.
      if (bytes->size() + n > maxBytes) {
        *error = tooLarge;
        return false;
      }
      bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // A short read means end of file or an error, told apart by ferror below. A file of exactly 1
    // MiB takes a second, empty read to end.
    if (n < chunk.size()) break;
  }
  if (std::ferror(file.get())) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error) {
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (raw == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(raw);
  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  // release() comes first so that the deleter cannot close the stream again; after a short fwrite
  // the deleter does the closing.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fclose(file.release()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool MatchesPattern(const std::string& pattern, const std::string& fileName) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Iterative wildcard match with one backtrack point: linear enough for names.
  std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < fileName.size()) {
    // With "*.b" and "a.b.b" the first ".b" uses up the pattern while text remains, so the match
    // returns to just after the star, one character later, until the last ".b" ends both.
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(fileName[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

#if defined(_WIN32)

unsigned CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

namespace {
struct Pool {
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
};
DWORD WINAPI Worker(LPVOID arg) {
  auto* pool = static_cast<Pool*>(arg);
  // Each index goes to one thread. With count 3 and two threads, the draws 3 and 4 just end the
  // loops.
  for (std::size_t i; (i = pool->next.fetch_add(1)) < pool->count;) (*pool->work)(i);
  return 0;
}
}  // namespace

void ParallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  Pool pool;
  pool.count = count;
  pool.work = &work;
  std::vector<HANDLE> handles;
  // Starts at 1 because the caller is a worker too: 8 threads for 3 items creates two. With 0 or 1
  // the caller does everything.
  for (unsigned t = 1; t < threads && t < count; ++t) {
    HANDLE h = CreateThread(nullptr, 0, Worker, &pool, 0, nullptr);
    if (h == nullptr) break;  // fewer threads still do all the work
    handles.push_back(h);
  }
  Worker(&pool);
  // Must finish before returning, since the workers use the pool on this stack frame.
  for (HANDLE h : handles) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Mutex storage");
Mutex::Mutex() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
Mutex::~Mutex() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Mutex::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Mutex::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

#else

unsigned CoreCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void ParallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads && t < count; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
}

static_assert(sizeof(std::mutex) <= 64, "Mutex storage");
Mutex::Mutex() { new (storage_) std::mutex; }
Mutex::~Mutex() { std::launder(reinterpret_cast<std::mutex*>(storage_))->~mutex(); }
// Not recursive, unlike a CRITICAL_SECTION, so a thread must not lock again what it already holds.
void Mutex::lock() { std::launder(reinterpret_cast<std::mutex*>(storage_))->lock(); }
void Mutex::unlock() { std::launder(reinterpret_cast<std::mutex*>(storage_))->unlock(); }

bool IsTerminal(int fd) { return isatty(fd) != 0; }

#endif

bool AsksWindowsHelp(int argc, char** argv) {
#if defined(_WIN32)
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "/?") return true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

}  // namespace vurir_tools
