'use strict';
// The profiles for what other converters wrote, against hkconv --compat:
// every two-byte input decoded and every code point encoded under each, the
// same bytes; and each way of naming them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { hk, hkconv, iconvLite } = require('./helpers.js');

// Each profile's option, its hkconv --compat list, and the Python codec's name.
const PROFILES = [
  ['web', 'web', 'big5-hkscs-2008-web'],
  ['web-all', 'web-all', 'big5-hkscs-2008-web-all'],
  ['eudc', 'eudc', 'big5-hkscs-2008-eudc'],
  ['web-eudc', 'web,eudc', 'big5-hkscs-2008-web-eudc'],
  ['web-all-eudc', 'web-all,eudc', null],
];

// Every lead byte with every trail byte, each pair apart (a line feed between).
function everyTwoByteInput() {
  const b = Buffer.alloc(0x80 * 0x100 * 3);
  let i = 0;
  for (let lead = 0x80; lead < 0x100; ++lead) {
    for (let trail = 0; trail < 0x100; ++trail) {
      b[i++] = lead;
      b[i++] = trail;
      b[i++] = 0x0a;
    }
  }
  return b;
}

const isSurrogate = (cp) => cp >= 0xd800 && cp <= 0xdfff;
const two = everyTwoByteInput();
// Every scalar value (U+FEFF not first: hkconv drops a leading byte-order mark).
const every = (() => {
  const parts = ['a'];
  for (let cp = 1; cp < 0x110000; ++cp) if (!isSurrogate(cp)) parts.push(String.fromCodePoint(cp));
  return parts.join('');
})();
// The private-use points of the user-defined areas' rule, and the four composites' letters with their marks.
const PRIVATE = (() => {
  const parts = [];
  for (let cp = 0xe000; cp <= 0xf848; ++cp) parts.push(String.fromCodePoint(cp));
  return parts.join('');
})();

for (const [profile, compat] of PROFILES) {
  test(`decoding every two-byte input under ${profile} as hkconv --compat=${compat}`, () => {
    const { out, status } = hkconv(two, '-f', 'BIG5-HKSCS2008', '-t', 'UTF-8', `--compat=${compat}`, '--illegal=hex');
    assert.equal(status, 0);
    const got = hk.decode(two, { errors: 'hex', profile });
    assert.ok(Buffer.from(got, 'utf8').equals(out));
    // Cut into pieces of 7 bytes (every cut a pair can have), a coder gives the same.
    const d = hk.createDecoder({ errors: 'hex', profile });
    const parts = [];
    for (let i = 0; i < 3 * 0x3000; i += 7) parts.push(d.write(two.subarray(i, Math.min(i + 7, 3 * 0x3000))));
    parts.push(d.end(two.subarray(3 * 0x3000)));
    assert.equal(parts.join(''), got);
  });

  test(`encoding every code point under ${profile} as hkconv --compat=${compat}`, () => {
    const { out, status } = hkconv(Buffer.from(every, 'utf8'), '-f', 'UTF-8', `--compat=${compat}`);
    assert.equal(status, 0);
    assert.ok(hk.encode(every, { errors: 'replace', profile }).equals(out));
    // Strictly, the private-use points: all of them under eudc, none otherwise.
    const strict = hkconv(Buffer.from(PRIVATE, 'utf8'), '-f', 'UTF-8', `--compat=${compat}`, '--unmappable=error');
    if (profile.endsWith('eudc')) {
      assert.equal(strict.status, 0);
      assert.ok(hk.encode(PRIVATE, { profile }).equals(strict.out));
      const e = hk.createEncoder({ profile });
      assert.ok(Buffer.concat([e.write(PRIVATE.slice(0, 999)), e.end(PRIVATE.slice(999))]).equals(strict.out));
    } else {
      assert.throws(() => hk.encode(PRIVATE, { profile }), { code: 'ERR_HKSCS_UNMAPPABLE', codePoint: 0xe000 });
    }
  });
}

