// The scripting runtime's code generator: walks the parser's syntax tree and
// emits register code (lua31_Code.h) with a line number per instruction,
// one prototype per function. Compile at the end drives the three stages:
// lexer (lua31_Lex.cpp), parser (lua31_Parse.cpp) and this one, a statement
// of the chunk's top block at a time.
#include "lua31/lua31_Code.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lua31/lua31_Parse.h"

namespace lua31 {
namespace compiler {
namespace {

constexpr int kMaxLocals = 200;  // active locals per function
constexpr int kMaxUpvalues = 255;
constexpr uint32_t kMaxConstants = 65535;
constexpr uint32_t kMaxListBlocks = 1024;

using JumpList = std::vector<int>;

// The bytes a prototype's code, lines and tables take.
size_t ProtoBytes(const Proto& p) {
  return sizeof(Proto) + p.code.capacity() * sizeof(Instr) + p.lines.Bytes() +
         p.k.capacity() * sizeof(Value) + p.children.capacity() * sizeof(Proto*) +
         p.upvals.capacity() * sizeof(UpvalDesc) + p.upvalsInText.capacity() +
         p.upvalsInWalk.capacity();
}

// Whether the slots are 0, 1, 2, ... in turn.
bool InSlotOrder(const std::vector<uint8_t>& slots) {
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] != i) return false;
  }
  return true;
}

// Room for one more item, growing by half: a chunk's code is the largest
// thing a compile holds, and doubling would leave up to half of it unused.
template <class Array>
void RoomForOne(Array& v) {
  if (v.size() == v.capacity()) v.reserve(v.size() + v.size() / 2 + 16);
}

class CodeGen final : public StatementSink {
 public:
  CodeGen(State* L, Chunk* chunk, Lexer& lex) : L_(L), chunk_(chunk), lex_(lex) {}
  // What the code made so far was charged goes back; Compile charges the
  // chunk whole once it is made.
  ~CodeGen() { FreeBytes(L_, codeCharged_); }
  CodeGen(const CodeGen&) = delete;
  CodeGen& operator=(const CodeGen&) = delete;

  // Parses and compiles the chunk, each statement as soon as it is parsed:
  // its tree then goes, and the code made so far is charged to the script
  // heap in place of what its tokens were charged.
  void Main(SyntaxTree* tree) {
    FuncBody body;
    body.line = 0;
    StartFunction(&body);
    ParseChunk(lex_, tree, this);
    body.endLine = lex_.line();
    FinishFunction(&body);
  }

  // ---- The parser's side (StatementSink) ----

  void Statement(Stat* s) override {
    GenStat(s);
    fs_->freereg = NumActive();
  }
  void Open(Stat* s) override { OpenStat(s); }
  void Close(Stat* s) override {
    CloseStat(s);
    fs_->freereg = NumActive();
  }
  void OpenClause(Stat*, Expr* cond) override { StartClause(cond); }
  void CloseClause(Stat*, bool more) override { EndClause(more); }
  void OpenFunction(FuncBody* f) override { StartFunction(f); }
  void CloseFunction(FuncBody* f) override { f->compiled = FinishFunction(f); }
  void Settled() override {
    size_t open = 0;
    for (const FuncState& f : funcs_) open += ProtoBytes(*f.p);
    ChargeCode(doneBytes_ + open);
  }
  void ListItemParsed(TablePart* part, Expr* item) override {
    IntoPart(part, [&](int table) { GenListItem(table, item, &part->pending, &part->listBlocks); });
  }
  void FieldParsed(TablePart* part, Expr* key, Expr* value) override {
    IntoPart(part, [&](int table) { GenField(table, key, value); });
  }
  void PartParsed(TablePart* part) override {
    if (part->pending)
      IntoPart(part, [&](int table) { FlushList(table, &part->pending, &part->listBlocks); });
  }

 private:
  struct FuncState {
    FuncState* prev = nullptr;
    Proto* p = nullptr;
    std::vector<TString*> actives;  // active locals; register = position
    int freereg = 0;
    std::unordered_map<const TString*, uint32_t> strK;
    // A number's bits are the text's own choice: hashed under the
    // runtime's key, not taken as they are.
    struct NumberHash {
      size_t operator()(uint64_t bits) const { return HashNumberBits(bits); }
    };
    std::unordered_map<uint64_t, uint32_t, NumberHash> numK;
    int64_t nilK = -1;
    std::vector<TString*> upnames;
    std::vector<uint32_t> upnamedAt;  // where the text first names each up-value
    // The up-values in the order a walk of each statement's whole tree would
    // meet them (Proto::upvalsInWalk). The items of a constructor's part
    // compiled as they are parsed name theirs ahead of the statement around
    // it: they go to the part (`ahead`), and the walk meets them where the
    // part's code is moved into the statement's.
    std::vector<uint8_t> walked;
    std::bitset<kMaxUpvalues> met;  // the up-values in `walked`
    std::vector<uint8_t>* ahead = nullptr;
    int savedLine = 0;  // the line of the code around it, back once it is done
  };

  // A compound statement whose body is being compiled.
  struct OpenStatement {
    JumpList jumps;    // while: the jump to the test; if: the clauses' exits
    JumpList isFalse;  // if: the jumps past the clause under way
    int top = 0;       // while, repeat: the first instruction of the body
  };

  [[noreturn]] void Error(const std::string& message) { lex_.Error(line_, message, nullptr); }

  int Here() const { return static_cast<int>(fs_->p->code.size()); }

  int Emit(Instr i) {
    RoomForOne(fs_->p->code);
    fs_->p->lines.Note(fs_->p->code.size(), line_);
    fs_->p->code.push_back(i);
    return Here() - 1;
  }

