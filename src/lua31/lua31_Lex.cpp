// The lexer's scanning: tokens, strings and numbers, and the `$` lines.
#include "lua31/lua31_Lex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lua31::compiler {

// Builds "chunk:line: message", adds " near 'text'" when `near` is given, and throws CompileError.
// It never returns, so a caller's code after the call does not run on that path.
void Lexer::Error(int line, const std::string& message, const char* near) {
  std::string text = chunk_ + ":" + std::to_string(line) + ": " + message;
  if (near) {
    text += " near '";
    text += near;
    text += "'";
  }
  throw CompileError{text};
}

// Each call counts one token. Once ChargePerToken has set a charge, each call also charges that
// amount to the heap and adds it to charged_, which ReleaseTokenCharges or the destructor give
// back. The loop passes over blanks, newlines, comments, directives and skipped lines until it
// makes a token.
Token Lexer::Next() {
  // A compile is a loop of the scripts' own: it looks at a pending quit and
  // counts in the script heap.
  QuitTick(L_);
  ++tokens_;
  if (perToken_) {
    ChargeBytes(L_, perToken_);
    charged_ += perToken_;
  }
  for (;;) {
    if (p_ >= end_) {
      // Input that ends inside a `$if` is an error. `$endinput` clears conds_ first, so ending
      // that way does not raise this error.
      if (!conds_.empty()) Error(line_, "missing $end", nullptr);
      return Make(TK_EOF);
    }
    // A `$` is a directive only as the very first byte of a line. Any other byte, including a
    // blank, clears atLineStart_, so an indented `$if` is scanned as ordinary text.
    if (atLineStart_ && *p_ == '$') {
      Directive();
      continue;
    }
    // Directives are tested before this check, so a `$else` or `$end` inside a skipped region is
    // still seen and can end the skipping.
    if (Skipping()) {
      // A skipped line: on to the start of the next one.
      while (p_ < end_ && *p_ != '\n') ++p_;
      if (p_ < end_) {
        ++p_;
        ++line_;
        atLineStart_ = true;
      }
      continue;
    }
    const int c = static_cast<unsigned char>(*p_);
    if (c == '\n') {
      ++p_;
      ++line_;
      atLineStart_ = true;
      continue;
    }
    atLineStart_ = false;
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\f':
      case '\v':
        ++p_;
        continue;
      case '-':
        // The comment runs up to the newline but leaves it, so the next pass counts the line.
        if (p_ + 1 < end_ && p_[1] == '-') {
          while (p_ < end_ && *p_ != '\n') ++p_;
          continue;
        }
        ++p_;
        return Make('-');
      case '[':
        if (p_ + 1 < end_ && p_[1] == '[') return LongString();
        ++p_;
        return Make('[');
      case '=':
        // `==` gives TK_EQ and a lone `=` gives '='. A lone `~` is returned as '~'.
        return Two('=', TK_EQ, '=');
      case '<':
        return Two('=', TK_LE, '<');
      case '>':
        return Two('=', TK_GE, '>');
      case '~':
        return Two('=', TK_NE, '~');
      case '"':
      case '\'':
        return ShortString(static_cast<char>(c));
      case '.':
        if (p_ + 1 < end_ && p_[1] == '.') {
          if (p_ + 2 < end_ && p_[2] == '.') {
            p_ += 3;
            return Make(TK_DOTS);
          }
          p_ += 2;
          return Make(TK_CONCAT);
        }
        // `.5` is scanned as a number: Number reads no integer digits, then the fraction.
        if (p_ + 1 < end_ && IsDigit(p_[1])) return Number();
        ++p_;
        return Make('.');
      default:
        if (IsDigit(c)) return Number();
        if (IsAlpha(c)) return Name();
        // Any other byte is returned as its own code, which is below 256 and so never equal to a
        // Tok value.
        ++p_;
        return Make(c);
    }
  }
}

std::string Lexer::Word() {
  const char* s = p_;
  while (p_ < end_ && (IsAlpha(*p_) || IsDigit(*p_))) ++p_;
  return std::string(s, p_);
}

void Lexer::SkipBlanks() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) ++p_;
}

