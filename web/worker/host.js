// The host side of the worker, linked after the module (emscripten --post-js),
// so it sees the module's exports and heap views directly. It is a host like
// vurir-convert: the file's bytes go into the module's memory, a PluginFile
// record points at them, the five exports are called, and the BMP comes back
// in a global memory block that is read through GlobalLock and freed.
//
// (Plain ES2018 without object spread: emscripten 3.1.6 parses this file with its
// own optimiser, which knows no spread in object literals.)
//
// Messages in:  {type: 'identity'}
//               {type: 'open', id, name, bytes (ArrayBuffer), fault}
// Messages out: {type: 'identity', id, name, author, version, description, patterns}
//               {type: 'opened', id, facts, verdict, reason, width, height,
//                rgba (ArrayBuffer, rows from the top, R G B A), timing}
//               {type: 'error', id, reason}   (the module itself failed)

const kPluginTypeImage = 2;
const kNameCapacity = 260;           // what a Windows viewer keeps of a path
const kGmemInvalidHandle = 0x8000;
const kGmemLockCount = 0x00ff;

// Heap views are fetched afresh after every call: memory growth replaces them.
function heap8() { return HEAPU8; }
function heap32() { return HEAP32; }
function heapU32() { return HEAPU32; }

function fieldText(address, capacity) {
  const bytes = heap8();
  let n = 0;
  while (n < capacity && bytes[address + n] !== 0) ++n;
  return new TextDecoder('latin1').decode(bytes.slice(address, address + n));
}

// Allocations of this host in the module's heap, all released by free().
class Scratch {
  constructor() { this.blocks = []; }
  // Zero-filled unless the caller fills it at once.
  alloc(bytes, zero = true) {
    const p = _malloc(Math.max(bytes, 1));
    if (p === 0) throw new Error('out of memory in the page\'s module');
    this.blocks.push(p);
    if (zero) heap8().fill(0, p, p + bytes);
    return p;
  }
  free() { for (const p of this.blocks) _free(p); this.blocks = []; }
}

function pluginIdentity() {
  const scratch = new Scratch();
  try {
    const info = scratch.alloc(136);
    _OVRA_GetPluginInfo(info);
    const identity = {
      name: fieldText(info + 8, 80),
      author: fieldText(info + 88, 20),
      version: fieldText(info + 108, 20),
      description: '',
      patterns: [],
    };
    const rows = heap32()[(info + 132) >> 2];
    const lengths = scratch.alloc(8);
    // Each row of the image type's table, asking for the lengths first, as a
    // host with buffers of its own does.
    for (let index = 0; index < rows && index < 64; ++index) {
      heap32()[lengths >> 2] = 0;
      heap32()[(lengths + 4) >> 2] = 0;
      if (_OVRA_GetSupportedExt(kPluginTypeImage, index, 0, lengths, 0, lengths + 4) !== 0) break;
      const descriptionLength = heap32()[lengths >> 2];
      const patternLength = heap32()[(lengths + 4) >> 2];
      if (descriptionLength < 0 || patternLength < 0 || descriptionLength > 65536 ||
          patternLength > 65536) break;
      const description = scratch.alloc(descriptionLength + 1);
      const patterns = scratch.alloc(patternLength + 1);
      heap32()[lengths >> 2] = descriptionLength + 1;
      heap32()[(lengths + 4) >> 2] = patternLength + 1;
      if (_OVRA_GetSupportedExt(kPluginTypeImage, index, description, lengths, patterns,
                                lengths + 4) !== 0) break;
      if (!identity.description) {
        identity.description = fieldText(description, descriptionLength + 1);
      }
      for (const one of fieldText(patterns, patternLength + 1).split(';')) {
        if (one) identity.patterns.push(one);
      }
    }
    return identity;
  } finally {
    scratch.free();
  }
}

// Why the plug-in could not make a picture of a texture it recognised, from
// what it reported and the size of the file; the same words as vurir-convert.
function explainRefusal(facts, fileSize, code) {
  const pixels = facts.width * facts.height;
  let start = facts.tagOffset;
  let need;
  if (facts.encoding === 'RGBA8') {
    start += 43;
    need = 4 * pixels;
  } else {
    start += 42;
    const blocks = Math.floor((facts.width + 3) / 4) * Math.floor((facts.height + 3) / 4);
    need = blocks * (facts.encoding === 'DXT1' ? 8 : 16);
  }
  const size = `${facts.width}x${facts.height}`;
  if (pixels !== 0 && start + need > fileSize) {
    const have = fileSize > start ? fileSize - start : 0;
    return `truncated texture: ${size} ${facts.encoding} needs ${need} bytes of pixel data, ` +
           `the file holds ${have}`;
  }
  if (4 * pixels + 54 > 0x7fffffff) {
    return `texture too large: ${size} does not fit a 32-bit bitmap`;
  }
  return `the plug-in could not make the bitmap (result ${code}, out of memory?)`;
}

