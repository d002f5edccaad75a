#!/usr/bin/env node
'use strict';
// The Node package hkscs2008 against iconv-lite's big5hkscs and Node's own
// TextDecoder('big5-hkscs'), and what one Node-API call costs.
//
// Usage: node bench/node_bench.js BUILD_DIR [--mib N] [--runs N] [--work DIR] [--no-stream]
//
// BUILD_DIR is a Release build with hk_node and hk_bench (cmake --build DIR
// --target hk_node hk_bench); iconv-lite comes from node/node_modules (npm ci
// in node/). hk_bench --write-text writes about N MiB of UTF-8 (the
// benchmarks' CJK mix, mostly Traditional Chinese). The text is cut to the
// characters both iconv-lite and this package encode, so that both do the
// same work; each figure is the minimum of --runs runs taken in turn:
//
//   encode / decode   the whole text in one call
//   16 characters     200,000 calls of 16 characters (encode) or of their bytes (decode)
//   call cost         1,000,000 calls each: an empty JavaScript function, the
//                     addon's cheapest function, encode('') and decode of no bytes
//   stream 1 GB       decodeStream and encodeStream in pipeline() over about
//                     1 GB, peak resident set against a tenth of it
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');

function args() {
  const a = { build: null, mib: 100, runs: 5, work: null, stream: true };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; ++i) {
    if (v[i] === '--mib') a.mib = Number(v[++i]);
    else if (v[i] === '--runs') a.runs = Number(v[++i]);
    else if (v[i] === '--work') a.work = v[++i];
    else if (v[i] === '--no-stream') a.stream = false;
    else a.build = v[i];
  }
  if (!a.build) {
    console.error('usage: node bench/node_bench.js BUILD_DIR [--mib N] [--runs N] [--work DIR] [--no-stream]');
    process.exit(2);
  }
  a.build = path.resolve(a.build);
  return a;
}

const a = args();
process.env.HKSCS2008_ADDON = path.join(a.build, 'node', 'hkscs2008.node');
const hk = require(path.join(ROOT, 'node'));
const iconv = require(path.join(ROOT, 'node', 'node_modules', 'iconv-lite'));

function now() {
  return Number(process.hrtime.bigint()) / 1e9;
}

// A collection before each run, so that no run pays for the garbage of another.
require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

// Minimum times of the functions, run in turn so that a change in the machine's load falls on all.
function race(fns, runs) {
  const best = fns.map(() => Infinity);
  for (let r = 0; r < runs; ++r) {
    fns.forEach((fn, i) => {
      gc();
      const t0 = now();
      fn();
      best[i] = Math.min(best[i], now() - t0);
    });
  }
  return best;
}

const work = a.work || fs.mkdtempSync(path.join(os.tmpdir(), 'hk-node-bench-'));
fs.mkdirSync(work, { recursive: true });
const gen = spawnSync(path.join(a.build, 'bench', 'hk_bench'), ['--write-text', work, String(a.mib)], { stdio: ['ignore', 'ignore', 'inherit'] });
if (gen.status !== 0) process.exit(1);
const raw = fs.readFileSync(path.join(work, 'text.utf8'), 'utf8');

// The characters both encode: ours strictly, iconv-lite's without "?".
const keep = new Map();
function common(ch) {
  let k = keep.get(ch);
  if (k === undefined) {
    let ours = true;
    try {
      hk.encode(ch);
    } catch {
      ours = false;
    }
    const theirs = iconv.encode(ch, 'big5hkscs');
    k = ours && (ch === '?' || !theirs.includes(0x3f));
    keep.set(ch, k);
  }
  return k;
}
const text = Array.from(raw).filter(common).join('');
const big5 = hk.encode(text);
const mb = (n) => (n / 1e6).toFixed(0);
console.log(`text: ${text.length} UTF-16 units (${mb(Buffer.byteLength(text))} MB of UTF-8), ${mb(big5.length)} MB of Big5-HKSCS-2008; ` +
  `${Array.from(raw).length - Array.from(text).length} of ${Array.from(raw).length} characters dropped as one side lacks them`);
if (!iconv.decode(big5, 'big5hkscs').length) throw new Error('iconv-lite decoded nothing');

const rows = [];
function row(what, ours, theirs, name) {
  rows.push([what, ours, name, theirs, theirs / ours]);
}

const tdec = new TextDecoder('big5-hkscs');
{
  const [o, i] = race([() => hk.encode(text), () => iconv.encode(text, 'big5hkscs')], a.runs);
  row(`encode ${mb(Buffer.byteLength(text))} MB of text (one call)`, o, i, 'iconv-lite');
  const [d, di, dt] = race([() => hk.decode(big5), () => iconv.decode(big5, 'big5hkscs'), () => tdec.decode(big5)], a.runs);
  row(`decode ${mb(big5.length)} MB of Big5 (one call)`, d, di, 'iconv-lite');
  row('decode, the same data', d, dt, "TextDecoder('big5-hkscs')");
}

