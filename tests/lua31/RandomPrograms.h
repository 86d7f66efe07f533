// Random programs of the 3.1 language for the compiler's tests: nested
// functions with up-values (of the enclosing function's locals and of
// globals), table constructors of every shape (lists, fields, both parts,
// nested, long lists of more than one store, across lines, as call
// arguments), functions and constructors in the conditions of whiles and
// repeats, ifs, calls and method calls, operators, and statements spread
// over lines at random. Every program compiles (names are chosen so that no
// function reads a local of a function around it); what it would do when run
// is of no interest. The random source is the tests' own (TestRandom.h), so a
// seed gives the same programs on any machine and with any compiler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../TestRandom.h"

namespace randomprograms {

class Generator : vqtest::TestRandom {
 public:
  explicit Generator(uint64_t seed) : TestRandom(seed) {}

  // The next program.
  std::string Program() {
    out_.clear();
    line_ = 1;
    nextFunction_ = 0;
    Function main;
    main.id = nextFunction_++;
    fn_ = &main;
    const int statements = 2 + Below(6);
    for (int i = 0; i < statements; ++i) Statement(0);
    if (Chance(30)) Return(0);
    fn_ = nullptr;
    return out_;
  }

 private:
  struct Function {
    int id = 0;
    Function* outer = nullptr;
    std::vector<std::string> locals;  // the visible ones, innermost last
    int made = 0;                     // locals named so far
  };

  static constexpr int kDepth = 4;  // nesting of statements and expressions

  // A space, or now and then a new line.
  void Gap() {
    if (Chance(12)) {
      out_ += '\n';
      ++line_;
    } else {
      out_ += ' ';
    }
  }
  void Put(const std::string& text) { out_ += text; }

  std::string NewLocal() {
    return "l" + std::to_string(fn_->id) + "_" + std::to_string(fn_->made++);
  }
  std::string Global() { return "g" + std::to_string(Below(6)); }

  // A name to read: a local of this function, or a global.
  std::string Name() {
    if (!fn_->locals.empty() && Chance(60))
      return fn_->locals[Below(static_cast<int>(fn_->locals.size()))];
    return Global();
  }

  // An up-value: a local of the function around this one, or a global.
  std::string Upvalue() {
    const std::vector<std::string>& outer = fn_->outer->locals;
    if (!outer.empty() && Chance(70)) return "%" + outer[Below(static_cast<int>(outer.size()))];
    return "%" + Global();
  }

  void Constant() {
    switch (Below(4)) {
      case 0:
        Put(std::to_string(Below(2000)));
        break;
      case 1:
        Put("'s" + std::to_string(Below(40)) + "'");
        break;
      case 2:
        Put("nil");
        break;
      default:
        Put(std::to_string(Below(100)) + ".5");
        break;
    }
  }

  void Expression(int depth) {
    const int choice = depth >= kDepth ? Below(3) : Below(16);
    switch (choice) {
      case 0:
        Constant();
        break;
      case 1:
        Put(Name());
        break;
      case 2:
        if (fn_->outer) {
          Put(Upvalue());
        } else {
          Put(Name());
        }
        break;
      case 3:
      case 4:
      case 5:
        Table(depth + 1);
        break;
      case 6:
        FunctionLiteral(depth + 1);
        break;
      case 7:
        Call(depth + 1);
        break;
      case 8: {
        static const char* const kOperators[] = {
            "+", "-", "*", "/", "..", "==", "~=", "<", "<=", ">", ">=", "and", "or"};
        Expression(depth + 1);
        Gap();
        Put(kOperators[Below(13)]);
        Gap();
        Expression(depth + 1);
        break;
      }
      case 9:
        Put(Chance(50) ? "not " : "- ");
        Expression(depth + 1);
        break;
      case 10:
        Put("(");
        Expression(depth + 1);
        Put(")");
        break;
      case 11:
        Put(Name());
        Put(Chance(50) ? ".f" + std::to_string(Below(4)) : "[");
        if (out_.back() == '[') {
          Expression(depth + 1);
          Put("]");
        }
        break;
      case 12:
        Put("(");
        Expression(depth + 1);
        Put(" or ");
        Table(depth + 1);
        Put(")");
        break;
      default:
        Put(fn_->outer ? Upvalue() : Name());
        Put(Chance(50) ? " and " : " or ");
        Expression(depth + 1);
        break;
    }
  }

  void Call(int depth) {
    Put(Name());
    if (Chance(25)) Put(":m" + std::to_string(Below(3)));
    switch (Below(5)) {
      case 0:
        Put("'a'");
        return;
      case 1:
        Table(depth + 1);
        return;
      default: {
        Put("(");
        const int args = Below(4);
        for (int i = 0; i < args; ++i) {
          if (i) {
            Put(",");
            Gap();
          }
          Expression(depth + 1);
        }
        Put(")");
        return;
      }
    }
  }

