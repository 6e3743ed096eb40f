// The plug-in's constant identity, shared by the code and the version resource
// (plain #defines so that the resource compiler can read them too).
#pragma once

#define VURIR_PLUGIN_NAME "Vodad Ovuzid Oruve"
#define VURIR_PLUGIN_AUTHOR "Vadek"
#define VURIR_PLUGIN_VERSION "0.1"
#define VURIR_PLUGIN_VERSION_NUMBERS 0, 1, 0, 0
#define VURIR_PLUGIN_PATTERNS "*.dds.vurir;*.png.vurir"