// A `$` line: debug switches, conditionals and the end of input.
void Lexer::Directive() {
  const int line = line_;
  ++p_;
  const std::string word = Word();
  if (word == "if" || word == "ifnot") {
    SkipBlanks();
    const std::string cond = Word();
    // Inside a skipped region the new condition also skips, and parentSkip keeps its `$else` from
    // turning it on. The name is not tested, so nothing is recorded for it.
    if (Skipping()) {
      conds_.push_back(Cond{true, true, false});
    } else {
      bool value;
      if (cond == "nil") {
        value = false;
      } else if (cond == "1") {
        value = true;
      } else if (!cond.empty() && IsAlpha(cond[0])) {
        value = TestName(line, cond);
      } else {
        // Error throws, so `value` is never read unset.
        Error(line, "invalid condition in $" + word, nullptr);
      }
      // `$if X` skips when X is false, and `$ifnot X` skips when X is true. For example, `$ifnot
      // nil` gives value false, so skip is false.
      const bool skip = word == "if" ? !value : value;
      conds_.push_back(Cond{skip, false, false});
    }
  } else if (word == "else") {
    if (conds_.empty()) Error(line, "unmatched $else", nullptr);
    Cond& c = conds_.back();
    if (c.elseSeen) Error(line, "unmatched $else", nullptr);
    c.elseSeen = true;
    if (!c.parentSkip) c.skip = !c.skip;
  } else if (word == "end") {
    if (conds_.empty()) Error(line, "unmatched $end", nullptr);
    conds_.pop_back();
  } else if (word == "endinput") {
    // `$endinput` ends the text only where the text is live. Clearing conds_ lets Next return
    // TK_EOF without "missing $end". In a skipped region the rest of the line is dropped instead.
    if (!Skipping()) {
      p_ = end_;
      conds_.clear();
      return;
    }
  } else if (word != "debug" && word != "nodebug") {
    Error(line, "unknown directive $" + word, nullptr);
  }
  while (p_ < end_ && *p_ != '\n') ++p_;
}

// Under replay, outcomes are taken in order, and more tests than recorded outcomes is an error.
// Without replay, record_ must be given. A name counts as set when the globals table holds any
// value under it.
bool Lexer::TestName(int line, const std::string& name) {
  if (replay_) {
    if (replayAt_ >= replay_->size()) Error(line, "directive outcomes do not match", nullptr);
    return (*replay_)[replayAt_++] != 0;
  }
  // Read again (the parser went back in the text): as it was the first time.
  if (recordAt_ < record_->size()) return (*record_)[recordAt_++] != 0;
  const Value* v = TableGetStr(L_->globals, NewString(L_, name));
  const bool set = v != nullptr;
  record_->push_back(set ? 1 : 0);
  ++recordAt_;
  return set;
}

Token Lexer::Number() {
  const char* s = p_;
  while (p_ < end_ && IsDigit(*p_)) ++p_;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    // An exponent needs at least one digit, so "1e" and "1e+" are malformed.
    if (p_ >= end_ || !IsDigit(*p_)) Error(line_, "malformed number", std::string(s, p_).c_str());
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  // A number followed straight by `.` or a letter is malformed. For example, "1..x" stops at "1."
  // and then fails near "1..", and "12abc" fails near "12a".
  if (p_ < end_ && (*p_ == '.' || IsAlpha(*p_))) {
    ++p_;
    Error(line_, "malformed number", std::string(s, p_).c_str());
  }
  Token tok = Make(TK_NUMBER);
  if (scanOnly_) return tok;
  // Up to 15 digits alone are a whole number that a double holds exactly, as
  // strtod reads it.
  const size_t length = static_cast<size_t>(p_ - s);
  // For example, "12345" becomes 12345 by this loop. Sixteen or more digits, or any fraction or
  // exponent, go through strtod.
  if (length <= 15 && std::all_of(s, p_, IsDigit)) {
    uint64_t whole = 0;
    for (const char* d = s; d < p_; ++d) whole = whole * 10 + static_cast<uint64_t>(*d - '0');
    tok.num = static_cast<double>(whole);
    return tok;
  }
  // strtod needs a terminated string, and the source text is not terminated at p_.
  const std::string text(s, p_);
  tok.num = std::strtod(text.c_str(), nullptr);
  return tok;
}

