// The parser: recursive descent over the lexer's tokens, one token of
// look-ahead (two in a table constructor), with a limit on nesting.
#include "lua31/lua31_Parse.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

namespace lua31::compiler {
namespace {

constexpr int kMaxDepth = 200;  // nested syntax levels

class Parser final : public TextReader {
 public:
  Parser(Lexer& lex, SyntaxTree& tree, StatementSink* sink) : lex_(lex), tree_(tree), sink_(sink) {
    t_ = lex_.Next();
    ahead_.t = -1;
  }

  // The top block, as ParseBlock reads a block, one statement at a time.
  void Chunk() {
    ParseBlock(Blocks::kStream);
    if (t_.t != TK_EOF) ErrorHere("'<eof>' expected");
  }

 private:
  struct Depth {
    Parser* p;
    explicit Depth(Parser* parser) : p(parser) {
      if (++p->depth_ > kMaxDepth) p->ErrorHere("chunk has too many syntax levels");
    }
    ~Depth() { --p->depth_; }
  };

  // Expressions (a function's statements, a constructor's items) go to the
  // sink as they are parsed, but inside the condition of a while (compiled
  // after the while's body) or of a repeat (compiled once its body's locals
  // are gone), and in a text read again when such a condition compiles.
  bool Streaming() const { return inCondition_ == 0; }

  // What becomes of a block's statements: handed to the sink one at a time,
  // kept in the tree, or passed over (parsed, not kept).
  enum class Blocks { kStream, kTree, kPass };

  // Where a statement starts: the tree's nodes and the tokens' charges.
  struct Mark {
    SyntaxTree::Sizes tree;
    size_t charged;
  };
  Mark Here() const { return {tree_.Mark(), lex_.Charged()}; }
  // The statement started at `m` is compiled: its nodes and its tokens'
  // charges go. A function's statement read again as its condition compiles
  // keeps the charges its tokens made the first time, and its code is
  // charged with the loop's statement, as when it was in the tree.
  void Settle(const Mark& m) {
    tree_.Release(m.tree);
    if (readingAgain_) return;
    lex_.ReleaseTokenCharges(m.charged);
    sink_->Settled();
  }

  std::string TokenText(const Token& t) {
    switch (t.t) {
      case TK_EOF:
        return "<eof>";
      case TK_NAME:
        return t.str ? t.str->data() : "<name>";
      case TK_STRING:
        if (!t.str) return "<string>";
        return std::string(t.str->data(), std::min<size_t>(t.str->len, 40));
      case TK_NUMBER: {
        char b[32];
        NumberToText(t.num, b);
        return b;
      }
      case TK_EQ:
        return "==";
      case TK_NE:
        return "~=";
      case TK_LE:
        return "<=";
      case TK_GE:
        return ">=";
      case TK_CONCAT:
        return "..";
      case TK_DOTS:
        return "...";
      default:
        if (t.t >= TK_AND && t.t <= TK_WHILE) return kReserved[t.t - TK_AND];
        if (t.t >= 32 && t.t < 127) return std::string(1, static_cast<char>(t.t));
        char b[16];
        std::snprintf(b, sizeof b, "<\\%d>", t.t);
        return b;
    }
  }

  [[noreturn]] void ErrorHere(const std::string& message) {
    lex_.Error(t_.line, message, TokenText(t_).c_str());
  }

  void Next() {
    if (ahead_.t != -1) {
      t_ = ahead_;
      ahead_.t = -1;
    } else {
      t_ = lex_.Next();
    }
  }

  const Token& Peek() {
    if (ahead_.t == -1) ahead_ = lex_.Next();
    return ahead_;
  }

  std::string What(int t) {
    Token tok;
    tok.t = t;
    // Built by appending: g++ 12 warns falsely of an overlapping copy
    // (-Wrestrict) on "'" + text once the parser has a file of its own.
    std::string quoted = "'";
    quoted += TokenText(tok);
    quoted += '\'';
    return quoted;
  }

  void Check(int t) {
    if (t_.t != t) ErrorHere(What(t) + " expected");
  }

  void Expect(int t) {
    Check(t);
    Next();
  }

  // Closes a construct opened on another line, naming where it opened.
  void ExpectMatch(int t, int opener, int line) {
    if (t_.t == t) {
      Next();
      return;
    }
    if (line == t_.line) ErrorHere(What(t) + " expected");
    ErrorHere(What(t) + " expected (to close " + What(opener) + " at line " + std::to_string(line) +
              ")");
  }

