'use strict';
// Streaming: coders and Transform streams give what one call gives, however
// the input is cut; a randomized property test over cuts and modes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { hk } = require('./helpers.js');

const MODES = ['strict', 'ignore', 'replace', 'hex', 'restore'];
// Han, plane 2, the composites, ASCII, characters without a code, hex strings.
const TEXT = '香港 \u{20021}\u{2A6A5} Ê\u0304ê\u030C ê Ê a€b😀 IL--A4IL--40 NI--E2NI--82NI--AC 㡵\n';
const BYTES = Buffer.concat([hk.encode(TEXT, { errors: 'hex' }), Buffer.from([0xff, 0x41, 0xa1, 0xc3, 0x80, 0x41, 0xa4])]);

function tryCall(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    return { code: e.code, offset: e.offset };
  }
}

function decodeInPieces(data, cuts, errors) {
  const d = hk.createDecoder({ errors });
  let out = '';
  let at = 0;
  for (const c of cuts) {
    out += d.write(data.subarray(at, c));
    at = c;
  }
  return out + d.end(data.subarray(at));
}

function encodeInPieces(text, cuts, errors) {
  const e = hk.createEncoder({ errors });
  const out = [];
  let at = 0;
  for (const c of cuts) {
    out.push(e.write(text.slice(at, c)));
    at = c;
  }
  out.push(e.end(text.slice(at)));
  return Buffer.concat(out);
}

test('decoding split at every byte, in two and one byte at a time, is one call', () => {
  for (const errors of MODES) {
    const whole = tryCall(() => hk.decode(BYTES, { errors }));
    for (let i = 0; i <= BYTES.length; ++i) assert.deepEqual(tryCall(() => decodeInPieces(BYTES, [i], errors)), whole, `${errors} at ${i}`);
    const each = [...BYTES.keys()].slice(1);
    assert.deepEqual(tryCall(() => decodeInPieces(BYTES, each, errors)), whole, errors);
  }
});

test('encoding split at every unit, in two and one unit at a time, is one call', () => {
  // A cut between Ê and its mark still makes the composite: the letter is held until end();
  // a cut surrogate pair is joined again.
  for (const errors of MODES) {
    const whole = tryCall(() => hk.encode(TEXT, { errors }));
    for (let i = 0; i <= TEXT.length; ++i) {
      assert.deepEqual(tryCall(() => encodeInPieces(TEXT, [i], errors)), whole, `${errors} at ${i}`);
    }
  }
});

test('a trailing Ê waits for end()', () => {
  const e = hk.createEncoder();
  assert.equal(e.write('aÊ').length, 1);
  assert.deepEqual(e.end(), Buffer.from([0x88, 0x66]));
});

// A small seeded generator, so that a failure can be replayed.
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x6d2b79f5) >>> 0) / 2 ** 32);
}

test('randomized: any cutting of random input in any mode is one call', () => {
  const seed = Number(process.env.HK_NODE_SEED || Date.now() % 100000);
  const r = rng(seed);
  const pieces = ['a', ' ', '香', '港', 'Ê', 'ê', '\u0304', '\u030C', '€', '😀', '\u{20021}', 'IL--A4', 'NI--E2', 'IL--', '\ud800', '\n'];
  const bytes = [0x41, 0xa4, 0x40, 0x88, 0x62, 0xff, 0x80, 0xa1, 0xc3, 0x87, 0x7a, 0x0a, 0xfe, 0xfe];
  for (let round = 0; round < 300; ++round) {
    const errors = MODES[Math.floor(r() * MODES.length)];
    const data = Buffer.from(Array.from({ length: Math.floor(r() * 40) }, () => bytes[Math.floor(r() * bytes.length)]));
    const cuts = [...new Set(Array.from({ length: Math.floor(r() * 6) }, () => Math.floor(r() * (data.length + 1))))].sort((a, b) => a - b);
    assert.deepEqual(tryCall(() => decodeInPieces(data, cuts, errors)), tryCall(() => hk.decode(data, { errors })), `seed ${seed} round ${round}`);
    const parts = Array.from({ length: Math.floor(r() * 12) }, () => pieces[Math.floor(r() * pieces.length)]);
    const text = parts.join('');
    let at = 0;
    const tcuts = [];
    for (const p of parts) {
      at += p.length;
      if (r() < 0.4) tcuts.push(at);
    }
    assert.deepEqual(tryCall(() => encodeInPieces(text, tcuts, errors)), tryCall(() => hk.encode(text, { errors })), `seed ${seed} round ${round}`);
  }
});

function chunksOf(buf, size) {
  const out = [];
  for (let i = 0; i < buf.length; i += size) out.push(buf.subarray(i, i + size));
  return out;
}

test('decodeStream and encodeStream in a pipeline', async () => {
  for (const size of [1, 2, 3, 7, 64]) {
    let text = '';
    await pipeline(Readable.from(chunksOf(BYTES, size)), hk.decodeStream({ errors: 'hex' }), new Writable({
      decodeStrings: false,
      write(chunk, enc, done) {
        text += chunk;
        done();
      },
    }));
    assert.equal(text, hk.decode(BYTES, { errors: 'hex' }));
    // UTF-8 Buffers in (a character cut between chunks), strings too.
    const out = [];
    await pipeline(Readable.from(chunksOf(Buffer.from(TEXT), size)), hk.encodeStream({ errors: 'replace' }), new Writable({
      write(chunk, enc, done) {
        out.push(chunk);
        done();
      },
    }));
    assert.deepEqual(Buffer.concat(out), hk.encode(TEXT, { errors: 'replace' }));
  }
});

test('a stream error reaches the pipeline with its code and offset', async () => {
  await assert.rejects(
    pipeline(Readable.from([Buffer.from('ab'), Buffer.from([0x41, 0xff])]), hk.decodeStream(), new Writable({ write: (c, e, d) => d() })),
    { code: 'ERR_HKSCS_ILLEGAL', offset: 3 });
  await assert.rejects(
    pipeline(Readable.from(['ab', 'c€']), hk.encodeStream(), new Writable({ write: (c, e, d) => d() })),
    { code: 'ERR_HKSCS_UNMAPPABLE', offset: 3, codePoint: 0x20ac });
  // A lead byte cut by the end of the stream.
  await assert.rejects(
    pipeline(Readable.from([Buffer.from([0x41, 0xa4])]), hk.decodeStream(), new Writable({ write: (c, e, d) => d() })),
    { code: 'ERR_HKSCS_INCOMPLETE', offset: 1 });
});
