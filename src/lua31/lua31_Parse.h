// The scripting runtime's parser: tokens to a syntax tree, which the code
// generator then walks. The tree holds only the statements under way: at
// every depth (the chunk's top block, a function's body, the blocks of do,
// while, repeat and if) each statement is handed on as soon as it is parsed,
// a compound statement and a function are opened before their bodies and
// closed after them, and the nodes of a statement go from the tree's own
// store once it is compiled, so a long chunk or a long function never holds
// the nodes of all its statements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "lua31/lua31_Lex.h"
#include "lua31/lua31_State.h"

namespace lua31::compiler {

struct Block;
struct FuncBody;
struct TableCons;

enum EK : uint8_t {
  E_NIL,
  E_NUMBER,
  E_STRING,
  E_FUNCTION,
  E_TABLE,
  E_NAME,
  E_UPVAL,
  E_INDEX,
  E_CALL,
  E_METHOD,
  E_UNARY,
  E_BINARY,
  E_AND,
  E_OR,
  E_PAREN,
};

enum Op : uint8_t {
  B_ADD,
  B_SUB,
  B_MUL,
  B_DIV,
  B_POW,
  B_CONCAT,
  B_EQ,
  B_NE,
  B_LT,
  B_LE,
  B_GT,
  B_GE,
  U_NEG,
  U_NOT,
};

struct Expr {
  EK kind = E_NIL;
  uint8_t op = 0;
  int line = 0;
  union {
    double num = 0;  // E_NUMBER
    uint32_t at;     // E_UPVAL: where its '%' stands in the text (Token::at)
  };
  TString* str = nullptr;
  Expr* a = nullptr;
  Expr* b = nullptr;
  std::vector<Expr*> args;
  FuncBody* func = nullptr;
  TableCons* table = nullptr;
};

// A list item of a constructor. A constant (nil, a number, a string, a
// negated number) is kept as its value, with no node: a game's data tables
// are long lists of constants, and a node for each would hold several times
// the list's own size while its statement compiles.
struct ListItem {
  Expr* expr = nullptr;  // the item; null for a constant
  EK kind = E_NIL;       // a constant's kind: E_NIL, E_NUMBER or E_STRING
  int line = 0;
  union {
    double num = 0;  // E_NUMBER
    TString* str;    // E_STRING
  };
};

struct TablePart {
  bool list = true;
  int line = 0;  // the constructor's: the line of its stores
  std::vector<ListItem> items;
  std::vector<std::pair<Expr*, Expr*>> fields;
  // A part compiled as it is parsed: each item's (or field's) code as soon
  // as it is parsed, made as if the table were in register `base` (the first
  // free one of its statement); its nodes then go. The code generator moves
  // the code to the table's own register when it compiles the constructor.
  bool compiled = false;
  int base = 0;
  int registersAbove = 0;  // the most registers above `base` the code uses
  int pending = 0;         // list items not yet stored by a SETLIST
  uint32_t listBlocks = 0;
  PlainArray<Instr> code;
  LineTable lines;
  // The up-values its code names, in the order named: the statement's own
  // order of them has these where the constructor stands in it.
  std::vector<uint8_t> upvalues;
};

// What the reading of a constructor again hands on: each item or field once
// parsed (its nodes go after it), and the end of each part.
class ConstructorVisitor {
 public:
  virtual void Item(const ListItem& item) = 0;
  virtual void Field(Expr* key, Expr* value) = 0;
  virtual void PartEnd() = 0;

 protected:
  ~ConstructorVisitor() = default;
};

// Reads again the text of a constructor or a function that stands in a
// loop's condition (compiled after the text that follows it).
class TextReader {
 public:
  // The constructor, one item or field at a time.
  virtual void ReadAgain(const TableCons& table, ConstructorVisitor* visitor) = 0;
  // The function's body: its statements go to the sink as they are read,
  // a statement at a time (its code into the function open there).
  virtual void ReadAgain(const FuncBody& function) = 0;

