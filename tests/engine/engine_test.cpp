// The engine driven through small descriptors of its own: a byte encoding on
// the from-side whose bytes pick reader behaviours, and a to-side that can
// lack characters, fail output in several ways and keep private data, so
// that every call the engine makes and every roll-back it does is visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generic_iconv/contract.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/UCS-4BE%BIG5-HKSCS2008.h"
#include "support/alloc.h"
#include "support/conversion.h"

// The descriptors come with the pair's header; the seam is the test builds' own.
extern "C" {
// The path is set apart from any iconv_state, so it outlives a test. Tests set it before opening,
// because open looks up the transliteration function, and put it back to null at the end so that
// later tests are not affected.
void hk_test_set_translit_path(const char *path);
}

namespace {

using hk::H;
using hk::kErr;
using hk::Show;

// Private incs, above every Unicode code point. The narrow reader makes them from bytes 0xE0 up,
// so 0xE1 gives P1, and the test writer puts them out as four bytes, FF FF 00 01 for P1.
constexpr uint32_t P0 = 0xFFFF0000u, P1 = 0xFFFF0001u, P2 = 0xFFFF0002u;

// ---- knobs and call log ----

struct Knobs {
  // SetUp puts every knob back to its default, so a test sets the ones it needs after SetUp. This
  // one makes the from-side's init return 0 with ENOSPC.
  bool from_init_fails = false;
  bool to_init_fails = false;
  // The default equals no character the narrow reader makes, so nothing extra is lacking until a
  // test names a code point here.
  uint32_t lack_extra = 0xFFFFFFFEu;  // a code point the to-side lacks besides its own
  bool lack_private = false;          // the to-side lacks the private incs
  // Makes to_out zero via_iconvstr in the middle of a call, which lets a test break a condition
  // the engine checks again after writing.
  bool clear_via_on_output = false;   // a misbehaving writer
  // The defaults change nothing: 4 is the normal result, and a NUL goes from reader to writer
  // without reaching ucs4_to_inc.
  uint32_t odd_u2i_cp = 0;            // a code point ucs4_to_inc misreports ...
  int odd_u2i_ret = 4;                // ... with this result
} g;

// Slot calls in the order they happen, as "F." or "T." and a name. OpenOk clears it, so most tests
// see just the calls made after opening.
std::vector<std::string> g_log;
// The fixture's current state. The init, save and restore slots get no iconv_state, so they
// compare addresses with this one to tell which side they serve. It is null between tests.
iconv_state *g_st = nullptr;
// Calls that break what the slots are promised: a read with no byte left or
// with an error still pending.
int g_broken_calls = 0;

void Log(const char *what) { g_log.emplace_back(what); }

int Count(const char *what) { return static_cast<int>(std::count(g_log.begin(), g_log.end(), what)); }

// The log reduced to the given names, in order.
std::vector<std::string> Only(std::initializer_list<const char *> names) {
  std::vector<std::string> out;
  for (const std::string &e : g_log)
    for (const char *n : names)
      if (e == n) out.push_back(e);
  return out;
}

// Private data of either side: a counter the character functions move, and
// the roll-back point.
struct UData {
  // Moved by each read, even one that ends in an error, and by each successful narrow write. After
  // a roll-back it must be back at the value it had at the save.
  int count;
  int snap;
};

UData *Ud(void *p) { return static_cast<UData *>(p); }

// Which side a udata belongs to, for the log.
bool IsFromSide(const void *ud) { return g_st && ud == g_st->from_enc_udata; }

// Follows the init slot's results: 1 for ready, 0 for failure with errno set, -1 when memory runs
// out. The forced failure comes before the allocation, so a side that fails at open is left with a
// null pointer.
int InitUdata(void **ud, bool fails) {
  if (fails) {
    errno = ENOSPC;
    return 0;
  }
  // A reset calls init again on a live side. Keeping the block and just zeroing its counters means
  // the pointer stays the same and nothing leaks; ResetForms checks both.
  if (!*ud) {
    *ud = malloc(sizeof(UData));
    if (!*ud) {
      errno = ENOMEM;
      return -1;
    }
    // Registers the block so that tests can count live blocks: two after a good open, none after
    // close.
    hk_alloc::track(*ud);
  }
  *Ud(*ud) = UData{0, 0};
  return 1;
}

// ---- from-side: one byte per character, special bytes pick behaviours ----

int ascii_hex(uint32_t v) {
  // Takes a whole 32-bit value, so characters outside ASCII fall through to -1 too. Both cases are
  // accepted: 'A' and 'a' give 10.
  if (v >= '0' && v <= '9') return static_cast<int>(v - '0');
  if (v >= 'A' && v <= 'F') return static_cast<int>(v - 'A' + 10);
  if (v >= 'a' && v <= 'f') return static_cast<int>(v - 'a' + 10);
  return -1;
}

// An encoding whose "z" is a hex digit too.
int ascii_hex_z(uint32_t v) { return v == 'z' ? 15 : ascii_hex(v); }

// Both sides share this function. It compares the address of the udata slot, not the pointer in
// it, because at the first call there is no block yet.
int from_init(void **ud) {
  Log(g_st && ud == &g_st->from_enc_udata ? "F.init" : "T.init");
  bool from = g_st && ud == &g_st->from_enc_udata;
  return InitUdata(ud, from ? g.from_init_fails : g.to_init_fails);
}
// Keeps a single roll-back point: a new save overwrites the last one, so a restore can undo just
// what happened since the latest save.
void from_save(void *ud) {
  Log(IsFromSide(ud) ? "F.save" : "T.save");
  Ud(ud)->snap = Ud(ud)->count;
}
void from_restore(void *ud) {
  Log(IsFromSide(ud) ? "F.restore" : "T.restore");
  Ud(ud)->count = Ud(ud)->snap;
}

// Returns the number of bytes the character takes. An incomplete one gives 0 with EINVAL; an
// illegal one gives its full length with EILSEQ, so that a policy can replace or discard all its
// bytes at once.
int from_read(iconv_state *st, const char *in, size_t left, uint32_t *inc) {
  Log("F.read");
  // Calls that break the promise are counted rather than asserted here, since this runs deep
  // inside the engine. Close reports the count.
  if (left == 0 || st->_errno != 0) {
    ++g_broken_calls;
    return 0;
  }
  // Counted before the byte is looked at, so a failing read moves the counter as well and a
  // missing roll-back shows. The block is null when the descriptor has no init slot.
  if (st->from_enc_udata) ++Ud(st->from_enc_udata)->count;
  const unsigned char b = static_cast<unsigned char>(in[0]);
  switch (b) {
    // The second byte becomes the low byte of a value from 0x100 to 0x1FF: FD 41 is 0x141, which
    // the to-side has, and FD 85 is 0x185, which it lacks.
    case 0xFD:  // lead of a two-byte character
      if (left < 2) {
        st->_errno = EINVAL;
        return 0;
      }
      *inc = 0x100u | static_cast<unsigned char>(in[1]);
      return 2;
    // With one or two bytes it is incomplete, with three it is illegal. That lets one lead byte
    // test both exits, and a three-byte illegal sequence shows that every byte gets its own hex
    // prefix.
    case 0xFC:  // three bytes, always illegal
      if (left < 3) {
        st->_errno = EINVAL;
        return 0;
      }
      st->_errno = EILSEQ;
      return 3;
    case 0xFE: *inc = INC_NONE; return 1;
    case 0xFF: st->_errno = EILSEQ; return 1;
    // An error that is neither EILSEQ nor EINVAL, so no replacement or discard flag may swallow
    // it.
    case 0xFB: st->_errno = EBADMSG; return 1;
    // Bytes left in raw_bytes take the place of the input bytes in hex output: FA is shown as
    // IL--ABIL--CD, not as IL--FA.
    case 0xFA:  // illegal, shown as other bytes
      st->raw_bytes[0] = 0xAB;
      st->raw_bytes[1] = 0xCD;
      st->raw_bytes_len = 2;
      st->_errno = EILSEQ;
      return 1;
    case 0xF9:  // illegal, with more bytes to show than fit
      for (int i = 0; i < 24; ++i) st->raw_bytes[i] = static_cast<uint8_t>(0x10 + i);
      st->raw_bytes_len = 24;
      st->_errno = EILSEQ;
      return 1;
    // Returns success with raw_bytes filled. In F8 FF FF the first FF is then shown as 12 and the
    // second as FF, so the stored bytes serve one character and are used up.
    case 0xF8:  // no character, but leaves bytes to show for the next
      st->raw_bytes[0] = 0x12;
      st->raw_bytes_len = 1;
      *inc = INC_NONE;
      return 1;
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: *inc = P0 + (b - 0xE0u); return 1;
    case 0xE5: *inc = 0xFFFF0005u; return 1;
    // Reaches values no single byte can give: F7 0E 02 is 0x0E02, in the range the to-side lacks
    // and the transliteration fixture answers.
    case 0xF7:  // three bytes: the next two are the inc
      if (left < 3) {
        st->_errno = EINVAL;
        return 0;
      }
      *inc = static_cast<uint32_t>(static_cast<unsigned char>(in[1]) << 8 | static_cast<unsigned char>(in[2]));
      return 3;
    case 0xE9: *inc = 0xFFFF0009u; return 1;
    // The other bytes stand for themselves. Two of them cause trouble later: 0xF0 has no code
    // point in from_i2u, and 0xEE makes to_out fail with EIO.
    default: *inc = b; return 1;
  }
}

// Wide form: 4-byte host-order values.
int from_read_w(iconv_state *st, const char *in, size_t left, uint32_t *inc) {
  Log("F.readw");
  if (left == 0 || st->_errno != 0) ++g_broken_calls;
  // A partial value is incomplete, not illegal. The zero-length case ends here as well, after
  // being counted above.
  if (left < 4) {
    st->_errno = EINVAL;
    return 0;
  }
  std::memcpy(inc, in, 4);
  return 4;
}

// The length and the result are both in bytes, so one code point is 4. A result of 0 tells the
// engine the inc is illegal, though the read itself succeeded.
int from_i2u(uint32_t *ucs4, size_t *len, uint32_t inc) {
  Log("F.i2u");
  if (inc == 0xF0) return 0;  // an inc without a code point
  ucs4[0] = inc;
  *len = 4;
  return 4;
}

// ---- to-side ----

bool to_lacks(uint32_t cp) {
  // The low byte is tested so that 0x85 and its two-byte relative 0x185 are both lacking, while
  // 0x141 is present. The range from 0xE00 to 0xEFF is lacking as a whole, to give transliteration
  // something to do.
  uint32_t lo = cp & 0xFF;
  return (cp < 0x200 && lo >= 0x80 && lo <= 0x9F) || (cp >= 0xE00 && cp < 0xF00) || cp == g.lack_extra ||
         (g.lack_private && cp >= P0);
}

// Converts the first code point and reports 4 bytes used, whatever length is passed; the caller
// goes on from there. A result of 0 means the to-side lacks the character.
int to_u2i(uint32_t *incs, const uint32_t *ucs4, size_t) {
  Log("T.u2i");
  uint32_t cp = ucs4[0];
  if (to_lacks(cp)) return 0;
  // This mapping shows which road a replacement took. The non-identical "?!" is stored as incs and
  // comes out as it is, while the illegal one goes through this function and comes out as "?|".
  incs[0] = cp == '!' ? '|' : cp;  // the one character whose inc is not its code point
  // The inc is stored even when the result is made odd, so a test can see whether the engine
  // trusts the result or the data.
  return cp == g.odd_u2i_cp ? g.odd_u2i_ret : 4;
}

// Writes one inc big-endian, in as few of 1, 2 or 4 bytes as hold it. Both failures return before
// anything is written or counted, so a roll-back has just the batch's earlier incs to undo.
int to_out(iconv_state *st, uint32_t inc, char *out, size_t left) {
  Log("T.out");
  if (g.clear_via_on_output) st->via_iconvstr = 0;
  if (inc == 0xEE) {
    st->_errno = EIO;
    return 0;
  }
  // For example 'a' takes 1 byte, 0x141 takes 2 (01 41) and P0 takes 4 (FF FF 00 00). Tests pick
  // the room so that it runs out in the middle of a batch.
  size_t n = inc < 0x100 ? 1 : inc < 0x10000 ? 2 : 4;
  if (left < n) {
    st->_errno = E2BIG;
    return 0;
  }
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(inc >> (8 * (n - 1 - i)));
  if (st->to_enc_udata) ++Ud(st->to_enc_udata)->count;
  return static_cast<int>(n);
}

int to_out_w(iconv_state *st, uint32_t inc, char *out, size_t left) {
  Log("T.outw");
  if (left < 4) {
    st->_errno = E2BIG;
    return 0;
  }
  std::memcpy(out, &inc, 4);
  return 4;
}

// TestDesc leaves this slot null; the flush tests install it. The two visible letters make its
// place in the output and its need for room easy to check.
int to_reset(iconv_state *st, char *out, size_t left) {
  Log("T.reset");
  if (left < 2) {
    st->_errno = E2BIG;
    return 0;
  }
  out[0] = 'R';
  out[1] = 'S';
  return 2;
}

// These are incs of the to-side already. The '!' would become '|' if it were converted again, so
// its appearance in the output proves that it was not.
const uint32_t kNonId[] = {'?', '!'};
const uint32_t kNI[] = {'N', 'I', '-', '-'};
const uint32_t kIL[] = {'I', 'L', '-', '-'};
const uint32_t kXY[] = {'X', 'Y', '-', '-'};

// Gives each side a descriptor of its own by value, so a test can change a slot of one side
// without touching the other. The fields are filled by position and the table sizes are in bytes,
// not elements.
encoding_desc TestDesc() {
  return encoding_desc{kNonId,    sizeof kNonId, kNI,       sizeof kNI,   kIL,       sizeof kIL,
                       ascii_hex, from_init,     from_save, from_restore, from_read, from_read_w,
                       to_out,    to_out_w,      nullptr,   from_i2u,     to_u2i};
}

// ---- fixture ----

using Res = hk::Call;

// Holds one state with two descriptors. The order is SetUp, then descriptor and wide-mode changes,
// then Open, then flags and tables, then conversions, then Close. Tests with many cases run that
// sequence again for each case.
class Engine : public ::testing::Test {
 protected:
  iconv_state st;
  encoding_desc from = TestDesc(), to = TestDesc();
  bool opened = false;