  int EmitJump() { return Emit(MakeJ(OP_JMP, 0)); }

  void PatchTo(const JumpList& list, int target) {
    for (int pc : list) {
      const int offset = target - (pc + 1);
      if (offset > kJumpBias || offset < -kJumpBias) Error("control structure too long");
      fs_->p->code[pc] = MakeJ(OP_JMP, offset);
    }
  }

  int NumActive() const { return static_cast<int>(fs_->actives.size()); }

  int Reserve(int n) {
    const int r = fs_->freereg;
    fs_->freereg += n;
    if (fs_->freereg > kMaxRegisters) Error("function or expression too complex");
    if (fs_->freereg > fs_->p->maxstack) fs_->p->maxstack = static_cast<uint8_t>(fs_->freereg);
    return r;
  }

  uint32_t AddK(const Value& v) {
    std::vector<Value>& k = fs_->p->k;
    if (k.size() >= kMaxConstants) Error("too many constants");
    k.push_back(v);
    return static_cast<uint32_t>(k.size() - 1);
  }

  uint32_t StrK(TString* s) {
    auto it = fs_->strK.find(s);
    if (it != fs_->strK.end()) return it->second;
    const uint32_t i = AddK(StringValue(s));
    fs_->strK[s] = i;
    return i;
  }

  uint32_t NumK(double n) {
    uint64_t bits;
    std::memcpy(&bits, &n, 8);
    auto it = fs_->numK.find(bits);
    if (it != fs_->numK.end()) return it->second;
    const uint32_t i = AddK(NumberValue(n));
    fs_->numK[bits] = i;
    return i;
  }

  uint32_t NilK() {
    if (fs_->nilK < 0) fs_->nilK = AddK(NilValue());
    return static_cast<uint32_t>(fs_->nilK);
  }

  // ---- Functions and blocks ----

  void AddLocal(TString* name) {
    if (NumActive() >= kMaxLocals) Error("too many local variables");
    fs_->actives.push_back(name);
  }

  // A function of the tree, or one whose statements are read again from
  // its text (they come through the StatementSink as they are read).
  Proto* Function(FuncBody* f) {
    StartFunction(f);
    if (f->reader) {
      f->reader->ReadAgain(*f);
    } else {
      GenStats(f->body);
    }
    return FinishFunction(f);
  }

  // Starts a function's prototype, its parameters its first locals and its
  // body a block; its body's code follows, then FinishFunction.
  void StartFunction(FuncBody* f) {
    auto owned = std::make_unique<Proto>();
    Proto* p = owned.get();
    p->chunk = chunk_;
    p->index = static_cast<uint32_t>(chunk_->protos.size());
    p->linedefined = f->line;
    chunk_->protos.push_back(std::move(owned));
    FuncState* fs = &funcs_.emplace_back();
    fs->prev = fs_;
    fs->p = p;
    fs->savedLine = line_;
    fs_ = fs;
    line_ = f->line;
    if (f->method) AddLocal(NewString(L_, "self"));
    for (TString* name : f->params) AddLocal(name);
    if (NumActive() > kMaxLocals - 1) Error("too many parameters");
    p->numparams = static_cast<uint8_t>(NumActive());
    if (f->vararg) {
      p->isVararg = 1;
      AddLocal(NewString(L_, "arg"));
    }
    Reserve(NumActive());
    StartBlock();
  }

  // Ends the current function's code at its last line; the prototype keeps
  // no room it does not use.
  Proto* FinishFunction(FuncBody* f) {
    EndBlock();
    Proto* p = fs_->p;
    line_ = f->endLine;
    Emit(MakeABC(OP_RETURN, 0, 1, 0));
    if (p->maxstack < 2) p->maxstack = 2;
    UpvalueOrders(p);
    p->code.shrink_to_fit();
    p->lines.shrink_to_fit();
    p->k.shrink_to_fit();
    p->children.shrink_to_fit();
    p->upvals.shrink_to_fit();
    line_ = fs_->savedLine;
    fs_ = fs_->prev;
    funcs_.pop_back();
    doneBytes_ += ProtoBytes(*p);
    return p;
  }

  // Charges the script heap what the code made so far takes.
  void ChargeCode(size_t bytes) {
    if (bytes > codeCharged_) {
      ChargeBytes(L_, bytes - codeCharged_);
    } else {
      FreeBytes(L_, codeCharged_ - bytes);
    }
    codeCharged_ = bytes;
  }

  // A block's locals go at its end.
  void StartBlock() { blocks_.push_back(fs_->actives.size()); }
  void EndBlock() {
    fs_->actives.resize(blocks_.back());
    blocks_.pop_back();
    fs_->freereg = NumActive();
  }

  // The statements of a block of the tree (between StartBlock and EndBlock).
  void GenStats(Block* b) {
    for (Stat* s : b->stats) {
      GenStat(s);
      fs_->freereg = NumActive();
    }
  }

  // ---- Names ----

  // The register of a visible local of the current function, or -1 (a
  // global). A local of an enclosing function is a compile error.
  int ResolveName(TString* name) {
    for (int i = NumActive() - 1; i >= 0; --i) {
      if (fs_->actives[i] == name) return i;
    }
    for (FuncState* f = fs_->prev; f; f = f->prev) {
      for (TString* a : f->actives) {
        if (a == name) {
          Error(std::string("cannot access local variable '") + name->data() +
                "' of an enclosing function (use %" + name->data() + ")");
        }
      }
    }
    return -1;
  }