 protected:
  ~TextReader() = default;
};

// Where the parser stood in the text: the lexer's place, the token under
// way and the syntax levels open.
struct TextPlace {
  Lexer::Place lex;
  Token token;
  int depth = 0;
};

struct TableCons {
  std::vector<TablePart> parts;
  size_t listCount = 0;
  size_t fieldCount = 0;
  // A constructor in a loop's condition, compiled after the text that
  // follows it: its items are not kept but read again from its text (at
  // `start`) when it is compiled, one at a time.
  TextReader* reader = nullptr;
  std::unique_ptr<TextPlace> start;
};

enum SK : uint8_t { S_ASSIGN, S_LOCAL, S_CALL, S_DO, S_WHILE, S_REPEAT, S_IF, S_RETURN };

struct Stat {
  SK kind = S_ASSIGN;
  int line = 0;
  std::vector<Expr*> targets;
  std::vector<Expr*> values;
  std::vector<TString*> names;
  Expr* cond = nullptr;
  Block* body = nullptr;
  std::vector<std::pair<Expr*, Block*>> clauses;
  Block* elseBlock = nullptr;
};

struct Block {
  std::vector<Stat*> stats;
};

struct FuncBody {
  std::vector<TString*> params;
  bool vararg = false;
  bool method = false;
  Block* body = nullptr;  // null when its statements were handed on as parsed
  int line = 0;
  int endLine = 0;
  Proto* compiled = nullptr;  // its prototype, once compiled as it was parsed
  // A function in a loop's condition, compiled after the text that follows
  // it: its statements are not kept but read again from its text (at
  // `start`, its body's first token) when it is compiled, one at a time.
  TextReader* reader = nullptr;
  std::unique_ptr<TextPlace> start;
};

// The nodes are made in the order they are parsed and go in the reverse
// order: a statement's nodes are those made since its start (Mark), and go
// once it is compiled (Release).
struct SyntaxTree {
  std::deque<Expr> exprs;
  std::deque<Stat> stats;
  std::deque<Block> blocks;
  std::deque<FuncBody> funcs;
  std::deque<TableCons> tables;
  struct Sizes {
    size_t exprs, stats, blocks, funcs, tables;
  };
  size_t peak = 0;  // the most nodes held at once (as Release found them)
  Sizes Mark() const {
    return {exprs.size(), stats.size(), blocks.size(), funcs.size(), tables.size()};
  }
  size_t Nodes() const {
    return exprs.size() + stats.size() + blocks.size() + funcs.size() + tables.size();
  }
  void Release(const Sizes& m) {
    peak = std::max(peak, Nodes());
    Cut(exprs, m.exprs);
    Cut(stats, m.stats);
    Cut(blocks, m.blocks);
    Cut(funcs, m.funcs);
    Cut(tables, m.tables);
  }
  template <class Nodes>
  static void Cut(Nodes& nodes, size_t size) {
    if (nodes.size() > size)
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(size), nodes.end());
  }
};

// The code generator's side of the parse: each statement is handed on as
// soon as it is parsed (Statement), a compound statement is opened once what
// comes before its body is parsed and closed after it (a while's condition
// is parsed before its body and compiled after it; a repeat's after its
// body), an if's clauses are opened and closed in turn (`more`: another
// clause follows; an else clause has no condition), a function is opened
// once its parameters are parsed and closed after its body, and Settled
// follows every statement whose nodes went. A constructor's items and
// fields are handed on one at a time as they are parsed, so that a
// constructor of any length holds no more nodes than its largest item. A
// function or a constructor inside the condition of a while or a repeat is
// compiled with the condition, after the body, as the tree alone would
// compile it, but keeps no statements or items: its text is read again when
// it is compiled (TextReader), a statement or an item at a time.
class StatementSink {
 public:
  virtual void Statement(Stat* s) = 0;
  virtual void Open(Stat* s) = 0;
  virtual void Close(Stat* s) = 0;
  virtual void OpenClause(Stat* s, Expr* cond) = 0;
  virtual void CloseClause(Stat* s, bool more) = 0;
  virtual void OpenFunction(FuncBody* f) = 0;
  virtual void CloseFunction(FuncBody* f) = 0;
  virtual void Settled() = 0;
  // A constructor's part compiled as it is parsed: each item or field once
  // parsed (its nodes go after), then the part's end.
  virtual void ListItemParsed(TablePart* part, Expr* item) = 0;
  virtual void FieldParsed(TablePart* part, Expr* key, Expr* value) = 0;
  virtual void PartParsed(TablePart* part) = 0;

 protected:
  ~StatementSink() = default;
};

// What a compile counts in the script heap for each token of a statement
// while that statement is parsed and compiled: a token makes at
// most about one node of the tree and its place in a list, plus its share of
// the code and constants being generated.
constexpr size_t kCompileBytesPerToken = sizeof(Expr) + 4 * sizeof(void*) + 16;

// Parses the chunk into `sink` as it goes: the nodes of each statement and
// the charges of its tokens go once the sink has it. Throws CompileError.
void ParseChunk(Lexer& lex, SyntaxTree* tree, StatementSink* sink);

}  // namespace lua31::compiler
