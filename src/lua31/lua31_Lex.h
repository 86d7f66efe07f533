// The scripting runtime's lexer: source text to tokens. It follows the
// `$` directives as it goes (conditionals, debug switches, the end of input)
// and records the outcome of each named condition, or replays recorded ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "lua31/lua31_State.h"

namespace lua31::compiler {

struct CompileError {
  std::string message;
};

enum Tok : int {
  TK_EOF = 256,
  TK_NAME,
  TK_NUMBER,
  TK_STRING,
  TK_AND,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FUNCTION,
  TK_IF,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_UNTIL,
  TK_WHILE,
  TK_EQ,
  TK_NE,
  TK_LE,
  TK_GE,
  TK_CONCAT,
  TK_DOTS,
};

inline constexpr const char* kReserved[] = {"and",    "do",    "else",  "elseif", "end", "function",
                                            "if",     "local", "nil",   "not",    "or",  "repeat",
                                            "return", "then",  "until", "while"};
inline constexpr size_t kReservedLength[] = {3, 2, 4, 6, 3, 8, 2, 5, 3, 3, 2, 6, 6, 4, 5, 5};
static_assert(std::size(kReservedLength) == std::size(kReserved));

struct Token {
  int t = TK_EOF;
  uint32_t at = 0;  // where it ends in the text (bytes from its start)
  double num = 0;
  TString* str = nullptr;
  int line = 1;
};

inline bool IsAlpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

class Lexer {
 public:
  Lexer(State* L, const char* src, size_t len, const std::string& chunk,
        const std::vector<uint8_t>* replay, std::vector<uint8_t>* record)
      : L_(L),
        begin_(src),
        p_(src),
        end_(src + len),
        chunk_(chunk),
        replay_(replay),
        record_(record) {
    if (p_ < end_ && *p_ == '#') {
      while (p_ < end_ && *p_ != '\n') ++p_;
    }
  }
  // What the tokens were charged goes back to the script heap with the lexer.
  ~Lexer() { FreeBytes(L_, charged_); }
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Each token from here on is charged `bytes` to the script heap while the
  // chunk compiles: the parser's and the code generator's share of it.
  void ChargePerToken(size_t bytes) { perToken_ = bytes; }
  // What the tokens so far were charged; giving back what the tokens since
  // `mark` were charged (their nodes are gone).
  size_t Charged() const { return charged_; }
  void ReleaseTokenCharges(size_t mark) {
    if (charged_ <= mark) return;
    FreeBytes(L_, charged_ - mark);
    charged_ = mark;
  }

  // Tokens only: names, strings and numbers carry no value (a reading of
  // the text's shape, which makes nothing).
  void ScanOnly() { scanOnly_ = true; }

  [[noreturn]] void Error(int line, const std::string& message, const char* near);

  Token Next();

  int line() const { return line_; }

  // The tokens read so far.
  size_t Tokens() const { return tokens_; }
  size_t PerToken() const { return perToken_; }

  struct Cond {
    bool skip;
    bool parentSkip;
    bool elseSeen;
  };
  // Where the lexer stands in the text, to read it again from there: the
  // `$` conditions open there, and how many directive outcomes were read
  // (read again, an outcome is the one read the first time).
  struct Place {
    const char* p;
    int line;
    bool atLineStart;
    size_t replayAt;
    size_t recordAt;
    std::vector<Cond> conds;
  };
  Place Where() const { return {p_, line_, atLineStart_, replayAt_, recordAt_, conds_}; }
  const char* At() const { return p_; }
  void Return(const Place& place) {
    p_ = place.p;
    line_ = place.line;
    atLineStart_ = place.atLineStart;
    replayAt_ = place.replayAt;
    recordAt_ = place.recordAt;
    conds_ = place.conds;
  }

 private:
  Token Make(int t) {
    Token tok;
    tok.t = t;
    tok.at = static_cast<uint32_t>(p_ - begin_);
    tok.line = line_;
    return tok;
  }

  Token Two(char second, int both, int single) {
    if (p_ + 1 < end_ && p_[1] == second) {
      p_ += 2;
      return Make(both);
    }
    ++p_;
    return Make(single);
  }

  bool Skipping() const { return !conds_.empty() && conds_.back().skip; }

  std::string Word();

  void SkipBlanks();

  // A `$` line: debug switches, conditionals and the end of input.
  void Directive();

  bool TestName(int line, const std::string& name);

  Token Number();

  Token Name();

  Token ShortString(char quote);

  Token LongString();

  State* L_;
  const char* begin_;
  const char* p_;
  const char* end_;
  const std::string& chunk_;
  const std::vector<uint8_t>* replay_;
  std::vector<uint8_t>* record_;
  size_t replayAt_ = 0;
  size_t recordAt_ = 0;  // the outcomes recorded that the text has read
  size_t tokens_ = 0;
  int line_ = 1;
  bool atLineStart_ = true;
  std::vector<Cond> conds_;
  std::string buffer_;
  size_t perToken_ = 0;
  size_t charged_ = 0;
  bool scanOnly_ = false;

 public:
  bool ReplayComplete() const { return !replay_ || replayAt_ == replay_->size(); }
};

}  // namespace lua31::compiler
