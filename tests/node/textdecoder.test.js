'use strict';
// HkTextDecoder keeps TextDecoder's semantics: compared with Node's own
// UTF-8 TextDecoder on inputs that mean the same in both encodings (ASCII,
// a two-unit character, a byte neither has, a character cut by the end),
// under every split, fatal or not. And HkTextEncoder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { hk } = require('./helpers.js');

// Each token in both encodings: 一 is e4 b8 80 and a4 40; ff is in neither;
// a cut character (e4 b8, a4) only at the end.
const TOKENS = {
  a: [[0x61], [0x61]],
  han: [[0xe4, 0xb8, 0x80], [0xa4, 0x40]],
  bad: [[0xff], [0xff]],
  lf: [[0x0a], [0x0a]],
};
const CUT = [[0xe4, 0xb8], [0xa4]];

function both(tokens, cut) {
  const u = [], b = [];
  for (const t of tokens) {
    u.push(...TOKENS[t][0]);
    b.push(...TOKENS[t][1]);
  }
  if (cut) {
    u.push(...CUT[0]);
    b.push(...CUT[1]);
  }
  return [Uint8Array.from(u), Uint8Array.from(b)];
}

// decode() in streaming pieces at the given cuts (each a fraction of the input), then a final call.
function run(decoder, bytes, fractions) {
  const cuts = fractions.map((f) => Math.floor(f * bytes.length));
  let out = '', at = 0;
  try {
    for (const c of cuts) {
      out += decoder.decode(bytes.subarray(at, Math.max(at, c)), { stream: true });
      at = Math.max(at, c);
    }
    return { out: out + decoder.decode(bytes.subarray(at)) };
  } catch (e) {
    return { error: e.constructor.name, code: e.code };
  }
}

test('the same results as Node\'s TextDecoder over every split, fatal and not', () => {
  const cases = [['a', 'han', 'a'], ['han', 'han'], ['a', 'bad', 'han'], ['han', 'lf', 'bad'], [], ['bad']];
  for (const tokens of cases) {
    for (const cut of [false, true]) {
      const [u, b] = both(tokens, cut);
      for (const fatal of [false, true]) {
        for (const fractions of [[], [0.5], [0.25, 0.5, 0.75], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]]) {
          const ours = new hk.HkTextDecoder('big5-hkscs-2008', { fatal });
          const theirs = new TextDecoder('utf-8', { fatal });
          assert.deepEqual(run(ours, b, fractions), run(theirs, u, fractions), `${tokens} cut=${cut} fatal=${fatal} ${fractions}`);
          // After an error or a final call both start afresh.
          assert.deepEqual(run(ours, b.subarray(0, 0), []), run(theirs, u.subarray(0, 0), []));
        }
      }
    }
  }
});

test('every byte split of a stream, one byte at a time', () => {
  const [u, b] = both(['a', 'han', 'bad', 'han', 'lf'], true);
  const one = (d, bytes) => [...bytes].map((x) => d.decode(Uint8Array.of(x), { stream: true })).join('') + d.decode();
  assert.equal(one(new hk.HkTextDecoder(), b), one(new TextDecoder(), u));
});

test('inputs, attributes and arguments as TextDecoder has them', () => {
  const d = new hk.HkTextDecoder('Big5-HKSCS-2008');
  const n = new TextDecoder();
  assert.equal(d.encoding, 'big5-hkscs-2008');
  assert.equal(d.fatal, false);
  assert.equal(new hk.HkTextDecoder('big5hkscs2008', { fatal: 1, ignoreBOM: 'yes' }).fatal, true);
  assert.equal(new hk.HkTextDecoder(undefined, { ignoreBOM: true }).ignoreBOM, true);
  assert.equal(d.decode(), n.decode());
  const ab = Uint8Array.from([0x61, 0x62, 0x63, 0x64]).buffer;
  for (const view of [ab, new DataView(ab, 1, 2), new Uint16Array(ab, 2, 1), new Uint8Array(ab, 1)]) assert.equal(d.decode(view), n.decode(view));
  for (const bad of [null, 'abc', 42, {}, [0x61]]) {
    assert.throws(() => d.decode(bad), TypeError);
    assert.throws(() => n.decode(bad), TypeError);
  }
  assert.throws(() => new hk.HkTextDecoder('big5'), RangeError);
  assert.throws(() => new hk.HkTextDecoder('utf-8'), RangeError);
  // A byte-order mark means nothing to a legacy encoding: its bytes are decoded (WHATWG does the same for big5).
  assert.equal(d.decode(Uint8Array.of(0xef, 0xbb, 0xbf)), hk.decode(Uint8Array.of(0xef, 0xbb, 0xbf), { errors: 'replace' }));
});

test('the 2008 additions and composites, where Node\'s big5-hkscs gives private-use code points', () => {
  const bytes = Uint8Array.of(0x87, 0x40, 0x88, 0x62, 0x87, 0x7a);
  assert.equal(new hk.HkTextDecoder('big5-hkscs-2008', { fatal: true }).decode(bytes), '\u43f0Ê\u0304\u3875');
  assert.deepEqual([...new TextDecoder('big5-hkscs').decode(bytes)].map((c) => c.codePointAt(0)), [0xf266, 0xf325, 0xf2a0]);
});

test('HkTextEncoder', () => {
  const e = new hk.HkTextEncoder();
  assert.equal(e.encoding, 'big5-hkscs-2008');
  const out = e.encode('香港€');
  assert.ok(out instanceof Uint8Array);
  assert.deepEqual([...out], [0xad, 0xbb, 0xb4, 0xe4, 0x3f]);
  assert.deepEqual([...e.encode()], []);
  assert.throws(() => new hk.HkTextEncoder('big5-hkscs-2008', { errors: 'strict' }).encode('€'), { code: 'ERR_HKSCS_UNMAPPABLE' });
});
