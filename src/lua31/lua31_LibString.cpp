// The scripting runtime's string library: strlen, strsub, strlower, strupper,
// strrep, strbyte, strchar, strfind and gsub with the 3.1 patterns, and
// format.
//
// 3.1 patterns: `+` is an ordinary character and `]` is not magic outside a
// set; the classes are . %a %d %l %s %u %w (capitals: complements); items
// are a class optionally followed by * (longest) - (shortest) or ?
// (optional), %1-%9 (an earlier capture's text) and %bxy (a balanced run);
// ( ) capture (an empty capture is an empty string); ^ at the start and $ at
// the end anchor.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lua31/lua31_State.h"

namespace lua31 {
namespace {

// Size of the capture array in MatchState; an opening '(' with this many captures already open or
// closed raises "too many captures".
constexpr int kMaxCaptures = 32;
// Bound on how deeply Match may nest, counted by DepthGuard. Each '(', ')' and '?' item, and each
// try of a '*' or '-' item, adds a level while the rest of the pattern is matched.
constexpr int kMaxMatchDepth = 200;
// Largest result, 256 MiB, that strrep and gsub let a script build.
constexpr size_t kMaxStringSize = 256u << 20;
// Length of a capture whose '(' has matched but whose ')' has not yet; ')' looks for the innermost
// capture still in this state.
constexpr ptrdiff_t kUnfinished = -1;
// Any of these, or '^' or '$', sends strfind down the pattern path instead of a plain substring
// search.
constexpr const char* kSpecials = "()%.[*-?";

int64_t ToInteger(double d) {
  // NaN fails both comparisons, so it becomes INT64_MIN / 2. Beyond ±9e18 the result is half the
  // int64 range, so Position's len + pos + 1 stays representable; for example, 1e20 gives
  // INT64_MAX / 2.
  if (!(d >= -9.0e18 && d <= 9.0e18)) return d > 0 ? INT64_MAX / 2 : INT64_MIN / 2;
  return static_cast<int64_t>(d);
}

int64_t CheckInteger(Args& a, int i, const char* fname) {
  return ToInteger(CheckNumber(a, i, fname));
}

// A position: negative counts from the end (-1 is the last character).
int64_t Position(int64_t pos, size_t len) {
  // With len 5: -1 gives 5, -5 gives 1 and -6 gives 0. Zero and positive values pass through, and
  // each caller clamps the result to its own range.
  return pos >= 0 ? pos : static_cast<int64_t>(len) + pos + 1;
}

// ---- Simple functions ----------------------------------------------------------

int S_strlen(Args& a) {
  // The length is the stored byte count, so embedded zero bytes count too.
  Push(a.L, NumberValue(CheckString(a, 1, "strlen")->len));
  return 1;
}

// A string made from `len` bytes of an existing text: a long one is built in
// place, so that the quit is met inside its copy.
Value TextValue(State* L, const char* s, size_t len) {
  // Pieces shorter than TextBuilder::kSettleBytes are interned directly; longer ones are appended
  // through a builder.
  if (len < TextBuilder::kSettleBytes) return StringValue(NewString(L, s, len));
  TextBuilder out(L);
  out.Append(s, len);
  return StringValue(out.Finish());
}

int S_strsub(Args& a) {
  TString* s = CheckString(a, 1, "strsub");
  const size_t len = s->len;
  int64_t i = Position(CheckInteger(a, 2, "strsub"), len);
  // With no third argument, j is -1, which is the last character.
  int64_t j = Position(ToInteger(OptNumber(a, 3, -1, "strsub")), len);
  if (i < 1) i = 1;
  if (j > static_cast<int64_t>(len)) j = static_cast<int64_t>(len);
  // Clamping comes first, so "hello", 2, -2 gives i=2, j=4 and returns "ell", while "hello", 4, 2
  // gives the empty string.
  if (i > j) {
    Push(a.L, StringValue(NewString(a.L, "", 0)));
  } else {
    Push(a.L, TextValue(a.L, s->data() + i - 1, static_cast<size_t>(j - i + 1)));
  }
  return 1;
}

int ChangeCase(Args& a, const char* fname, bool upper) {
  TString* s = CheckString(a, 1, fname);
  TextBuilder out(a.L);
  out.Reserve(s->len);
  // `from` is the first letter of the case being changed and `shift` is the ASCII distance between
  // the cases.
  const char from = upper ? 'a' : 'A';
  const int shift = upper ? -32 : 32;
  // A piece at a time, so that each settles (and meets the quit) as it is made.
  for (size_t at = 0; at < s->len;) {
    const size_t n = std::min<size_t>(TextBuilder::kSettleBytes, s->len - at);
    char* to = out.Extend(n);
    const char* in = s->data() + at;
    for (size_t k = 0; k < n; ++k) {
      const char c = in[k];
      // The unsigned subtraction tests the 26-letter range in one comparison, because bytes below
      // `from` wrap to large values. For example, 'q' - 'a' = 16 becomes 'Q', and bytes outside
      // ASCII letters are copied unchanged.
      to[k] = static_cast<unsigned char>(c - from) < 26 ? static_cast<char>(c + shift) : c;
    }
    at += n;
  }
  Push(a.L, StringValue(out.Finish()));
  return 1;
}

int S_strlower(Args& a) {
  return ChangeCase(a, "strlower", false);
}
int S_strupper(Args& a) {
  return ChangeCase(a, "strupper", true);
}

int S_strrep(Args& a) {
  TString* s = CheckString(a, 1, "strrep");
  const int64_t n = CheckInteger(a, 2, "strrep");
  // A zero or negative count, or an empty text, gives "" without allocating a builder.
  if (n <= 0 || s->len == 0) {
    Push(a.L, StringValue(NewString(a.L, "", 0)));
    return 1;
  }
  // The total size is checked before any room is reserved; "ab" repeated 3 times reserves and
  // appends 6 bytes.
  if (static_cast<uint64_t>(n) * s->len > kMaxStringSize) RunError(a.L, "strrep: string too large");
  TextBuilder out(a.L);
  out.Reserve(static_cast<size_t>(n) * s->len);
  for (int64_t i = 0; i < n; ++i) out.Append(s->data(), s->len);
  Push(a.L, StringValue(out.Finish()));
  return 1;
}

int S_strbyte(Args& a) {
  TString* s = CheckString(a, 1, "strbyte");
  // The position defaults to 1 and may count from the end. Unlike strsub, an out-of-range position
  // is an error, not an empty result.
  const int64_t i = Position(ToInteger(OptNumber(a, 2, 1, "strbyte")), s->len);
  if (i < 1 || i > static_cast<int64_t>(s->len)) {
    RunError(a.L, "bad argument #2 to function 'strbyte' (out of range)");
  }
  // The byte is read as unsigned, so the result is always 0 to 255.
  Push(a.L, NumberValue(static_cast<unsigned char>(s->data()[i - 1])));
  return 1;
}

int S_strchar(Args& a) {
  std::string out;
  for (int i = 1; i <= a.n; ++i) {
    const int64_t c = CheckInteger(a, i, "strchar");
    // Each argument must be a whole byte value. A 0 is kept, because the text is gathered in a
    // std::string with an explicit length.
    if (c < 0 || c > 255) RunError(a.L, "bad argument #%d to function 'strchar' (out of range)", i);
    out += static_cast<char>(c);
  }
  Push(a.L, StringValue(NewString(a.L, out)));
  return 1;
}

// ---- Pattern matching ----------------------------------------------------------

struct MatchState {
  State* L;
  // Start of the subject text; strfind and gsub measure returned positions from the subject
  // pointer they hold.
  const char* srcInit;
  // One past the subject's last byte; no item reads at or beyond it.
  const char* srcEnd;
  // One past the pattern's last byte; items that need a following character check against it.
  const char* patEnd;
  // Number of captures opened so far; the entries below it are either closed or still kUnfinished.
  int level = 0;
  // Current nesting of Match calls, reset before each start position is tried.
  int depth = 0;
  struct {
    const char* init;
    // Byte length of the capture, or kUnfinished while its ')' is pending.
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

[[noreturn]] void PatternError(MatchState& ms, const char* what) {
  RunError(ms.L, "malformed pattern (%s)", what);
}

bool IsLower(int c) {
  return c >= 'a' && c <= 'z';
}
bool IsUpper(int c) {
  return c >= 'A' && c <= 'Z';
}
bool IsDigitC(int c) {
  return c >= '0' && c <= '9';
}

bool ClassMatches(int c, int cl) {
  bool res;
  switch (cl | 0x20) {
    case 'a':
      res = IsLower(c) || IsUpper(c);
      break;
    case 'd':
      res = IsDigitC(c);
      break;
    case 'l':
      res = IsLower(c);
      break;
    case 's':
      // Space, or the bytes \t, \n, \v, \f and \r.
      res = c == ' ' || (c >= '\t' && c <= '\r');
      break;
    case 'u':
      res = IsUpper(c);
      break;
    case 'w':
      res = IsLower(c) || IsUpper(c) || IsDigitC(c);
      break;
    default:
      // Escaped non-class characters match themselves; for example, %. matches '.' and %% matches
      // '%'.
      return cl == c;  // any other character (letters too) stands for itself
  }
  return IsUpper(cl) ? !res : res;
}

// p points at '[' and end at the closing ']'.
bool BracketMatches(int c, const char* p, const char* end) {
  // `sig` is what a hit returns; a leading '^' flips it, so [^a-c] with 'b' returns false.
  bool sig = true;
  ++p;
  if (*p == '^') {
    sig = false;
    ++p;
  }
  for (; p < end; ++p) {
    if (*p == '%' && p + 1 < end) {
      ++p;
      if (ClassMatches(c, static_cast<unsigned char>(*p))) return sig;
    } else if (p + 2 < end && p[1] == '-') {
      if (static_cast<unsigned char>(p[0]) <= c && c <= static_cast<unsigned char>(p[2]))
        return sig;
      p += 2;
    } else if (static_cast<unsigned char>(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

const char* ClassEnd(MatchState& ms, const char* p) {
  // A '%' item spans two characters, and it is an error if the pattern ends after the '%'.
  if (*p == '%') {
    if (p + 1 >= ms.patEnd) PatternError(ms, "ends with '%'");
    return p + 2;
  }
  if (*p == '[') {
    ++p;
    if (p < ms.patEnd && *p == '^') ++p;
    // The byte after '[' (or '[^') is taken before any ']' is tested, so "[]]" is a set holding
    // ']'. A '%' skips the byte after it, so "[%]]" also ends at the second ']'.
    do {
      if (p >= ms.patEnd) PatternError(ms, "missing ']'");
      if (*p++ == '%' && p < ms.patEnd) ++p;
    } while (p >= ms.patEnd || *p != ']');
    return p + 1;
  }
  return p + 1;
}

bool SingleMatches(int c, const char* p, const char* ep) {
  // `p` is the start of one item and `ep` is one past it, as ClassEnd returned; for a set, ep - 1
  // is the closing ']'.
  switch (*p) {
    case '.':
      return true;
    case '%':
      return ClassMatches(c, static_cast<unsigned char>(p[1]));
    case '[':
      return BracketMatches(c, p, ep - 1);
    default:
      return static_cast<unsigned char>(*p) == c;
  }
}

// Match and the two expanders call each other recursively.
const char* Match(MatchState& ms, const char* s, const char* p);

const char* MaxExpand(MatchState& ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms.srcEnd && SingleMatches(static_cast<unsigned char>(s[i]), p, ep)) ++i;
  // Then try the rest of the pattern from the longest run down to none; "aaab" with "a*b" counts 3
  // and succeeds on the first try.
  while (i >= 0) {
    if (const char* r = Match(ms, s + i, ep + 1)) return r;
    --i;
  }
  return nullptr;
}

const char* MinExpand(MatchState& ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    // Lazy: try the rest of the pattern first, and consume one more matching byte only after each
    // failure.
    if (const char* r = Match(ms, s, ep + 1)) return r;
    if (s < ms.srcEnd && SingleMatches(static_cast<unsigned char>(*s), p, ep)) {
      ++s;
    } else {
      return nullptr;
    }
  }
}

const char* MatchBalance(MatchState& ms, const char* s, const char* p) {
  // `p` points at the two delimiter characters after "%b", both of which must be present.
  if (p + 1 >= ms.patEnd) PatternError(ms, "%b needs two characters");
  if (s >= ms.srcEnd || *s != *p) return nullptr;
  const char open = p[0], close = p[1];
  int count = 1;
  // Nesting is counted from 1; "(a(b))c" with %b() returns the position just after the second ')'.
  // Because the close delimiter is tested first, %b"" ends at the next quote. Running out of
  // subject gives no match.
  while (++s < ms.srcEnd) {
    if (*s == close) {
      if (--count == 0) return s + 1;
    } else if (*s == open) {
      ++count;
    }
  }
  return nullptr;
}

struct DepthGuard {
  MatchState& ms;
  // Every Match call passes through here, so the nesting limit covers all recursion paths through
  // the matcher.
  explicit DepthGuard(MatchState& m) : ms(m) {
    if (++ms.depth > kMaxMatchDepth) RunError(ms.L, "pattern too complex");
  }
  ~DepthGuard() { --ms.depth; }
};

const char* Match(MatchState& ms, const char* s, const char* p) {
  // Each matching step gives a pending quit its chance, including in backtracking that consumes no
  // input.
  QuitTick(ms.L);
  DepthGuard guard(ms);
  for (;;) {
    // The whole pattern has matched; `s` is one past the matched text.
    if (p >= ms.patEnd) return s;
    switch (*p) {
      case '(': {
        if (ms.level >= kMaxCaptures) RunError(ms.L, "too many captures");
        ms.capture[ms.level].init = s;
        ms.capture[ms.level].len = kUnfinished;
        ++ms.level;
        const char* r = Match(ms, s, p + 1);
        // On failure the capture is dropped, so the caller's next alternative sees the captures as
        // they were.
        if (!r) --ms.level;
        return r;
      }
      case ')': {
        // ')' closes the innermost capture still open; captures opened after it have already been
        // closed.
        int l = ms.level - 1;
        while (l >= 0 && ms.capture[l].len != kUnfinished) --l;
        if (l < 0) PatternError(ms, "unbalanced ')'");
        ms.capture[l].len = s - ms.capture[l].init;
        const char* r = Match(ms, s, p + 1);
        // On failure the capture is reopened for whichever alternative is tried next.
        if (!r) ms.capture[l].len = kUnfinished;
        return r;
      }
      case '$':
        // '$' anchors only as the last pattern character; anywhere else it is matched as a literal
        // below.
        if (p + 1 == ms.patEnd) return s == ms.srcEnd ? s : nullptr;
        break;
      case '%':
        if (p + 1 < ms.patEnd && p[1] == 'b') {
          s = MatchBalance(ms, s, p + 2);
          if (!s) return nullptr;
          // This skips '%', 'b' and the two delimiters.
          p += 4;
          continue;
        }
        if (p + 1 < ms.patEnd && p[1] >= '1' && p[1] <= '9') {
          // Back-reference: "(%a)%1" matches "xx" but not "xy". The referenced capture must
          // already be closed.
          const int l = p[1] - '1';
          if (l >= ms.level || ms.capture[l].len == kUnfinished) {
            RunError(ms.L, "invalid capture index %%%c", p[1]);
          }
          const size_t len = static_cast<size_t>(ms.capture[l].len);
          if (static_cast<size_t>(ms.srcEnd - s) < len ||
              std::memcmp(ms.capture[l].init, s, len) != 0) {
            return nullptr;
          }
          s += len;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    const char* ep = ClassEnd(ms, p);
    // `m` tells whether the current byte matches this single item; it is false at the end of the
    // subject.
    const bool m = s < ms.srcEnd && SingleMatches(static_cast<unsigned char>(*s), p, ep);
    if (ep < ms.patEnd) {
      switch (*ep) {
        case '?':
          if (m) {
            if (const char* r = Match(ms, s + 1, ep + 1)) return r;
          }
          p = ep + 1;
          continue;
        case '*':
          return MaxExpand(ms, s, p, ep);
        case '-':
          return MinExpand(ms, s, p, ep);
        default:
          break;
      }
    }
    // A plain item must match exactly one byte.
    if (!m) return nullptr;
    ++s;
    p = ep;
  }
}

void CheckCaptures(MatchState& ms) {
  for (int l = 0; l < ms.level; ++l) {
    // A capture still open after a successful match, as with "(abc", is a pattern error.
    if (ms.capture[l].len == kUnfinished) PatternError(ms, "unfinished capture");
  }
}

void PushCapture(MatchState& ms, int l) {
  // An empty capture has length 0 and yields the empty string.
  Push(ms.L, TextValue(ms.L, ms.capture[l].init, static_cast<size_t>(ms.capture[l].len)));
}

int PushCaptures(MatchState& ms) {
  CheckCaptures(ms);
  for (int l = 0; l < ms.level; ++l) PushCapture(ms, l);
  // Number of capture values pushed, added to the caller's result count.
  return ms.level;
}

bool HasSpecials(const char* p, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (std::strchr(kSpecials, p[i]) || p[i] == '^' || p[i] == '$') return true;
  }
  return false;
}

int S_strfind(Args& a) {
  State* L = a.L;
  TString* s = CheckString(a, 1, "strfind");
  TString* pat = CheckString(a, 2, "strfind");
  // The start defaults to 1 and may count from the end. Starting at len + 1 is allowed, so an
  // empty pattern can match at the end.
  int64_t init = Position(ToInteger(OptNumber(a, 3, 1, "strfind")), s->len);
  if (init < 1) init = 1;
  if (init > static_cast<int64_t>(s->len) + 1) {
    Push(L, NilValue());
    return 1;
  }
  // Any non-nil fourth argument forces a plain search, and so does a pattern with no magic
  // characters.
  const bool plain = (a.n >= 4 && !IsNil(a.at(4))) || !HasSpecials(pat->data(), pat->len);
  const char* src = s->data();
  if (plain) {
    const char* hay = src + init - 1;
    const size_t left = s->len - static_cast<size_t>(init - 1);
    const char* found = nullptr;
    // An empty pattern is found at the start position itself, giving init and init - 1.
    if (pat->len == 0) {
      found = hay;
    } else if (pat->len <= left) {
      for (size_t i = 0; i + pat->len <= left; ++i) {
        // The first byte filters candidates, and only those are compared in full; each comparison
        // is weighed by its length.
        if (hay[i] != pat->data()[0]) continue;
        QuitWeigh(L, pat->len / kQuitBytesPerEvent);
        QuitTick(L);
        if (std::memcmp(hay + i, pat->data(), pat->len) == 0) {
          found = hay + i;
          break;
        }
      }
    }
    if (!found) {
      Push(L, NilValue());
      return 1;
    }
    // 1-based inclusive bounds; "hello" with "l" returns 3 and 3.
    Push(L, NumberValue(static_cast<double>(found - src + 1)));
    Push(L, NumberValue(static_cast<double>(found - src + pat->len)));
    return 2;
  }
  MatchState ms;
  ms.L = L;
  ms.srcInit = src;
  ms.srcEnd = src + s->len;
  ms.patEnd = pat->data() + pat->len;
  const char* p = pat->data();
  // '^' anchors only at the pattern's first character; anchored searches try a single start
  // position.
  const bool anchor = *p == '^';
  if (anchor) ++p;
  const char* at = src + init - 1;
  do {
    // Captures and depth are reset before each start position.
    ms.level = 0;
    ms.depth = 0;
    if (const char* e = Match(ms, at, p)) {
      Push(L, NumberValue(static_cast<double>(at - src + 1)));
      Push(L, NumberValue(static_cast<double>(e - src)));
      return 2 + PushCaptures(ms);
    }
  } while (at++ < ms.srcEnd && !anchor);
  Push(L, NilValue());
  return 1;
}

// ---- gsub ------------------------------------------------------------------------

void AddValue(MatchState& ms, TextBuilder& out, Args& a, const char* s, const char* e) {
  State* L = ms.L;
  // Argument 3 is the replacement, which S_gsub has already checked is a string, a number or a
  // function.
  const Value repl = a.at(3);
  if (repl.tt == TSTRING || repl.tt == TNUMBER) {
    Value r = repl;
    ToStringInPlace(L, &r);
    const char* p = r.s->data();
    const size_t len = r.s->len;
    for (size_t i = 0; i < len; ++i) {
      // A '%' that is the replacement's last byte is copied as it is.
      if (p[i] != '%' || i + 1 >= len) {
        out.Append(p[i]);
        continue;
      }
      const char c = p[++i];
      if (c >= '1' && c <= '9') {
        const int l = c - '1';
        if (l >= ms.level || ms.capture[l].len == kUnfinished) {
          RunError(L, "invalid capture index %%%c", c);
        }
        out.Append(ms.capture[l].init, static_cast<size_t>(ms.capture[l].len));
      } else {
        out.Append(c);
      }
    }
    return;
  }
  // A function gets the captures; a string or number result is inserted.
  Thread* th = L->cur;
  // The function goes into the current top slot, followed by the captures as its arguments. With
  // no captures it is called with none.
  const uint32_t func = th->top;
  Push(L, repl);
  CheckCaptures(ms);
  for (int l = 0; l < ms.level; ++l) PushCapture(ms, l);
  Call(L, func, 1);
  // The single result is left in the function's slot and read from there; resetting top drops it
  // from the stack.
  Value r = th->stack[func];
  th->top = func;
  // A result that is neither a string nor a number inserts nothing.
  if (ToStringInPlace(L, &r)) out.Append(r.s->data(), r.s->len);
  (void)s;
  (void)e;
}

int S_gsub(Args& a) {
  State* L = a.L;
  TString* s = CheckString(a, 1, "gsub");
  TString* pat = CheckString(a, 2, "gsub");
  const Value repl = a.at(3);
  if (repl.tt != TSTRING && repl.tt != TNUMBER && !IsFunction(repl)) {
    RunError(L, "bad argument #3 to function 'gsub' (string or function expected)");
  }
  // Without a fourth argument the replacements are unlimited; a zero or negative count skips the
  // loop and returns the text unchanged with count 0.
  const int64_t maxN = a.n >= 4 && !IsNil(a.at(4)) ? CheckInteger(a, 4, "gsub") : INT64_MAX;
  const char* src = s->data();
  MatchState ms;
  ms.L = L;
  ms.srcInit = src;
  ms.srcEnd = src + s->len;
  ms.patEnd = pat->data() + pat->len;
  const char* p = pat->data();
  const bool anchor = *p == '^';
  if (anchor) ++p;
  TextBuilder out(L);
  int64_t n = 0;
  while (n < maxN) {
    ms.level = 0;
    ms.depth = 0;
    const char* e = Match(ms, src, p);
    if (e) {
      ++n;
      AddValue(ms, out, a, src, e);
      // The size is checked after each replacement, so a growing result stops near the bound.
      if (out.size() > kMaxStringSize) RunError(L, "gsub: string too large");
    }
    // After an empty match, one subject byte is copied before trying again, so empty matches
    // always make progress: "abc" with "x*" and "-" gives "-a-b-c-" and 4.
    if (e && e > src) {
      src = e;
    } else if (src < ms.srcEnd) {
      out.Append(*src++);
    } else {
      break;
    }
    // An anchored pattern is tried only at the start of the subject.
    if (anchor) break;
  }
  // Whatever follows the last position tried is copied unchanged.
  out.Append(src, static_cast<size_t>(ms.srcEnd - src));
  Push(L, StringValue(out.Finish()));
  Push(L, NumberValue(static_cast<double>(n)));
  return 2;
}

// ---- format ------------------------------------------------------------------------

int ClampInt(double d) {
  // NaN becomes 0 and values beyond the int range clamp to its ends, so the int passed to %d, %i
  // and %c is always defined.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT_MAX;
  if (d <= -2147483648.0) return INT_MIN;
  return static_cast<int>(d);
}

unsigned ToUnsigned(double d) {
  if (std::isnan(d)) return 0;
  const int64_t i = ToInteger(d);
  // Conversion passes through int64, so the low 32 bits are kept; -1 prints under %u as
  // 4294967295.
  return static_cast<unsigned>(static_cast<uint64_t>(i));
}

int S_format(Args& a) {
  State* L = a.L;
  TString* fs = CheckString(a, 1, "format");
  const char* f = fs->data();
  const char* end = f + fs->len;
  TextBuilder out(L);
  // Room for a long piece and what the format text may add after it, so the
  // pieces after a long one do not move it to room half as large again.
  auto roomFor = [&](size_t bytes) { out.Reserve(bytes + static_cast<size_t>(end - f) + 64); };
  // Argument 1 is the format string, so the first sequential conversion reads argument 2.
  int next = 1;  // last argument used
  char buffer[512];
  while (f < end) {
    if (*f != '%') {
      // The text up to the next conversion, whole.
      const void* percent = std::memchr(f, '%', static_cast<size_t>(end - f));
      const char* stop = percent ? static_cast<const char*>(percent) : end;
      out.Append(f, static_cast<size_t>(stop - f));
      f = stop;
      continue;
    }
    if (++f >= end) RunError(L, "invalid format (ends with '%%')");
    if (*f == '%') {
      out.Append(*f++);
      continue;
    }
    int arg;
    if (f + 1 < end && *f >= '1' && *f <= '9' && f[1] == '$') {
      // A positional "%2$d" reads argument 3, the second value after the format, and leaves the
      // sequential count unchanged.
      arg = *f - '0' + 1;
      f += 2;
    } else {
      arg = ++next;
    }
    std::string directive = "%";
    while (f < end && std::strchr("-+ #0", *f)) {
      directive += *f++;
      // At most five flag characters follow the '%'.
      if (directive.size() > 6) RunError(L, "invalid format (repeated flags)");
    }
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (f >= end || *f != '.') break;
        directive += *f++;
      }
      int digits = 0;
      while (f < end && *f >= '0' && *f <= '9') {
        // Width and precision are limited to two digits each.
        if (++digits > 2) RunError(L, "invalid format (width or precision too long)");
        directive += *f++;
      }
    }
    if (f >= end) RunError(L, "invalid format (missing conversion)");
    const char conv = *f++;
    if (arg > a.n) RunError(L, "bad argument #%d to function 'format' (no value)", arg);
    int len = 0;
    auto print = [&](auto value) {
      // 'i' is passed to snprintf as 'd'.
      directive += conv == 'i' ? 'd' : conv;
      len = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
    };
    switch (conv) {
      case 'd':
      case 'i':
      case 'c':
        print(ClampInt(CheckNumber(a, arg, "format")));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        print(ToUnsigned(CheckNumber(a, arg, "format")));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        print(CheckNumber(a, arg, "format"));
        break;
      case 's': {
        TString* s = CheckString(a, arg, "format");
        directive += 's';
        // As %s prints it: up to the first NUL. Without a precision, a text
        // longer than any width (two digits) is that text alone, copied
        // whole rather than through the printer.
        const size_t shown = strnlen(s->data(), s->len);
        // A width is at most 99, so without a precision a text of 100 or more shown bytes cannot
        // be padded.
        if (shown >= 100 && directive.find('.') == std::string::npos) {
          roomFor(shown);
          out.Append(s->data(), shown);
          continue;
        }
        // Shorter texts are measured first, then printed into a string of exactly that size.
        const int need = std::snprintf(nullptr, 0, directive.c_str(), s->data());
        if (need < 0) RunError(L, "invalid format");
        std::string piece(static_cast<size_t>(need) + 1, '\0');
        std::snprintf(piece.data(), piece.size(), directive.c_str(), s->data());
        out.Append(piece.data(), static_cast<size_t>(need));
        continue;
      }
      case 'q': {
        TString* s = CheckString(a, arg, "format");
        roomFor(s->len + 2);
        out.Append('"');
        for (uint32_t j = 0; j < s->len; ++j) {
          const char c = s->data()[j];
          // %q escapes '"', '\\' and newline with a backslash and copies every other byte as it
          // is, zero bytes included.
          if (c == '"' || c == '\\' || c == '\n') out.Append('\\');
          out.Append(c);
        }
        out.Append('"');
        continue;
      }
      default:
        RunError(L, "invalid format (option '%%%c')", conv);
    }
    if (len < 0) RunError(L, "invalid format");
    // snprintf returns the length it needed, so this keeps only what the buffer holds.
    if (len >= static_cast<int>(sizeof buffer)) len = static_cast<int>(sizeof buffer) - 1;
    out.Append(buffer, static_cast<size_t>(len));
  }
  Push(L, StringValue(out.Finish()));
  return 1;
}

}  // namespace

const char* PatternClassEnd(State* L, const char* p, const char* end) {
  // ClassEnd reads only L and patEnd from the state, so only these are set.
  MatchState ms;
  ms.L = L;
  ms.patEnd = end;
  return ClassEnd(ms, p);
}

bool PatternSingleMatch(int c, const char* p, const char* ep) {
  return SingleMatches(c, p, ep);
}

void OpenStringLib(State* L) {
  static const struct {
    const char* name;
    NativeFn fn;
  } kFunctions[] = {
      {"strlen", S_strlen},     {"strsub", S_strsub},   {"strlower", S_strlower},
      {"strupper", S_strupper}, {"strrep", S_strrep},   {"strbyte", S_strbyte},
      {"strchar", S_strchar},   {"strfind", S_strfind}, {"format", S_format},
      {"gsub", S_gsub},
  };
  // Each of the ten library functions is registered under its script-visible name.
  for (const auto& f : kFunctions) Register(L, f.name, f.fn);
}

}  // namespace lua31
