'use strict';
// hkscs2008: Big5-HKSCS-2008 for Node.js on the hkiconv engine. The native
// addon converts; this file checks arguments and builds streams, the
// TextDecoder-like classes and the iconv-lite plug-in on it.
const path = require('node:path');
const { Transform } = require('node:stream');
const { StringDecoder } = require('node:string_decoder');

// node-gyp's output in the package; a CMake build tree's addon for the project's tests.
const native = require(process.env.HKSCS2008_ADDON ? path.resolve(process.env.HKSCS2008_ADDON) : path.join(__dirname, 'build', 'Release', 'hkscs2008.node'));

const NAME = 'big5-hkscs-2008';
const MODES = native.modes;
const P = native.profiles;
// The profiles for what other converters wrote, as the Python codec names
// its codecs (NAME + '-web' ...) and hkconv its --compat items; '2008' (the
// default) is none. Names compare without case or separators, as hkconv's do.
const PROFILE_BITS = {
  '2008': 0,
  web: P.web,
  'web-all': P.web | P.webReadings,
  eudc: P.eudc,
  'web-eudc': P.web | P.eudc,
  'web-all-eudc': P.web | P.webReadings | P.eudc,  // hkconv's --compat=web-all,eudc
};
// Each profile's encoding name (iconv-lite and HkTextDecoder labels), the Python codec's.
const PROFILE_NAMES = ['web', 'web-all', 'eudc', 'web-eudc'];

function key(name) {
  return String(name).toLowerCase().replace(/[^0-9a-z]/g, '');
}

const BASE = key(NAME);
const PROFILES = new Map();
for (const [name, bits] of Object.entries(PROFILE_BITS)) {
  PROFILES.set(key(name), bits);
  if (bits !== 0) PROFILES.set(BASE + key(name), bits);  // 'big5-hkscs-2008-web' too
}
PROFILES.set('hkscs2008', 0);
PROFILES.set(BASE, 0);
PROFILES.set('none', 0);
// The labels HkTextDecoder takes: the encoding's name, alone or with a profile's.
const NAMES = new Map([[BASE, 0]]);
for (const name of PROFILE_NAMES) NAMES.set(BASE + key(name), PROFILE_BITS[name]);

function profileOf(options, where) {
  if (options === undefined || options === null || options.profile === undefined) return 0;
  const p = options.profile;
  if (typeof p !== 'string' || !PROFILES.has(key(p))) {
    throw new TypeError(`${where}: profile must be one of ${Object.keys(PROFILE_BITS).map((n) => `'${n}'`).join(', ')}`);
  }
  return PROFILES.get(key(p));
}

function modeOf(options, where, fallback = 'strict') {
  if (options === undefined || options === null) return MODES[fallback];
  if (typeof options !== 'object') throw new TypeError(`${where}: options must be an object`);
  const errors = options.errors === undefined ? fallback : options.errors;
  if (typeof errors !== 'string' || !Object.prototype.hasOwnProperty.call(MODES, errors)) {
    throw new TypeError(`${where}: errors must be one of ${Object.keys(MODES).join(', ')}`);
  }
  return MODES[errors];
}

// Short output: the addon writes it here and it is copied into a Buffer from
// Node's pool, far cheaper than a Buffer of its own for each call.
const scratch = Buffer.allocUnsafeSlow(1 << 16);

// What the addon's encoding calls return: a length in scratch, a Buffer, or
// [Buffer, length] (long output written into a Buffer of the largest size).
function bytesOf(r) {
  if (typeof r === 'number') {
    const out = Buffer.allocUnsafe(r);
    scratch.copy(out, 0, 0, r);
    return out;
  }
  return Array.isArray(r) ? r[0].subarray(0, r[1]) : r;
}

function checkText(text, where) {
  if (typeof text !== 'string') throw new TypeError(`${where}: the text must be a string`);
}

/** Encodes text into a new Buffer. */
function encode(text, options) {
  checkText(text, 'encode');
  const mode = modeOf(options, 'encode');
  const profile = profileOf(options, 'encode');
  // The profile only when there is one: an argument more costs a short call.
  return bytesOf(profile === 0 ? native.encode(text, mode, scratch) : native.encode(text, mode, scratch, profile));
}