// 200,000 strings of 16 characters from the text, and their bytes.
const N = 200000;
const shorts = [];
for (let i = 0, at = 0; i < N; ++i, at = (at + 16) % (text.length - 64)) {
  // Sixteen characters, none cut in half.
  shorts.push(Array.from(text.slice(at + (/[\udc00-\udfff]/.test(text[at]) ? 1 : 0), at + 40)).slice(0, 16).join(''));
}
const shortBytes = shorts.map((s) => hk.encode(s));
{
  const [o, i] = race([
    () => { for (const s of shorts) hk.encode(s); },
    () => { for (const s of shorts) iconv.encode(s, 'big5hkscs'); },
  ], a.runs);
  row('200,000 encode calls of 16 characters', o, i, 'iconv-lite');
  const [d, di, dt] = race([
    () => { for (const b of shortBytes) hk.decode(b); },
    () => { for (const b of shortBytes) iconv.decode(b, 'big5hkscs'); },
    () => { for (const b of shortBytes) tdec.decode(b); },
  ], a.runs);
  row('200,000 decode calls of 16 characters', d, di, 'iconv-lite');
  row('200,000 decode calls, the same', d, dt, "TextDecoder('big5-hkscs')");
}

console.log('\n| what | hkscs2008 | compared with | its time | ratio |');
console.log('|---|---:|---|---:|---:|');
for (const [what, o, name, t, r] of rows) console.log(`| ${what} | ${o.toFixed(3)} s | ${name} | ${t.toFixed(3)} s | ${r.toFixed(2)} |`);

// Where a short call's time goes: ns per call.
{
  const M = 1000000;
  const empty = Buffer.alloc(0);
  const sixteen = shorts[1];
  const noop = new Function('x', 'return x');
  const [js, nat, enc0, dec0, encRaw] = race([
    () => { for (let i = 0; i < M; ++i) noop(i); },
    () => { for (let i = 0; i < M; ++i) hk.translitAvailable(); },
    () => { for (let i = 0; i < M; ++i) hk.encode('a'); },
    () => { for (let i = 0; i < M; ++i) hk.decode(empty); },
    () => { for (let i = 0; i < M; ++i) hk.encode(sixteen); },
  ], a.runs);
  const ns = (t) => ((t / M) * 1e9).toFixed(0);
  console.log('\n| one call (1,000,000 of each) | ns per call |');
  console.log('|---|---:|');
  console.log(`| empty JavaScript function | ${ns(js)} |`);
  console.log(`| the addon's cheapest function (translitAvailable: the Node-API transition, a boolean back) | ${ns(nat)} |`);
  console.log(`| encode('a'): options checked, a string read, one byte written, a Buffer from the pool | ${ns(enc0)} |`);
  console.log(`| decode(empty Buffer): a view read, an empty string made | ${ns(dec0)} |`);
  console.log(`| encode of 16 characters | ${ns(encRaw)} |`);
}

// Streaming: peak memory of a child process piping about 1 GB, against a tenth.
const STREAMER = String.raw`
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const fs = require('node:fs');
const hk = require(process.argv[1]);
const chunk = fs.readFileSync(process.argv[2]).subarray(0, 1 << 20);
const times = Number(process.argv[3]);
const mode = process.argv[4];
const text = hk.decode(chunk.subarray(0, chunk.length - 1), { errors: 'ignore' });
const t0 = process.hrtime.bigint();
let n = 0;
const source = mode === 'decode'
  ? Readable.from((function* () { for (let i = 0; i < times; ++i) yield chunk; })())
  : Readable.from((function* () { for (let i = 0; i < times; ++i) yield text; })());
pipeline(source, mode === 'decode' ? hk.decodeStream({ errors: 'replace' }) : hk.encodeStream({ errors: 'replace' }),
  new Writable({ decodeStrings: false, write(c, e, d) { n += c.length; d(); } })).then(() => {
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  const peak = fs.readFileSync('/proc/self/status', 'utf8').match(/VmHWM:\s+(\d+)/)[1];
  console.log(JSON.stringify({ n, s, peak: Number(peak), input: mode === 'decode' ? chunk.length * times : Buffer.byteLength(text) * times }));
});`;

function streamRun(mode, times) {
  const r = spawnSync(process.execPath, ['-e', STREAMER, path.join(ROOT, 'node'), path.join(work, 'text.big5'), String(times), mode], {
    env: process.env, encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout);
}

if (a.stream) {
  console.log('\n| pipeline() | input | time | rate | peak resident set |');
  console.log('|---|---:|---:|---:|---:|');
  for (const mode of ['decode', 'encode']) {
    for (const times of [1000, 100]) {
      const r = streamRun(mode, times);
      console.log(`| ${mode}Stream | ${mb(r.input)} MB | ${r.s.toFixed(2)} s | ${(r.input / 1e6 / r.s).toFixed(0)} MB/s | ${(r.peak / 1024).toFixed(1)} MB |`);
    }
  }
}
if (!a.work) fs.rmSync(work, { recursive: true, force: true });
