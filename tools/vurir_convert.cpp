// vurir-convert: opens VurirEngine textures through the plug-in, as an image
// viewer does, and writes the pictures it returns as BMP or PNG files.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tools/host_util.h"
#include "tools/picture.h"
#include "tools/plugin_host.h"
#if defined(VURIR_TOOLS_HAVE_PNG)
#include "tools/png_io.h"
#endif

namespace fs = std::filesystem;
using namespace vurir_tools;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailures = 1;
constexpr int kExitUsage = 2;
constexpr std::uint64_t kMaxInputBytes = 0xFFFFFFFFu;  // the host record's size field is 32-bit

// RunJob leaves a job in one of the last three states, and so does the catch around it in Run, so
// the three counts in the summary add up to the number of jobs.
enum class Status { kPending, kConverted, kNotTexture, kFailed };

// One input file and its outcome. CollectJobs creates the jobs and Run may still set `early`.
// After that a worker writes its own element without a lock, so the vector must not grow or shrink
// while workers run.
struct Job {
  std::string input;   // as shown to the user
  std::string output;  // empty with --info
  std::string early;   // a failure found before the plug-in is asked
  Status status = Status::kPending;
  TextureFacts facts;
  std::string reason;
};

// CLI11 holds references to these fields and fills them during parse, so the object must stay in
// place until then. Zero `jobs` stands for "not given" and main replaces it with the core count.
struct Options {
  std::vector<std::string> inputs;
  std::string outputDir;
  std::string format;
  std::string plugin;
  unsigned jobs = 0;
  bool info = false;
  bool pluginInfo = false;
  bool verbose = false;
};

std::string Describe(const TextureFacts& f) {
  return f.encoding + " " + (f.bigEndian ? "big-endian" : "little-endian") + " " +
         std::to_string(f.width) + "x" + std::to_string(f.height);
}

// The file list: named files as they are, directories walked for the names
// the plug-in says it serves. Outputs keep the path below the directory.
std::vector<Job> CollectJobs(const Options& options, const std::vector<std::string>& patterns,
                             std::vector<std::string>* warnings) {
  std::vector<Job> jobs;
  const std::string extension = "." + options.format;
  // With "-o out" and the directory "tex", "tex/ui/a.dds.vurir" goes to "out/ui/a.dds.vurir.png".
  // Without -o the relative path is ignored and the picture lands beside its input.
  auto outputFor = [&](const fs::path& input, const fs::path& relative) {
    if (options.info) return std::string();
    fs::path out = options.outputDir.empty() ? input : fs::path(options.outputDir) / relative;
    // The extension is added to the whole name and replaces nothing, so "a.dds.vurir" and
    // "a.png.vurir" in one directory keep separate outputs.
    out += extension;
    return out.generic_string();
  };
  auto matches = [&](const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return MatchesPattern(p, name); });
  };
  for (const std::string& arg : options.inputs) {
    const fs::path root(arg);
    // The error_code overload keeps a missing path from throwing. The returned status then says
    // what was found, and the tests below turn it into this file's own failure.
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (fs::is_directory(status)) {
      std::vector<fs::path> found;
      fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
      // increment(ec) reports a failure through `ec` where ++ would throw. The walk then ends, the
      // files found so far are still converted, and the warning below tells the user that the list
      // is short.
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code, so that one entry whose type cannot be read is passed over
        // without ending the walk.
        std::error_code fileEc;
        if (it->is_regular_file(fileEc) && matches(it->path().filename().string())) {
          found.push_back(it->path());
        }
      }
      if (ec) warnings->push_back(arg + ": cannot read the whole directory: " + ec.message());
      // Directory iteration has no defined order. Sorting makes the printed lines repeatable, and
      // also which of two inputs wins a shared output.
      std::sort(found.begin(), found.end());
      // Only a warning: a run that finds no files at all still ends with status 0.
      if (found.empty()) warnings->push_back(arg + ": no files named like the plug-in's patterns");
      for (const fs::path& p : found) {
        Job job;
        job.input = p.generic_string();
        job.output = outputFor(p, p.lexically_relative(root));
        jobs.push_back(job);
      }
    } else {
      // A named file skips the pattern test. Under -o it keeps only its file name, so "a/x.vurir"
      // and "b/x.vurir" both ask for "out/x.vurir.png" and the check below fails the second.
      Job job;
      job.input = root.generic_string();
      job.output = outputFor(root, root.filename());
      if (!fs::exists(status)) {
        job.early = "no such file or directory";
      } else if (!fs::is_regular_file(status)) {
        job.early = "not a regular file";
      }
      jobs.push_back(job);
    }
  }
  // Two inputs must never write one output.
  std::map<std::string, std::string> claimed;
  for (Job& job : jobs) {
    // Jobs that have already failed claim nothing, so they cannot block a good input. With --info
    // outputs are empty and there is nothing to claim.
    if (job.output.empty() || !job.early.empty()) continue;
    // emplace keeps an existing entry, so the first job in list order owns the output and
    // `at->second` names that owner in the later job's message.
    const auto [at, fresh] = claimed.emplace(job.output, job.input);
    if (!fresh) job.early = "its output " + job.output + " is already written for " + at->second;
  }
  return jobs;
}