  // The slot of the up-value `name`, named at `at` in the text.
  uint32_t ResolveUpvalue(TString* name, uint32_t at) {
    if (!fs_->prev) {
      Error(std::string("up-value %") + name->data() + " used outside a function");
    }
    for (size_t i = 0; i < fs_->upnames.size(); ++i) {
      if (fs_->upnames[i] == name) {
        fs_->upnamedAt[i] = std::min(fs_->upnamedAt[i], at);
        Walk(static_cast<uint8_t>(i));
        return static_cast<uint32_t>(i);
      }
    }
    UpvalDesc d;
    bool found = false;
    const std::vector<TString*>& outer = fs_->prev->actives;
    for (int i = static_cast<int>(outer.size()) - 1; i >= 0; --i) {
      if (outer[i] == name) {
        d.reg = static_cast<uint8_t>(i);
        found = true;
        break;
      }
    }
    if (!found) {
      for (FuncState* f = fs_->prev->prev; f; f = f->prev) {
        for (TString* a : f->actives) {
          if (a == name) {
            Error(std::string("up-value %") + name->data() +
                  " must be a global or a local of the immediately enclosing function");
          }
        }
      }
      d.global = name;
    }
    if (fs_->upnames.size() >= kMaxUpvalues) Error("too many up-values");
    fs_->upnames.push_back(name);
    fs_->upnamedAt.push_back(at);
    fs_->p->upvals.push_back(d);
    const auto slot = static_cast<uint8_t>(fs_->upnames.size() - 1);
    Walk(slot);
    return slot;
  }

  // The walk of the statement's tree meets the up-value here, or where the
  // constructor's part compiled ahead stands.
  void Walk(uint8_t slot) {
    FuncState& fs = *fs_;
    if (fs.ahead) {
      if (std::find(fs.ahead->begin(), fs.ahead->end(), slot) == fs.ahead->end()) {
        fs.ahead->push_back(slot);
      }
    } else if (!fs.met[slot]) {
      fs.met[slot] = true;
      fs.walked.push_back(slot);
    }
  }

  // The prototype's up-values in the text's order and in the walk's, each
  // kept where it is not the slots' own.
  void UpvalueOrders(Proto* p) {
    const FuncState& fs = *fs_;
    std::vector<uint8_t> text(fs.upnames.size());
    std::iota(text.begin(), text.end(), uint8_t{0});
    std::sort(text.begin(), text.end(),
              [&](uint8_t a, uint8_t b) { return fs.upnamedAt[a] < fs.upnamedAt[b]; });
    if (!InSlotOrder(text)) p->upvalsInText = std::move(text);
    // Every up-value was met: a part compiled ahead is moved into its
    // statement whenever the statement compiles.
    if (!InSlotOrder(fs.walked)) p->upvalsInWalk = fs.walked;
  }

  // ---- Expressions ----

  static bool IsCall(const Expr* e) { return e->kind == E_CALL || e->kind == E_METHOD; }
  static bool IsConstant(const Expr* e) {
    return e->kind == E_NIL || e->kind == E_NUMBER || e->kind == E_STRING;
  }

  uint32_t ConstantIndex(const Expr* e) {
    if (e->kind == E_NUMBER) return NumK(e->num);
    if (e->kind == E_STRING) return StrK(e->str);
    return NilK();
  }

  // Folds arithmetic on two number literals (the same doubles the
  // interpreter would compute).
  bool Fold(Expr* e, double* out) {
    if (e->kind == E_NUMBER) {
      *out = e->num;
      return true;
    }
    if (e->kind == E_UNARY && e->op == U_NEG) {
      double v;
      if (!Fold(e->a, &v)) return false;
      *out = -v;
      return true;
    }
    if (e->kind == E_BINARY && e->op <= B_DIV) {
      double a, b;
      if (!Fold(e->a, &a) || !Fold(e->b, &b)) return false;
      switch (e->op) {
        case B_ADD:
          *out = a + b;
          break;
        case B_SUB:
          *out = a - b;
          break;
        case B_MUL:
          *out = a * b;
          break;
        default:
          *out = a / b;
          break;
      }
      return true;
    }
    return false;
  }

  void LoadNumber(int r, double n) {
    if (n == std::floor(n) && n >= -32767.0 && n <= 32768.0 && !(n == 0 && std::signbit(n))) {
      Emit(MakeABx(OP_LOADNUM, r, static_cast<uint32_t>(static_cast<int32_t>(n) + 32767)));
    } else {
      Emit(MakeABx(OP_LOADK, r, NumK(n)));
    }
  }

  int NextReg(Expr* e) {
    const int r = Reserve(1);
    ToReg(e, r);
    return r;
  }

  int AnyReg(Expr* e) {
    if (e->kind == E_PAREN) return AnyReg(e->a);
    if (e->kind == E_NAME) {
      const int r = ResolveName(e->str);
      if (r >= 0) return r;
    }
    return NextReg(e);
  }