  TString* ExpectName() {
    Check(TK_NAME);
    TString* s = t_.str;
    Next();
    return s;
  }

  Expr* NewExpr(EK kind, int line) {
    tree_.exprs.emplace_back();
    tree_.exprs.back().kind = kind;
    tree_.exprs.back().line = line;
    return &tree_.exprs.back();
  }

  Stat* NewStat(SK kind, int line) {
    tree_.stats.emplace_back();
    tree_.stats.back().kind = kind;
    tree_.stats.back().line = line;
    return &tree_.stats.back();
  }

  static bool BlockFollows(int t) {
    return t == TK_EOF || t == TK_END || t == TK_ELSE || t == TK_ELSEIF || t == TK_UNTIL;
  }

  // A block's statements: handed to the sink one at a time (null), in the
  // tree's block, or passed over (null).
  Block* ParseBlock(Blocks mode) {
    Depth depth(this);
    Block* b = nullptr;
    if (mode == Blocks::kTree) {
      tree_.blocks.emplace_back();
      b = &tree_.blocks.back();
    }
    while (!BlockFollows(t_.t)) {
      const Mark start = Here();
      const bool last = t_.t == TK_RETURN;
      Stat* s = last ? ParseReturn() : ParseStatement(mode);
      if (last && !BlockFollows(t_.t)) {
        ErrorHere("'end' expected (return must be the last statement)");
      }
      if (b) {
        b->stats.push_back(s);
      } else if (mode == Blocks::kPass) {
        tree_.Release(start.tree);
      } else {
        if (s) sink_->Statement(s);
        Settle(start);
      }
      if (last) break;
      if (t_.t == ';') Next();
    }
    return b;
  }

  Stat* ParseReturn() {
    Stat* s = NewStat(S_RETURN, t_.line);
    Next();
    if (!BlockFollows(t_.t) && t_.t != ';') s->values = ParseExprList();
    if (t_.t == ';') Next();
    return s;
  }

  // A statement of a block whose statements go as `mode` says.
  Stat* ParseStatement(Blocks mode) {
    const int line = t_.line;
    switch (t_.t) {
      case TK_IF: {
        // Each clause's block, opened once its condition is parsed.
        Stat* s = NewStat(S_IF, line);
        const bool streaming = mode == Blocks::kStream;
        if (streaming) sink_->Open(s);
        bool first = true;
        while (first || t_.t == TK_ELSEIF) {
          first = false;
          Next();
          Expr* cond = ParseExpr();
          Expect(TK_THEN);
          if (streaming) {
            sink_->OpenClause(s, cond);
            ParseBlock(mode);
            sink_->CloseClause(s, t_.t == TK_ELSEIF || t_.t == TK_ELSE);
          } else {
            s->clauses.emplace_back(cond, ParseBlock(mode));
          }
        }
        if (t_.t == TK_ELSE) {
          Next();
          if (streaming) sink_->OpenClause(s, nullptr);
          s->elseBlock = ParseBlock(mode);
          if (streaming) sink_->CloseClause(s, false);
        }
        ExpectMatch(TK_END, TK_IF, line);
        return Closed(streaming, s);
      }
      case TK_WHILE: {
        Stat* s = NewStat(S_WHILE, line);
        Next();
        ++inCondition_;
        s->cond = ParseExpr();
        --inCondition_;
        Expect(TK_DO);
        return ParseBody(s, TK_END, TK_WHILE, mode);
      }
      case TK_DO: {
        Stat* s = NewStat(S_DO, line);
        Next();
        return ParseBody(s, TK_END, TK_DO, mode);
      }
      case TK_REPEAT: {
        Stat* s = NewStat(S_REPEAT, line);
        Next();
        return ParseBody(s, TK_UNTIL, TK_REPEAT, mode);
      }
      case TK_FUNCTION: {
        // function name [. name | : name] body
        Stat* s = NewStat(S_ASSIGN, line);
        Next();
        Expr* target = NewExpr(E_NAME, t_.line);
        target->str = ExpectName();
        bool method = false;
        if (t_.t == '.' || t_.t == ':') {
          method = t_.t == ':';
          Next();
          Expr* key = NewExpr(E_STRING, t_.line);
          key->str = ExpectName();
          Expr* index = NewExpr(E_INDEX, line);
          index->a = target;
          index->b = key;
          target = index;
        }
        s->targets.push_back(target);
        s->values.push_back(ParseFunction(method, line));
        return s;
      }
      case TK_LOCAL: {
        Stat* s = NewStat(S_LOCAL, line);
        Next();
        s->names.push_back(ExpectName());
        while (t_.t == ',') {
          Next();
          s->names.push_back(ExpectName());
        }
        if (t_.t == '=') {
          Next();
          s->values = ParseExprList();
        }
        return s;
      }
      case TK_NAME:
      case '%': {
        Expr* e = ParsePrimary();
        if (t_.t == '=' || t_.t == ',') {
          Stat* s = NewStat(S_ASSIGN, line);
          s->targets.push_back(CheckTarget(e));
          while (t_.t == ',') {
            Next();
            s->targets.push_back(CheckTarget(ParsePrimary()));
          }
          Expect('=');
          s->values = ParseExprList();
          return s;
        }
        if (e->kind != E_CALL && e->kind != E_METHOD) ErrorHere("syntax error");
        Stat* s = NewStat(S_CALL, line);
        s->values.push_back(e);
        return s;
      }
      default:
        ErrorHere("unexpected symbol");
    }
  }