// One file through the plug-in; fills the job's status and reason.
void RunJob(const PluginHost& host, const Options& options, Job* job) {
  // Failures found while the list was built are reported here, so they take the same path through
  // printing and counting as failures of the conversion itself.
  if (!job->early.empty()) {
    job->status = Status::kFailed;
    job->reason = job->early;
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(job->input, kMaxInputBytes, &bytes, &job->reason)) {
    job->status = Status::kFailed;
    return;
  }
  job->facts = host.Inspect(bytes, job->input);
  // Kind 0 is the plug-in's answer that the file is not a texture. It gets its own status because
  // it must not turn the exit status into a failure.
  if (job->facts.kind == 0) {
    job->status = Status::kNotTexture;
    return;
  }
  std::vector<std::uint8_t> bmp;
  std::int32_t code = 0;
  Picture picture;
  // Set ahead of the steps below so that a plain return from any of them counts as a failure. Only
  // the two places that reach the end of the work change it to kConverted.
  job->status = Status::kFailed;
  if (!host.GetBitmap(bytes, job->input, &bmp, &job->reason, &code)) {
    // A nonzero code is a refusal by the plug-in, explained from the facts and the file size. With
    // code 0 the reason GetBitmap wrote is kept.
    if (code != 0) job->reason = ExplainRefusal(job->facts, bytes.size(), code);
    return;
  }
  // The bitmap is parsed for BMP output and --info too, although only PNG output uses the picture:
  // this is what checks the plug-in's result before it is called good.
  if (!PictureFromBmp(bmp, &picture, &job->reason)) {
    job->reason = "the plug-in returned a bad bitmap: " + job->reason;
    return;
  }
  // Inspect and GetBitmap are separate answers about the same bytes, so their sizes are compared.
  // A 128x64 bitmap for a texture reported as 256x64 fails here and no file is written.
  if (picture.width != job->facts.width || picture.height != job->facts.height) {
    job->reason = "the plug-in returned a " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height) + " bitmap for a texture it called " +
                  std::to_string(job->facts.width) + "x" + std::to_string(job->facts.height);
    return;
  }
  // --info stops only after the full decode, so its "ok" means that a bitmap was made and checked,
  // not just that the header was recognised.
  if (options.info) {
    job->status = Status::kConverted;
    return;
  }
  std::vector<std::uint8_t> encoded;
  if (options.format == "bmp") {
    encoded = std::move(bmp);  // the bytes exactly as the plug-in made them
  } else {
#if defined(VURIR_TOOLS_HAVE_PNG)
    // Without PNG support main accepts only "bmp" as the format, so this branch is not reached in
    // such a build.
    if (!EncodePng(picture, &encoded, &job->reason)) return;
#endif
  }
  if (!WriteWholeFile(job->output, encoded, &job->reason)) return;
  job->status = Status::kConverted;
}

// The text for one finished job, without a newline. Run calls it under its mutex once the job's
// `finished` flag is set, because it reads fields that a worker fills.
std::string JobLine(const Job& job, bool info) {
  if (info) {
    std::string line = job.input + ": kind " + std::to_string(job.facts.kind);
    if (job.status == Status::kNotTexture) return line + ", not a texture";
    // Kind 0 without kNotTexture means that the job failed before it had any facts, so encoding
    // and size are left out and the reason follows directly.
    if (job.facts.kind != 0) {
      line += ", " + job.facts.encoding + ", " +
              (job.facts.bigEndian ? "big-endian" : "little-endian") + ", " +
              std::to_string(job.facts.width) + "x" + std::to_string(job.facts.height);
    }
    return line + (job.status == Status::kConverted ? ", ok" : ", fails: " + job.reason);
  }
  switch (job.status) {
    case Status::kConverted:
      return "converted  " + Describe(job.facts) + "  " + job.input + " -> " + job.output;
    case Status::kNotTexture:
      return "skipped    not a texture  " + job.input;
    default:
      return "failed     " + job.input + ": " + job.reason;
  }
}

