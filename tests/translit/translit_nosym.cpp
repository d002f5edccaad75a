// A library at the transliteration path that lacks the "transliterate" symbol.
extern "C" __attribute__((visibility("default"))) int hk_not_transliterate(void) { return 0; }