  // Also called by hand between cases, after Close; on an open state it would lose the private
  // blocks. The zeroed state meets open's demand for null udata pointers. The descriptors are not
  // rebuilt, so a slot changed by a test stays changed.
  void SetUp() override {
    g = Knobs{};
    g_broken_calls = 0;
    g_log.clear();
    hk_alloc::clear();
    std::memset(&st, 0, sizeof st);
    g_st = &st;
  }
  void TearDown() override {
    Close();
    g_st = nullptr;
  }

  int Open() {
    st.from_enc = &from;
    st.to_enc = &to;
    // Set before the call, so that a failed open is closed too and whatever the first side
    // allocated is freed.
    opened = true;
    return _generic_iconv_open(&st);
  }
  // A failed assertion here leaves this helper, not the test that called it. Clearing the log
  // drops the two init calls of the open.
  void OpenOk() {
    ASSERT_EQ(Open(), 1);
    g_log.clear();
  }
  // May be called twice: the flag keeps the second call, usually from TearDown, from closing the
  // state again. Each close also checks that the readers were called as promised.
  void Close() {
    if (opened) _generic_iconv_close(&st);
    opened = false;
    EXPECT_EQ(g_broken_calls, 0) << "a reader was called with no input or a pending error";
    g_broken_calls = 0;
  }

  // errno is set to a value no call sets first, so that a call that must
  // leave it alone is seen to.
  Res Conv(const std::string &in, size_t room = 512) {
    return hk::CallWithRoom(
        [this](char **ip, size_t *il, char **op, size_t *ol) { return _generic_iconv(&st, ip, il, op, ol); },
        const_cast<char *>(in.data()), in.size(), room, 12345);
  }

  Res Flush(size_t room = 512) {
    return hk::CallWithRoom(
        [this](char **, size_t *, char **op, size_t *ol) { return _generic_iconv(&st, nullptr, nullptr, op, ol); },
        nullptr, 0, room, 12345);
  }

