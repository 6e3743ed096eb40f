// Records exchanged with the host viewer. Their byte layout belongs to the
// host's 32-bit plug-in interface; the static_asserts pin it in both builds.
#pragma once

#include <cstddef>
#include <cstdint>

struct PluginFile {
  std::uint32_t reserved;     // set by the host, never read
  const std::uint8_t* data;   // the whole file in memory
  std::uint32_t size;         // number of bytes at `data`
  char name[1];               // inline, host-defined length; never read
};

#pragma pack(push, 1)
struct ImageInfo {
  char text[256];
  std::uint32_t dataOffset;  // offset of the pixel-format tag from PluginFile::data
  std::uint32_t fileSize;
  std::uint16_t width;
  std::uint16_t height;
  std::uint8_t bitCount;
  std::uint8_t infoFlag;
  std::int32_t textureKind;
};
#pragma pack(pop)

struct PluginInfo {
  std::int32_t headerValue;
  std::int32_t pluginType;
  char pluginName[80];
  char author[20];
  char version[20];
  std::int32_t type1ExtCount;
  std::int32_t type2ExtCount;
};

struct ExtensionEntry {
  const char* description;
  const char* patterns;  // ';'-separated wildcards, no blanks
};

// Plug-in types as the host numbers them; only the image type is served.
constexpr std::int32_t kPluginTypeOther = 1;
constexpr std::int32_t kPluginTypeImage = 2;

static_assert(sizeof(ImageInfo) == 274, "ImageInfo is 274 bytes, byte-packed");
static_assert(offsetof(ImageInfo, text) == 0, "ImageInfo layout");
static_assert(offsetof(ImageInfo, dataOffset) == 256, "ImageInfo layout");
static_assert(offsetof(ImageInfo, fileSize) == 260, "ImageInfo layout");
static_assert(offsetof(ImageInfo, width) == 264, "ImageInfo layout");
static_assert(offsetof(ImageInfo, height) == 266, "ImageInfo layout");
static_assert(offsetof(ImageInfo, bitCount) == 268, "ImageInfo layout");
static_assert(offsetof(ImageInfo, infoFlag) == 269, "ImageInfo layout");
static_assert(offsetof(ImageInfo, textureKind) == 270, "ImageInfo layout");

static_assert(sizeof(PluginInfo) == 136, "PluginInfo is 136 bytes");
static_assert(offsetof(PluginInfo, headerValue) == 0, "PluginInfo layout");
static_assert(offsetof(PluginInfo, pluginType) == 4, "PluginInfo layout");
static_assert(offsetof(PluginInfo, pluginName) == 8, "PluginInfo layout");
static_assert(offsetof(PluginInfo, author) == 88, "PluginInfo layout");
static_assert(offsetof(PluginInfo, version) == 108, "PluginInfo layout");
static_assert(offsetof(PluginInfo, type1ExtCount) == 128, "PluginInfo layout");
static_assert(offsetof(PluginInfo, type2ExtCount) == 132, "PluginInfo layout");

// PluginFile holds a pointer, so its layout is the host's only in the 32-bit
// build; the native build keeps the field order.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(PluginFile, data) == 4, "PluginFile layout");
static_assert(offsetof(PluginFile, size) == 8, "PluginFile layout");
static_assert(offsetof(PluginFile, name) == 12, "PluginFile layout");
#endif
