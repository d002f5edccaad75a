# npm's build of the addon (node-gyp, which npm carries): the same sources as
# node/CMakeLists.txt, the engine's from modules/CMakeLists.txt (scripts/sources.js).
{
  "targets": [{
    "target_name": "hkscs2008",
    "sources": ["src/addon.cpp", "<!@(node scripts/sources.js)"],
    "include_dirs": ["<!(node scripts/sources.js --root)", "<!(node -p \"require('node-addon-api').include_dir\")"],
    "defines": ["NAPI_VERSION=8", "NODE_ADDON_API_DISABLE_CPP_EXCEPTIONS"],
    "cflags!": ["-fno-exceptions"],
    "cflags_cc!": ["-std=gnu++17", "-std=gnu++14", "-fno-rtti", "-fno-exceptions"],
    "cflags_cc": ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden", "-Wno-maybe-uninitialized"],
    "libraries": ["-ldl"]
  }]
}
