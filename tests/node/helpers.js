'use strict';
// What the Node package's tests share: the package (with the build tree's
// addon when CTest runs them), hkconv, the build's transliteration library
// and iconv-lite.
const path = require('node:path');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..');
// HKSCS2008_PACKAGE: an installed copy (CI's npm pack check) in place of node/.
const PKG = require.resolve(process.env.HKSCS2008_PACKAGE || path.join(ROOT, 'node'));
const hk = require(PKG);
const HKCONV = process.env.HK_HKCONV || path.join(ROOT, 'build', 'bin', 'hkconv');
const GLYPHFOLD = process.env.HK_GLYPHFOLD || path.join(ROOT, 'build', 'lib', 'glyphfold', 'glyphfold.so.1');

// hkconv's output for data (and its exit status); a sanitizer runtime
// preloaded for the addon stays out of it.
function hkconv(data, ...args) {
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  const r = spawnSync(HKCONV, ['-s', ...args], { input: data, env, maxBuffer: 1 << 30 });
  return { out: r.stdout, status: r.status };
}

function iconvLite() {
  try {
    return require(path.join(ROOT, 'node', 'node_modules', 'iconv-lite'));
  } catch {
    return null;
  }
}

function withGlyphfold(fn) {
  hk._setTranslitPath(GLYPHFOLD);
  try {
    return fn();
  } finally {
    hk._setTranslitPath(null);
  }
}

const haveGlyphfold = fs.existsSync(GLYPHFOLD);

module.exports = { ROOT, PKG, hk, hkconv, iconvLite, withGlyphfold, haveGlyphfold, GLYPHFOLD };