test('the user-defined areas round-trip under eudc; without a profile every result is as before', () => {
  const bytes = hk.encode(PRIVATE, { profile: 'eudc' });
  // Codes Big5-HKSCS-2008 assigns read as their characters, the rest back as private-use points.
  const back = hk.decode(bytes, { profile: 'eudc' });
  assert.equal(bytes.length, 2 * PRIVATE.length);
  const kept = Array.from(back).filter((ch) => ch.codePointAt(0) >= 0xe000 && ch.codePointAt(0) <= 0xf848);
  assert.equal(kept.length, 1249);
  assert.ok(hk.encode(back, { profile: 'eudc' }).equals(bytes));
  // '2008' is none: the default's bytes exactly.
  assert.ok(hk.encode(every, { errors: 'replace', profile: '2008' }).equals(hk.encode(every, { errors: 'replace' })));
  assert.equal(hk.decode(two, { errors: 'hex', profile: '2008' }), hk.decode(two, { errors: 'hex' }));
  // The composites stay letter and mark both ways.
  for (const profile of ['eudc', 'web-all-eudc']) {
    for (const [code, text] of [['8862', '\u00ca\u0304'], ['8864', '\u00ca\u030c'], ['88a3', '\u00ea\u0304'], ['88a5', '\u00ea\u030c']]) {
      assert.equal(hk.decode(Buffer.from(code, 'hex'), { profile }), text);
      assert.equal(hk.encode(text, { profile }).toString('hex'), code);
    }
  }
});

test('profiles by every name: options, full names, HkTextDecoder labels, iconv-lite names', async () => {
  const euro = Buffer.from('a3e1', 'hex');
  for (const profile of ['web', 'WEB', 'big5-hkscs-2008-web', 'Big5_HKSCS_2008_Web']) assert.equal(hk.decode(euro, { profile }), '\u20ac');
  assert.equal(await hk.decodeAsync(euro, { profile: 'web' }), '\u20ac');
  assert.deepEqual(await hk.encodeAsync('\uf266', { profile: 'eudc' }), Buffer.from('8740', 'hex'));
  for (const profile of ['', 'web-eudc-x', 'gbk', 7]) {
    assert.throws(() => hk.decode(euro, { profile }), TypeError);
    assert.throws(() => hk.createEncoder({ profile }), TypeError);
  }
  const d = new hk.HkTextDecoder('big5-hkscs-2008-web', { fatal: true });
  assert.equal(d.encoding, 'big5-hkscs-2008-web');
  assert.equal(d.decode(euro), '\u20ac');
  assert.equal(new hk.HkTextDecoder('big5-hkscs-2008', { profile: 'web-eudc' }).encoding, 'big5-hkscs-2008-web-eudc');
  assert.throws(() => new hk.HkTextDecoder('big5-hkscs-2008-web', { profile: 'eudc' }), RangeError);
  assert.throws(() => new hk.HkTextDecoder('big5-hkscs-2008', { fatal: true }).decode(euro), TypeError);
  assert.deepEqual(new hk.HkTextEncoder('big5-hkscs-2008-eudc').encode('\uf266'), new Uint8Array([0x87, 0x40]));
  const { Readable, Writable } = require('node:stream');
  const { pipeline } = require('node:stream/promises');
  const got = [];
  await pipeline(Readable.from([Buffer.from([0xa3]), Buffer.from([0xe1])]), hk.decodeStream({ profile: 'web' }),
    new Writable({ write(c, e, done) { got.push(String(c)); done(); } }));
  assert.equal(got.join(''), '\u20ac');

  const iconv = iconvLite();
  if (iconv === null) return;
  hk.registerWith(iconv);
  for (const [, , name] of PROFILES) {
    if (name === null) continue;
    assert.ok(iconv.decode(two, name).length > 0);
    assert.equal(iconv.decode(two, name), hk.decode(two, { errors: 'replace', profile: name.slice('big5-hkscs-2008-'.length) }), name);
  }
  assert.deepEqual(iconv.encode('\uf266', 'BIG5-HKSCS-2008-EUDC'), Buffer.from('8740', 'hex'));
  assert.notEqual(iconv.decode(euro, 'big5-hkscs-2008'), '\u20ac');
  assert.throws(() => hk.registerWith(iconv, { profile: 'web' }), TypeError);
});
