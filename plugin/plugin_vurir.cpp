/*
 * Builds the one constant plug-in object, handing the base class its identity strings and a single
 * image-extension row; type 1 gets a null table with count 0.
 */
#include "plugin/plugin_vurir.h"

#include "plugin/plugin_identity.h"

namespace {

const ExtensionEntry kImageExtensions[] = {
    {VURIR_PLUGIN_NAME, VURIR_PLUGIN_PATTERNS},
};

}  // namespace

CPluginImageVurir::CPluginImageVurir() noexcept
    : CPluginBase(1, kPluginTypeImage, VURIR_PLUGIN_NAME, VURIR_PLUGIN_AUTHOR,
                  VURIR_PLUGIN_VERSION, 0, nullptr,
                  static_cast<std::int32_t>(sizeof kImageExtensions / sizeof kImageExtensions[0]),
                  kImageExtensions) {}

CPluginImageVurir::~CPluginImageVurir() = default;

const CPluginImageVurir thePlugin;
