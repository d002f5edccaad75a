'use strict';
// The engine's sources for binding.gyp: the root that holds them (the
// repository above, or engine/ in a packed tarball) and the list
// modules/CMakeLists.txt keeps for hk_core_objs, with the driver the Python
// codec shares. Paths relative to the package, as gyp wants them.
const fs = require('node:fs');
const path = require('node:path');

const pkg = path.join(__dirname, '..');
const root = fs.existsSync(path.join(pkg, 'engine', 'modules', 'CMakeLists.txt')) ? path.join(pkg, 'engine') : path.join(pkg, '..');

const relative = (s) => s.replace(/"/g, '').replace('${CMAKE_SOURCE_DIR}/', '');

// A list variable the block names (the vector forms' files): the file(GLOB)
// that makes it, less what list(REMOVE_ITEM) takes out, as CMake has it.
function expand(cmake, name) {
  const glob = new RegExp(`file\\(GLOB ${name}(?: CONFIGURE_DEPENDS)? "\\$\\{CMAKE_SOURCE_DIR\\}/([^"*]+)/\\*(\\.\\w+)"\\)`).exec(cmake);
  if (!glob) throw new Error(`hkscs2008: no file(GLOB ${name} ...) in modules/CMakeLists.txt`);
  const [, dir, ext] = glob;
  const drop = new Set();
  for (const m of cmake.matchAll(new RegExp(`list\\(REMOVE_ITEM ${name}([^)]*)\\)`, 'g'))) {
    for (const s of m[1].split(/\s+/).filter(Boolean)) drop.add(relative(s));
  }
  return fs.readdirSync(path.join(root, dir)).filter((f) => f.endsWith(ext)).sort()
    .map((f) => `${dir}/${f}`).filter((f) => !drop.has(f));
}

function sources() {
  const cmake = fs.readFileSync(path.join(root, 'modules', 'CMakeLists.txt'), 'utf8');
  const block = /add_library\(hk_core_objs OBJECT([^)]*)\)/.exec(cmake);
  if (!block) throw new Error('hkscs2008: no hk_core_objs list in modules/CMakeLists.txt');
  const list = block[1].split(/\s+/).filter(Boolean).flatMap((s) => {
    const v = /^\$\{(\w+)\}$/.exec(s);
    return v ? expand(cmake, v[1]) : [relative(s)];
  });
  return [...list, 'python/core.cpp'];
}

module.exports = { root, sources };

if (require.main === module) {
  const rel = (p) => path.relative(pkg, path.join(root, p)) || '.';
  if (process.argv.includes('--root')) console.log(rel('.'));
  else console.log(sources().map(rel).join('\n'));
}