  // Puts the value of e in register r. Registers above fs_->freereg are
  // free for temporaries; r itself was reserved by the caller.
  void ToReg(Expr* e, int r) {
    const int save = fs_->freereg;
    const int savedLine = line_;
    line_ = e->line;
    // An expression that writes its target before it has read everything
    // goes through a temporary when the target is a live local.
    if (r < NumActive() && (e->kind == E_AND || e->kind == E_OR || e->kind == E_TABLE)) {
      const int t = NextReg(e);
      Emit(MakeABC(OP_MOVE, r, t, 0));
      fs_->freereg = save;
      line_ = savedLine;
      return;
    }
    switch (e->kind) {
      case E_NIL:
        Emit(MakeABC(OP_LOADNIL, r, 0, 0));
        break;
      case E_NUMBER:
        LoadNumber(r, e->num);
        break;
      case E_STRING:
        Emit(MakeABx(OP_LOADK, r, StrK(e->str)));
        break;
      case E_FUNCTION: {
        Proto* child = e->func->compiled ? e->func->compiled : Function(e->func);
        line_ = e->line;
        std::vector<Proto*>& children = fs_->p->children;
        if (children.size() >= kMaxConstants) Error("too many functions");
        children.push_back(child);
        Emit(MakeABx(OP_CLOSURE, r, static_cast<uint32_t>(children.size() - 1)));
        break;
      }
      case E_TABLE:
        if (r == fs_->freereg - 1 && r >= NumActive()) {
          GenTable(e, r);
        } else {
          const int t = Reserve(1);
          GenTable(e, t);
          Emit(MakeABC(OP_MOVE, r, t, 0));
        }
        break;
      case E_NAME: {
        const int local = ResolveName(e->str);
        if (local >= 0) {
          if (local != r) Emit(MakeABC(OP_MOVE, r, local, 0));
        } else {
          Emit(MakeABx(OP_GETGLOBAL, r, StrK(e->str)));
        }
        break;
      }
      case E_UPVAL:
        Emit(MakeABC(OP_GETUPVAL, r, ResolveUpvalue(e->str, e->at), 0));
        break;
      case E_INDEX: {
        const int o = AnyReg(e->a);
        if (e->b->kind == E_STRING && StrK(e->b->str) <= 255) {
          line_ = e->line;
          Emit(MakeABC(OP_GETFIELD, r, o, StrK(e->b->str)));
        } else {
          const int k = AnyReg(e->b);
          line_ = e->line;
          Emit(MakeABC(OP_GETTABLE, r, o, k));
        }
        break;
      }
      case E_CALL:
      case E_METHOD:
        if (r == fs_->freereg - 1 && r >= NumActive()) {
          fs_->freereg = r;
          GenCall(e, r, 1);
        } else {
          const int base = fs_->freereg;
          GenCall(e, base, 1);
          Emit(MakeABC(OP_MOVE, r, base, 0));
        }
        break;
      case E_PAREN:
        ToReg(e->a, r);
        break;
      case E_UNARY: {
        double folded;
        if (e->op == U_NEG && Fold(e, &folded)) {
          LoadNumber(r, folded);
        } else if (e->op == U_NOT && IsConstant(e->a)) {
          if (e->a->kind == E_NIL) {
            LoadNumber(r, 1);
          } else {
            Emit(MakeABC(OP_LOADNIL, r, 0, 0));
          }
        } else {
          const int b = AnyReg(e->a);
          line_ = e->line;
          Emit(MakeABC(e->op == U_NEG ? OP_UNM : OP_NOT, r, b, 0));
        }
        break;
      }
      case E_BINARY:
        GenBinary(e, r);
        break;
      case E_AND:
      case E_OR: {
        ToReg(e->a, r);
        line_ = e->line;
        Emit(MakeABC(OP_TEST, r, 0, e->kind == E_AND ? 0 : 1));
        JumpList end{EmitJump()};
        ToReg(e->b, r);
        PatchTo(end, Here());
        break;
      }
    }
    fs_->freereg = save;
    line_ = savedLine;
  }

  void GenBinary(Expr* e, int r) {
    switch (e->op) {
      case B_ADD:
      case B_SUB:
      case B_MUL:
      case B_DIV: {
        double folded;
        if (Fold(e, &folded)) {
          LoadNumber(r, folded);
          return;
        }
        const int b = AnyReg(e->a);
        static const OpCode plain[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV};
        static const OpCode withK[] = {OP_ADDK, OP_SUBK, OP_MULK, OP_DIVK};
        if (e->b->kind == E_NUMBER && NumK(e->b->num) <= 255) {
          line_ = e->line;
          Emit(MakeABC(withK[e->op], r, b, NumK(e->b->num)));
        } else {
          const int c = AnyReg(e->b);
          line_ = e->line;
          Emit(MakeABC(plain[e->op], r, b, c));
        }
        return;
      }
      case B_POW: {
        const int b = AnyReg(e->a);
        const int c = AnyReg(e->b);
        line_ = e->line;
        Emit(MakeABC(OP_POW, r, b, c));
        return;
      }
      case B_CONCAT: {
        // a .. b .. c is (a .. b) .. c: the left spine becomes one run of
        // consecutive registers joined by one instruction.
        std::vector<Expr*> operands;
        Expr* x = e;
        while (x->kind == E_BINARY && x->op == B_CONCAT) {
          operands.push_back(x->b);
          x = x->a;
        }
        operands.push_back(x);
        const int n = static_cast<int>(operands.size());
        const int base = Reserve(n);
        for (int i = 0; i < n; ++i) ToReg(operands[n - 1 - i], base + i);
        line_ = e->line;
        Emit(MakeABC(OP_CONCAT, r, base, base + n - 1));
        return;
      }
      case B_LT:
      case B_LE:
      case B_GT:
      case B_GE: {
        // An order comparison as a value keeps a tag method's own result.
        const int b = AnyReg(e->a);
        const int c = AnyReg(e->b);
        static const OpCode value[] = {OP_LTV, OP_LEV, OP_GTV, OP_GEV};
        line_ = e->line;
        Emit(MakeABC(value[e->op - B_LT], r, b, c));
        return;
      }
      default: {
        // Equality as a value: 1 or nil.
        JumpList isFalse;
        CondJump(e, false, isFalse);
        LoadNumber(r, 1);
        JumpList end{EmitJump()};
        PatchTo(isFalse, Here());
        Emit(MakeABC(OP_LOADNIL, r, 0, 0));
        PatchTo(end, Here());
        return;
      }
    }
  }

