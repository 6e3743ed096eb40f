// The thumbnail handler's class identifier and the keys it registers, shared
// by the DLL and the tests that check the registry.
#pragma once

// {6b4ddcc0-6a6e-46fc-bf6d-841c43b48a66}, made once for this handler.
#define VURIR_THUMBNAIL_CLSID_TEXT L"{6b4ddcc0-6a6e-46fc-bf6d-841c43b48a66}"
#define VURIR_THUMBNAIL_CLSID_INIT \
  {0x6b4ddcc0, 0x6a6e, 0x46fc, {0xbf, 0x6d, 0x84, 0x1c, 0x43, 0xb4, 0x8a, 0x66}}

// The shell's key for thumbnail handlers: IThumbnailProvider's interface id.
#define VURIR_THUMBNAIL_SHELLEX_TEXT L"{e357fccd-a995-4576-b01f-234630154e96}"

// Both *.dds.vurir and *.png.vurir end in this; the bytes decide the rest.
#define VURIR_THUMBNAIL_EXTENSION L".vurir"
