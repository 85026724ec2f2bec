#include "scenario.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <vector>

#include "common.hpp"
#include "host.hpp"
#include "png.hpp"
#include "render.hpp"

#include <windows.h>

namespace {

enum class Op {
  Set, Poke, Update, Click, Press, Repeat, Release, Hold, Generate, Draw, Kill, Install, Init, Deinit, Pass,
  Image, Value, Var, Hidden, Flags, Return, Events, Calls, Entered,
  Png, Snap, Sheet, Pixel,
};

struct Step {
  int line = 0;
  std::string text;                    // as written, without the comment
  Op op{};
  int64_t a = 0, b = 0, c = 0;         // element, coordinates, counts, integer expectations
  double d = 0;                        // float values
  uint64_t bits = 0;                   // a variable's value, as the bits of its float
  PassMode pass = PassMode::Own;
  std::vector<std::string> tokens;     // expected calls or entries, normalised for matching
  std::vector<std::string> written;    // the same as written, for messages
  std::vector<KeyEvent> events;
};

struct Service { const char* name; size_t args; };
const Service services[] = {
    {"element_list_query", 1},  {"element_list_install", 2}, {"element_list_initialize", 1},
    {"element_list_update", 1}, {"element_list_generate", 2}, {"element_list_plot", 1},
    {"element_list_kill", 1},   {"mouse_list_install", 3},    {"mouse_list_register", 2},
    {"mouse_list_unregister", 2}, {"trigger_key_event", 2},   {"lookup_var", 1},
};

std::string file;    // for messages
std::string outDir;  // where pictures with a relative path go: the scenario's folder, or --out
std::vector<Frame> snaps;  // captured by `snap` for the next `sheet`

[[noreturn]] void bad(const Step& s, const std::string& why) {
  failAt(ExitError, format("%s:%d: %s", file.c_str(), s.line, why.c_str()));
}
[[noreturn]] void failed(const Step& s, const std::string& why) {
  failAt(ExitFailed, format("%s:%d: %s", file.c_str(), s.line, why.c_str()));
}

int64_t integer(const Step& s, const std::string& t, const char* what, int64_t lo, int64_t hi) {
  int64_t v;
  if (!parseInt(t, v) || v < lo || v > hi)
    bad(s, format("expected %s (an integer from %lld to %lld, decimal or 0x hex), got '%s'", what,
                  (long long)lo, (long long)hi, t.c_str()));
  return v;
}
double real(const Step& s, const std::string& t, const char* what) {
  double v;
  if (!parseFloat(t, v)) bad(s, format("expected %s (a number such as 1.5, -0, 1e12, nan, inf), got '%s'", what, t.c_str()));
  return v;
}
constexpr int64_t I32 = INT32_MIN, U32 = UINT32_MAX, ANY = INT32_MAX;

// A symbolic argument of an expected call: a name, var:E, +0xOFFSET or a number.
std::string callArg(const Step& s, const std::string& t) {
  for (const char* sym : {"root", "header", "module", "mouse", "size"})
    if (t == sym) return t;
  if (t.rfind("var:", 0) == 0) return "var:" + std::to_string(integer(s, t.substr(4), "an element index after var:", 0, ANY));
  if (t[0] == '+') return "+" + hex(uint32_t(integer(s, t.substr(1), "an offset after +", 0, U32)));
  if (t[0] == '@') {
    if (t.size() == 1 || t.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", 1) != std::string::npos)
      bad(s, "expected a name of small letters, digits and _ after @, got '" + t + "'");
    return t;
  }
  int64_t v;
  if (!parseInt(t, v))
    bad(s, "expected a call argument (root, header, module, mouse, size, var:E, +0xOFFSET, @NAME or a number), got '" + t + "'");
  return "=" + std::to_string(uint32_t(v));
}

// "name(arg,arg)" -> "name(norm,norm)" with the argument count checked.
std::string expectedCall(const Step& s, const std::string& t) {
  size_t open = t.find('(');
  if (open == std::string::npos || t.back() != ')') bad(s, "expected a call written name(arg,...) without spaces, got '" + t + "'");
  std::string name = t.substr(0, open), inner = t.substr(open + 1, t.size() - open - 2);
  const Service* svc = nullptr;
  for (const Service& v : services) if (name == v.name) svc = &v;
  if (!svc) bad(s, "'" + name + "' is not a host service this host provides");
  std::vector<std::string> args;
  std::stringstream in(inner);
  for (std::string a; std::getline(in, a, ',');) {
    if (a.empty()) bad(s, "empty argument in '" + t + "'");
    args.push_back(callArg(s, a));
  }
  if (!inner.empty() && inner.back() == ',') bad(s, "empty argument in '" + t + "'");
  if (args.size() != svc->args)
    bad(s, format("%s takes %u arguments, '%s' has %u", name.c_str(), unsigned(svc->args), t.c_str(), unsigned(args.size())));
  std::string out = name + "(";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
  return out + ")";
}

std::string expectedEntry(const Step& s, const std::string& t) {
  for (const char* r : {"init", "deinit", "query", "install", "initialize", "update", "generate", "draw", "kill"})
    if (t == r) return t;
  if (t.rfind("callback:", 0) == 0) return "callback:" + std::to_string(integer(s, t.substr(9), "an element index", 0, ANY));
  if (t.rfind("mouse:", 0) == 0) return "mouse:" + std::to_string(integer(s, t.substr(6), "a mouse rectangle index", 0, ANY));
  bad(s, "expected an entry (init, deinit, query, install, initialize, update, generate, draw, kill, "
         "callback:E, mouse:N), got '" + t + "'");
}

KeyEvent expectedEvent(const Step& s, const std::string& t) {
  if (t.rfind("host:", 0) == 0) return {uint32_t(integer(s, t.substr(5), "a key event id", 0, U32)), 0, true};
  size_t eq = t.find('=');
  uint32_t id = uint32_t(integer(s, t.substr(0, eq), "a key event id", 0, U32));
  int32_t value = eq == std::string::npos ? 0 : int32_t(integer(s, t.substr(eq + 1), "a key event value", I32, U32));
  return {id, value, false};
}

std::string eventText(const KeyEvent& e) {
  if (e.byHost) return "host:" + hex(e.id);
  return e.value ? format("%s=%d", hex(e.id).c_str(), e.value) : hex(e.id);
}

Step parse(int line, const std::string& text, const std::vector<std::string>& w) {
  Step s;
  s.line = line;
  s.text = text;
  auto args = [&](size_t lo, size_t hi, const char* form) {
    if (w.size() - 1 < lo || w.size() - 1 > hi)
      bad(s, format("expected '%s', got %u argument%s", form, unsigned(w.size() - 1), w.size() == 2 ? "" : "s"));
  };
  auto element = [&](const std::string& t) { return integer(s, t, "an element index", 0, ANY); };
  const std::string& op = w[0];
  if (op == "set") {
    args(2, 2, "set VAR VALUE");
    s.op = Op::Set, s.a = integer(s, w[1], "a variable id", 0, U32);
    if (!parseBits(w[2], s.bits)) {
      double v;
      if (!parseFloat(w[2], v))
        bad(s, "expected a value (a number such as 1.5, -0, 1e12, nan, inf, or bits:0x7FF0000000000001), got '" + w[2] + "'");
      std::memcpy(&s.bits, &v, 8);
    }
  }
  else if (op == "poke") {
    args(3, 3, "poke MODULE EXPORT VALUE");
    s.op = Op::Poke, s.tokens = {w[1], w[2]}, s.a = integer(s, w[3], "a 32-bit value", I32, U32);
  }
  else if (op == "update") args(0, 1, "update [N]"), s.op = Op::Update, s.a = w.size() > 1 ? integer(s, w[1], "a count", 1, 1000000) : 1;
  else if (op == "click" || op == "press") {
    args(2, 2, op == "click" ? "click X Y" : "press X Y");
    s.op = op == "click" ? Op::Click : Op::Press;
    s.a = integer(s, w[1], "X", I32, ANY), s.b = integer(s, w[2], "Y", I32, ANY);
  } else if (op == "repeat") args(0, 1, "repeat [N]"), s.op = Op::Repeat, s.a = w.size() > 1 ? integer(s, w[1], "a count", 1, 1000000) : 1;
  else if (op == "release") args(0, 0, "release"), s.op = Op::Release;
  else if (op == "hold") {
    args(3, 3, "hold X Y N");
    s.op = Op::Hold;
    s.a = integer(s, w[1], "X", I32, ANY), s.b = integer(s, w[2], "Y", I32, ANY), s.c = integer(s, w[3], "a count", 1, 1000000);
  } else if (op == "generate") args(1, 1, "generate V"), s.op = Op::Generate, s.a = integer(s, w[1], "a 32-bit value", I32, U32);
  else if (op == "draw") args(0, 1, "draw [N]"), s.op = Op::Draw, s.a = w.size() > 1 ? integer(s, w[1], "a count", 1, 1000000) : 1;
  else if (op == "png") {
    args(1, 2, "png FILE [ZOOM]");
    s.op = Op::Png, s.tokens = {w[1]}, s.a = w.size() > 2 ? integer(s, w[2], "a zoom", 1, 16) : 1;
  } else if (op == "snap") args(0, 0, "snap"), s.op = Op::Snap;
  else if (op == "sheet") {
    args(1, 3, "sheet FILE [COLUMNS [ZOOM]]");
    s.op = Op::Sheet, s.tokens = {w[1]};
    s.a = w.size() > 2 ? integer(s, w[2], "a number of columns", 1, 64) : 64;
    s.b = w.size() > 3 ? integer(s, w[3], "a zoom", 1, 16) : 1;
  }
  else if (op == "kill") args(0, 0, "kill"), s.op = Op::Kill;
  else if (op == "install") args(0, 0, "install"), s.op = Op::Install;
  else if (op == "init") args(0, 0, "init"), s.op = Op::Init;
  else if (op == "deinit") args(0, 0, "deinit"), s.op = Op::Deinit;
  else if (op == "pass") {
    args(2, 2, "pass E null|own|var:F");
    s.op = Op::Pass, s.a = element(w[1]);
    if (w[2] == "null") s.pass = PassMode::Null;
    else if (w[2] == "own") s.pass = PassMode::Own;
    else if (w[2].rfind("var:", 0) == 0) s.pass = PassMode::Var, s.b = element(w[2].substr(4));
    else bad(s, "expected null, own or var:F after the element, got '" + w[2] + "'");
  } else if (op == "expect") {
    if (w.size() < 2) bad(s, "expected 'expect' followed by image, value, var, hidden, flags, return, events, calls, entered or pixel");
    const std::string& what = w[1];
    auto two = [&](const char* form) { if (w.size() != 4) bad(s, std::string("expected '") + form + "'"); };
    if (what == "image") two("expect image E K"), s.op = Op::Image, s.a = element(w[2]), s.b = integer(s, w[3], "an image index", -1, ANY);
    else if (what == "value") two("expect value E X"), s.op = Op::Value, s.a = element(w[2]), s.d = real(s, w[3], "a value");
    else if (what == "var") two("expect var E X"), s.op = Op::Var, s.a = element(w[2]), s.d = real(s, w[3], "a value");
    else if (what == "hidden") two("expect hidden E 0|1"), s.op = Op::Hidden, s.a = element(w[2]), s.b = integer(s, w[3], "0 or 1", 0, 1);
    else if (what == "flags") two("expect flags E X"), s.op = Op::Flags, s.a = element(w[2]), s.b = integer(s, w[3], "flags", I32, U32);
    else if (what == "return") {
      if (w.size() != 3) bad(s, "expected 'expect return R'");
      s.op = Op::Return, s.a = integer(s, w[2], "a 32-bit result", I32, U32);
    } else if (what == "events") {
      s.op = Op::Events;
      for (size_t i = 2; i < w.size(); ++i) s.events.push_back(expectedEvent(s, w[i]));
    } else if (what == "calls") {
      s.op = Op::Calls;
      for (size_t i = 2; i < w.size(); ++i) s.tokens.push_back(expectedCall(s, w[i])), s.written.push_back(w[i]);
    } else if (what == "entered") {
      s.op = Op::Entered;
      for (size_t i = 2; i < w.size(); ++i) s.tokens.push_back(expectedEntry(s, w[i]));
    } else if (what == "pixel") {
      if (w.size() != 5) bad(s, "expected 'expect pixel X Y RRGGBB'");
      s.op = Op::Pixel, s.a = integer(s, w[2], "X", 0, ANY), s.b = integer(s, w[3], "Y", 0, ANY);
      std::string c = w[4].rfind("0x", 0) == 0 ? w[4].substr(2) : w[4];
      if (c.size() != 6 || c.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        bad(s, "expected a colour of six hex digits RRGGBB, got '" + w[4] + "'");
      s.c = integer(s, "0x" + c, "a colour", 0, 0xFFFFFF);
    } else bad(s, "expected image, value, var, hidden, flags, return, events, calls, entered or pixel after 'expect', got '" + what + "'");
  } else {
    bad(s, "unknown step '" + op + "'; steps are set, poke, update, click, press, repeat, release, hold, generate, "
           "draw, kill, install, init, deinit, pass, png, snap, sheet, expect");
  }
  return s;
}

std::vector<Step> readScenario(std::istream& in) {
  std::vector<Step> steps;
  bool held = false;
  int pressLine = 0;
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    std::string text = raw.substr(0, raw.find('#'));
    std::stringstream words(text);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    std::string shown;
    for (const std::string& t : w) shown += (shown.empty() ? "" : " ") + t;
    Step s = parse(line, shown, w);
    // The button is either held (between press and release) or not; catch misuse before running.
    if (s.op == Op::Press || s.op == Op::Click || s.op == Op::Hold) {
      if (held) bad(s, format("the button is still held from the press on line %d; release it first", pressLine));
      if (s.op == Op::Press) held = true, pressLine = line;
    } else if ((s.op == Op::Repeat || s.op == Op::Release) && !held) {
      bad(s, "the button is not held: 'repeat' and 'release' follow a 'press'");
    }
    if (s.op == Op::Release) held = false;
    steps.push_back(std::move(s));
  }
  return steps;
}

// Element indices against the module's tree; checked before the first step and again when run.
uint32_t elementAt(const Step& s, int64_t index, const char* need = nullptr) {
  std::vector<uint32_t> t = tree();
  if (index >= int64_t(t.size())) bad(s, format("element %lld does not exist: the tree has elements 0 to %u", (long long)index, unsigned(t.size() - 1)));
  uint32_t e = t[index];
  uint32_t kind = kindOf(e);
  if (need && std::string(need) == "icon" && kind != rec::Icon)
    bad(s, format("element %lld is a %s, not an icon", (long long)index, kindName(kind)));
  if (need && std::string(need) == "var" && kind == rec::StaticImage)
    bad(s, format("element %lld is a static image, which has no variable or callback", (long long)index));
  return e;
}

void checkIndices(const Step& s) {
  switch (s.op) {
    case Op::Pass:
      elementAt(s, s.a, "var");
      if (s.pass == PassMode::Var) elementAt(s, s.b, "var");
      break;
    case Op::Image: elementAt(s, s.a, "icon"); break;
    case Op::Value: case Op::Var: elementAt(s, s.a, "var"); break;
    case Op::Hidden: case Op::Flags: elementAt(s, s.a); break;
    case Op::Calls:
      for (const std::string& t : s.tokens)
        for (size_t p = t.find("var:"); p != std::string::npos; p = t.find("var:", p + 1))
          elementAt(s, std::stoll(t.substr(p + 4)), "var");
      break;
    case Op::Entered:
      for (const std::string& t : s.tokens)
        if (t.rfind("callback:", 0) == 0) elementAt(s, std::stoll(t.substr(9)), "var");
      break;
    default: break;
  }
}

// The addresses that expected calls name @NAME, each bound at its first match for the whole run.
std::map<std::string, uint32_t> namedAddresses;

bool argMatches(const std::string& want, uint32_t raw, const std::string& text) {
  if (want[0] == '@') {
    // A module address with no other symbol (not root, header, mouse, size or var:E): the same
    // at every use of the name, and not an address that another name holds.
    if (text[0] != '+') return false;
    if (auto it = namedAddresses.find(want); it != namedAddresses.end()) return it->second == raw;
    for (const auto& [name, at] : namedAddresses)
      if (at == raw) return false;
    namedAddresses[want] = raw;
    return true;
  }
  if (want[0] == '=') return raw == uint32_t(std::stoul(want.substr(1)));
  if (want[0] == '+') return raw == host.img.base + uint32_t(std::stoul(want.substr(1), nullptr, 16));
  return text == want;
}

bool callMatches(const std::string& want, const HostCall& got) {
  size_t open = want.find('(');
  if (want.substr(0, open) != got.name) return false;
  std::stringstream in(want.substr(open + 1, want.size() - open - 2));
  size_t i = 0;
  for (std::string a; std::getline(in, a, ','); ++i)
    if (i >= got.raw.size() || !argMatches(a, got.raw[i], got.text[i])) return false;
  return i == got.raw.size();
}

template <class T, class F>
std::string listText(const std::vector<T>& v, F&& text) {
  if (v.empty()) return "none";
  std::string out;
  for (const T& x : v) out += (out.empty() ? "" : " ") + text(x);
  return out;
}

// "expected A B C, got A B D (they differ from the 3rd on)"
template <class T, class U, class Same, class TextT, class TextU>
void compareLists(const Step& s, const char* what, const std::vector<T>& want, const std::vector<U>& got,
                  Same&& same, TextT&& wantText, TextU&& gotText) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && same(want[i], got[i])) ++i;
  if (i == want.size() && i == got.size()) return;
  failed(s, format("expected %s %s, got %s (they differ from number %u on)", what, listText(want, wantText).c_str(),
                   listText(got, gotText).c_str(), unsigned(i + 1)));
}

