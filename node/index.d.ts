/// <reference types="node" />
import { Transform } from 'node:stream';

/** What becomes of what cannot be converted (the Python codec's and hkconv's policies). */
export type ErrorMode = 'strict' | 'replace' | 'ignore' | 'hex' | 'restore' | 'translit';

/**
 * What other converters wrote, as hkconv's --compat and the Python codec's
 * big5-hkscs-2008-web etc.: 'web' (decoding: the WHATWG index's codes that
 * Big5-HKSCS-2008 lacks), 'web-all' (and the web's reading of the 11 codes
 * both define differently), 'eudc' (both ways: the user-defined areas as
 * U+E000-U+F848), 'web-eudc', 'web-all-eudc'. '2008' (the default) is none.
 * Also spelt 'big5-hkscs-2008-web' etc., without regard to case or separators.
 */
export type Profile = '2008' | 'web' | 'web-all' | 'eudc' | 'web-eudc' | 'web-all-eudc' | (string & {});

export interface Options {
  /** Default 'strict': an Error with code, offset and codePoint or bytes. */
  errors?: ErrorMode;
  /** Default '2008': none. */
  profile?: Profile;
}

export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** The Error a strict call throws (a RangeError with ERR_HKSCS_TOO_LARGE for output no Buffer or string can hold). */
export interface ConversionError extends Error {
  code: 'ERR_HKSCS_UNMAPPABLE' | 'ERR_HKSCS_ILLEGAL' | 'ERR_HKSCS_INCOMPLETE' | 'ERR_HKSCS_TOO_LARGE';
  /** UTF-16 index (encoding) or byte offset (decoding), from the start of the stream for coders. */
  offset: number;
  /** The character without a code (ERR_HKSCS_UNMAPPABLE). */
  codePoint?: number;
  /** The illegal bytes (decoding), or a lone surrogate's UTF-8 form (encoding). */
  bytes?: Buffer;
}

export interface Spot {
  /** UTF-16 index (encoding) or byte offset (decoding) from the start of the stream. */
  offset: number;
  /** The character (firstLacking, firstWeb, firstEudc). */
  codePoint?: number;
  /** The illegal bytes or a lone surrogate's UTF-8 form (firstIllegal); the Big5 code read or written (firstWeb, firstEudc). */
  bytes?: Buffer;
}

/** What became of the characters of a call (report) or of every call (streamReport). */
export interface Report {
  inLength: number;
  outLength: number;
  /** Characters without a code in Big5-HKSCS-2008. */
  lacking: number;
  /** Illegal sequences (lone surrogates when encoding). */
  illegal: number;
  replaced: number;
  transliterated: number;
  discarded: number;
  hex: number;
  /** Codes read as the web reads them (the web profiles). */
  web: number;
  /** Codes of the user-defined areas read as private-use characters, or private-use characters written as them (eudc). */
  eudc: number;
  firstLacking: Spot | null;
  firstIllegal: Spot | null;
  firstWeb: Spot | null;
  firstEudc: Spot | null;
}

export const NAME: 'big5-hkscs-2008';

export function encode(text: string, options?: Options): Buffer;
export function decode(bytes: Bytes, options?: Options): string;
/** In the thread pool; the main thread only copies the text. */
export function encodeAsync(text: string, options?: Options): Promise<Buffer>;
/** In the thread pool; the bytes must not change until it settles. */
export function decodeAsync(bytes: Bytes, options?: Options): Promise<string>;

export interface Encoder {
  /** A trailing Ê or ê is held for the next call (it may begin a composite), and a surrogate pair's first half for its second. */
  write(text: string): Buffer;
  end(text?: string): Buffer;
  reset(): void;
  readonly report: Report;
  readonly streamReport: Report;
}

export interface Decoder {
  /** A lead byte cut by the chunk's end waits for the next chunk. */
  write(bytes: Bytes): string;
  end(bytes?: Bytes): string;
  reset(): void;
  readonly report: Report;
  readonly streamReport: Report;
}

export function createEncoder(options?: Options): Encoder;
export function createDecoder(options?: Options): Decoder;
/** Strings or UTF-8 Buffers in, Big5-HKSCS-2008 Buffers out; the coder is at .coder. */
export function encodeStream(options?: Options): Transform & { coder: Encoder };
/** Big5-HKSCS-2008 bytes in, strings out; the coder is at .coder. */
export function decodeStream(options?: Options): Transform & { coder: Decoder };

export class HkTextDecoder {
  /** label: 'big5-hkscs-2008' or a profile's ('big5-hkscs-2008-web'); or the profile in options. */
  constructor(label?: string, options?: { fatal?: boolean; ignoreBOM?: boolean; profile?: Profile });
  /** With the profile's name: 'big5-hkscs-2008-web'. */
  readonly encoding: string;
  readonly fatal: boolean;
  readonly ignoreBOM: boolean;
  decode(input?: Bytes, options?: { stream?: boolean }): string;
}

export class HkTextEncoder {
  /** errors defaults to 'replace' ("?"), so that encode() never throws, as TextEncoder's does not. */
  constructor(label?: string, options?: Options);
  readonly encoding: string;
  encode(input?: string): Uint8Array;
}

/**
 * Adds big5-hkscs-2008 and its profiles (big5-hkscs-2008-web, -web-all,
 * -eudc, -web-eudc) to the iconv-lite module given; errors defaults to
 * 'replace'. A profile in options is refused: the names carry them.
 */
export function registerWith<T>(iconvLite: T, options?: { errors?: ErrorMode }): T;

/** Whether /usr/lib/iconv/64/glyphfold.so.1 (transliteration) is installed. */
export function translitAvailable(): boolean;