  // Emits code that jumps (adding the jump to `list`) when the truth of e
  // equals `jumpIf`, and falls through otherwise.
  void CondJump(Expr* e, bool jumpIf, JumpList& list) {
    const int savedLine = line_;
    line_ = e->line;
    const int save = fs_->freereg;
    switch (e->kind) {
      case E_NIL:
        if (!jumpIf) list.push_back(EmitJump());
        break;
      case E_NUMBER:
      case E_STRING:
        if (jumpIf) list.push_back(EmitJump());
        break;
      case E_PAREN:
        CondJump(e->a, jumpIf, list);
        break;
      case E_UNARY:
        if (e->op == U_NOT) {
          CondJump(e->a, !jumpIf, list);
        } else {
          Test(e, jumpIf, list);
        }
        break;
      case E_AND:
      case E_OR: {
        const bool isAnd = e->kind == E_AND;
        if (jumpIf != isAnd) {
          // and, jump when false / or, jump when true: either side decides.
          CondJump(e->a, jumpIf, list);
          CondJump(e->b, jumpIf, list);
        } else {
          JumpList skip;
          CondJump(e->a, !jumpIf, skip);
          CondJump(e->b, jumpIf, list);
          PatchTo(skip, Here());
        }
        break;
      }
      case E_BINARY:
        if (e->op >= B_EQ) {
          Compare(e, jumpIf, list);
        } else {
          Test(e, jumpIf, list);
        }
        break;
      default:
        Test(e, jumpIf, list);
        break;
    }
    fs_->freereg = save;
    line_ = savedLine;
  }

  void Test(Expr* e, bool jumpIf, JumpList& list) {
    const int r = AnyReg(e);
    Emit(MakeABC(OP_TEST, r, 0, jumpIf ? 1 : 0));
    list.push_back(EmitJump());
  }

  void Compare(Expr* e, bool jumpIf, JumpList& list) {
    const int b = AnyReg(e->a);
    OpCode op;
    OpCode opK;
    uint32_t a = jumpIf ? 1 : 0;
    switch (e->op) {
      case B_EQ:
        op = OP_EQ, opK = OP_EQK;
        break;
      case B_NE:
        op = OP_EQ, opK = OP_EQK, a ^= 1;
        break;
      case B_LT:
        op = OP_LT, opK = OP_LTK;
        break;
      case B_LE:
        op = OP_LE, opK = OP_LEK;
        break;
      case B_GT:
        op = OP_GT, opK = OP_GTK;
        break;
      default:
        op = OP_GE, opK = OP_GEK;
        break;
    }
    if (IsConstant(e->b) && ConstantIndex(e->b) <= 255) {
      line_ = e->line;
      Emit(MakeABC(opK, a, b, ConstantIndex(e->b)));
    } else {
      const int c = AnyReg(e->b);
      line_ = e->line;
      Emit(MakeABC(op, a, b, c));
    }
    list.push_back(EmitJump());
  }

  // The function goes to register base (== freereg), its arguments above;
  // afterwards freereg is base again and the results start at base.
  void GenCall(Expr* e, int base, int nresults) {
    if (e->kind == E_METHOD) {
      Reserve(2);
      const uint32_t k = StrK(e->str);
      if (k <= 255) {
        const int o = AnyReg(e->a);
        line_ = e->line;
        Emit(MakeABC(OP_SELF, base, o, k));
      } else {
        ToReg(e->a, base + 1);
        const int t = Reserve(1);
        Emit(MakeABx(OP_LOADK, t, k));
        Emit(MakeABC(OP_GETTABLE, base, base + 1, t));
      }
      fs_->freereg = base + 2;
    } else {
      Reserve(1);
      ToReg(e->a, base);
    }
    for (Expr* arg : e->args) NextReg(arg);
    const int nargs = fs_->freereg - base - 1;
    line_ = e->line;
    Emit(MakeABC(OP_CALL, base, nargs + 1, nresults + 1));
    fs_->freereg = base;
  }

  void GenTable(Expr* e, int r) {
    TableCons* tc = e->table;
    Emit(MakeABC(OP_NEWTABLE, r, static_cast<uint32_t>(std::min<size_t>(tc->listCount, 255)),
                 static_cast<uint32_t>(std::min<size_t>(tc->fieldCount, 255))));
    if (tc->reader) {
      TableFiller filler(this, r);
      tc->reader->ReadAgain(*tc, &filler);
      return;
    }
    for (TablePart& part : tc->parts) {
      if (part.compiled) {
        MovePart(part, r);
      } else if (part.list) {
        TableFiller filler(this, r);
        for (const ListItem& item : part.items) filler.Item(item);
        filler.PartEnd();
      } else {
        for (auto& [key, value] : part.fields) GenField(r, key, value);
      }
    }
  }

  // Fills the table in register r with the items and fields of its parts in
  // turn.
  class TableFiller final : public ConstructorVisitor {
   public:
    TableFiller(CodeGen* gen, int r) : gen_(gen), r_(r) {}
    void Item(const ListItem& item) override {
      if (item.expr) {
        gen_->GenListItem(r_, item.expr, &pending_, &blocks_);
        return;
      }
      Expr constant;
      constant.kind = item.kind;
      constant.line = item.line;
      if (item.kind == E_NUMBER) constant.num = item.num;
      if (item.kind == E_STRING) constant.str = item.str;
      gen_->GenListItem(r_, &constant, &pending_, &blocks_);
    }
    void Field(Expr* key, Expr* value) override { gen_->GenField(r_, key, value); }
    void PartEnd() override {
      if (pending_) gen_->FlushList(r_, &pending_, &blocks_);
      blocks_ = 0;
    }