  void ListItems(int depth) {
    // Now and then a long list, stored in more than one block.
    const int items = Chance(8) ? 40 + Below(90) : 1 + Below(5);
    for (int i = 0; i < items; ++i) {
      if (i) {
        Put(",");
        Gap();
      }
      if (items > 20 && Chance(85)) {
        Constant();
      } else {
        Expression(depth);
      }
    }
  }

  void Fields(int depth) {
    const int fields = 1 + Below(4);
    for (int i = 0; i < fields; ++i) {
      if (i) {
        Put(",");
        Gap();
      }
      if (Chance(50)) {
        Put("k" + std::to_string(Below(8)) + " =");
      } else {
        Put("[");
        Expression(depth);
        Put("] =");
      }
      Gap();
      Expression(depth);
    }
  }

  void Table(int depth) {
    Put("{");
    if (Chance(85)) Gap();
    switch (Below(5)) {
      case 0:
        break;
      case 1:
      case 2:
        ListItems(depth);
        break;
      case 3:
        Fields(depth);
        break;
      default:
        if (Chance(50)) {
          ListItems(depth);
          Put(";");
          Gap();
          Fields(depth);
        } else {
          Fields(depth);
          Put(";");
          Gap();
          ListItems(depth);
        }
        break;
    }
    if (Chance(20)) Gap();
    Put("}");
  }

  void FunctionLiteral(int depth) {
    Function inner;
    inner.id = nextFunction_++;
    inner.outer = fn_;
    Function* outer = fn_;
    fn_ = &inner;
    Put("function(");
    const int params = Below(3);
    for (int i = 0; i < params; ++i) {
      if (i) Put(", ");
      inner.locals.push_back(NewLocal());
      Put(inner.locals.back());
    }
    Put(")");
    Gap();
    const int statements = 1 + Below(3);
    for (int i = 0; i < statements; ++i) Statement(depth);
    if (Chance(60)) Return(depth);
    Gap();
    Put("end");
    fn_ = outer;
  }

  void Return(int depth) {
    Put("return");
    const int values = Below(3);
    for (int i = 0; i < values; ++i) {
      Put(i ? ", " : " ");
      Expression(depth + 1);
    }
    Gap();
  }

  // A block's statements; its locals go at its end.
  void Block(int depth) {
    const size_t visible = fn_->locals.size();
    const int statements = Below(3);
    for (int i = 0; i < statements; ++i) Statement(depth + 1);
    fn_->locals.resize(visible);
  }

  void Statement(int depth) {
    const int choice = depth >= kDepth ? Below(4) : Below(12);
    switch (choice) {
      case 0: {
        Put("local ");
        const int names = 1 + Below(2);
        std::vector<std::string> made;
        for (int i = 0; i < names; ++i) {
          made.push_back(NewLocal());
          Put((i ? ", " : "") + made.back());
        }
        if (Chance(80)) {
          Put(" =");
          Gap();
          for (int i = 0; i < names; ++i) {
            if (i) Put(", ");
            Expression(depth + 1);
          }
        }
        // Visible from the next statement on.
        fn_->locals.insert(fn_->locals.end(), made.begin(), made.end());
        break;
      }
      case 1:
        Put(Name());
        if (Chance(30)) {
          Put("[");
          Expression(depth + 1);
          Put("]");
        }
        Put(" =");
        Gap();
        Expression(depth + 1);
        break;
      case 2:
        Call(depth + 1);
        break;
      case 3:
        Put(Name() + ", " + Name() + " =");
        Gap();
        Expression(depth + 1);
        Put(", ");
        Expression(depth + 1);
        break;
      case 4:
      case 5:
        Put("while ");
        Expression(depth + 1);
        Gap();
        Put("do");
        Gap();
        Block(depth);
        Put("end");
        break;
      case 6:
        Put("repeat");
        Gap();
        {
          // The condition is compiled once the body's locals are gone: it
          // reads none of them.
          const size_t visible = fn_->locals.size();
          Block(depth);
          fn_->locals.resize(visible);
        }
        Put("until ");
        Expression(depth + 1);
        break;
      case 7:
        Put("if ");
        Expression(depth + 1);
        Put(" then");
        Gap();
        Block(depth);
        if (Chance(40)) {
          Put("elseif ");
          Expression(depth + 1);
          Put(" then");
          Gap();
          Block(depth);
        }
        if (Chance(40)) {
          Put("else");
          Gap();
          Block(depth);
        }
        Put("end");
        break;
      case 8:
        Put("do");
        Gap();
        Block(depth);
        Put("end");
        break;
      case 9:
        Put("function " + Global() + (Chance(30) ? ":m" : ".f") + std::to_string(Below(3)));
        {
          // A function statement's body is a function literal's.
          const size_t at = out_.size();
          FunctionLiteral(depth + 1);
          out_.erase(at, 8);  // "function"
        }
        break;
      default:
        Put(Name() + " =");
        Gap();
        Table(depth + 1);
        break;
    }
    Put(Chance(15) ? ";" : "");
    Gap();
  }

  std::string out_;
  int line_ = 1;
  int nextFunction_ = 0;
  Function* fn_ = nullptr;
};

}  // namespace randomprograms