/** Decodes a Buffer, TypedArray, DataView or ArrayBuffer into a string. */
function decode(bytes, options) {
  const mode = modeOf(options, 'decode');
  const profile = profileOf(options, 'decode');
  return profile === 0 ? native.decode(bytes, mode) : native.decode(bytes, mode, profile);
}

/** encode() in the thread pool: the main thread only copies the text. */
function encodeAsync(text, options) {
  try {
    checkText(text, 'encodeAsync');
    return native.encodeAsync(text, modeOf(options, 'encodeAsync'), profileOf(options, 'encodeAsync'));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** decode() in the thread pool; the bytes must not change until it settles. */
function decodeAsync(bytes, options) {
  try {
    return native.decodeAsync(bytes, modeOf(options, 'decodeAsync'), profileOf(options, 'decodeAsync'));
  } catch (e) {
    return Promise.reject(e);
  }
}

// An incremental encoder: write(text) holds a trailing Ê or ê (it may begin
// a composite with a mark in the next piece); end() writes it. A leading
// surrogate at a piece's end waits for its pair in the next, as
// TextEncoderStream has it: text cut by length is the same text.
// report: whether the engine keeps the report (false where nobody can read it).
class Encoder {
  #c;
  #high = '';
  constructor(options, fallback, report = true) {
    this.#c = new native.Encoder(modeOf(options, 'createEncoder', fallback), profileOf(options, 'createEncoder'), report);
  }
  write(text) {
    checkText(text, 'write');
    if (this.#high !== '' || (text.charCodeAt(text.length - 1) & 0xfc00) === 0xd800) return this.#held(text);
    return bytesOf(this.#c.write(text, false, scratch));
  }
  #held(text) {
    let t = this.#high + text;
    let high = '';
    if ((t.charCodeAt(t.length - 1) & 0xfc00) === 0xd800) {
      high = t.slice(-1);
      t = t.slice(0, -1);
    }
    const out = bytesOf(this.#c.write(t, false, scratch));
    this.#high = high;  // only once the call succeeded: one that throws leaves the coder as it was
    return out;
  }
  end(text) {
    if (text !== undefined) checkText(text, 'end');
    const t = text === undefined ? '' : text;
    const out = bytesOf(this.#c.write(this.#high === '' ? t : this.#high + t, true, scratch));
    this.#high = '';
    return out;
  }
  reset() {
    this.#c.reset();
    this.#high = '';
  }
  /** What became of the characters of the last call. */
  get report() {
    return this.#c.report(false);
  }
  /** The same over every call since the start (or reset). */
  get streamReport() {
    return this.#c.report(true);
  }
}

// An incremental decoder: a lead byte cut by a chunk's end waits for the next.
class Decoder {
  #c;
  constructor(options, fallback, report = true) {
    this.#c = new native.Decoder(modeOf(options, 'createDecoder', fallback), profileOf(options, 'createDecoder'), report);
  }
  write(bytes) {
    if (bytes === undefined || bytes === null) throw new TypeError('write: the bytes are missing');
    return this.#c.write(bytes, false);
  }
  end(bytes) {
    return this.#c.write(bytes === undefined || bytes === null ? undefined : bytes, true);
  }
  reset() {
    this.#c.reset();
  }
  get report() {
    return this.#c.report(false);
  }
  get streamReport() {
    return this.#c.report(true);
  }
}

function createEncoder(options) {
  return new Encoder(options);
}

function createDecoder(options) {
  return new Decoder(options);
}

/** A Transform from text (strings, or Buffers of UTF-8) to Big5-HKSCS-2008 bytes. */
function encodeStream(options) {
  const enc = createEncoder(options);
  const utf8 = new StringDecoder('utf8');
  const t = new Transform({
    decodeStrings: false,
    transform(chunk, encoding, done) {
      let text;
      if (typeof chunk === 'string') text = encoding === 'utf8' || encoding === 'utf-8' ? chunk : Buffer.from(chunk, encoding).toString();
      else if (chunk instanceof Uint8Array) text = utf8.write(chunk);
      else return done(new TypeError('encodeStream: chunks must be strings or Buffers'));
      let out;
      try {
        out = enc.write(text);
      } catch (e) {
        return done(e);
      }
      done(null, out.length ? out : undefined);
    },
    flush(done) {
      try {
        const out = enc.end(utf8.end());
        done(null, out.length ? out : undefined);
      } catch (e) {
        done(e);
      }
    },
  });
  t.coder = enc;
  return t;
}

/** A Transform from Big5-HKSCS-2008 bytes to strings. */
function decodeStream(options) {
  const dec = createDecoder(options);
  const t = new Transform({
    encoding: 'utf8',
    transform(chunk, encoding, done) {
      let s;
      try {
        s = dec.write(chunk);
      } catch (e) {
        return done(e);
      }
      if (s.length) this.push(s, 'utf8');
      done();
    },
    flush(done) {
      let s;
      try {
        s = dec.end();
      } catch (e) {
        return done(e);
      }
      if (s.length) this.push(s, 'utf8');
      done();
    },
  });
  t.coder = dec;
  return t;
}

// A label's profile bits.
function checkLabel(label) {
  if (!NAMES.has(key(label))) throw new RangeError(`The "${label}" encoding is not supported by hkscs2008`);
  return NAMES.get(key(label));
}

// The profile of a label and options: either may name one, not two different ones.
function labelProfile(label, options, where) {
  const named = checkLabel(label);
  const given = profileOf(options, where);
  if (options.profile !== undefined && named !== 0 && given !== named) {
    throw new RangeError(`${where}: the label "${label}" and the profile '${options.profile}' differ`);
  }
  return named | given;
}

function nameOf(bits) {
  for (const name of Object.keys(PROFILE_BITS)) if (PROFILE_BITS[name] === bits && bits !== 0) return `${NAME}-${name}`;
  return NAME;
}

// What a decode() call takes, as WHATWG's decode() does: a BufferSource.
function checkSource(input) {
  if (!(ArrayBuffer.isView(input) || input instanceof ArrayBuffer ||
        (typeof SharedArrayBuffer !== 'undefined' && input instanceof SharedArrayBuffer))) {
    const e = new TypeError('The "input" argument must be an instance of ArrayBuffer or ArrayBufferView');
    e.code = 'ERR_INVALID_ARG_TYPE';
    throw e;
  }
}

/** TextDecoder's interface over this encoding. */
class HkTextDecoder {
  #c;
  #fatal;
  #ignoreBOM;
  #streaming = false;
  #encoding;
  constructor(label = NAME, options = {}) {
    checkLabel(label);
    if (options === null || (typeof options !== 'object' && typeof options !== 'function')) {
      throw new TypeError('The "options" argument must be of type object');
    }
    const profile = labelProfile(label, options, 'HkTextDecoder');
    this.#encoding = nameOf(profile);
    this.#fatal = Boolean(options.fatal);
    // Kept for the interface: a byte-order mark is no concern of a legacy encoding (WHATWG decodes it as bytes).
    this.#ignoreBOM = Boolean(options.ignoreBOM);
    this.#c = new native.Decoder(this.#fatal ? MODES.strict : MODES.replace, profile, false);
  }
  /** The encoding's name, with the profile's ('big5-hkscs-2008-web'). */
  get encoding() {
    return this.#encoding;
  }
  get fatal() {
    return this.#fatal;
  }
  get ignoreBOM() {
    return this.#ignoreBOM;
  }
  decode(input, options = {}) {
    if (input !== undefined) checkSource(input);
    if (options === null || typeof options !== 'object') throw new TypeError('The "options" argument must be of type object');
    const stream = Boolean(options.stream);
    try {
      return this.#c.write(input, !stream);
    } catch (e) {
      // WHATWG: a fatal error is a TypeError and the decoder starts again.
      this.#c.reset();
      if (e.code === 'ERR_HKSCS_TOO_LARGE') throw e;
      const t = new TypeError(`The encoded data was not valid for encoding ${this.#encoding}`);
      t.code = 'ERR_ENCODING_INVALID_ENCODED_DATA';
      t.offset = e.offset;
      t.bytes = e.bytes;
      t.cause = e;
      throw t;
    }
  }
}

/** TextEncoder's interface, into this encoding; characters without a code become "?" unless told otherwise. */
class HkTextEncoder {
  #mode;
  #profile;
  #encoding;
  constructor(label = NAME, options = { errors: 'replace' }) {
    checkLabel(label);
    this.#mode = modeOf(options, 'HkTextEncoder', 'replace');
    this.#profile = labelProfile(label, options || {}, 'HkTextEncoder');
    this.#encoding = nameOf(this.#profile);
  }
  get encoding() {
    return this.#encoding;
  }
  encode(input = '') {
    const b = bytesOf(native.encode(String(input), this.#mode, scratch, this.#profile));
    return new Uint8Array(b.buffer, b.byteOffset, b.length);
  }
}

// The iconv-lite codec: iconv-lite makes one per name and asks it for
// encoder and decoder objects with write() and end(). Unless told, it
// replaces as iconv-lite's own codecs do ("?" and U+FFFD).
function iconvCodec(defaults) {
  class HkIconvCodec {
    constructor(codecOptions) {
      this.encodingName = codecOptions && codecOptions.encodingName;
      this.bomAware = false;
    }
  }
  const pick = (options) => ({ errors: (options && options.errors) || defaults.errors || 'replace', profile: defaults.profile });
  HkIconvCodec.prototype.encoder = class {
    constructor(options) {
      this.c = new Encoder(pick(options), 'replace', false);
    }
    write(str) {
      return this.c.write(str);
    }
    end() {
      const b = this.c.end();
      return b.length ? b : undefined;
    }
  };
  HkIconvCodec.prototype.decoder = class {
    constructor(options) {
      this.c = new Decoder(pick(options), 'replace', false);
    }
    write(buf) {
      return this.c.write(buf);
    }
    end() {
      const s = this.c.end();
      return s.length ? s : undefined;
    }
  };
  return HkIconvCodec;
}

/**
 * Adds big5-hkscs-2008 (also big5hkscs2008, BIG5_HKSCS_2008) to the
 * iconv-lite instance given, on this engine, and its profiles under names of
 * their own: big5-hkscs-2008-web, -web-all, -eudc, -web-eudc. iconv-lite's
 * own big5hkscs is left alone (and "big5-hkscs:2008" is that one: iconv-lite
 * drops ":2008").
 */
function registerWith(iconv, options = {}) {
  if (iconv === null || typeof iconv !== 'object' || typeof iconv.getCodec !== 'function') {
    throw new TypeError('registerWith: pass the iconv-lite module (require("iconv-lite"))');
  }
  if (!iconv.encodings) iconv.encodingExists('utf8');  // iconv-lite loads its tables on first use
  if (!iconv.encodings) throw new TypeError('registerWith: this iconv-lite keeps no encodings table');
  modeOf(options, 'registerWith', 'replace');
  // A profile is a name of its own here, so that each name means one mapping.
  if (profileOf(options, 'registerWith') !== 0) {
    throw new TypeError(`registerWith: the profiles are encodings of their own (${PROFILE_NAMES.map((n) => `'${NAME}-${n}'`).join(', ')})`);
  }
  const errors = options && options.errors;
  for (const name of ['2008', ...PROFILE_NAMES]) {
    const id = name === '2008' ? BASE : BASE + key(name);
    iconv.encodings[id] = iconvCodec({ errors, profile: name });
    if (iconv._codecDataCache) delete iconv._codecDataCache[id];
  }
  return iconv;
}

module.exports = {
  NAME,
  encode,
  decode,
  encodeAsync,
  decodeAsync,
  createEncoder,
  createDecoder,
  encodeStream,
  decodeStream,
  HkTextDecoder,
  HkTextEncoder,
  registerWith,
  translitAvailable: native.translitAvailable,
  _setTranslitPath: native.setTranslitPath,
};