   private:
    CodeGen* gen_;
    int r_;
    int pending_ = 0;
    uint32_t blocks_ = 0;
  };

  // A list item of the table in register r, in the next register after the
  // items pending; a SETLIST stores each block of them.
  void GenListItem(int r, Expr* item, int* pending, uint32_t* blocks) {
    fs_->freereg = r + 1 + *pending;
    NextReg(item);
    if (++*pending == kListBlock) FlushList(r, pending, blocks);
  }

  void FlushList(int r, int* pending, uint32_t* blocks) {
    if (*blocks >= kMaxListBlocks) Error("table constructor too long");
    Emit(MakeABx(OP_SETLIST, r, *blocks << 6 | static_cast<uint32_t>(*pending)));
    ++*blocks;
    *pending = 0;
    fs_->freereg = r + 1;
  }

  void GenField(int r, Expr* key, Expr* value) {
    const int save = fs_->freereg;
    if (key->kind == E_STRING && StrK(key->str) <= 255) {
      const int v = AnyReg(value);
      Emit(MakeABC(OP_SETFIELD, r, StrK(key->str), v));
    } else {
      const int k = AnyReg(key);
      const int v = AnyReg(value);
      Emit(MakeABC(OP_SETTABLE, r, k, v));
    }
    fs_->freereg = save;
  }

  // Compiles some of a part as it is parsed, the table taken to be in the
  // statement's first free register (the part's base), and moves the code
  // made into the part. Its stores carry the constructor's line, as they do
  // when the constructor compiles with its statement.
  template <class Work>
  void IntoPart(TablePart* part, Work work) {
    Proto* p = fs_->p;
    const int base = NumActive();
    part->base = base;
    const size_t start = p->code.size();
    const int savedLine = line_;
    line_ = part->line;
    const uint8_t savedStack = p->maxstack;
    p->maxstack = 0;
    fs_->freereg = base + 1;
    std::vector<uint8_t>* const ahead = fs_->ahead;
    fs_->ahead = &part->upvalues;
    work(base);
    fs_->ahead = ahead;
    part->registersAbove = std::max(part->registersAbove, p->maxstack - base);
    p->maxstack = std::max(savedStack, p->maxstack);
    p->lines.EachRun(start, p->code.size(), [&](size_t first, size_t end, int32_t line) {
      part->lines.Note(part->code.size(), line);
      for (size_t i = first; i < end; ++i) part->code.push_back(p->code[i]);
    });
    p->code.CutTo(start);
    p->lines.CutTo(start);
    fs_->freereg = base;
    line_ = savedLine;
  }

  // A compiled part's code, moved from its base to the table's register r:
  // the registers from the base up move by as much, the locals below it stay.
  void MovePart(const TablePart& part, int r) {
    const int shift = r - part.base;
    if (r + part.registersAbove > kMaxRegisters) Error("function or expression too complex");
    if (r + part.registersAbove > fs_->p->maxstack) {
      fs_->p->maxstack = static_cast<uint8_t>(r + part.registersAbove);
    }
    const int savedLine = line_;
    part.lines.EachRun(0, part.code.size(), [&](size_t first, size_t end, int32_t line) {
      line_ = line;
      for (size_t i = first; i < end; ++i) Emit(MovedRegisters(part.code[i], part.base, shift));
    });
    line_ = savedLine;
    fs_->freereg = r + 1;
    for (uint8_t slot : part.upvalues) Walk(slot);
  }

  // An instruction with each of its register operands from `base` up moved
  // by `shift`.
  static Instr MovedRegisters(Instr i, int base, int shift) {
    const auto moved = [&](uint32_t reg) {
      return static_cast<int>(reg) >= base ? reg + static_cast<uint32_t>(shift) : reg;
    };
    const OpCode op = GetOp(i);
    const uint32_t a = GetA(i), b = GetB(i), c = GetC(i);
    switch (op) {
      case OP_JMP:
        return i;
      case OP_LOADK:
      case OP_LOADNUM:
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
      case OP_SETLIST:
      case OP_CLOSURE:
        return MakeABx(op, moved(a), GetBx(i));
      case OP_LOADNIL:
      case OP_GETUPVAL:
      case OP_NEWTABLE:
      case OP_CALL:
      case OP_RETURN:
      case OP_TEST:
        return MakeABC(op, moved(a), b, c);
      case OP_GETFIELD:
      case OP_SELF:
      case OP_ADDK:
      case OP_SUBK:
      case OP_MULK:
      case OP_DIVK:
        return MakeABC(op, moved(a), moved(b), c);
      case OP_SETFIELD:
        return MakeABC(op, moved(a), b, moved(c));
      case OP_EQ:
      case OP_LT:
      case OP_LE:
      case OP_GT:
      case OP_GE:
        return MakeABC(op, a, moved(b), moved(c));
      case OP_EQK:
      case OP_LTK:
      case OP_LEK:
      case OP_GTK:
      case OP_GEK:
        return MakeABC(op, a, moved(b), c);
      case OP_MOVE:
      case OP_UNM:
      case OP_NOT:
        return MakeABC(op, moved(a), moved(b), c);
      case OP_GETTABLE:
      case OP_SETTABLE:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_POW:
      case OP_CONCAT:
      case OP_LTV:
      case OP_LEV:
      case OP_GTV:
      case OP_GEV:
        return MakeABC(op, moved(a), moved(b), moved(c));
      case OP_COUNT:
        break;
    }
    return i;
  }

