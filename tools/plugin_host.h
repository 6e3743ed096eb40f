// A host for the plug-in as an image viewer is one: it loads the library at
// run time (dlopen natively, LoadLibrary on Windows), resolves the five
// exports by name and calls nothing else. Every call is independent, so one
// PluginHost serves many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vurir_tools {

struct PluginIdentity {
  std::string name;
  std::string author;
  std::string version;
  std::string description;            // of the image file type
  std::vector<std::string> patterns;  // "*.dds.vurir", ... as the plug-in lists them
};

// What the plug-in says of one file, plus what the host reads from the bytes
// around the tag it points at.
struct TextureFacts {
  std::int32_t kind = 0;  // 0: no texture the plug-in can decode
  std::string encoding;   // the tag's text, e.g. "DXT5" or "RGBA8"
  bool bigEndian = false;
  unsigned width = 0;
  unsigned height = 0;
  std::uint32_t tagOffset = 0;
};

class PluginHost {
 public:
  // Null, with the loader's complaint in *error, when the library cannot be
  // loaded or lacks one of the five exports.
  static std::unique_ptr<PluginHost> Load(const std::string& path, std::string* error);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::string& path() const { return path_; }
  PluginIdentity Identity() const;

  // OVRA_IsSupported and OVRA_GetImageInfo.
  TextureFacts Inspect(const std::vector<std::uint8_t>& bytes, const std::string& name) const;

  // OVRA_GetImage: the BMP file image exactly as the plug-in returned it, the
  // block freed. False with a reason when the plug-in refused or returned a
  // block the host cannot trust.
  // *code receives the plug-in's result code (0 when it succeeded).
  bool GetBitmap(const std::vector<std::uint8_t>& bytes, const std::string& name,
                 std::vector<std::uint8_t>* bitmap, std::string* error,
                 std::int32_t* code) const;

 private:
  struct Exports;
  PluginHost(std::string path, void* library, std::unique_ptr<Exports> exports);
  std::string path_;
  void* library_;
  std::unique_ptr<Exports> exports_;
};

// Where a host finds the plug-in when it is not told: beside the program.
std::string DefaultPluginPath(const char* argv0);

// Why the plug-in could not make a picture of a texture it recognised, worked
// out from the facts it reported and the size of the file.
std::string ExplainRefusal(const TextureFacts& facts, std::uint64_t fileSize, std::int32_t code);

}  // namespace vurir_tools
