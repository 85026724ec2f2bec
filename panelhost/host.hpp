// The stand-in panel host: the loaded module, the services of its PANELS table, and the state
// the scenario steps drive and examine.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.hpp"
#include "image.hpp"

// Byte offsets of the module's records. They are read by offset, never through a struct, so
// that a layout mistake in a module cannot hide behind the same mistake in the host.
namespace rec {
enum : uint32_t {
  Kind = 0, Resource = 4, PosX = 8, PosY = 12, PrevX = 16, PrevY = 20, PivotX = 24, PivotY = 28,
  Gauge = 32, Previous = 36, Next = 40, Failures = 44, Flags = 48, Special = 52, Reserved = 56,
  FirstImage = 60,                                   // static image: the first host field
  Var = 60, Callback = 88, NeedleTable = 112, NeedleEntries = 116, IconCount = 112,
  HeaderSize = 60, StaticSize = 80, NeedleSize = 224, IconSize = 132,
  NeedleConstantA = 104, NeedleConstantB = 108, MaxTurn = 120,
  VarId = 0, VarValue = 12, VarSize = 28, NonlinearitySize = 24, FailureSize = 12,
  RectKind = 0, RectBox = 4, RectFlags = 28, RectEvent = 32, RectFunction = 36, RectSize = 44,
};
enum ElementKind : uint32_t { StaticImage = 0, Needle = 1, Icon = 4 };
enum RectKind : uint32_t { EndOfList = 0, Parent = 1, Child = 2, EndOfParent = 3 };
constexpr uint32_t Hidden = 0x40000000, LeftClick = 0x20000000, Repeat = 0x00200000;
// Image flag: black pixels of an icon are transparent. Every needle and icon of the gauges carries
// it but modeplate's mode icon, which is drawn to cover its background exactly.
constexpr uint32_t Transparent = 0x2;
}  // namespace rec

enum Routine { Query, Install, Initialize, Update, Generate, Draw, Kill, RoutineCount };
extern const char* const routineNames[RoutineCount];

// A host service call as the module made it: raw arguments and their symbolic text.
struct HostCall {
  std::string name;
  std::vector<uint32_t> raw;
  std::vector<std::string> text;
  std::string str() const;  // "element_list_install(root,module)"
};
struct KeyEvent { uint32_t id; int32_t value; bool byHost; };

// panelhost's record of a loaded bitmap, whose address goes into a static image's first host
// field; the module reads the size (a PIXPOINT) at byte 4.
struct HostImageRecord { uint32_t tag; int32_t width, height; uint32_t element; };
static_assert(sizeof(HostImageRecord) == 16);

enum class PassMode { Own, Null, Var };
struct ElementState {
  bool called = false;  // the callback has run at least once
  double result = 0;
  PassMode pass = PassMode::Own;
  uint32_t passOther = 0;  // element whose MODULE_VAR is passed, for PassMode::Var
};

struct Host {
  Image img;
  uint32_t handle = 0;  // the HMODULE
  std::string path, gaugeName;
  uint32_t linkage = 0, importTable = 0, header = 0, root = 0;
  uint32_t moduleInit = 0, moduleDeinit = 0, routines[RoutineCount] = {};

  // The simulator's variables, by id, as the bits of their 64-bit floats: kept and handed to the
  // module as integers, since loading a signalling NaN into the x87 would make it quiet.
  std::map<uint32_t, uint64_t> vars;
  std::vector<HostCall> calls;              // since the last `expect calls`
  std::vector<std::string> entered;         // since the last `expect entered`
  std::vector<KeyEvent> events;             // since the last `expect events`
  std::map<uint32_t, ElementState> elements;                  // by element address
  std::map<uint32_t, std::vector<Bitmap>> bitmaps;            // loaded images, by element
  std::map<uint32_t, std::unique_ptr<HostImageRecord>> records;  // never freed: stable addresses
  uint32_t lastMouseList = 0;               // the list most recently installed
  int32_t mouseSize[2] = {0, 0};            // the size given with it
  std::vector<uint32_t> mouseLists;         // registered, in order
  std::optional<uint32_t> mouseReturn;      // result of the last mouse function
  struct Press { bool held = false, hit = false; uint32_t list = 0; int index = 0; int32_t x = 0, y = 0; } press;

  int indent = 2;                           // of the next transcript line
  bool quiet = false;                       // no transcript (describe)
  uint64_t entries = 0;                     // calls into the module so far: what is drawn may change
};
extern Host host;

void say(const std::string& line);  // a transcript line at the current depth

void startModule(const std::string& path);  // loadModule, then startGauge
void loadModule(const std::string& path);   // load, bind, check the header and the element tree
void startGauge();                          // module init, query, install, initialize
// Points the module's ImportTable at the host's services, or at services that do nothing but
// remove their arguments (for timing a gauge's own work).
void bindPanels(bool doNothing);
std::vector<uint32_t> mouseEntries(uint32_t list);  // the list's entries, checked
std::vector<uint32_t> walk(uint32_t root);  // elements, depth-first pre-order, checked
std::vector<uint32_t> tree();               // walk(the gauge header's root)
int indexOf(uint32_t element);              // in tree(), or -1
std::string nameOf(uint32_t element);       // "element 2 (icon at +0x3040)"
uint32_t kindOf(uint32_t element);
const char* kindName(uint32_t kind);

void runModuleInit();
void runModuleDeinit();
void runRoutine(Routine r, uint32_t arg = 0);

void click(int32_t x, int32_t y);
void pressAt(int32_t x, int32_t y);
void repeatPress();
void releasePress();

// What an element currently shows, for the expectations.
int32_t shownImage(uint32_t icon, std::string& why);  // INT32_MIN with `why` when not an index
double shownValue(uint32_t element, std::string& why);  // why: when there is no value yet