  // The body of a do, while or repeat, up to its closing word (and a
  // repeat's condition), opened before it and closed after it.
  Stat* ParseBody(Stat* s, int close, int opener, Blocks mode) {
    const bool streaming = mode == Blocks::kStream;
    if (streaming) sink_->Open(s);
    s->body = ParseBlock(mode);
    ExpectMatch(close, opener, s->line);
    if (s->kind == S_REPEAT) {
      ++inCondition_;  // compiled once the body's locals are gone
      s->cond = ParseExpr();
      --inCondition_;
    }
    return Closed(streaming, s);
  }

  // A compound statement whose parts went to the sink is closed there and
  // has nothing more to hand on (null).
  Stat* Closed(bool streaming, Stat* s) {
    if (!streaming) return s;
    sink_->Close(s);
    return nullptr;
  }

  Expr* CheckTarget(Expr* e) {
    if (e->kind != E_NAME && e->kind != E_INDEX) ErrorHere("syntax error (cannot assign to this)");
    return e;
  }

  std::vector<Expr*> ParseExprList() {
    std::vector<Expr*> list;
    list.push_back(ParseExpr());
    while (t_.t == ',') {
      Next();
      list.push_back(ParseExpr());
    }
    return list;
  }

  static int LeftPriority(int t) {
    switch (t) {
      case TK_AND:
      case TK_OR:
        return 1;
      case TK_EQ:
      case TK_NE:
      case '<':
      case '>':
      case TK_LE:
      case TK_GE:
        return 2;
      case TK_CONCAT:
        return 3;
      case '+':
      case '-':
        return 4;
      case '*':
      case '/':
        return 5;
      case '^':
        return 7;
      default:
        return 0;
    }
  }

  static Op BinaryOp(int t) {
    switch (t) {
      case '+':
        return B_ADD;
      case '-':
        return B_SUB;
      case '*':
        return B_MUL;
      case '/':
        return B_DIV;
      case '^':
        return B_POW;
      case TK_CONCAT:
        return B_CONCAT;
      case TK_EQ:
        return B_EQ;
      case TK_NE:
        return B_NE;
      case '<':
        return B_LT;
      case TK_LE:
        return B_LE;
      case '>':
        return B_GT;
      default:
        return B_GE;
    }
  }

  static constexpr int kUnaryPriority = 6;

  Expr* ParseExpr(int limit = 0) {
    Depth depth(this);
    Expr* left;
    if (t_.t == TK_NOT || t_.t == '-') {
      const int line = t_.line;
      const bool negate = t_.t == '-';
      Next();
      Expr* operand = ParseExpr(kUnaryPriority);
      left = NewExpr(E_UNARY, line);
      left->op = negate ? U_NEG : U_NOT;
      left->a = operand;
    } else {
      left = ParseSimple();
    }
    // Each operator nests the tree one level more (a + b + c is (a + b) + c):
    // a long chain counts as deep nesting.
    int chain = 0;
    for (;;) {
      const int t = t_.t;
      const int priority = LeftPriority(t);
      if (priority == 0 || priority <= limit) break;
      if (depth_ + ++chain > kMaxDepth) ErrorHere("chunk has too many syntax levels");
      const int line = t_.line;
      Next();
      Expr* right = ParseExpr(t == '^' ? 6 : priority);
      Expr* e;
      if (t == TK_AND || t == TK_OR) {
        e = NewExpr(t == TK_AND ? E_AND : E_OR, line);
      } else {
        e = NewExpr(E_BINARY, line);
        e->op = BinaryOp(t);
      }
      e->a = left;
      e->b = right;
      left = e;
    }
    return left;
  }

