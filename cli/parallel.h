// One large input on several threads: split at places no character can
// span, the pieces converted at once and written in their order, so that
// what a user sees is what one thread gives.
#ifndef HKCONV_PARALLEL_H
#define HKCONV_PARALLEL_H

#include <cstdint>

#include "cli/convert.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"

namespace hkconv {

// -j, or the processors this process may run on.
unsigned thread_count(const Options &o);

// Back to the start of a stream, for the route's next input.
void reset_route(Route &r);

// Whether f is worth splitting and can be split for this conversion.
bool splits(const Options &o, const Route &route, const InputFile &f);

// Converts f as conv.convert(f) would, in pieces on thread_count(o)
// threads: the bytes into out in order, the counts and first places into
// conv, messages and the stop at the first fault as one thread has them.
// Throws Exit as Converter::convert does.
void convert_in_pieces(const Options &o, Route &route, Converter &conv, Output &out, Progress &progress,
                       const InputFile &f);

}  // namespace hkconv

#endif
