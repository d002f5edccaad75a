'use strict';
// The coders' report is the engine's own: its counts and first places
// against hkconv's summary (the same engine's report), over every code the
// profiles touch, and the same whether a stream comes in one piece or many.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { hk, withGlyphfold, haveGlyphfold } = require('./helpers.js');

const HKCONV = process.env.HK_HKCONV || require('node:path').join(__dirname, '..', '..', 'build', 'bin', 'hkconv');

// hkconv's summary lines: { illegal, lacking, web, eudc } each { count, first, offset } (byte offsets).
function summary(data, ...args) {
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  const r = spawnSync(HKCONV, args, { input: data, env, maxBuffer: 1 << 30, encoding: 'buffer' });
  const out = {};
  for (const line of r.stderr.toString().split('\n')) {
    const m = /^hkconv: (\d+) (.*?); the first, (.*?), at byte offset (\d+)/.exec(line);
    if (m === null) continue;
    const kind = /illegal sequence/.test(m[2]) ? 'illegal' : /no code/.test(m[2]) ? 'lacking' : /web/.test(m[2]) ? 'web' : 'eudc';
    out[kind] = { count: Number(m[1]), first: m[3], offset: Number(m[4]) };
  }
  return out;
}

const hexOf = (b) => [...b].map((x) => x.toString(16).padStart(2, '0')).join(' ');
const cpOf = (cp) => `U+${cp.toString(16).toUpperCase().padStart(4, '0')}`;

// Every lead with every trail, a line feed after each pair.
const two = (() => {
  const b = Buffer.alloc(0x7f * 0x100 * 3);
  let i = 0;
  for (let lead = 0x81; lead < 0x100; ++lead) {
    for (let trail = 0; trail < 0x100; ++trail) {
      b[i++] = lead;
      b[i++] = trail;
      b[i++] = 0x0a;
    }
  }
  return b;
})();

// Decoding: the report against hkconv's, in one call and in pieces.
for (const [profile, compat] of [['web', 'web'], ['web-all', 'web-all'], ['eudc', 'eudc'], ['web-eudc', 'web,eudc']]) {
  test(`decoding every two-byte input under ${profile}: the counts and first places hkconv reports`, () => {
    const theirs = summary(two, '-f', 'BIG5-HKSCS2008', '-t', 'UTF-8', `--compat=${compat}`, '--illegal=replace');
    const d = hk.createDecoder({ errors: 'replace', profile });
    d.end(two);
    const r = d.report;
    assert.equal(r.illegal, theirs.illegal.count);
    assert.equal(r.replaced, theirs.illegal.count);
    assert.equal(r.firstIllegal.offset, theirs.illegal.offset);
    assert.equal(hexOf(r.firstIllegal.bytes), theirs.illegal.first);
    for (const kind of ['web', 'eudc']) {
      const spot = r[kind === 'web' ? 'firstWeb' : 'firstEudc'];
      if (theirs[kind] === undefined) {
        assert.equal(r[kind], 0, kind);
        assert.equal(spot, null);
        continue;
      }
      assert.equal(r[kind], theirs[kind].count, kind);
      assert.equal(spot.offset, theirs[kind].offset, kind);
      // "a3 e1", or "81 40 (U+EEB8)" for the user-defined areas.
      assert.ok(theirs[kind].first.startsWith(hexOf(spot.bytes)), kind);
      assert.equal(String.fromCodePoint(spot.codePoint), hk.decode(spot.bytes, { profile }));
    }
    // In pieces of 5 bytes: the stream's report is the one call's.
    const p = hk.createDecoder({ errors: 'replace', profile });
    for (let i = 0; i < two.length; i += 5) p.write(two.subarray(i, i + 5));
    p.end();
    const s = p.streamReport;
    for (const key of ['inLength', 'outLength', 'illegal', 'replaced', 'web', 'eudc']) assert.equal(s[key], r[key], key);
    for (const key of ['firstIllegal', 'firstWeb', 'firstEudc']) assert.deepEqual(s[key], r[key], key);
  });
}

test('the web counts: the 131 codes of the web\'s index that Big5-HKSCS-2008 lacks (A15A among them), 11 more under web-all', () => {
  const counts = {};
  for (const profile of ['web', 'web-all']) {
    const d = hk.createDecoder({ errors: 'replace', profile });
    d.end(two);
    counts[profile] = d.report.web;
  }
  assert.deepEqual(counts, { web: 131, 'web-all': 142 });
});

test('encoding under eudc: every private-use point of the areas counted as hkconv counts it', () => {
  const parts = ['x'];
  for (let cp = 0xe000; cp <= 0xf848; ++cp) parts.push(String.fromCodePoint(cp));
  parts.push('\u20ac\ud800');
  const text = parts.join('');
  const theirs = summary(Buffer.from(text), '-f', 'UTF-8', '--compat=eudc');
  const e = hk.createEncoder({ errors: 'replace', profile: 'eudc' });
  const bytes = e.end(text);
  const r = e.report;
  assert.equal(r.eudc, theirs.eudc.count);
  assert.equal(cpOf(r.firstEudc.codePoint), theirs.eudc.first);
  assert.equal(r.firstEudc.offset, 1);  // UTF-16 units (hkconv: UTF-8 bytes)
  assert.equal(theirs.eudc.offset, 1);
  assert.ok(r.firstEudc.bytes.equals(bytes.subarray(1, 3)));
  assert.equal(r.lacking, 1);
  assert.equal(r.firstLacking.codePoint, 0x20ac);
  assert.equal(r.illegal, 1);
  assert.equal(r.firstIllegal.offset, text.length - 1);
  assert.equal(r.replaced, 2);
  // Without the profile each of them lacks a code (the rest the table has anyway).
  const n = hk.createEncoder({ errors: 'replace' });
  n.end(text);
  assert.equal(n.report.eudc, 0);
  assert.equal(n.report.lacking, r.eudc + 1);
});