  UData *FromUd() { return Ud(st.from_enc_udata); }
  UData *ToUd() { return Ud(st.to_enc_udata); }
};

// Takes ints so that bytes above 0x7F and zeros can be listed without casts. The result has a
// length of its own, so embedded zeros survive.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// ---- open, close, optional slots ----

TEST_F(Engine, EveryOptionalSlotNull) {
  for (encoding_desc *d : {&from, &to}) {
    d->init_udata = nullptr;
    d->save_udata = nullptr;
    d->restore_udata = nullptr;
    d->read_wchar = nullptr;
    d->output_wchar = nullptr;
    d->output_reset = nullptr;
  }
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(st.from_enc_udata, nullptr);
  EXPECT_EQ(st.to_enc_udata, nullptr);
  Res a = Conv("abc");
  EXPECT_EQ(a.r, 0u);
  EXPECT_EQ(a.out, "abc");
  // An illegal byte with no save or restore slot: the engine must report the error without calling
  // through a null pointer.
  Res b = Conv("x" + B({0xFF}));
  EXPECT_EQ(b.r, kErr);
  EXPECT_EQ(b.err, EILSEQ);
  EXPECT_EQ(b.out, "x");
  // Nothing held, no output_reset: a flush writes nothing even without room.
  Res f = Flush(0);
  EXPECT_EQ(f.r, 0u);
  EXPECT_EQ(f.out_left, 0u);
  EXPECT_EQ(_generic_iconv(&st, nullptr, nullptr, nullptr, nullptr), 0u);
  Close();
  EXPECT_EQ(st.from_enc_udata, nullptr);
  EXPECT_EQ(st.to_enc_udata, nullptr);
  EXPECT_EQ(Count("F.init") + Count("T.init") + Count("F.save") + Count("T.reset"), 0);
}

TEST_F(Engine, InitUdataFailure) {
  for (bool from_fails : {true, false}) {
    SCOPED_TRACE(from_fails ? "from-side fails" : "to-side fails");
    SetUp();
    g.from_init_fails = from_fails;
    g.to_init_fails = !from_fails;
    // Set before Open, since the lookup happens there. The test then shows that a failed init does
    // not keep the lookup from running.
    hk_test_set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
    errno = 0;
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Count("F.init"), 1);
    // The from-side goes first and its failure ends the initialisation, so the to-side is not
    // tried. When the to-side fails, the from-side's block already exists and Close has to free
    // it.
    EXPECT_EQ(Count("T.init"), from_fails ? 0 : 1);
    EXPECT_EQ(st.from_enc_udata != nullptr, !from_fails);
    EXPECT_EQ(st.to_enc_udata, nullptr);
    // The transliteration function is still looked up.
    EXPECT_NE(st.translit_fn, nullptr);
    Close();
    EXPECT_EQ(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
    if (hk_alloc::available()) {
      EXPECT_EQ(hk_alloc::live(), 0) << "close leaves private data";
    }
    hk_test_set_translit_path(nullptr);
  }
}

TEST_F(Engine, CloseFreesBothBlocks) {
  OpenOk();
  ASSERT_NE(st.from_enc_udata, nullptr);
  ASSERT_NE(st.to_enc_udata, nullptr);
  EXPECT_NE(st.from_enc_udata, st.to_enc_udata);
  if (hk_alloc::available()) {
    EXPECT_EQ(hk_alloc::live(), 2);
  }
  Close();
  EXPECT_EQ(st.from_enc_udata, nullptr);
  EXPECT_EQ(st.to_enc_udata, nullptr);
  if (hk_alloc::available()) {
    EXPECT_EQ(hk_alloc::live(), 0);
  }
}

// The same descriptor on both sides: incs pass unchanged, nothing converts.
TEST_F(Engine, SameDescriptorBothSides) {
  // Open() would set two different descriptors, so the state is filled in by hand. The engine
  // tells this case by the descriptors' addresses being equal.
  st.from_enc = st.to_enc = &from;
  opened = true;
  ASSERT_EQ(_generic_iconv_open(&st), 1);
  EXPECT_EQ(Count("F.init"), 1);
  EXPECT_EQ(Count("T.init"), 1);
  EXPECT_NE(st.from_enc_udata, st.to_enc_udata);
  g_log.clear();
  // With two descriptors, 0x85 and FD 85 would be non-identical, 0xF0 illegal and '!' would turn
  // into '|'. Here all of them pass; FD 85 is read as 0x185 and written as 01 85.
  Res r = Conv("a" + B({0x85, 0xFD, 0x85, 0xF0}) + "!");
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(Show(r.out), Show("a" + B({0x85, 0x01, 0x85, 0xF0}) + "!"));
  EXPECT_EQ(Count("F.i2u"), 0);
  EXPECT_EQ(Count("T.u2i"), 0);
  // Held hex characters are written as they are at the flush.
  st.hex_buf[0] = 0x85;
  st.hex_buf[1] = 'b';
  st.hex_buf_len = 2;
  Res f = Flush();
  EXPECT_EQ(f.r, 0u);
  EXPECT_EQ(Show(f.out), Show(B({0x85, 'b'})));
  EXPECT_EQ(st.hex_buf_len, 0u);
}

TEST_F(Engine, WideCharacterModes) {
  // Chosen before opening, because open checks that the wide slot exists. Only one side may be
  // wide, so the two modes are tested one after the other.
  st.from_wchar = 1;
  OpenOk();
  uint32_t wide[] = {'a', 0x141};
  Res r = Conv(std::string(reinterpret_cast<const char *>(wide), sizeof wide));
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(Show(r.out), Show(B({'a', 0x01, 0x41})));
  EXPECT_EQ(Count("F.readw"), 2);
  EXPECT_EQ(Count("F.read"), 0);
  Close();
  SetUp();
  st.to_wchar = 1;
  OpenOk();
  Res w = Conv("a");
  uint32_t a = 'a';
  EXPECT_EQ(w.out, std::string(reinterpret_cast<const char *>(&a), 4));
  EXPECT_EQ(Count("T.outw"), 1);
  EXPECT_EQ(Count("T.out"), 0);
}

// ---- the loop ----

TEST_F(Engine, CallOrderOfOneCharacter) {
  OpenOk();
  EXPECT_EQ(Conv("a").out, "a");
  // The from-side is saved before each read and the to-side just before its output, after the
  // conversion has succeeded. A character that cannot be converted therefore leaves the to-side
  // untouched.
  EXPECT_EQ(g_log, (std::vector<std::string>{"F.save", "F.read", "F.i2u", "T.u2i", "T.save", "T.out"}));
  g_log.clear();
  // NUL goes from reader to writer without conversion.
  EXPECT_EQ(Conv(std::string(1, '\0')).out, std::string(1, '\0'));
  EXPECT_EQ(g_log, (std::vector<std::string>{"F.save", "F.read", "T.save", "T.out"}));
  g_log.clear();
  // A no-character consumes its byte and writes nothing.
  Res r = Conv(B({0xFE}));
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"F.save", "F.read"}));
}

