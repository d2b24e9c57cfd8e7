// Identifiers: the families of GUIDs that name interfaces, node classes and
// value types, and the catalogue of interface keys.
//
// Index
//   - identifier families and builders
//   - lazily built getters (HALVREN_INTERFACE_ID and friends)
//   - interface key catalogue
#pragma once

#include <cstdint>

#include "platform/unknown.h"
#include "platform/windows_types.h"

// ---------------------------------------------------------------------------
// Identifier families
// ---------------------------------------------------------------------------
namespace guid_family {
constexpr uint32_t kInterfaceWord0 = 0x06CB5A6Eu;  // 113990254
constexpr uint32_t kClassWord0 = 0x08CB5A6Eu;      // 147544686
constexpr uint32_t kWord1 = 0x3B1143E5u;           // 990987237
constexpr uint32_t kWord2 = 0x961441DEu;           // 2517909982
}  // namespace guid_family

constexpr GUID make_interface_id(uint32_t key) {
  return GUID{guid_family::kInterfaceWord0, guid_family::kWord1, guid_family::kWord2, key};
}
constexpr GUID make_class_id(uint32_t key) {
  return GUID{guid_family::kClassWord0, guid_family::kWord1, guid_family::kWord2, key};
}
constexpr GUID make_value_type_id(uint32_t code) { return GUID{0, 0, 0, code}; }
// Classes whose identifiers have other fixed first three words.
constexpr GUID make_special_class_id(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t key) {
  return GUID{w0, w1, w2, key};
}

// True when all four words are equal.
inline bool is_equal_guid(const GUID& a, const GUID& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

// GUID::assign: copies an identifier's four words.
inline void guid_assign(GUID& to, const GUID& from) { to = from; }

// ---------------------------------------------------------------------------
// Getters. Each builds its identifier once, on first use, in a static of its
// own and returns a reference that stays valid; equality is by value.
// ---------------------------------------------------------------------------
#define HALVREN_INTERFACE_ID(getter, key)                \
  static const GUID& getter() {                          \
    static const GUID id = make_interface_id(key);       \
    return id;                                           \
  }
#define HALVREN_CLASS_ID(getter, key)                    \
  static const GUID& getter() {                          \
    static const GUID id = make_class_id(key);           \
    return id;                                           \
  }

// ---------------------------------------------------------------------------
// Interface key catalogue (the last word of interface identifiers).
// ---------------------------------------------------------------------------
namespace interface_key {
constexpr uint32_t IRenderContext = 0;
constexpr uint32_t IRenderable = 2;
constexpr uint32_t ISceneMouseHandler = 3;
constexpr uint32_t IDeviceResource = 4;
constexpr uint32_t IPhysicalObject = 8;
constexpr uint32_t IView = 31;
constexpr uint32_t IViewContainer = 32;
constexpr uint32_t IMouseCapture = 41;
constexpr uint32_t IMouseHandler = 202;
constexpr uint32_t IKeyboardHandler = 205;
constexpr uint32_t IMessageReceiver = 502;
constexpr uint32_t IIntValueReceiver = 614;
constexpr uint32_t ICell = 759869;
constexpr uint32_t IStoreBase = 512;  // store interfaces: 512 + type code
constexpr uint32_t IFloatStore = 513;
constexpr uint32_t INode = 514;
constexpr uint32_t IVector3Store = 515;
constexpr uint32_t INodeGroup = 516;
constexpr uint32_t IPoint3Store = 516;
constexpr uint32_t IUIntStore = 545;
constexpr uint32_t IStringStore = 663;
constexpr uint32_t IBoolStore = 664;
constexpr uint32_t ITextReceiver = 800;
constexpr uint32_t IMeshInput = 960;
constexpr uint32_t IUpdatable = 1241;
constexpr uint32_t IFontListener = 1732;
constexpr uint32_t IMeshListener = 6323;
constexpr uint32_t ITexturePortType = 12412;
constexpr uint32_t IPalette = 12413;
constexpr uint32_t IList = 12512;
constexpr uint32_t IValueBase = 12963;  // value interfaces: 12963 + type code
constexpr uint32_t IFloatValue = 12964;
constexpr uint32_t IStringValue = 13114;
constexpr uint32_t IBoolValue = 13115;
constexpr uint32_t IPolygonValue = 22076;
constexpr uint32_t IListPortType = 23112;
constexpr uint32_t IGlyphCollection = 23512;
constexpr uint32_t IChangeListener = 60980;
constexpr uint32_t ICamera = 60982;
constexpr uint32_t ITexture = 85123;
constexpr uint32_t IOverlaySwitch = 123123;
constexpr uint32_t ISaveListener = 124512;
constexpr uint32_t IMeshGenerator = 451234;
constexpr uint32_t IMaterial = 734522;
constexpr uint32_t IMaterialPortType = 734523;
constexpr uint32_t ILightReceiver = 734525;
constexpr uint32_t IStyle = 759862;
// Ours alone: button styles answer it instead of IStyle, so a button
// style linked as a widget's style is no style at all.
constexpr uint32_t IButtonStyle = 759863;
constexpr uint32_t IPositioned = 1235412;
constexpr uint32_t ISceneObject = 1235413;
constexpr uint32_t ITransformable = 1235414;
constexpr uint32_t INodePortType = 1512312;
constexpr uint32_t IFont = 2401231;
constexpr uint32_t IGlyphIterator = 2451231;
constexpr uint32_t IGlyph = 7904323;
constexpr uint32_t IGlyphPortType = 7904324;
constexpr uint32_t IGlyphCollectionPortType = 9123123;
constexpr uint32_t IDocument = 51235123;
constexpr uint32_t ISelectionTool = 51254123;
constexpr uint32_t IListIterator = 251231231;
constexpr uint32_t INodeIterator = 512512313;
constexpr uint32_t ILoadJob = 812512502;
constexpr uint32_t IKeyState = 815123351;
constexpr uint32_t IMouseState = 815123353;
constexpr uint32_t IFrameClock = 815123357;
constexpr uint32_t IMeshModifier = 0x35314C2Eu;  // 892423214
}  // namespace interface_key