  // ---- Statements ----

  // The code of a compound statement before its body (an if's before its
  // first clause) and after it.
  void OpenStat(Stat* s) {
    line_ = s->line;
    OpenStatement& o = open_.emplace_back();
    if (s->kind == S_IF) return;
    // A while's test sits after its body: one jump per turn.
    if (s->kind == S_WHILE) o.jumps.push_back(EmitJump());
    o.top = Here();
    StartBlock();
  }
  void CloseStat(Stat* s) {
    OpenStatement& o = open_.back();
    if (s->kind == S_IF) {
      PatchTo(o.jumps, Here());
    } else {
      EndBlock();
      if (s->kind != S_DO) {
        if (s->kind == S_WHILE) PatchTo(o.jumps, Here());
        JumpList again;
        CondJump(s->cond, s->kind == S_WHILE, again);
        PatchTo(again, o.top);
      }
    }
    open_.pop_back();
  }
  // An if's clause: its test (none for else), its block, then the jump out
  // of the if when another clause follows.
  void StartClause(Expr* cond) {
    if (cond) CondJump(cond, false, open_.back().isFalse);
    StartBlock();
  }
  void EndClause(bool more) {
    EndBlock();
    OpenStatement& o = open_.back();
    if (more) o.jumps.push_back(EmitJump());
    PatchTo(o.isFalse, Here());
    o.isFalse.clear();
  }

  void Store(Expr* target, int valueReg) {
    line_ = target->line;
    if (target->kind == E_NAME) {
      const int local = ResolveName(target->str);
      if (local >= 0) {
        if (local != valueReg) Emit(MakeABC(OP_MOVE, local, valueReg, 0));
      } else {
        Emit(MakeABx(OP_SETGLOBAL, valueReg, StrK(target->str)));
      }
    }
  }

  void GenAssign(Stat* s) {
    const size_t n = s->targets.size();
    if (n == 1 && s->values.size() == 1) {
      Expr* target = s->targets[0];
      Expr* value = s->values[0];
      if (target->kind == E_NAME) {
        const int local = ResolveName(target->str);
        if (local >= 0) {
          ToReg(value, local);
        } else {
          const int v = AnyReg(value);
          line_ = s->line;
          Emit(MakeABx(OP_SETGLOBAL, v, StrK(target->str)));
        }
        return;
      }
      const int o = AnyReg(target->a);
      if (target->b->kind == E_STRING && StrK(target->b->str) <= 255) {
        const int v = AnyReg(value);
        line_ = target->line;
        Emit(MakeABC(OP_SETFIELD, o, StrK(target->b->str), v));
      } else {
        const int k = AnyReg(target->b);
        const int v = AnyReg(value);
        line_ = target->line;
        Emit(MakeABC(OP_SETTABLE, o, k, v));
      }
      return;
    }
    // Several targets: the tables and keys on the left, then the values
    // (adjusted to the number of targets), then the stores.
    std::vector<std::pair<int, int>> places(n, {-1, -1});
    for (size_t i = 0; i < n; ++i) {
      Expr* t = s->targets[i];
      if (t->kind == E_INDEX) {
        places[i].first = NextReg(t->a);
        places[i].second = NextReg(t->b);
      }
    }
    const int base = fs_->freereg;
    AdjustedValues(s->values, n);
    for (size_t i = 0; i < n; ++i) {
      Expr* t = s->targets[i];
      const int v = base + static_cast<int>(i);
      if (t->kind == E_INDEX) {
        line_ = t->line;
        Emit(MakeABC(OP_SETTABLE, places[i].first, places[i].second, v));
      } else {
        Store(t, v);
      }
    }
  }

  // Evaluates values into n consecutive new registers from freereg: a final
  // call gives all the values still missing, extra values are dropped and
  // missing ones are nil.
  void AdjustedValues(const std::vector<Expr*>& values, size_t n) {
    const int base = fs_->freereg;
    const size_t m = values.size();
    for (size_t i = 0; i < m; ++i) {
      Expr* v = values[i];
      if (i == m - 1 && IsCall(v) && i < n) {
        const int want = static_cast<int>(n - i);
        GenCall(v, fs_->freereg, want);
        Reserve(want);
        return;
      }
      NextReg(v);
    }
    if (m < n) {
      const int first = Reserve(static_cast<int>(n - m));
      Emit(MakeABC(OP_LOADNIL, first, static_cast<uint32_t>(n - m - 1), 0));
    }
    fs_->freereg = base + static_cast<int>(n);
  }

  void GenStat(Stat* s) {
    line_ = s->line;
    switch (s->kind) {
      case S_ASSIGN:
        GenAssign(s);
        break;
      case S_LOCAL: {
        const size_t n = s->names.size();
        if (NumActive() + n > static_cast<size_t>(kMaxLocals)) Error("too many local variables");
        AdjustedValues(s->values, n);
        for (TString* name : s->names) AddLocal(name);
        break;
      }
      case S_CALL:
        GenCall(s->values[0], fs_->freereg, 0);
        break;
      case S_DO:
      case S_WHILE:
      case S_REPEAT:
        OpenStat(s);
        GenStats(s->body);
        CloseStat(s);
        break;
      case S_IF: {
        OpenStat(s);
        for (size_t i = 0; i < s->clauses.size(); ++i) {
          StartClause(s->clauses[i].first);
          GenStats(s->clauses[i].second);
          EndClause(i + 1 < s->clauses.size() || s->elseBlock);
        }
        if (s->elseBlock) {
          StartClause(nullptr);
          GenStats(s->elseBlock);
          EndClause(false);
        }
        CloseStat(s);
        break;
      }
      case S_RETURN: {
        const size_t n = s->values.size();
        if (n == 0) {
          Emit(MakeABC(OP_RETURN, 0, 1, 0));
          break;
        }
        if (n == 1 && s->values[0]->kind == E_NAME) {
          const int local = ResolveName(s->values[0]->str);
          if (local >= 0) {
            Emit(MakeABC(OP_RETURN, local, 2, 0));
            break;
          }
        }
        const int base = fs_->freereg;
        for (size_t i = 0; i + 1 < n; ++i) NextReg(s->values[i]);
        Expr* last = s->values[n - 1];
        if (IsCall(last)) {
          GenCall(last, fs_->freereg, -1);
          line_ = s->line;
          Emit(MakeABC(OP_RETURN, base, 0, 0));
        } else {
          NextReg(last);
          line_ = s->line;
          Emit(MakeABC(OP_RETURN, base, static_cast<uint32_t>(n + 1), 0));
        }
        break;
      }
    }
  }

