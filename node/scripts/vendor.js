'use strict';
// Before npm pack: the engine's sources (those scripts/sources.js lists, the
// headers beside them, the list itself and the copyright file) into engine/,
// so that the tarball builds on its own, offline. --clean removes them again.
const fs = require('node:fs');
const path = require('node:path');

const pkg = path.join(__dirname, '..');
const dest = path.join(pkg, 'engine');
const repo = path.join(pkg, '..');
// Packed again from an unpacked tarball: engine/ is all there is.
if (!fs.existsSync(path.join(repo, 'modules', 'CMakeLists.txt'))) process.exit(0);
fs.rmSync(dest, { recursive: true, force: true });
if (process.argv.includes('--clean')) process.exit(0);

const { sources } = require('./sources.js');
const files = new Set(['modules/CMakeLists.txt', 'python/core.h', ...sources()]);
for (const dir of new Set([...files].map((f) => path.dirname(f)))) {
  for (const f of fs.readdirSync(path.join(repo, dir))) if (f.endsWith('.h')) files.add(path.join(dir, f));
}
for (const f of files) {
  fs.mkdirSync(path.dirname(path.join(dest, f)), { recursive: true });
  fs.copyFileSync(path.join(repo, f), path.join(dest, f));
}
fs.copyFileSync(path.join(repo, 'packaging', 'copyright'), path.join(dest, 'COPYRIGHT'));