// What a BMP viewer shows from the 32-bit BMP at `address` (`size` bytes):
// with a positive height the last stored row is the top one. The picture is
// R G B A, rows from the top. `fault` plants a mistake, for the tests only:
// 'rows' keeps the stored order, 'redblue' leaves blue and red exchanged.
function pictureFromBmp(address, size, fault) {
  const bytes = heap8();
  const u16 = (at) => bytes[address + at] | bytes[address + at + 1] << 8;
  const u32 = (at) => (u16(at) | u16(at + 2) << 16) >>> 0;
  const i32 = (at) => u32(at) | 0;
  if (size < 54 || bytes[address] !== 0x42 || bytes[address + 1] !== 0x4d) {
    throw new Error('the plug-in returned something that is not a BMP file image');
  }
  const fileSize = u32(2), offBits = u32(10), infoSize = u32(14);
  const width = i32(18), height = i32(22), bitCount = u16(28), compression = u32(30);
  if (fileSize !== size) {
    throw new Error(`the BMP says it has ${fileSize} bytes but the plug-in reported ${size}`);
  }
  if (infoSize < 40 || offBits < 14 + infoSize || offBits > size) {
    throw new Error('the BMP\'s headers are inconsistent');
  }
  if (width < 0 || height === -0x80000000) throw new Error('the BMP has a negative width');
  const w = width, h = Math.abs(height);
  if (w * h !== 0 && (bitCount !== 32 || compression !== 0)) {
    throw new Error(`the BMP is not 32-bit uncompressed (bits ${bitCount}, ` +
                    `compression ${compression})`);
  }
  const stride = 4 * w;
  if (stride * h > size - offBits) {
    throw new Error(`the BMP's pixel area is shorter than ${w}x${h}`);
  }
  const rgba = new Uint8Array(stride * h);
  const bottomUp = height > 0 && fault !== 'rows';
  for (let y = 0; y < h; ++y) {
    const stored = bottomUp ? h - 1 - y : y;
    const from = address + offBits + stored * stride;
    rgba.set(bytes.subarray(from, from + stride), y * stride);
  }
  if (fault !== 'redblue') {
    // Each pixel a little-endian word 0xAARRGGBB; make it 0xAABBGGRR.
    const words = new Uint32Array(rgba.buffer);
    for (let i = 0; i < words.length; ++i) {
      const v = words[i];
      words[i] = (v & 0xff00ff00) | ((v >>> 16) & 0xff) | ((v & 0xff) << 16);
    }
  }
  return { width: w, height: h, rgba };
}