  Expr* ParseSimple() {
    const int line = t_.line;
    switch (t_.t) {
      case TK_NIL: {
        Next();
        return NewExpr(E_NIL, line);
      }
      case TK_NUMBER: {
        Expr* e = NewExpr(E_NUMBER, line);
        e->num = t_.num;
        Next();
        return e;
      }
      case TK_STRING: {
        Expr* e = NewExpr(E_STRING, line);
        e->str = t_.str;
        Next();
        return e;
      }
      case TK_FUNCTION:
        Next();
        return ParseFunction(false, line);
      case '{':
        return ParseTable();
      case '(': {
        Next();
        Expr* e = NewExpr(E_PAREN, line);
        e->a = ParseExpr();
        ExpectMatch(')', '(', line);
        return e;
      }
      case TK_NAME:
      case '%':
        return ParsePrimary();
      default:
        ErrorHere("unexpected symbol");
    }
  }

  // A variable, an up-value or a call, with its suffixes.
  Expr* ParsePrimary() {
    Depth depth(this);
    Expr* e;
    if (t_.t == '%') {
      e = NewExpr(E_UPVAL, t_.line);
      e->at = t_.at;
      Next();
      e->str = ExpectName();
    } else {
      e = NewExpr(E_NAME, t_.line);
      e->str = ExpectName();
    }
    int chain = 0;
    for (;;) {
      const int line = t_.line;
      if (depth_ + ++chain > kMaxDepth) ErrorHere("chunk has too many syntax levels");
      switch (t_.t) {
        case '.': {
          Next();
          Expr* key = NewExpr(E_STRING, t_.line);
          key->str = ExpectName();
          Expr* index = NewExpr(E_INDEX, line);
          index->a = e;
          index->b = key;
          e = index;
          break;
        }
        case '[': {
          Next();
          Expr* index = NewExpr(E_INDEX, line);
          index->a = e;
          index->b = ParseExpr();
          Expect(']');
          e = index;
          break;
        }
        case ':': {
          Next();
          Expr* call = NewExpr(E_METHOD, line);
          call->a = e;
          call->str = ExpectName();
          call->line = t_.line;
          call->args = ParseArgs();
          e = call;
          break;
        }
        case '(':
        case TK_STRING:
        case '{': {
          Expr* call = NewExpr(E_CALL, line);
          call->a = e;
          call->args = ParseArgs();
          e = call;
          break;
        }
        default:
          return e;
      }
    }
  }

  std::vector<Expr*> ParseArgs() {
    std::vector<Expr*> args;
    const int line = t_.line;
    if (t_.t == TK_STRING) {
      Expr* e = NewExpr(E_STRING, line);
      e->str = t_.str;
      Next();
      args.push_back(e);
    } else if (t_.t == '{') {
      args.push_back(ParseTable());
    } else if (t_.t == '(') {
      Next();
      if (t_.t != ')') args = ParseExprList();
      ExpectMatch(')', '(', line);
    } else {
      ErrorHere("function arguments expected");
    }
    return args;
  }

  // function ( [params] ) body end
  //
  // Outside a loop's condition the body's statements go to the sink as they
  // are parsed. In a condition the function keeps no statements: its body's
  // text is read again, a statement at a time, when it is compiled
  // (ReadAgain), as a constructor's is: a function or a constructor inside
  // one so read is passed over when it is read again if it is long, and read
  // whole into the tree if it is short.
  Expr* ParseFunction(bool method, int line) {
    Depth depth(this);
    tree_.funcs.emplace_back();
    FuncBody* f = &tree_.funcs.back();
    f->method = method;
    f->line = line;
    Expect('(');
    if (t_.t != ')') {
      for (;;) {
        if (t_.t == TK_DOTS) {
          Next();
          f->vararg = true;
          break;
        }
        f->params.push_back(ExpectName());
        if (t_.t != ',') break;
        Next();
      }
    }
    Expect(')');
    if (Streaming()) {
      sink_->OpenFunction(f);
      ParseBlock(Blocks::kStream);
      EndFunction(f, line);
      sink_->CloseFunction(f);
    } else if (!readingAgain_) {
      const TextPlace start = PlaceNow();
      const size_t tokens = lex_.Tokens();
      ++passing_;
      ParseBlock(Blocks::kPass);
      --passing_;
      EndFunction(f, line);
      if (passing_ == 0) {
        f->reader = this;
        f->start = std::make_unique<TextPlace>(start);
      } else if (lex_.Tokens() - tokens >= kLongText) {
        passed_[start.lex.p] = {PlaceNow(), 0, 0, f->endLine};
      }
    } else if (auto passed = passed_.find(lex_.At()); passed != passed_.end()) {
      f->reader = this;
      f->start = std::make_unique<TextPlace>(PlaceNow());
      f->endLine = passed->second.endLine;
      Go(passed->second.end);
      passed_.erase(passed);
    } else {
      f->body = ParseBlock(Blocks::kTree);
      EndFunction(f, line);
    }
    Expr* e = NewExpr(E_FUNCTION, line);
    e->func = f;
    return e;
  }