// A picture path of a step: absolute, or relative to the scenario's folder (or --out).
std::string picturePath(const std::string& name) {
  bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
  return absolute || outDir.empty() ? name : outDir + "/" + name;
}

void writePicture(const Step& s, const Frame& f, int zoom) {
  std::string path = picturePath(s.tokens[0]);
  std::string why = writePng(path, f, zoom);
  if (!why.empty()) bad(s, "cannot write the picture " + path + ": " + why);
  say(format("picture %s: %dx%d", path.c_str(), f.width * zoom, f.height * zoom));
}

// Writes a 32-bit value into a data export of a module loaded in this process (the gauge or a
// module it imports from), as that module itself would set it.
void poke(const Step& s) {
  const std::string &module = s.tokens[0], &name = s.tokens[1];
  HMODULE m = GetModuleHandleA(module.c_str());
  if (!m) bad(s, "poke: no module " + module + " is loaded in this process");
  uint32_t at = uint32_t(uintptr_t(GetProcAddress(m, name.c_str())));
  if (!at) bad(s, "poke: module " + module + " has no export named " + name);
  MEMORY_BASIC_INFORMATION mbi{};
  const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (!VirtualQuery(reinterpret_cast<void*>(uintptr_t(at)), &mbi, sizeof mbi) || !(mbi.Protect & writable) ||
      at + 4 > uint32_t(uintptr_t(mbi.BaseAddress)) + mbi.RegionSize)
    bad(s, format("poke: export %s of module %s (at 0x%08X) is not 4 bytes of writable data", name.c_str(),
                  module.c_str(), at));
  uint32_t old, v = uint32_t(s.a);
  std::memcpy(&old, reinterpret_cast<const void*>(uintptr_t(at)), 4);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(at)), &v, 4);
  say(format("%s!%s at 0x%08X: %d, was %d", module.c_str(), name.c_str(), at, int32_t(v), int32_t(old)));
}