function openTexture(name, buffer, fault) {
  const started = performance.now();
  const size = buffer.byteLength;
  const facts = { kind: 0, encoding: '', bigEndian: false, width: 0, height: 0, tagOffset: 0 };
  const result = { facts, verdict: 'failed', reason: '', width: 0, height: 0, rgba: null,
                   timing: {} };
  if (size > 0xffffffff) {
    result.reason = 'the file is larger than a host can pass to the plug-in';
    return result;
  }
  const scratch = new Scratch();
  try {
    const data = scratch.alloc(size, false);
    heap8().set(new Uint8Array(buffer), data);
    // PluginFile as a viewer lays it out: reserved, data, size, then the name
    // inline (pointers are 4 bytes here, as in the 32-bit host).
    const record = scratch.alloc(12 + kNameCapacity);
    heapU32()[(record + 4) >> 2] = data;
    heapU32()[(record + 8) >> 2] = size;
    const nameBytes = new TextEncoder().encode(name).subarray(0, kNameCapacity - 1);
    heap8().set(nameBytes, record + 12);
    const cells = scratch.alloc(16);  // kind, handle, bitmap size
    const info = scratch.alloc(274);

    const callsStarted = performance.now();
    _OVRA_IsSupported(record, kPluginTypeImage, cells);
    facts.kind = heap32()[cells >> 2];
    if (facts.kind === 0) {
      result.verdict = 'not a texture';
      result.reason = size === 0 ? 'the file is empty'
                                 : 'the plug-in does not recognise its bytes';
      return result;
    }
    _OVRA_GetImageInfo(record, info);
    facts.bigEndian = facts.kind === 3 || facts.kind === 4;
    facts.width = heap8()[info + 264] | heap8()[info + 265] << 8;
    facts.height = heap8()[info + 266] | heap8()[info + 267] << 8;
    facts.tagOffset = (heap8()[info + 256] | heap8()[info + 257] << 8 |
                       heap8()[info + 258] << 16 | heap8()[info + 259] << 24) >>> 0;
    // The tag as text, as far as it lies in the file: "DXT1".."DXT5" or "RGBA8".
    const tagLength = facts.kind === 2 || facts.kind === 4 ? 5 : 4;
    const source = new Uint8Array(buffer);
    for (let i = 0; i < tagLength && facts.tagOffset + i < size; ++i) {
      const c = source[facts.tagOffset + i];
      facts.encoding += c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '?';
    }

    const code = _OVRA_GetImage(record, cells + 4, cells + 8, 0);
    const handle = heapU32()[(cells + 4) >> 2];
    const bitmapSize = heap32()[(cells + 8) >> 2];
    if (code !== 0) {
      if (handle !== 0) _GlobalFree(handle);  // a failing plug-in owns nothing it returns
      result.reason = explainRefusal(facts, size, code);
      return result;
    }
    if (handle === 0) {
      result.reason = 'the plug-in reported success but returned no memory block';
      return result;
    }
    // The block is ours now: unlocked, at least as large as the image it holds.
    try {
      const flags = _GlobalFlags(handle);
      const blockSize = _GlobalSize(handle) >>> 0;
      if (flags === kGmemInvalidHandle) {
        result.reason = 'the plug-in returned an invalid memory handle';
      } else if ((flags & kGmemLockCount) !== 0) {
        result.reason = 'the plug-in returned its memory block still locked';
      } else if (bitmapSize <= 0 || blockSize < bitmapSize) {
        result.reason = `the plug-in returned a ${blockSize}-byte block for a ` +
                        `${bitmapSize}-byte bitmap`;
      } else {
        const address = _GlobalLock(handle);
        if (address === 0) {
          result.reason = 'the plug-in\'s memory block cannot be locked';
        } else {
          try {
            const callsDone = performance.now();
            const picture = pictureFromBmp(address, bitmapSize, fault);
            result.timing.calls = callsDone - callsStarted;
            result.timing.bmp = performance.now() - callsDone;
            result.verdict = 'ok';
            result.width = picture.width;
            result.height = picture.height;
            result.rgba = picture.rgba.buffer;
          } catch (e) {
            result.reason = e.message;
          } finally {
            _GlobalUnlock(handle);
          }
        }
      }
    } finally {
      _GlobalFree(handle);
    }
    return result;
  } catch (e) {
    result.reason = e.message || String(e);
    return result;
  } finally {
    scratch.free();
    result.timing.total = performance.now() - started;
  }
}

// Timing only: the plug-in's calls and the host's reading of the bitmap,
// `rounds` times on the same bytes; the median of each.
function timeOpen(name, buffer, rounds) {
  const calls = [], totals = [];
  for (let i = 0; i < rounds; ++i) {
    const r = openTexture(name, buffer, null);
    if (r.verdict !== 'ok') throw new Error(r.reason || r.verdict);
    calls.push(r.timing.calls);
    totals.push(r.timing.calls + r.timing.bmp);
  }
  const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
  return { calls: median(calls), withBitmap: median(totals), rounds };
}

const ready = new Promise((resolve) => { Module.onRuntimeInitialized = resolve; });

self.onmessage = async (event) => {
  const message = event.data;
  await ready;
  try {
    if (message.type === 'identity') {
      self.postMessage(Object.assign({ type: 'identity', id: message.id }, pluginIdentity()));
    } else if (message.type === 'open') {
      const r = openTexture(message.name, message.bytes, message.fault);
      const reply = Object.assign({ type: 'opened', id: message.id }, r);
      self.postMessage(reply, r.rgba ? [r.rgba] : []);
    } else if (message.type === 'time') {
      self.postMessage(Object.assign({ type: 'timed', id: message.id },
                                     timeOpen(message.name, message.bytes, message.rounds)));
    }
  } catch (e) {
    self.postMessage({ type: 'error', id: message.id, reason: e.message || String(e) });
  }
};