  void EndFunction(FuncBody* f, int line) {
    f->endLine = t_.line;
    ExpectMatch(TK_END, TK_FUNCTION, line);
  }

  // A constant item is kept as its value, and the nodes it was parsed
  // into go at once.
  ListItem ParseListItem() {
    const SyntaxTree::Sizes mark = tree_.Mark();
    ListItem item;
    item.expr = ParseExpr();
    const Expr* e = item.expr;
    const bool negated = e->kind == E_UNARY && e->op == U_NEG && e->a->kind == E_NUMBER;
    if (e->kind != E_NIL && e->kind != E_NUMBER && e->kind != E_STRING && !negated) return item;
    item.line = e->line;
    if (negated) {
      item.kind = E_NUMBER;
      item.num = -e->a->num;
    } else {
      item.kind = e->kind;
      if (e->kind == E_NUMBER) item.num = e->num;
      if (e->kind == E_STRING) item.str = e->str;
    }
    item.expr = nullptr;
    tree_.Release(mark);
    return item;
  }

  // { [part] [; [part]] } where a part is a list of expressions or a list of
  // `name = exp` / `[exp] = exp` fields, and two parts differ in kind.
  //
  // Outside a loop's condition the items go to the sink as they are parsed.
  // In a condition (compiled only after the text that follows it) the
  // constructor keeps no items: its text is read again, an item at a time,
  // when it is compiled (ReadAgain). A constructor or a function inside one
  // so read is passed over when it is read again if it is long (its end
  // noted the first time), and read whole into the tree if it is short, so
  // that a text is read at most twice however deep its constructors and
  // functions nest.
  Expr* ParseTable() {
    Depth depth(this);
    Expr* e = NewExpr(E_TABLE, t_.line);
    tree_.tables.emplace_back();
    TableCons* tc = &tree_.tables.back();
    e->table = tc;
    if (Streaming()) {
      ReadParts(tc, Keep::kStream, nullptr);
    } else if (!readingAgain_) {
      const TextPlace start = PlaceNow();
      const size_t tokens = lex_.Tokens();
      ++passing_;
      ReadParts(tc, Keep::kNone, nullptr);
      --passing_;
      if (passing_ == 0) {
        tc->reader = this;
        tc->start = std::make_unique<TextPlace>(start);
      } else if (lex_.Tokens() - tokens >= kLongText) {
        passed_[start.lex.p] = {PlaceNow(), tc->listCount, tc->fieldCount, 0};
      }
    } else if (auto passed = passed_.find(lex_.At()); passed != passed_.end()) {
      tc->reader = this;
      tc->start = std::make_unique<TextPlace>(PlaceNow());
      tc->listCount = passed->second.listCount;
      tc->fieldCount = passed->second.fieldCount;
      Go(passed->second.end);
      passed_.erase(passed);
    } else {
      ReadParts(tc, Keep::kTree, nullptr);
    }
    return e;
  }

  // What becomes of a constructor's items as they are parsed: kept in the
  // tree, handed to the sink, handed to a visitor, or none of these.
  enum class Keep { kTree, kStream, kVisit, kNone };

