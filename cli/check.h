// hkconv --check: what each input is, before a migration; nothing is written.
#ifndef HKCONV_CHECK_H
#define HKCONV_CHECK_H

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/report_json.h"

namespace hkconv {

// One file's findings, the record that the line (and a JSON Lines writer) is
// made from.
struct CheckResult {
  std::string name;
  std::string error;    // why it could not be read; nothing below holds then
  std::string skipped;  // why a tree's entry was not checked ("symbolic link")
  uint64_t bytes = 0;
  bool strict = false;               // decodes as Big5-HKSCS-2008
  uint64_t rejected_offset = 0;      // without strict: the first place it does not
  std::string rejected_bytes;        // the bytes rejected there, as "a3 e1"
  bool rejected_incomplete = false;  // a lead byte that ends the file
  bool web = false;                  // decodes with --compat=web
  bool eudc = false;                 // with --compat=eudc
  bool web_eudc = false;             // with --compat=web,eudc
  bool utf8 = false;                 // valid UTF-8
  bool ascii = false;                // bytes below 0x80 only
  uint64_t codes = 0;                // two-byte codes (a lead byte 81-FE and a trail byte)
  uint64_t supplement = 0;           // of them in the Hong Kong supplement
};

// The line --check prints for a file (without its newline).
std::string check_line(const CheckResult &r);

// Its --report line: the same findings, null where they do not apply.
JsonObject check_json(const CheckResult &r);

// Checks every input of opt (with -r, every file under them); returns the
// exit status (0 when every file decodes strictly).
int check_files(const Options &opt);

}  // namespace hkconv

#endif
