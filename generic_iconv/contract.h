/* Contract assertions. They are the module's calling contract, so they stay
 * on whatever NDEBUG says, and they report through the C library's own
 * assertion routine with the texts callers are told to expect. */
#ifndef CONTRACT_H
#define CONTRACT_H

extern "C" [[noreturn]] void __assert_fail(const char *expr, const char *file, unsigned int line,
                                           const char *func) noexcept;

#define ICV_CONTRACT(cond, text, file, line, func)          \
  do {                                                      \
    if (__builtin_expect(!(cond), 0)) [[unlikely]]          \
      __assert_fail(text, file, line, func);                \
  } while (0)

#endif