void run(const Step& s) {
  checkIndices(s);
  switch (s.op) {
    case Op::Set: host.vars[uint32_t(s.a)] = s.bits; break;
    case Op::Poke: poke(s); break;
    case Op::Update: for (int64_t i = 0; i < s.a; ++i) runRoutine(Update); break;
    case Op::Click: click(int32_t(s.a), int32_t(s.b)); break;
    case Op::Press: pressAt(int32_t(s.a), int32_t(s.b)); break;
    case Op::Repeat: for (int64_t i = 0; i < s.a; ++i) repeatPress(); break;
    case Op::Release: releasePress(); break;
    case Op::Hold:
      pressAt(int32_t(s.a), int32_t(s.b));
      for (int64_t i = 1; i < s.c; ++i) repeatPress();
      releasePress();
      break;
    case Op::Generate: runRoutine(Generate, uint32_t(s.a)); break;
    case Op::Draw: for (int64_t i = 0; i < s.a; ++i) runRoutine(Draw); break;
    case Op::Kill: runRoutine(Kill); break;
    case Op::Install: runRoutine(Query), runRoutine(Install, host.handle), runRoutine(Initialize); break;
    case Op::Init: runModuleInit(); break;
    case Op::Deinit: runModuleDeinit(); break;
    case Op::Pass: {
      ElementState& st = host.elements[elementAt(s, s.a)];
      st.pass = s.pass;
      st.passOther = s.pass == PassMode::Var ? elementAt(s, s.b) : 0;
      break;
    }
    case Op::Image: {
      std::string why;
      int32_t got = shownImage(elementAt(s, s.a), why);
      if (!why.empty()) failed(s, format("expected image %lld of element %lld, but its %s", (long long)s.b, (long long)s.a, why.c_str()));
      if (got != s.b) failed(s, format("expected element %lld to show image %lld, got image %d", (long long)s.a, (long long)s.b, got));
      break;
    }
    case Op::Value: {
      std::string why;
      double got = shownValue(elementAt(s, s.a), why);
      if (!why.empty()) failed(s, format("expected value %s of element %lld, but %s", show(s.d).c_str(), (long long)s.a, why.c_str()));
      if (!sameDouble(got, s.d)) failed(s, format("expected value %s of element %lld, got %s", show(s.d).c_str(), (long long)s.a, show(got).c_str()));
      break;
    }
    case Op::Var: {
      double got = host.img.f64(elementAt(s, s.a) + rec::Var + rec::VarValue);
      if (!sameDouble(got, s.d)) failed(s, format("expected variable value %s in element %lld, got %s", show(s.d).c_str(), (long long)s.a, show(got).c_str()));
      break;
    }
    case Op::Hidden: {
      int got = (host.img.u32(elementAt(s, s.a) + rec::Flags) & rec::Hidden) ? 1 : 0;
      if (got != s.b) failed(s, format("expected element %lld %s, got %s", (long long)s.a, s.b ? "hidden" : "shown", got ? "hidden" : "shown"));
      break;
    }
    case Op::Flags: {
      uint32_t got = host.img.u32(elementAt(s, s.a) + rec::Flags);
      if (got != uint32_t(s.b)) failed(s, format("expected image flags %s of element %lld, got %s", hex(uint32_t(s.b)).c_str(), (long long)s.a, hex(got).c_str()));
      break;
    }
    case Op::Return:
      if (!host.mouseReturn) failed(s, format("expected mouse function result %lld, but no mouse function has been called", (long long)s.a));
      if (*host.mouseReturn != uint32_t(s.a)) failed(s, format("expected mouse function result %d, got %d", int32_t(s.a), int32_t(*host.mouseReturn)));
      break;
    case Op::Events: {
      std::vector<KeyEvent> got = std::move(host.events);
      host.events.clear();
      compareLists(s, "events", s.events, got,
                   [](const KeyEvent& a, const KeyEvent& b) { return a.id == b.id && a.value == b.value && a.byHost == b.byHost; },
                   eventText, eventText);
      break;
    }
    case Op::Calls: {
      std::vector<HostCall> got = std::move(host.calls);
      host.calls.clear();
      std::vector<size_t> order(s.tokens.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      compareLists(s, "calls", order, got, [&](size_t i, const HostCall& c) { return callMatches(s.tokens[i], c); },
                   [&](size_t i) { return s.written[i]; }, [](const HostCall& c) { return c.str(); });
      break;
    }
    case Op::Entered: {
      std::vector<std::string> got = std::move(host.entered);
      host.entered.clear();
      auto text = [](const std::string& t) { return t; };
      compareLists(s, "entered", s.tokens, got, std::equal_to<std::string>(), text, text);
      break;
    }
    case Op::Png: writePicture(s, currentFrame(), int(s.a)); break;
    case Op::Snap: snaps.push_back(currentFrame()); break;
    case Op::Sheet:
      if (snaps.empty()) bad(s, "sheet: no frame was captured with 'snap' since the last sheet");
      writePicture(s, contactSheet(snaps, int(s.a)), int(s.b));
      snaps.clear();
      break;
    case Op::Pixel: {
      const Frame& f = currentFrame();
      if (s.a >= f.width || s.b >= f.height)
        bad(s, format("pixel (%lld, %lld) is outside the %dx%d picture", (long long)s.a, (long long)s.b, f.width, f.height));
      const uint8_t* p = f.at(int32_t(s.a), int32_t(s.b));
      uint32_t got = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
      if (got != uint32_t(s.c))
        failed(s, format("expected pixel (%lld, %lld) to be %06X, got %06X", (long long)s.a, (long long)s.b, unsigned(s.c), got));
      break;
    }
  }
}

}  // namespace

namespace {
int runSteps(const std::string& module, std::istream& in) {
  std::vector<Step> steps = readScenario(in);
  startModule(module);
  for (const Step& s : steps) checkIndices(s);
  for (const Step& s : steps) {
    std::printf("> %s\n", s.text.c_str());
    failContext.step = format("%s:%d", file.c_str(), s.line);
    run(s);
  }
  failContext.step.clear();
  std::printf("scenario %s: %u steps, every expectation held\n", file.c_str(), unsigned(steps.size()));
  std::fflush(stdout);
  return 0;
}
}  // namespace

int runScenario(const std::string& module, const std::string& path, const std::string& pictures) {
  file = path;
  size_t slash = path.find_last_of("/\\");
  outDir = !pictures.empty() ? pictures : slash == std::string::npos ? "" : path.substr(0, slash);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(ExitError, "cannot read the scenario file " + path + ": " + std::strerror(errno));
  return runSteps(module, in);
}

void runStepLine(const std::string& name, int line, const std::string& text) {
  file = name;
  std::stringstream in(text);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  if (w.empty()) return;
  Step s = parse(line, text, w);
  checkIndices(s);
  failContext.step = format("%s:%d", name.c_str(), line);
  run(s);
  failContext.step.clear();
}
