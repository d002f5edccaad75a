#!/usr/bin/env node
'use strict';
// What the coders (createEncoder/createDecoder, the streams' engine) cost,
// with the report they keep: 64 KiB pieces of clean text, of text with a
// character without a code every 100 (and bytes with an illegal byte every
// 100) under 'replace', and 16-character writes; the one-shot calls beside
// them, which keep none.
//
// Usage: node bench/node_coders.js BUILD_DIR [--mib N] [--runs N]
//
// BUILD_DIR is a Release build with hk_node; the text is every character
// Big5-HKSCS-2008 encodes, shuffled with ASCII (a fifth), repeated to N MiB
// of UTF-16 units.
const path = require('node:path');

const a = { build: null, mib: 32, runs: 7 };
for (let i = 2; i < process.argv.length; ++i) {
  if (process.argv[i] === '--mib') a.mib = Number(process.argv[++i]);
  else if (process.argv[i] === '--runs') a.runs = Number(process.argv[++i]);
  else a.build = process.argv[i];
}
if (!a.build) {
  console.error('usage: node bench/node_coders.js BUILD_DIR [--mib N] [--runs N]');
  process.exit(2);
}
process.env.HKSCS2008_ADDON = path.join(path.resolve(a.build), 'node', 'hkscs2008.node');
const hk = require(path.join(__dirname, '..', 'node'));
require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

let seed = 1;
const rand = (n) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed % n;
};

// The characters of every two-byte code, and ASCII.
const chars = [];
for (let lead = 0x87; lead <= 0xfe; ++lead) {
  for (const trail of [...Array(0x3f).keys()].map((k) => k + 0x40).concat([...Array(0x5e).keys()].map((k) => k + 0xa1))) {
    try {
      const s = hk.decode(Buffer.from([lead, trail]));
      if (s.length === 1) chars.push(s);
    } catch {}
  }
}
const unit = [];
for (let i = 0; i < 1 << 16; ++i) unit.push(rand(5) === 0 ? String.fromCharCode(0x20 + rand(0x5f)) : chars[rand(chars.length)]);
const piece = unit.join('').slice(0, 1 << 16);
const pieces = Math.max(1, Math.round((a.mib << 20) / 2 / piece.length));
// One character without a code every 100.
const lacking = piece.split('').map((c, i) => (i % 100 === 99 ? '\u20ac' : c)).join('');
const bytes = hk.encode(piece);
const illegal = Buffer.from(bytes);
for (let i = 99; i < illegal.length; i += 100) if (illegal[i] < 0x80) illegal[i] = 0xff;
const short = piece.slice(0, 16);
const shortBytes = hk.encode(short);

function best(fn) {
  let min = Infinity;
  for (let r = 0; r < a.runs; ++r) {
    gc();
    const t = process.hrtime.bigint();
    fn();
    min = Math.min(min, Number(process.hrtime.bigint() - t) / 1e9);
  }
  return min;
}

const MB = (pieces * piece.length * 2) / 1e6;
const rows = [
  ['encoder, 64 Ki-unit pieces, clean', () => { const e = hk.createEncoder({ errors: 'replace' }); for (let i = 0; i < pieces; ++i) e.write(piece); e.end(); }, MB],
  ['encoder, pieces with 1 % lacking', () => { const e = hk.createEncoder({ errors: 'replace' }); for (let i = 0; i < pieces; ++i) e.write(lacking); e.end(); }, MB],
  ['decoder, 64 KiB-ish pieces, clean', () => { const d = hk.createDecoder({ errors: 'replace' }); for (let i = 0; i < pieces; ++i) d.write(bytes); d.end(); }, MB],
  ['decoder, pieces with 1 % illegal', () => { const d = hk.createDecoder({ errors: 'replace' }); for (let i = 0; i < pieces; ++i) d.write(illegal); d.end(); }, MB],
];
console.log(`| ${MB.toFixed(0)} MB of UTF-16 in ${pieces} pieces | s | MB/s |`);
console.log('|---|---:|---:|');
for (const [what, fn, mb] of rows) {
  const s = best(fn);
  console.log(`| ${what} | ${s.toFixed(3)} | ${(mb / s).toFixed(0)} |`);
}
const N = 200000;
const calls = [
  ['encoder.write, 16 characters', () => { const e = hk.createEncoder(); for (let i = 0; i < N; ++i) e.write(short); }],
  ['decoder.write, their bytes', () => { const d = hk.createDecoder(); for (let i = 0; i < N; ++i) d.write(shortBytes); }],
  ['encode(), 16 characters', () => { for (let i = 0; i < N; ++i) hk.encode(short); }],
  ['decode(), their bytes', () => { for (let i = 0; i < N; ++i) hk.decode(shortBytes); }],
];
console.log(`\n| ${N} calls | ns per call |`);
console.log('|---|---:|');
for (const [what, fn] of calls) console.log(`| ${what} | ${((best(fn) / N) * 1e9).toFixed(0)} |`);