// A bar on stderr redrawn in place with a carriage return. It has no lock of its own: once workers
// run, calls must be made under Run's mutex, and Clear must come before other text goes to the
// terminal. With `bar` false both methods do nothing.
class Progress {
 public:
  Progress(bool bar, std::size_t total) : bar_(bar), total_(total) {}
  void Draw(std::size_t done) const {
    if (!bar_) return;
    const std::size_t width = 30;
    // Integer division rounds down, so the bar is full only when the last file is done: 7 of 20
    // gives 210 / 20 = 10 cells out of 30. An empty list shows a full bar and avoids dividing by
    // zero.
    const std::size_t filled = total_ == 0 ? width : done * width / total_;
    const std::string bar = "\r[" + std::string(filled, '#') + std::string(width - filled, ' ') +
                            "] " + std::to_string(done) + "/" + std::to_string(total_);
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
  }
  void Clear() const {
    if (bar_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool bar_;
  std::size_t total_;
};

int PrintPluginInfo(const PluginHost& host) {
  const PluginIdentity id = host.Identity();
  std::printf("plug-in   %s\nname      %s\nauthor    %s\nversion   %s\n", host.path().c_str(),
              id.name.c_str(), id.author.c_str(), id.version.c_str());
  std::string patterns;
  for (const auto& p : id.patterns) patterns += (patterns.empty() ? "" : ";") + p;
  std::printf("images    %s: %s\n", id.description.c_str(), patterns.c_str());
  return kExitOk;
}

// Loads the plug-in, builds the job list, makes the output directories, runs the jobs in parallel
// and sums up. The order matters: the patterns come from the plug-in, and the list must be final
// before the workers start. Returns the process exit status.
int Run(const Options& options, const char* argv0) {
  if (options.inputs.empty() && !options.pluginInfo) {
    std::fprintf(stderr, "vurir-convert: no FILE or DIR given (see --help)\n");
    return kExitUsage;
  }
  std::string error;
  const std::string path = options.plugin.empty() ? DefaultPluginPath(argv0) : options.plugin;
  const std::unique_ptr<PluginHost> host = PluginHost::Load(path, &error);
  if (!host) {
    std::fprintf(stderr, "vurir-convert: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.pluginInfo) return PrintPluginInfo(*host);
  const PluginIdentity identity = host->Identity();
  // Without patterns a directory walk could match nothing, so this is treated like a plug-in that
  // does not load, even when only files were named.
  if (identity.patterns.empty()) {
    std::fprintf(stderr, "vurir-convert: %s lists no file patterns for images\n", path.c_str());
    return kExitUsage;
  }

  std::vector<std::string> warnings;
  std::vector<Job> jobs = CollectJobs(options, identity.patterns, &warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "vurir-convert: %s\n", w.c_str());
  // Directories first, one thread, so workers never race to make them.
  for (Job& job : jobs) {
    if (job.output.empty() || !job.early.empty()) continue;
    const fs::path parent = fs::path(job.output).parent_path();
    std::error_code ec;
    // An output in the current directory has no parent path; `ec` then stays clear and the job
    // goes on.
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) job.early = "cannot create " + parent.generic_string() + ": " + ec.message();
  }

  // Lines go to stdout (1) when asked for or when it is redirected; the bar needs lines to be off
  // and stderr (2) to be a terminal. The two are therefore not in use together.
  const bool lines = options.verbose || options.info || !IsTerminal(1);
  const Progress progress(!lines && IsTerminal(2), jobs.size());
  Mutex mutex;
  // vector<bool> packs its flags into shared words, so even writes to different elements need the
  // mutex. `jobs[i]` is a separate object and does not.
  std::vector<bool> finished(jobs.size(), false);
  std::size_t printed = 0, done = 0;
  progress.Draw(0);
  ParallelFor(jobs.size(), options.jobs, [&](std::size_t i) {
    // An exception, such as std::bad_alloc on a huge texture, becomes the failure of this one file
    // and the other jobs go on.
    try {
      RunJob(*host, options, &jobs[i]);
    } catch (const std::exception& e) {
      jobs[i].status = Status::kFailed;
      jobs[i].reason = e.what();
    }
    // Taken only after the conversion, so files still run in parallel. It guards the flags, the
    // counters and the output, and makes the results of other workers visible before their lines
    // are printed.
    mutex.lock();
    finished[i] = true;
    ++done;
    if (jobs[i].status == Status::kFailed) {
      progress.Clear();
      std::fprintf(stderr, "vurir-convert: %s: %s\n", jobs[i].input.c_str(), jobs[i].reason.c_str());
    }
    // Lines in the order of the file list, each as soon as those before it are done.
    while (lines && printed < jobs.size() && finished[printed]) {
      // A worker may print for others: if jobs 0 and 2 are done, 2 waits, and the worker that
      // finishes 1 prints both 1 and 2.
      std::printf("%s\n", JobLine(jobs[printed++], options.info).c_str());
    }
    std::fflush(stdout);
    progress.Draw(done);
    mutex.unlock();
  });
  progress.Clear();

  std::size_t converted = 0, notTexture = 0, failed = 0;
  for (const Job& job : jobs) {
    converted += job.status == Status::kConverted;
    notTexture += job.status == Status::kNotTexture;
    failed += job.status == Status::kFailed;
  }
  const std::string summary = std::to_string(jobs.size()) + (jobs.size() == 1 ? " file: " : " files: ") +
                              std::to_string(converted) + (options.info ? " ok, " : " converted, ") +
                              std::to_string(notTexture) + " not a texture, " +
                              std::to_string(failed) + " failed";
  std::printf("%s\n", summary.c_str());
  // Failures went to stderr as they happened; repeating them here puts them into a redirected
  // stdout as well, below the totals.
  for (const Job& job : jobs) {
    if (job.status == Status::kFailed) {
      std::printf("  failed: %s: %s\n", job.input.c_str(), job.reason.c_str());
    }
  }
  return failed == 0 ? kExitOk : kExitFailures;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A file's large blocks (the bitmap, the picture, the PNG) then come from
  // the heap and are reused by the next file instead of being mapped and
  // unmapped each time: fresh pages are faulted in and zeroed again, and an
  // unmap in a threaded process interrupts every core that runs one of its
  // threads. 32 MiB is the largest threshold glibc accepts.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Free memory at the top of the heap is kept up to this size, so the blocks freed after one file
  // are not handed back to the system before the next.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // The default format has to be set before its option is added, because capture_default_str
  // copies the current value into the help text.
  Options options;
#if defined(VURIR_TOOLS_HAVE_PNG)
  options.format = "png";
  const std::vector<std::string> formats = {"png", "bmp"};
#else
  options.format = "bmp";
  const std::vector<std::string> formats = {"bmp"};
#endif
  CLI::App app(
      "Opens VurirEngine textures (*.dds.vurir, *.png.vurir) through the vurir image plug-in, "
      "as an image viewer does, and writes the pictures it returns.\n"
      "Directories are searched recursively for the file patterns the plug-in reports; "
      "files named on the command line are always tried.",
      "vurir-convert");
  app.set_version_flag("--version", std::string("vurir-convert " VURIR_TOOLS_VERSION));
  app.add_option("inputs", options.inputs, "Texture files and directories")->type_name("FILE|DIR");
  app.add_option("-o,--output", options.outputDir,
                 "Write pictures under DIR, keeping the paths below each directory given "
                 "(default: beside each input)")
      ->type_name("DIR");
  app.add_option("-f,--format", options.format,
                 "bmp: the bitmap exactly as the plug-in returns it; png: the picture a BMP "
                 "viewer shows from it, alpha kept")
      ->check(CLI::IsMember(formats))
      ->capture_default_str();
  app.add_flag("--info", options.info,
               "Print one line a file (kind, encoding, byte order, size, verdict); write nothing");
  // The range check rejects a typed 0, so a 0 after parsing can only mean that the option was
  // absent.
  app.add_option("-j,--jobs", options.jobs, "Files converted at once (default: one a core)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  app.add_option("--plugin", options.plugin,
                 "The plug-in to load (default: " VURIR_TOOLS_PLUGIN_NAME " beside this program)")
      ->type_name("PATH");
  app.add_flag("--plugin-info", options.pluginInfo,
               "Print what the plug-in says of itself (name, author, version, patterns)");
  app.add_flag("-v,--verbose", options.verbose, "One line a file even on a terminal");
  app.footer(
      "Exit status: 0 when every texture converted (files that are not textures are only "
      "counted), 1 when any file failed, 2 for a usage error or a plug-in that cannot be "
      "loaded.");
  // Paths as users type them: under Wine an absolute Unix path starts with '/',
  // which CLI11 would otherwise take for a Windows-style option on Windows.
  app.allow_windows_style_options(false);
  if (AsksWindowsHelp(argc, argv)) {
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as ParseError. exit() prints the fitting text and returns 0
    // for them; CLI11's various error codes are folded into 2.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  if (options.jobs == 0) options.jobs = CoreCount();
  // Catches what is thrown outside the workers, for example while the file list is built. Failures
  // inside a job are handled in Run.
  try {
    return Run(options, argv[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vurir-convert: %s\n", e.what());
    return kExitUsage;
  }
}