test('encoding offsets are UTF-16 indexes, across characters above U+FFFF and lone surrogates', () => {
  // Astral characters and lone surrogates send the text through the code-point windows.
  const text = '\u{1F600}\u20ac\ud800\u{20000}x\uf266\u{1F600}\udc00\u20ac\u{2A6DF}\uf266';
  // What each character is, by strict one-character calls.
  const expected = { lacking: 0, illegal: 0, eudc: 0, firstLacking: null, firstIllegal: null, firstEudc: null };
  let at = 2;
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    let kind = 'eudc';
    try {
      hk.encode(ch, { profile: 'eudc' });
      if (hk.encode(ch, { errors: 'replace' }).equals(Buffer.from('?')) === false) kind = null;
    } catch (e) {
      kind = e.code === 'ERR_HKSCS_ILLEGAL' ? 'illegal' : 'lacking';
    }
    if (kind !== null) {
      const first = `first${kind[0].toUpperCase()}${kind.slice(1)}`;
      if (expected[kind]++ === 0) expected[first] = at;
    }
    at += ch.length;
  }
  assert.deepEqual([expected.lacking, expected.illegal, expected.eudc], [6, 2, 2]);
  for (const [errors, fate] of [['replace', 'replaced'], ['ignore', 'discarded'], ['hex', 'hex']]) {
    const e = hk.createEncoder({ errors, profile: 'eudc' });
    e.write('ab');
    const bytes = e.end(text);
    const r = e.report;
    for (const kind of ['lacking', 'illegal', 'eudc']) {
      const first = `first${kind[0].toUpperCase()}${kind.slice(1)}`;
      assert.equal(r[kind], expected[kind], `${kind} under ${errors}`);
      assert.equal(r[first].offset, expected[first], `${first} under ${errors}`);
    }
    assert.equal(r[fate], expected.lacking + expected.illegal);
    assert.equal(r.firstEudc.codePoint, 0xf266);
    assert.deepEqual(r.firstEudc.bytes, Buffer.from('8740', 'hex'));
    assert.ok(bytes.includes(r.firstEudc.bytes));
    assert.deepEqual(r.firstIllegal.bytes, Buffer.from('eda080', 'hex'));
  }
});

test('transliteration counted by the engine: what the library answered, and "?" for the rest', { skip: !haveGlyphfold }, () => {
  withGlyphfold(() => {
    const e = hk.createEncoder({ errors: 'translit' });
    e.end('\u8f6f\u20ac\u00df\u{1F600}\ud800');
    const r = e.report;
    assert.equal(r.lacking, 4);
    assert.equal(r.transliterated, 3);
    assert.equal(r.replaced, 2);  // U+1F600 and the lone surrogate
    assert.equal(r.firstIllegal.offset, 5);
  });
});

test('randomized: pieces of any size give the one call\'s report, both ways', () => {
  let seed = 12345;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const alphabet = ['a', '\u9999', '\u20ac', '\ud800', '\u{1F600}', '\uf266', '\u00ca', '\u0304', '\u{20000}', '\udc01'];
  const bytes = [[0x41], [0xa4, 0x40], [0xa3, 0xe1], [0x81, 0x40], [0xff], [0x88, 0x62], [0x87, 0x40], [0xa1]];
  for (let round = 0; round < 200; ++round) {
    const errors = ['replace', 'ignore', 'hex'][round % 3];
    const profile = ['2008', 'web-eudc', 'eudc'][rand(3)];
    let text = '';
    for (let i = rand(40); i >= 0; --i) text += alphabet[rand(alphabet.length)];
    const data = Buffer.from([].concat(...Array.from({ length: rand(40) + 1 }, () => bytes[rand(bytes.length)])));
    const chars = text.split('');  // pieces of units: pairs are cut too
    for (const [make, input, slice] of [
      [() => hk.createEncoder({ errors, profile }), chars, (a, b) => chars.slice(a, b).join('')],
      [() => hk.createDecoder({ errors, profile }), data, (a, b) => data.subarray(a, b)],
    ]) {
      const one = make();
      one.end(typeof input === 'string' || Buffer.isBuffer(input) ? input : input.join(''));
      const many = make();
      for (let i = 0; i < input.length;) {
        const n = rand(6) + 1;
        many.write(slice(i, i + n));
        i += n;
      }
      many.end();
      const a = one.report, b = many.streamReport;
      for (const key of ['inLength', 'outLength', 'lacking', 'illegal', 'replaced', 'discarded', 'hex', 'web', 'eudc',
                         'firstLacking', 'firstIllegal', 'firstWeb', 'firstEudc']) {
        assert.deepEqual(b[key], a[key], `${key} of ${Buffer.isBuffer(input) ? hexOf(input) : JSON.stringify(text)} under ${errors}, ${profile}`);
      }
    }
  }
});