// One row for each way a call can end. Stopping for lack of room before a read needs no roll-back;
// stopping after one does. With "a", FD 41 and room for 2, 'a' takes one byte, 0x141 needs two,
// and the call ends with E2BIG, one byte consumed and the from-side restored.
TEST_F(Engine, Exits) {
  struct Case {
    const char *name;
    std::string in;
    size_t room;
    int flags;
    // Nonzero for the one-shot call. A NUL then ends the conversion successfully without being
    // consumed, or is dropped when ICONVSTR_SKIP_NUL is set, and an incomplete tail may be
    // replaced or discarded. Otherwise an incomplete tail stops with EINVAL whatever the policy.
    int via;
    // On success this is the number of input bytes that were non-identical, not the number of
    // characters: FD 85 gives 2. Illegal characters that were replaced or discarded add nothing.
    size_t r;
    int err;
    size_t consumed;
    std::string out;
    bool restored;  // from-side rolled back at the end
  } cases[] = {
      {"all consumed", "ab", 8, 0, 0, 0, 0, 2, "ab", false},
      {"no input", "", 8, 0, 0, 0, 0, 0, "", false},
      {"no room at entry", "ab", 0, 0, 0, kErr, E2BIG, 0, "", false},
      {"output full after whole characters", "abc", 2, 0, 0, kErr, E2BIG, 2, "ab", false},
      {"output full, a no-character left", "ab" + B({0xFE}), 2, 0, 0, kErr, E2BIG, 2, "ab", false},
      {"next character does not fit", "a" + B({0xFD, 0x41}), 2, 0, 0, kErr, E2BIG, 1, "a", true},
      {"incomplete at the end", "a" + B({0xFD}), 8, 0, 0, kErr, EINVAL, 1, "a", true},
      {"incomplete, no policy applies", "a" + B({0xFD}), 8, ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHARS, 0, kErr, EINVAL, 1,
       "a", true},
      {"illegal read", "a" + B({0xFF}) + "b", 8, 0, 0, kErr, EILSEQ, 1, "a", true},
      {"inc without a code point", "a" + B({0xF0}), 8, 0, 0, kErr, EILSEQ, 1, "a", true},
      {"other read error", "a" + B({0xFB}) + "b", 8, 0, 0, kErr, EBADMSG, 1, "a", true},
      {"other read error, no policy applies", "a" + B({0xFB}) + "b", 8,
       ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX, 1, kErr, EBADMSG, 1, "a", true},
      {"output error other than E2BIG", "a" + B({0xEE}) + "b", 8, 0, 0, kErr, EIO, 1, "a", true},
      {"NUL outside the one-shot call", std::string("a\0b", 3), 8, ICONVSTR_SKIP_NUL, 0, 0, 0, 3,
       std::string("a\0b", 3), false},
      {"NUL under the one-shot call", std::string("a\0b", 3), 8, 0, 1, 0, 0, 1, "a", false},
      {"NUL skipped under the one-shot call", std::string("a\0b", 3), 8, ICONVSTR_SKIP_NUL, 1, 0, 0, 3, "ab", false},
      {"incomplete under the one-shot call", "a" + B({0xFD}), 8, 0, 1, kErr, EINVAL, 1, "a", true},
      {"incomplete replaced under the one-shot call", "a" + B({0xFC, 0x01}), 8, ILLEGAL_REPLACE_CHARS, 1, 0, 0, 3,
       "a?|", false},
      {"incomplete discarded under the one-shot call", "a" + B({0xFD}), 8, ILLEGAL_DISCARD, 1, 0, 0, 2, "a", false},
      {"non-identical", "a" + B({0x85}), 8, 0, 0, 1, 0, 2, "a?!", false},
      {"non-identical counts its bytes", B({0xFD, 0x85}) + "c", 8, 0, 0, 2, 0, 3, "?!c", false},
      {"illegal replaced through ucs4_to_inc", B({0xFF}), 8, ILLEGAL_REPLACE_CHARS, 0, 0, 0, 1, "?|", false},
      {"illegal inc replaced", B({0xF0}), 8, ILLEGAL_REPLACE_CHARS, 0, 0, 0, 1, "?|", false},
      {"illegal discarded", "a" + B({0xFF, 0xF0, 0xFC, 1, 2}) + "b", 8, ILLEGAL_DISCARD, 0, 0, 0, 7, "ab", false},
      {"illegal hex, a prefix per byte", B({0xFC, 0x01, 0x02}), 64, ILLEGAL_REPLACE_HEX, 0, 0, 0, 3,
       "IL--FCIL--01IL--02", false},
      {"illegal inc hex", B({0xF0}), 64, ILLEGAL_REPLACE_HEX, 0, 0, 0, 1, "IL--F0", false},
      {"raw bytes shown", B({0xFA}), 64, ILLEGAL_REPLACE_HEX, 0, 0, 0, 1, "IL--ABIL--CD", false},
      {"raw bytes survive a no-character", B({0xF8, 0xFF, 0xFF}), 64, ILLEGAL_REPLACE_HEX, 0, 0, 0, 3, "IL--12IL--FF",
       false},
      {"non-identical hex", B({0x85}), 64, NON_ID_REPLACE_HEX, 0, 1, 0, 1, "NI--85", false},
      {"non-identical hex of two bytes", B({0xFD, 0x85}), 64, NON_ID_REPLACE_HEX, 0, 2, 0, 2, "NI--FDNI--85", false},
      {"non-identical discarded", B({0x85, 0xFD, 0x90}), 64, NON_ID_DISCARD, 0, 3, 0, 3, "", false},
      {"no-characters", B({0xFE, 0xFE}) + "a", 8, 0, 0, 0, 0, 3, "a", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    OpenOk();
    // Set after opening, so each case runs on a freshly opened state and differs in its flags
    // alone.
    st.flags = k.flags;
    st.via_iconvstr = k.via;
    Res r = Conv(k.in, k.room);
    EXPECT_EQ(r.r, k.r);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.consumed, k.consumed);
    EXPECT_EQ(Show(r.out), Show(k.out));
    EXPECT_EQ(r.out_left, k.room - k.out.size());
    EXPECT_EQ(Count("F.restore") > 0, k.restored);
    // Whatever the exit, no raw bytes may stay behind, or a later call would show them for a
    // character they do not belong to.
    EXPECT_EQ(st.raw_bytes_len, 0u);
    Close();
  }
}

TEST_F(Engine, HexOfAtMost21Bytes) {
  OpenOk();
  st.flags = ILLEGAL_REPLACE_HEX;
  // Byte F9 leaves 24 bytes to show, 0x10 to 0x27. The output must stop after 21 of them, at 0x24,
  // and then go on with the next character.
  Res r = Conv(B({0xF9}) + "a", 512);
  std::string expected;
  static const char *digits = "0123456789ABCDEF";
  for (int b = 0x10; b < 0x10 + 21; ++b) expected += std::string("IL--") + digits[b >> 4] + digits[b & 15];
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(r.out, expected + "a");
}

// ---- roll-back ----

TEST_F(Engine, FailedBatchRollsBackTheToSide) {
  OpenOk();
  // "?!" is two incs: the first fits, the second does not.
  Res r = Conv("a" + B({0x85}), 2);
  HK_EXPECT_STOPPED(r, E2BIG, 1u);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.out_left, 1u);
  // The '?' had raised the counter to 2 and taken the last byte of room. The restore brings the
  // counter back to 1, for the 'a', and the byte is free again, so a caller sees no half-written
  // replacement.
  EXPECT_EQ(ToUd()->count, 1);
  EXPECT_EQ(Only({"T.save", "T.out", "T.restore", "F.restore"}),
            (std::vector<std::string>{"T.save", "T.out", "T.save", "T.out", "T.out", "T.restore", "F.restore"}));
  // The retry writes the whole batch once.
  Res again = Conv(B({0x85}), 2);
  EXPECT_EQ(again.r, 1u);
  EXPECT_EQ(again.out, "?!");
  // One for 'a' from the first call and two for "?!". A '?' counted twice would give 4.
  EXPECT_EQ(ToUd()->count, 3);
}

// A character whose replacement is empty still opens a batch on the to-side;
// a byte-order mark writes no batch at all.
TEST_F(Engine, EmptyReplacementIsAnEmptyBatch) {
  OpenOk();
  st.flags = ILLEGAL_DISCARD;
  g_log.clear();
  Res r = Conv(B({0xFF}));
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(r.out, "");
  // With ILLEGAL_DISCARD the replacement has no incs, yet the to-side is saved as for any other
  // batch.
  EXPECT_EQ(Count("T.save"), 1);
  g_log.clear();
  Res mark = Conv(B({0xFE}));
  EXPECT_EQ(mark.r, 0u);
  EXPECT_EQ(Count("T.save"), 0);
}

TEST_F(Engine, OutputErrorRollsBackAndStops) {
  OpenOk();
  Res r = Conv("ab" + B({0xEE}) + "c");
  HK_EXPECT_STOPPED(r, EIO, 2u);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(ToUd()->count, 2);
  // The restore runs even though the failing inc was the first of its batch and wrote nothing.
  EXPECT_EQ(Count("T.restore"), 1);
}

TEST_F(Engine, FailedCallRollsBackTheFromSide) {
  OpenOk();
  Res r = Conv("ab" + B({0xFF}));
  EXPECT_EQ(r.err, EILSEQ);
  EXPECT_EQ(Count("F.save"), 3);
  EXPECT_EQ(Count("F.restore"), 1);
  // Three reads made the counter 3; restoring the save taken before the third gives 2. The two
  // good characters before it stay converted.
  EXPECT_EQ(FromUd()->count, 2);  // the failing step's read is undone
  Res ok = Conv("cd");
  EXPECT_EQ(ok.r, 0u);
  EXPECT_EQ(Count("F.restore"), 1);
  EXPECT_EQ(FromUd()->count, 4);
}

TEST_F(Engine, DirectIncConverter) {
  OpenOk();
  // When set, this takes the place of the two conversions through code points. A positive result
  // is the converted length, 0 means non-identical and a negative one means illegal.
  st.inc_to_inc = [](uint32_t *dest, uint32_t inc) -> int {
    if (inc == 0x85) return 0;   // non-identical
    if (inc == 0x86) return -1;  // illegal
    dest[0] = inc ^ 0x20;        // a..z -> A..Z
    return 4;
  };
  Res r = Conv("a" + B({0x85}) + "b" + B({0x86}));
  HK_EXPECT_STOPPED(r, EILSEQ, 3u);
  EXPECT_EQ(r.out, "A?!B");
  EXPECT_EQ(Count("T.u2i"), 0);
  EXPECT_EQ(Count("F.i2u"), 1);  // code points of the non-identical character
  // The call returned an error, so its result cannot carry the count; the state still holds it.
  EXPECT_EQ(st.nonid_count, 1u);
  st.flags = ILLEGAL_REPLACE_HEX;
  // Hex text goes through ucs4_to_inc. The direct converter would have turned the 'I' of the
  // prefix into 'i'.
  EXPECT_EQ(Conv(B({0x86})).out, "IL--86");
}

