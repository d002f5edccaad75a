'use strict';
// registerWith(iconv-lite): its decode/encode and streams on this engine.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { hk, iconvLite } = require('./helpers.js');

const iconv = iconvLite();
const skip = iconv ? false : 'iconv-lite is not installed (npm ci in node/)';

test('iconv-lite decodes and encodes big5-hkscs-2008 with this engine', { skip }, () => {
  assert.equal(iconv.encodingExists('big5-hkscs-2008'), false);
  assert.equal(hk.registerWith(iconv), iconv);
  const bytes = Buffer.from([0x87, 0x40, 0x88, 0x62, 0x87, 0x7a, 0xa1, 0x45, 0xff]);
  for (const name of ['big5-hkscs-2008', 'BIG5_HKSCS_2008', 'big5hkscs2008']) {
    // iconv-lite's way with what fails: U+FFFD and "?".
    assert.equal(iconv.decode(bytes, name), hk.decode(bytes, { errors: 'replace' }));
    assert.deepEqual(iconv.encode('香港 €\u732a\u5605', name), hk.encode('香港 €\u732a\u5605', { errors: 'replace' }));
  }
  // Its own big5hkscs is left as it was (the web's table: A145 is U+2027 there).
  assert.equal(iconv.decode(Buffer.from([0xa1, 0x45]), 'big5hkscs'), '\u2027');
  assert.notEqual(iconv.decode(Buffer.from([0xa1, 0x45]), 'big5-hkscs-2008'), '\u2027');
  // Options reach the engine.
  assert.equal(iconv.decode(Buffer.from([0x41, 0xff]), 'big5-hkscs-2008', { errors: 'hex' }), 'AIL--FF');
  assert.throws(() => iconv.encode('€', 'big5-hkscs-2008', { errors: 'strict' }), { code: 'ERR_HKSCS_UNMAPPABLE' });
});

test('iconv-lite streams, a character cut between chunks', { skip }, async () => {
  hk.registerWith(iconv);
  const text = '香港 Ê\u0304 \u{20021}\n'.repeat(50);
  const bytes = hk.encode(text);
  const chunks = [];
  for (let i = 0; i < bytes.length; i += 3) chunks.push(bytes.subarray(i, i + 3));
  let got = '';
  await pipeline(Readable.from(chunks), iconv.decodeStream('big5-hkscs-2008'), new Writable({
    decodeStrings: false,
    write(c, e, d) {
      got += c;
      d();
    },
  }));
  assert.equal(got, text);
  const out = [];
  await pipeline(Readable.from(text.match(/[^]{1,5}/gu)), iconv.encodeStream('big5-hkscs-2008'), new Writable({
    write(c, e, d) {
      out.push(c);
      d();
    },
  }));
  assert.deepEqual(Buffer.concat(out), bytes);
});

test('registerWith refuses what is not iconv-lite', () => {
  for (const bad of [undefined, null, 42, {}, { getCodec: 1 }]) assert.throws(() => hk.registerWith(bad), TypeError);
});
