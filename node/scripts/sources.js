'use strict';
// The engine's sources for binding.gyp: the root that holds them (the
// repository above, or engine/ in a packed tarball) and the list
// modules/CMakeLists.txt keeps for hk_core_objs, with the driver the Python
// codec shares. Paths relative to the package, as gyp wants them.
const fs = require('node:fs');
const path = require('node:path');

const pkg = path.join(__dirname, '..');
const root = fs.existsSync(path.join(pkg, 'engine', 'modules', 'CMakeLists.txt')) ? path.join(pkg, 'engine') : path.join(pkg, '..');

function sources() {
  const cmake = fs.readFileSync(path.join(root, 'modules', 'CMakeLists.txt'), 'utf8');
  const block = /add_library\(hk_core_objs OBJECT([^)]*)\)/.exec(cmake);
  if (!block) throw new Error('hkscs2008: no hk_core_objs list in modules/CMakeLists.txt');
  const list = block[1].split(/\s+/).filter(Boolean).flatMap((s) => expand(cmake, s));
  return [...list, 'python/core.cpp'];
}

// A ${VAR} of the list: its file(GLOB VAR ... "dir/*.ext") less its list(REMOVE_ITEM VAR ...).
function expand(cmake, item) {
  const v = /^\$\{(\w+)\}$/.exec(item);
  if (!v) return [item.replace('${CMAKE_SOURCE_DIR}/', '')];
  const glob = new RegExp(`file\\(GLOB ${v[1]} [^"]*"\\$\\{CMAKE_SOURCE_DIR\\}/([^"]+)/\\*(\\.\\w+)"\\)`).exec(cmake);
  if (!glob) throw new Error(`hkscs2008: no file(GLOB ${v[1]} ...) in modules/CMakeLists.txt`);
  const removed = new Set();
  for (const m of cmake.matchAll(new RegExp(`list\\(REMOVE_ITEM ${v[1]} ([^)]*)\\)`, 'g')))
    for (const r of m[1].split(/\s+/).filter(Boolean)) removed.add(r.replace('${CMAKE_SOURCE_DIR}/', '').replace(/"/g, ''));
  const [, dir, ext] = glob;
  return fs
    .readdirSync(path.join(root, dir))
    .filter((f) => f.endsWith(ext))
    .map((f) => `${dir}/${f}`)
    .filter((f) => !removed.has(f))
    .sort();
}

module.exports = { root, sources };

if (require.main === module) {
  const rel = (p) => path.relative(pkg, path.join(root, p)) || '.';
  if (process.argv.includes('--root')) console.log(rel('.'));
  else console.log(sources().map(rel).join('\n'));
}