// ---- flush and reset ----

TEST_F(Engine, FlushOrder) {
  to.output_reset = to_reset;
  OpenOk();
  Res f = Flush(8);
  EXPECT_EQ(f.r, 0u);
  EXPECT_EQ(f.out, "RS");
  // The from-side is rolled back first, then the closing bytes are written, and then both sides
  // start afresh. If init ran earlier, the writer would lose the state that its closing bytes
  // depend on.
  EXPECT_EQ(g_log, (std::vector<std::string>{"F.restore", "T.reset", "F.init", "T.init"}));
}

TEST_F(Engine, FlushWithoutRoomForOutputReset) {
  to.output_reset = to_reset;
  OpenOk();
  Res f = Flush(1);
  EXPECT_EQ(f.r, kErr);
  EXPECT_EQ(f.err, E2BIG);
  EXPECT_EQ(f.out_left, 1u);
  // Nothing is initialised when the closing bytes do not fit, so the caller can flush again with
  // more room.
  EXPECT_EQ(Count("F.init") + Count("T.init"), 0);
}

TEST_F(Engine, FlushWritesHeldMaterialInOrder) {
  to.output_reset = to_reset;
  OpenOk();
  st.hex_buf[0] = 'I';
  st.hex_buf[1] = 'L';
  st.hex_buf_len = 2;
  st.comp_buf[0] = 0x141;
  st.comp_buf_len = 1;
  // Held hex characters fit, the composite code point does not.
  Res a = Flush(3);
  EXPECT_EQ(a.r, kErr);
  EXPECT_EQ(a.err, E2BIG);
  EXPECT_EQ(a.out, "IL");
  EXPECT_EQ(st.hex_buf_len, 0u);
  EXPECT_EQ(st.comp_buf_len, 1u);
  EXPECT_EQ(Count("F.init") + Count("T.init"), 0);
  // The code point fits now, the output reset does not: what was written stays.
  Res b = Flush(3);
  EXPECT_EQ(b.r, kErr);
  EXPECT_EQ(b.err, E2BIG);
  EXPECT_EQ(Show(b.out), Show(B({0x01, 0x41})));
  EXPECT_EQ(st.comp_buf_len, 0u);
  EXPECT_EQ(Count("F.init") + Count("T.init"), 0);
  Res c = Flush(2);
  EXPECT_EQ(c.r, 0u);
  EXPECT_EQ(c.out, "RS");
  EXPECT_EQ(Count("F.init"), 1);
}

TEST_F(Engine, FlushOfHeldHexWithoutRoom) {
  OpenOk();
  st.hex_buf[0] = 'I';
  st.hex_buf[1] = '!';
  st.hex_buf_len = 2;
  // There is room for 'I' but not for the second character. The held hex characters are one batch,
  // so the 'I' is taken back and both stay held.
  Res a = Flush(1);
  EXPECT_EQ(a.r, kErr);
  EXPECT_EQ(a.err, E2BIG);
  EXPECT_EQ(a.out, "");
  EXPECT_EQ(st.hex_buf_len, 2u);
  Res b = Flush(2);
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(b.out, "I|");  // converted like any character
}

TEST_F(Engine, ResetForms) {
  to.output_reset = to_reset;
  OpenOk();
  void *from_block = st.from_enc_udata;
  void *to_block = st.to_enc_udata;
  Conv("abc");
  EXPECT_EQ(FromUd()->count, 3);
  // Pure reset: both forms of a missing output buffer.
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form);
    st.comp_buf[0] = 'p';
    st.comp_buf_len = 1;
    st.hex_buf[0] = 'I';
    st.hex_buf_len = 1;
    // A pure reset empties both hold buffers but must leave this count and errno as they were; the
    // odd values make a change visible.
    st.nonid_count = 5;
    g_log.clear();
    errno = 777;
    char *none = nullptr;
    size_t left = 9;
    // The first form passes null addresses, the second an address that holds a null pointer along
    // with a nonzero length. With no output buffer, neither output_reset nor restore runs, just
    // the two inits.
    size_t r = form == 0 ? _generic_iconv(&st, nullptr, nullptr, nullptr, nullptr)
                         : _generic_iconv(&st, nullptr, &left, &none, &left);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(errno, 777);
    EXPECT_EQ(st.nonid_count, 5u);
    EXPECT_EQ(st.comp_buf_len, 0u);
    EXPECT_EQ(st.hex_buf_len, 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"F.init", "T.init"}));
    EXPECT_EQ(st.from_enc_udata, from_block);
    EXPECT_EQ(st.to_enc_udata, to_block);
    EXPECT_EQ(FromUd()->count, 0);
  }
  // A null input pointer behind a non-null address is a flush too.
  char *no_input = nullptr;
  size_t il = 3;
  std::string buf(4, '\0');
  char *op = buf.data();
  size_t ol = 4;
  // The input length of 3 is ignored because there is no input pointer. Two of the four bytes of
  // room go to "RS".
  EXPECT_EQ(_generic_iconv(&st, &no_input, &il, &op, &ol), 0u);
  EXPECT_EQ(ol, 2u);
  EXPECT_EQ(buf.substr(0, 2), "RS");
}

// ---- composite matching with rows of their own ----

const comp_row kRowsLongFirst[] = {
    {{'p', 'q', 'r', 0}, 3, P0},
    {{'p', 'q', 0, 0}, 2, P1},
    {{'q', 0, 0, 0}, 1, P2},
};
// The same sequences with the shorter one first. For "pqr" the row "pq" is complete before 'r' is
// read, so the output is P1 and then 'r', and the longer row is not reached. Row order is part of
// a table's meaning.
const comp_row kRowsShortFirst[] = {
    {{'p', 'q', 0, 0}, 2, P1},
    {{'p', 'q', 'r', 0}, 3, P0},
};