  // The constructor from its '{' to its '}'.
  void ReadParts(TableCons* tc, Keep keep, ConstructorVisitor* visitor) {
    const int line = t_.line;
    Expect('{');
    for (int part = 0; part < 2; ++part) {
      if (t_.t == '}' || (t_.t == ';' && part == 0)) {
        if (t_.t == ';') {
          Next();
          continue;
        }
        break;
      }
      const bool record = t_.t == '[' || (t_.t == TK_NAME && Peek().t == '=');
      if (!tc->parts.empty() && tc->parts[0].list != record) {
        ErrorHere("invalid constructor syntax (two parts of the same kind)");
      }
      TablePart p;
      p.list = !record;
      p.line = line;
      p.compiled = keep == Keep::kStream;
      while (t_.t != '}' && t_.t != ';') {
        const SyntaxTree::Sizes mark = tree_.Mark();
        if (record) {
          Expr* key;
          if (t_.t == '[') {
            Next();
            key = ParseExpr();
            Expect(']');
          } else {
            key = NewExpr(E_STRING, t_.line);
            key->str = ExpectName();
          }
          Expect('=');
          Expr* value = ParseExpr();
          if (keep == Keep::kTree) {
            p.fields.emplace_back(key, value);
          } else {
            if (keep == Keep::kStream) sink_->FieldParsed(&p, key, value);
            if (keep == Keep::kVisit) visitor->Field(key, value);
            tree_.Release(mark);
          }
          ++tc->fieldCount;
        } else {
          if (keep == Keep::kTree) {
            p.items.push_back(ParseListItem());
          } else {
            if (keep == Keep::kStream) sink_->ListItemParsed(&p, ParseExpr());
            if (keep == Keep::kVisit) visitor->Item(ParseListItem());
            if (keep == Keep::kNone) ParseExpr();
            tree_.Release(mark);
          }
          ++tc->listCount;
        }
        if (t_.t != ',') break;
        Next();
      }
      if (keep == Keep::kStream) sink_->PartParsed(&p);
      if (keep == Keep::kVisit) visitor->PartEnd();
      tc->parts.push_back(std::move(p));
      if (t_.t == ';' && part == 0) {
        Next();
        continue;
      }
      break;
    }
    ExpectMatch('}', '{', line);
  }

  // ---- Reading a constructor or a function again (TextReader) ----

  // A constructor or a function inside one read again that is passed over
  // at once when read again: at least this many tokens (a shorter one is
  // read whole).
  static constexpr size_t kLongText = 4096;

  TextPlace PlaceNow() const { return {lex_.Where(), t_, depth_}; }
  void Go(const TextPlace& place) {
    lex_.Return(place.lex);
    t_ = place.token;
    ahead_.t = -1;
    depth_ = place.depth;
  }

  // Reads the constructor's text again: each item or field to the visitor,
  // its nodes gone after it.
  void ReadAgain(const TableCons& table, ConstructorVisitor* visitor) override {
    ReadAgainAt(*table.start, [&] {
      TableCons parts;
      ReadParts(&parts, Keep::kVisit, visitor);
    });
  }

  // Reads the function's body again: each statement to the sink, its nodes
  // gone once it is compiled.
  void ReadAgain(const FuncBody& function) override {
    ReadAgainAt(*function.start, [&] { ParseBlock(Blocks::kStream); });
  }

  // Reads the text at `start` again (`read`), as it was read the first time
  // (its tokens were charged then). The parser then stands where it stood.
  template <class Read>
  void ReadAgainAt(const TextPlace& start, Read read) {
    const TextPlace back = PlaceNow();
    const Token ahead = ahead_;
    const size_t perToken = lex_.PerToken();
    const bool readingAgain = readingAgain_;
    const int passing = passing_;
    lex_.ChargePerToken(0);
    ++inCondition_;
    readingAgain_ = true;
    passing_ = 0;
    Go(start);
    read();
    Go(back);
    ahead_ = ahead;
    lex_.ChargePerToken(perToken);
    --inCondition_;
    readingAgain_ = readingAgain;
    passing_ = passing;
  }

  Lexer& lex_;
  SyntaxTree& tree_;
  StatementSink* sink_;
  Token t_;
  Token ahead_;
  int depth_ = 0;
  int inCondition_ = 0;  // while and repeat conditions being parsed
  // A text being read again (ReadAgain), and the constructors and
  // functions being passed over (parsed, not kept) in a condition.
  bool readingAgain_ = false;
  int passing_ = 0;
  // Where a long constructor or function passed over ends, by where it
  // starts (a constructor's '{', a function's body), and a constructor's
  // counts or a function's last line: each is passed over once more when
  // read again.
  struct Passed {
    TextPlace end;
    size_t listCount;
    size_t fieldCount;
    int endLine;
  };
  std::unordered_map<const char*, Passed> passed_;
};

}  // namespace

void ParseChunk(Lexer& lex, SyntaxTree* tree, StatementSink* sink) {
  Parser parser(lex, *tree, sink);
  parser.Chunk();
}

}  // namespace lua31::compiler