  State* L_;
  Chunk* chunk_;
  Lexer& lex_;
  std::deque<FuncState> funcs_;  // the functions being compiled, innermost last
  std::vector<size_t> blocks_;   // each open block's first local
  // The compound statements being compiled. A loop's condition compiled
  // after its body may hold functions with statements of their own, opened
  // and closed while the loop's record is in use: the records stay where
  // they are as others come and go.
  std::deque<OpenStatement> open_;
  FuncState* fs_ = nullptr;
  int line_ = 0;
  size_t doneBytes_ = 0;    // the finished functions' prototypes
  size_t codeCharged_ = 0;  // what ChargeCode charged
};

}  // namespace
}  // namespace compiler

bool CompileCannotFit(State* L, const char* source, size_t length,
                      const std::vector<uint8_t>* replay, size_t room) {
  // No token is shorter than a byte.
  if (length * compiler::kCompileBytesPerToken <= room) return false;
  // The tokens of one bracketed span of a statement ({...}, (...), [...])
  // are all charged at once while that statement compiles, but for those of
  // the statements of a function inside it (handed on one at a time). A
  // keyword that opens a block starts a level of its own, whose tokens are
  // not counted in the span around it; that is less than a compile holds
  // (a block's condition, what sits beside the span), never more.
  using namespace compiler;
  struct Level {
    int brackets = 0;  // open brackets of the span under way
    size_t tokens = 0;
  };
  std::vector<Level> levels(1);
  size_t most = 0;
  std::vector<uint8_t> outcomes;
  try {
    const std::string name = "?";
    Lexer lex(L, source, length, name, replay, &outcomes);
    lex.ScanOnly();
    for (Token t = lex.Next(); t.t != TK_EOF; t = lex.Next()) {
      Level& at = levels.back();
      switch (t.t) {
        case TK_FUNCTION:
        case TK_DO:
        case TK_IF:
        case TK_REPEAT:
          levels.emplace_back();
          continue;
        case TK_END:
        case TK_UNTIL:
          if (levels.size() > 1) levels.pop_back();
          continue;
        case '{':
        case '(':
        case '[':
          ++at.brackets;
          break;
        case '}':
        case ')':
        case ']':
          if (at.brackets > 0 && --at.brackets == 0) {
            most = std::max(most, at.tokens + 1);
            at.tokens = 0;
            continue;
          }
          break;
        default:
          break;
      }
      if (at.brackets > 0) ++at.tokens;
    }
  } catch (const CompileError&) {
    // The compile says what is wrong with the text.
  }
  for (const Level& level : levels) most = std::max(most, level.tokens);
  return most * kCompileBytesPerToken > room;
}

namespace {

// Compiles the text; the chunk keeps `own` as its source when it is given
// (the text itself), or a copy of the text.
Chunk* CompileText(State* L, const char* source, size_t length, TString* name,
                   const std::vector<uint8_t>* replay, std::string* error, std::string* own) {
  Chunk* chunk = NewChunk(L);
  chunk->name = name;
  const std::string chunkName = name ? name->data() : "?";
  try {
    compiler::Lexer lex(L, source, length, chunkName, replay, &chunk->directives);
    lex.ChargePerToken(compiler::kCompileBytesPerToken);
    compiler::SyntaxTree tree;
    compiler::CodeGen gen(L, chunk, lex);
    g_compileNodesPeak = 0;
    gen.Main(&tree);
    g_compileNodesPeak = std::max(tree.peak, tree.Nodes());
    if (!lex.ReplayComplete()) lex.Error(lex.line(), "directive outcomes do not match", nullptr);
  } catch (const compiler::CompileError& e) {
    if (error) *error = e.message;
    chunk->protos.clear();
    return nullptr;
  }
  if (replay) chunk->directives = *replay;
  if (own) {
    chunk->source = std::move(*own);
  } else {
    chunk->source.assign(source, length);
  }
  // The script heap counts the source it keeps and the compiled code.
  size_t bytes = length;
  for (const auto& p : chunk->protos) bytes += compiler::ProtoBytes(*p);
  ChargeBytes(L, bytes);
  chunk->heapBytes = bytes;
  return chunk;
}

}  // namespace

size_t g_compileNodesPeak = 0;

Chunk* Compile(State* L, const char* source, size_t length, TString* name,
               const std::vector<uint8_t>* replay, std::string* error) {
  return CompileText(L, source, length, name, replay, error, nullptr);
}

Chunk* Compile(State* L, std::string&& source, TString* name, const std::vector<uint8_t>* replay,
               std::string* error) {
  return CompileText(L, source.data(), source.size(), name, replay, error, &source);
}

}  // namespace lua31