// In "pqx" with the long rows, "pq" is held for "pqr" until 'x' rules that out. The 'p' is then
// let go, and matching starts again at 'q', which gives P2. A lone "pq" is still held at the end
// and the flush writes it uncomposed, although a row for it exists.
TEST_F(Engine, ComposeFirstCandidateDecides) {
  struct Case {
    const comp_row *rows;
    size_t n;
    std::string in;
    std::string out;
  } cases[] = {
      {kRowsLongFirst, 3, "pqr", B({0xFF, 0xFF, 0x00, 0x00})},
      {kRowsLongFirst, 3, "pqx", "p" + B({0xFF, 0xFF, 0x00, 0x02}) + "x"},
      {kRowsLongFirst, 3, "q", B({0xFF, 0xFF, 0x00, 0x02})},
      {kRowsLongFirst, 3, "pq", "pq"},
      {kRowsLongFirst, 3, "ppqr", "p" + B({0xFF, 0xFF, 0x00, 0x00})},
      {kRowsShortFirst, 2, "pqr", B({0xFF, 0xFF, 0x00, 0x01}) + "r"},
      {kRowsShortFirst, 2, "pxq", "pxq"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.in);
    SetUp();
    OpenOk();
    st.comp_tab = k.rows;
    st.comp_tab_len = k.n;
    Res r = Conv(k.in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(r.consumed, k.in.size());
    // The last characters may still be held after the call, so the result is the two outputs
    // together.
    Res f = Flush();
    EXPECT_EQ(f.r, 0u);
    EXPECT_EQ(Show(r.out + f.out), Show(k.out));
    EXPECT_EQ(st.comp_buf_len, 0u);
    Close();
  }
}

TEST_F(Engine, ComposeHoldsAtTheEnd) {
  OpenOk();
  st.comp_tab = kRowsLongFirst;
  st.comp_tab_len = 3;
  Res r = Conv("apq");
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(st.comp_buf_len, 2u);
  // The held code points stay consumed even when the from-side is rolled back.
  EXPECT_EQ(FromUd()->snap, FromUd()->count);
  Res r2 = Conv("r");
  EXPECT_EQ(Show(r2.out), Show(B({0xFF, 0xFF, 0x00, 0x00})));
}

// A composite the to-side lacks is non-identical and counts all its bytes.
TEST_F(Engine, ComposedNonIdenticalCountsWholeSequence) {
  OpenOk();
  // Makes the composed P1 lacking, while 'p' and 'q' by themselves would convert.
  g.lack_private = true;
  st.comp_tab = kRowsShortFirst;
  st.comp_tab_len = 2;
  Res r = Conv("apqb");
  EXPECT_EQ(r.r, 2u);
  EXPECT_EQ(r.out, "a?!b");
  st.flags = NON_ID_REPLACE_HEX;
  Res h = Conv("pq");
  EXPECT_EQ(h.r, 2u);
  // The hex shows the source bytes of the sequence, 0x70 and 0x71, not the composite inc.
  EXPECT_EQ(h.out, "NI--70NI--71");
}

// ---- decompose expansion into a to-side that writes code points ----

const comp_row kHkRows[] = {
    {{0xEA, 0x304, 0, 0}, 2, P0},          {{0xEA, 0x30C, 0, 0}, 2, P1},   {{0xCA, 0x304, 0, 0}, 2, P2},
    {{0xCA, 0x30C, 0, 0}, 2, 0xFFFF0003u}, {{0, 0, 0, 0}, 0, 0xFFFF0005u},
};

// Byte E1 is P1, whose row gives 0xEA and 0x30C, so eight bytes are written. Both code points form
// one batch: with room for 4 nothing is written at all. A private inc without a row, or with an
// empty one, is consumed and writes nothing.
TEST_F(Engine, DecomposeExpansion) {
  struct Case {
    const char *name;
    // The value 1 turns expansion on; with 2 the private inc is written as a plain four-byte
    // value, as it is when there is no table.
    int decompose;
    bool table;
    std::string in;
    size_t room;
    size_t r;
    int err;
    size_t consumed;
    std::string out;
  } cases[] = {
      {"expanded", 1, true, B({0xE1}), 64, 0, 0, 1, H("00 00 00 EA 00 00 03 0C")},
      {"after a plain character", 1, true, "a" + B({0xE2}), 64, 0, 0, 2, H("00 00 00 61 00 00 00 CA 00 00 03 04")},
      {"no row", 1, true, B({0xE9}) + "a", 64, 0, 0, 2, H("00 00 00 61")},
      {"row of no code points", 1, true, B({0xE5}), 64, 0, 0, 1, ""},
      {"no room for the second", 1, true, B({0xE1}), 4, kErr, E2BIG, 0, ""},
      {"no room after a character", 1, true, "a" + B({0xE1}), 8, kErr, E2BIG, 1, H("00 00 00 61")},
      {"other direction value", 2, true, B({0xE1}), 64, 0, 0, 1, H("FF FF 00 01")},
      {"no table", 1, false, B({0xE1}), 64, 0, 0, 1, H("FF FF 00 01")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    st.from_enc = &from;
    st.to_enc = &ucs4be_desc;
    opened = true;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    st.decompose = k.decompose;
    st.comp_tab = k.table ? kHkRows : nullptr;
    st.comp_tab_len = k.table ? 5 : 0;
    Res r = Conv(k.in, k.room);
    EXPECT_EQ(r.r, k.r);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.consumed, k.consumed);
    EXPECT_EQ(Show(r.out), Show(k.out));
    EXPECT_EQ(r.out_left, k.room - k.out.size());
    Close();
  }
}

// ---- hex restore reads the from-side's prefixes and digits ----

TEST_F(Engine, RestoreUsesFromSidePrefixAndDigits) {
  from.illegal_prefix = kXY;
  from.ascii_hex_to_int = ascii_hex_z;
  OpenOk();
  st.flags = ILLEGAL_RESTORE_HEX | ILLEGAL_REPLACE_HEX;
  // The digits 4 and z give 0x4F, which is 'O'. The second string has the engine's own prefix,
  // which this from-side does not use, so it passes through as text.
  Res r = Conv("XY--4zIL--41");
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(Show(r.out), Show("O" + std::string("IL--41")));
  // The restored byte bypasses the to-side; replacements keep the engine's prefix.
  g_log.clear();
  int writes = ToUd()->count;
  Res b = Conv("XY--7e" + B({0xFF}));
  EXPECT_EQ(b.out, "~IL--FF");
  // Prefix and digits, I L - - F F, make six. The '~' restored from 7e did not pass through the
  // writer, so it adds neither a call nor a count.
  EXPECT_EQ(Count("T.out"), 6);  // the replacement's six incs only
  EXPECT_EQ(ToUd()->count, writes + 6);
  // Each of the two calls restored one byte, so this value does not add up across calls.
  EXPECT_EQ(st.restored_hex, 1);
}

// Both prefixes start with the same character: the illegal one is chosen
// when its flag is set.
TEST_F(Engine, RestorePrefixChoice) {
  static const uint32_t kIX[] = {'I', 'X', '-', '-'};
  // Stays in place for all the cases, since SetUp leaves the descriptors alone. Both prefixes
  // begin with 'I', so the first character cannot tell which one is coming. With both flags set
  // the illegal prefix is tried, and "IX--41" stays text.
  from.non_id_prefix = kIX;
  struct Case {
    int flags;
    const char *in, *out;
  } cases[] = {
      {NON_ID_RESTORE_HEX, "IX--41IL--42", "AIL--42"},
      {ILLEGAL_RESTORE_HEX, "IX--41IL--42", "IX--41B"},
      {NON_ID_RESTORE_HEX | ILLEGAL_RESTORE_HEX, "IX--41IL--42", "IX--41B"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.flags);
    SetUp();
    OpenOk();
    st.flags = k.flags;
    Res r = Conv(k.in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(r.out, k.out);
    Close();
  }
}

// "IL-" matches so far and then 'x' does not. The characters read ahead are given up and read
// again, which makes more than four reads for four characters.
TEST_F(Engine, RestoreMismatchRollsBackTheFromSide) {
  OpenOk();
  st.flags = ILLEGAL_RESTORE_HEX;
  Res r = Conv("IL-x");
  EXPECT_EQ(r.out, "IL-x");
  // Every character read ahead is read again after the roll-back.
  EXPECT_GE(Count("F.restore"), 1);
  EXPECT_GT(Count("F.read"), 4);
}

// A character that begins no string is read once: the attempt's read is the step's.
TEST_F(Engine, RestoreReadsAPlainCharacterOnce) {
  struct Case {
    const char *name;
    int flags;
    std::string in;
    std::string out;
    int reads;
  } cases[] = {
      {"plain", ILLEGAL_RESTORE_HEX, "xy", "xy", 2},
      {"illegal, shown as hex", ILLEGAL_RESTORE_HEX | ILLEGAL_REPLACE_HEX,
       "\xFF"
       "a",
       "IL--FFa", 2},
      {"no character", NON_ID_RESTORE_HEX,
       "\xFE"
       "a",
       "a", 2},
      {"composing", ILLEGAL_RESTORE_HEX, "qa", "qa", 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    OpenOk();
    // The one row in use is "pqr", so the 'q' begins no composite. This runs the compose path with
    // a character it lets go at once.
    if (std::string(k.name) == "composing") {
      st.comp_tab = kRowsLongFirst;
      st.comp_tab_len = 1;
    }
    st.flags = k.flags;
    Res r = Conv(k.in);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.consumed, k.in.size());
    EXPECT_EQ(Count("F.read"), k.reads);
    EXPECT_EQ(Count("F.restore"), 0);
    Close();
  }
}

// ---- the Big5-HKSCS-2008 writers with incs no path of the pair makes ----

TEST_F(Engine, Big5WriterWithUnknownPrivateInc) {
  st.from_enc = &from;
  st.to_enc = &big5hk2008_desc;
  opened = true;
  ASSERT_EQ(_generic_iconv_open(&st), 1);
  // P2 becomes 88 62 and P0 becomes 88 A3. The unknown private inc 0xFFFF0009 becomes '?', and it
  // is not counted as non-identical.
  Res r = Conv(B({0xE2, 0xE9, 0xE0}) + "a");
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(Show(r.out), Show(H("88 62 3F 88 A3 61")));
}

TEST_F(Engine, Big5WideWriterWithoutDenseCode) {
  st.from_enc = &from;
  st.to_enc = &big5hk2008_desc;
  st.to_wchar = 1;
  opened = true;
  ASSERT_EQ(_generic_iconv_open(&st), 1);
  // The wide form needs one value for each character and P2 has none, so the call stops there with
  // the 'a' already written.
  Res r = Conv("a" + B({0xE2}) + "b");
  HK_EXPECT_STOPPED(r, EILSEQ, 1u);
  uint32_t a = 'a';
  EXPECT_EQ(r.out, std::string(reinterpret_cast<const char *>(&a), 4));
}

// ---- transliteration answers converted by a to-side that misreports ----

TEST_F(Engine, TransliterationWithMisreportingToSide) {
  hk_test_set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
  struct Case {
    const char *name;
    int cp;  // fixture answer picked by code point
    // The code point of the answer for which ucs4_to_inc reports odd_ret instead of 4. With 'a'
    // and 8, one inc is stored but two code points count as used, so 'b' is missing from the
    // output. Results that cannot be right drop the whole answer for "?!".
    uint32_t odd_cp;
    int odd_ret;
    std::string out;
  } cases[] = {
      {"well behaved", 0x02, 0, 4, "abcdefgh"},
      {"one code point", 0x01, 0, 4, "k"},
      // Two code points taken in one call: only the incs written are used.
      {"two code points consumed at once", 0x02, 'a', 8, "acdefgh"},
      {"more than the remaining length", 0x01, 'k', 8, "?!"},
      {"less than one code point", 0x02, 'c', 2, "?!"},
      {"a negative result", 0x02, 'h', -4, "?!"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    OpenOk();
    // Checked first, because without the fixture's function each case would fall back to "?!",
    // which is also what some of them expect.
    ASSERT_NE(st.translit_fn, nullptr);
    st.flags = NON_ID_TRANSLITERATE;
    g.odd_u2i_cp = k.odd_cp;
    g.odd_u2i_ret = k.odd_ret;
    Res r = Conv(B({0xF7, 0x0E, k.cp}), 64);
    EXPECT_EQ(r.r, 3u);
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(r.out, k.out);
    Close();
  }
  hk_test_set_translit_path(nullptr);
}

// ---- pair hooks: stopping at non-identical characters, hearing events ----

std::vector<engine::Event> g_events;

// A bridge that must report what it cannot convert and counts what it replaced.
struct StoppingPair : engine::DynPair {
  // Lets a non-identical character end the call with EILSEQ when no non-identical policy is set. A
  // discard, hex or transliteration flag still takes effect, even when the transliteration
  // declines.
  static constexpr bool non_id_stops = true;
  static void note(iconv_state *, engine::Event e) { g_events.push_back(e); }
};
struct ListeningPair : engine::DynPair {
  static void note(iconv_state *, engine::Event e) { g_events.push_back(e); }
};

// The hook is found at compile time. If a pair's note were not recognised, the engine would still
// build and its events would just go unheard.
static_assert(!engine::has_notes<engine::DynPair> && engine::has_notes<ListeningPair>);

// Runs the engine template itself, because the pair is a template argument and _generic_iconv has
// no place for one. It works on a state opened in the usual way.
template <class Pair>
Res ConvWith(iconv_state *st, const std::string &in, size_t room = 512) {
  Res c;
  std::string buf(room, '\xCC');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = room;
  errno = 0;
  c.r = engine::Engine<engine::DynFrom, engine::DynTo, Pair>::iconv(st, &ip, &il, &op, &ol);
  c.err = c.r == kErr ? errno : 0;
  c.consumed = in.size() - il;
  c.out.assign(buf.data(), room - ol);
  return c;
}

using E = engine::Event;

TEST_F(Engine, PairHooks) {
  hk_test_set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
  // The literal is split because a hex escape takes every hex digit that follows: written as one,
  // the 'b' would become part of the number.
  const std::string lacking =
      "a\x85"
      "b";                                                  // 0x85: the to-side lacks it
  const std::string translit = B({'a', 0xF7, 0x0E, 0x02});  // the fixture answers "bcdefgh"
  const std::string declined = B({'a', 0xF7, 0x0E, 0x05});  // the fixture declines
  const std::string illegal =
      "a\xFF"
      "b";
  struct Case {
    const char *name;
    bool stops;  // StoppingPair, else ListeningPair
    int flags;
    std::string in;
    size_t r;  // kErr for EILSEQ
    size_t consumed;
    std::string out;
    std::vector<E> events;
  } cases[] = {
      {"stops at a lacking character", true, 0, lacking, kErr, 1, "a", {}},
      {"discard goes on", true, NON_ID_DISCARD, lacking, 1, 3, "ab", {E::non_identical}},
      {"hex goes on", true, NON_ID_REPLACE_HEX, lacking, 1, 3, "aNI--85b", {E::non_identical}},
      {"transliterated", true, NON_ID_TRANSLITERATE, translit, 3, 4, "aabcdefgh", {E::non_identical}},
      {"transliteration declines: ?", true, NON_ID_TRANSLITERATE, declined, 3, 4, "a?!", {E::non_identical}},
      {"illegal still stops", true, 0, illegal, kErr, 1, "a", {}},
      {"default replacement heard", false, 0, lacking, 1, 3, "a?!b", {E::non_identical}},
      {"illegal dropped", false, ILLEGAL_DISCARD, illegal, 0, 3, "ab", {E::illegal_dropped}},
      {"illegal as hex", false, ILLEGAL_REPLACE_HEX, illegal, 0, 3, "aIL--FFb", {E::illegal_replaced}},
      {"illegal as ?", false, ILLEGAL_REPLACE_CHARS, illegal, 0, 3, "a?|b", {E::illegal_replaced}},
      {"both in one call",
       false,
       ILLEGAL_DISCARD | NON_ID_DISCARD,
       "\xFF\x85\xFF"
       "c\x86",
       2,
       5,
       "c",
       {E::illegal_dropped, E::non_identical, E::illegal_dropped, E::non_identical}},
      {"plain text is silent", false, 0, "abc", 0, 3, "abc", {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    OpenOk();
    st.flags = k.flags;
    g_events.clear();
    Res r = k.stops ? ConvWith<StoppingPair>(&st, k.in) : ConvWith<ListeningPair>(&st, k.in);
    EXPECT_EQ(r.r, k.r);
    if (k.r == kErr) {
      EXPECT_EQ(r.err, EILSEQ);
    }
    EXPECT_EQ(r.consumed, k.consumed);
    EXPECT_EQ(r.out, k.out);
    // The order matters as well as the number: a call with both policies must report illegal and
    // non-identical characters as they come in the input.
    EXPECT_EQ(g_events, k.events);
    // A stopped character is not counted.
    if (k.r == kErr) {
      EXPECT_EQ(st.nonid_count, 0u);
    }
    Close();
  }
  hk_test_set_translit_path(nullptr);
}

// A character whose batch does not fit is not converted: it is heard once, when the retry writes it.
TEST_F(Engine, PairHookHearsARetriedCharacterOnce) {
  for (int flags : {0, ILLEGAL_REPLACE_HEX}) {
    SCOPED_TRACE(flags);
    SetUp();
    OpenOk();
    st.flags = flags;
    g_events.clear();
    const std::string in = flags ? "a\xFF" : "a\x85";
    // After 'a' one byte is left. "?!" needs two and "IL--FF" six, so either replacement fails and
    // is rolled back, and no event may be reported for it yet.
    Res r = ConvWith<ListeningPair>(&st, in, 2);
    HK_EXPECT_STOPPED(r, E2BIG, 1u);
    EXPECT_TRUE(g_events.empty());
    r = ConvWith<ListeningPair>(&st, in.substr(1), 16);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(g_events, std::vector<E>{flags ? E::illegal_replaced : E::non_identical});
    Close();
  }
}

// The pair's fast run obeys the hooks of a policy derived from its binding.
struct StoppingUcs4Pair : pairs::Ucs4BeToBig5Hk {
  static constexpr bool non_id_stops = true;
};
struct ListeningUcs4Pair : pairs::Ucs4BeToBig5Hk {
  static void note(iconv_state *, engine::Event e) { g_events.push_back(e); }
};

// Writes each code point as four bytes, high byte first: 0x4E00 becomes 00 00 4E 00.
std::string Ucs4Be(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps)
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(cp >> sh);
  return s;
}

TEST(PairHooks, FastRunObeysThePolicy) {
  // Long ASCII runs around the lacking characters keep the fast run busy.
  std::string in, want;
  // Each round is 16 bytes of input. The 0x4E00 becomes A4 40, while 0x20AC is lacking and becomes
  // '?', which adds 4 to the result.
  for (int i = 0; i < 40; ++i) {
    in += Ucs4Be({'x', 'y', 0x4E00, 0x20AC});
    want += "xy\xA4\x40?";
  }
  // The policy object is passed just for its type, which picks the engine to run. Every run opens
  // a state of its own, so nothing carries over from one policy to the next.
  auto run = [&](auto policy, int flags, size_t *consumed, std::string *out) {
    using Pair = decltype(policy);
    auto *st = static_cast<iconv_state *>(_icv_open());
    st->flags = flags;
    g_events.clear();
    std::string buf(1024, '\0');
    char *ip = in.data(), *op = buf.data();
    size_t il = in.size(), ol = buf.size();
    size_t res =
        engine::Engine<pairs::Ucs4BeToBig5Hk::From, pairs::Ucs4BeToBig5Hk::To, Pair>::iconv(st, &ip, &il, &op, &ol);
    *consumed = in.size() - il;
    out->assign(buf.data(), buf.size() - ol);
    // The state is closed before the caller looks at errno, so the check for EILSEQ also relies on
    // close leaving errno alone.
    _icv_close(st);
    return res;
  };
  size_t consumed = 0;
  std::string out;
  EXPECT_EQ(run(StoppingUcs4Pair{}, 0, &consumed, &out), kErr);
  EXPECT_EQ(errno, EILSEQ);
  // Three characters of four bytes, 'x', 'y' and 0x4E00. The fast run has to stop right before the
  // lacking fourth one, with the output of the first three in place.
  EXPECT_EQ(consumed, 12u);
  EXPECT_EQ(out, "xy\xA4\x40");
  // Forty lacking characters of four bytes each, since the result counts bytes.
  EXPECT_EQ(run(StoppingUcs4Pair{}, NON_ID_DISCARD, &consumed, &out), 40u * 4);
  EXPECT_EQ(consumed, in.size());
  g_events.clear();
  EXPECT_EQ(run(ListeningUcs4Pair{}, 0, &consumed, &out), 40u * 4);
  EXPECT_EQ(out, want);
  EXPECT_EQ(g_events, std::vector<E>(40, E::non_identical));
  g_events.clear();
}

// ---- contract assertions ----

class EngineDeath : public Engine {
 protected:
  void SetUp() override {
    // In this style the test binary is started again for each death check, which keeps threads of
    // the parent from upsetting the child. The statement runs in the child, so the parent's state
    // is unchanged and a test can check several deaths in a row.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Engine::SetUp();
  }
};

// The message of one site of the contract's table.
std::string SiteMsg(const contract::Site &site) {
  // Builds the expected text from the contract's own table, file and line included, so a death at
  // another assertion does not pass.
  return hk::AssertMessage(site.file, site.line, site.func, site.text);
}

TEST_F(EngineDeath, OpenPreconditions) {
  EXPECT_DEATH(_generic_iconv_open(nullptr), SiteMsg(contract::OPEN_FRESH_STATE));
  st.from_enc = &from;
  st.to_enc = &to;
  int dummy;
  // Any non-null address will do. The flag for an opened state stays false in this test, so
  // TearDown does not try to free this local variable.
  st.from_enc_udata = &dummy;
  EXPECT_DEATH(_generic_iconv_open(&st), SiteMsg(contract::OPEN_FRESH_STATE));
  st.from_enc_udata = nullptr;
  st.to_enc_udata = &dummy;
  EXPECT_DEATH(_generic_iconv_open(&st), SiteMsg(contract::OPEN_FRESH_STATE));
  st.to_enc_udata = nullptr;
  st.from_wchar = st.to_wchar = 1;
  EXPECT_DEATH(_generic_iconv_open(&st), SiteMsg(contract::OPEN_ONE_WIDE_SIDE));
  st.to_wchar = 0;
  from.read_wchar = nullptr;
  EXPECT_DEATH(_generic_iconv_open(&st), SiteMsg(contract::OPEN_WIDE_READER));
  st.from_wchar = 0;
  st.to_wchar = 1;
  to.output_wchar = nullptr;
  EXPECT_DEATH(_generic_iconv_open(&st), SiteMsg(contract::OPEN_WIDE_WRITER));
}

TEST_F(EngineDeath, HeldIncsMustConvert) {
  OpenOk();
  // The buffer is filled by hand. Each value fails one step: 0xF0 has no code point, 0x85 has one
  // the to-side lacks, and 'a' would pass both but for the direct converter that is set next.
  st.hex_buf_len = 1;
  st.hex_buf[0] = 0xF0;  // no code point
  EXPECT_DEATH(Flush(), SiteMsg(contract::HELD_INC_TO_UCS4));
  st.hex_buf[0] = 0x85;  // the to-side lacks it
  EXPECT_DEATH(Flush(), SiteMsg(contract::HELD_UCS4_TO_INC));
  st.hex_buf[0] = 'a';
  st.inc_to_inc = [](uint32_t *, uint32_t) { return 0; };
  EXPECT_DEATH(Flush(), SiteMsg(contract::HELD_INC_TO_INC));
}

TEST_F(EngineDeath, FlushOfCompositesWithOneDescriptor) {
  st.from_enc = st.to_enc = &from;
  opened = true;
  ASSERT_EQ(_generic_iconv_open(&st), 1);
  st.comp_buf[0] = 'p';
  st.comp_buf_len = 1;
  EXPECT_DEATH(Flush(), SiteMsg(contract::FLUSH_TWO_DESCRIPTORS));
}

TEST_F(EngineDeath, EmptyCompositeTable) {
  OpenOk();
  st.comp_tab = kRowsLongFirst;
  // A null table switches composing off; a table that is present must have at least one row.
  st.comp_tab_len = 0;
  EXPECT_DEATH(Conv("a"), SiteMsg(contract::COMPOSE_TABLE));
}

TEST_F(EngineDeath, HexReplacementNeedsOneIncPerCharacter) {
  OpenOk();
  st.flags = NON_ID_REPLACE_HEX;
  // The hex text for 0x85 is "NI--85". Taking away 'N', '8' and '5' in turn hits the prefix, the
  // high digit and the low digit, each with an assertion of its own.
  g.lack_extra = 'N';  // a prefix character
  EXPECT_DEATH(Conv(B({0x85})), SiteMsg(contract::HEX_PREFIX_INC));
  g.lack_extra = '8';  // high digit of 0x85
  EXPECT_DEATH(Conv(B({0x85})), SiteMsg(contract::HEX_HIGH_DIGIT_INC));
  g.lack_extra = '5';  // low digit of 0x85
  EXPECT_DEATH(Conv(B({0x85})), SiteMsg(contract::HEX_LOW_DIGIT_INC));
}

TEST_F(EngineDeath, IncompleteConsumedOnlyUnderOneShot) {
  OpenOk();
  st.via_iconvstr = 1;
  st.flags = ILLEGAL_REPLACE_CHARS;
  // The lone FD may be replaced because the one-shot flag is set. Writing the replacement clears
  // that flag, so the engine's check before it consumes the incomplete byte fails.
  g.clear_via_on_output = true;
  EXPECT_DEATH(Conv(B({0xFD})), SiteMsg(contract::INCOMPLETE_ONE_SHOT));
}

TEST_F(EngineDeath, Ucs4Slots) {
  OpenOk();
  char buf[4] = {0, 0, 0, 'a'};
  uint32_t inc = 0;
  const std::string read_msg = SiteMsg(contract::UCS4_READ_ARGS);
  EXPECT_DEATH(ucs4be_desc.read_char(nullptr, buf, 4, &inc), read_msg);
  EXPECT_DEATH(ucs4be_desc.read_char(&st, nullptr, 4, &inc), read_msg);
  // A length of zero breaks the rule that a reader is given at least one byte, the same rule the
  // test reader counts.
  EXPECT_DEATH(ucs4be_desc.read_char(&st, buf, 0, &inc), read_msg);
  uint32_t incs[2], ucs4[2] = {'a', 'b'};
  const std::string u2i_msg = SiteMsg(contract::UCS4_ONE_VALUE);
  // Lengths are in bytes, so 8 means two code points and 0 means none. The slot takes exactly one,
  // as the call with 4 below shows.
  EXPECT_DEATH(ucs4be_desc.ucs4_to_inc(incs, ucs4, 8), u2i_msg);
  EXPECT_DEATH(ucs4be_desc.ucs4_to_inc(incs, ucs4, 0), u2i_msg);
  EXPECT_EQ(ucs4be_desc.ucs4_to_inc(incs, ucs4, 4), 4);
  EXPECT_EQ(incs[0], uint32_t{'a'});
}

}  // namespace