Token Lexer::Name() {
  const char* s = p_;
  while (p_ < end_ && (IsAlpha(*p_) || IsDigit(*p_))) ++p_;
  const size_t len = static_cast<size_t>(p_ - s);
  // No reserved word is longer than 8 letters or starts with a capital.
  if (len <= 8 && *s >= 'a') {
    for (size_t i = 0; i < std::size(kReserved); ++i) {
      if (kReservedLength[i] == len && std::memcmp(kReserved[i], s, len) == 0) {
        // Index i maps to TK_AND + i, so kReserved must follow the Tok order. For example, "while"
        // is index 15, giving TK_WHILE.
        return Make(TK_AND + static_cast<int>(i));
      }
    }
  }
  Token tok = Make(TK_NAME);
  if (!scanOnly_) tok.str = NewString(L_, s, len);
  return tok;
}

Token Lexer::ShortString(char quote) {
  const int startLine = line_;
  ++p_;
  buffer_.clear();
  for (;;) {
    // A raw newline inside a quoted string ends it as unfinished.
    if (p_ >= end_ || *p_ == '\n') Error(startLine, "unfinished string", nullptr);
    char c = *p_++;
    if (c == quote) break;
    if (c != '\\') {
      buffer_ += c;
      continue;
    }
    if (p_ >= end_) Error(startLine, "unfinished string", nullptr);
    c = *p_++;
    // A backslash before CRLF is handled as a backslash before a newline.
    if (c == '\r' && p_ < end_ && *p_ == '\n') c = *p_++;
    switch (c) {
      case 'a':
        buffer_ += '\a';
        break;
      case 'b':
        buffer_ += '\b';
        break;
      case 'f':
        buffer_ += '\f';
        break;
      case 'n':
        buffer_ += '\n';
        break;
      case 'r':
        buffer_ += '\r';
        break;
      case 't':
        buffer_ += '\t';
        break;
      case 'v':
        buffer_ += '\v';
        break;
      case '\n':
        ++line_;
        buffer_ += '\n';
        break;
      default:
        // A decimal escape takes up to three digits. For example, "\0651" gives "A1", and "\300"
        // is too large.
        if (IsDigit(c)) {
          int value = c - '0';
          for (int i = 0; i < 2 && p_ < end_ && IsDigit(*p_); ++i)
            value = value * 10 + (*p_++ - '0');
          if (value > 255) Error(line_, "escape sequence too large", nullptr);
          buffer_ += static_cast<char>(value);
        } else {
          // Any other escaped byte stands for itself, as in \\, \" and \'.
          buffer_ += c;
        }
    }
  }
  Token tok = Make(TK_STRING);
  tok.line = startLine;
  if (!scanOnly_) tok.str = NewString(L_, buffer_);
  return tok;
}

Token Lexer::LongString() {
  const int startLine = line_;
  p_ += 2;
  buffer_.clear();
  int level = 1;
  for (;;) {
    if (p_ >= end_) Error(startLine, "unfinished long string", nullptr);
    const char c = *p_;
    // Nested pairs keep their brackets in the text, and only the outermost ones are dropped. For
    // example, "[[a[[b]]c]]" gives "a[[b]]c".
    if (c == '[' && p_ + 1 < end_ && p_[1] == '[') {
      ++level;
      buffer_ += "[[";
      p_ += 2;
    } else if (c == ']' && p_ + 1 < end_ && p_[1] == ']') {
      p_ += 2;
      if (--level == 0) break;
      buffer_ += "]]";
    } else if (c == '\r' && p_ + 1 < end_ && p_[1] == '\n') {
      ++p_;  // CRLF text: the line ends with the newline alone
    } else {
      if (c == '\n') ++line_;
      buffer_ += c;
      ++p_;
    }
  }
  Token tok = Make(TK_STRING);
  // Make records the line where the string ends, so the line where it starts is set here.
  tok.line = startLine;
  if (!scanOnly_) tok.str = NewString(L_, buffer_);
  return tok;
}

}  // namespace lua31::compiler
