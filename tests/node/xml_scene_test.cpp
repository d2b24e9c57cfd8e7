// The XML scene form: the writer's exact text, load -> save -> load, the
// link pass, UID draws, line ends, and the nesting scan that guards
// TinyXML against deep texts.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/ports.h"
#include "node/registry/class_registry.h"
#include "node/typed_links.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/crt.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scene_bytes.h"

namespace {

// The depth of TinyXML's tree, counted without recursion.
uint32_t tree_depth(TiXmlNode* root) {
  // Depth is counted in element levels: the document itself sits at 0 and each element child adds
  // one, so "<a><b/></a>" gives 2. Text, comments and declarations keep their parent's depth and
  // never raise the maximum, which is why a tree holding only a declaration gives 0.
  uint32_t deepest = 0;
  // An explicit stack of (node, depth) pairs replaces the call stack, so the 50,000-level texts of
  // the nesting tests cannot overflow it; the visiting order does not matter because only the
  // maximum is kept.
  std::vector<std::pair<TiXmlNode*, uint32_t>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    // ToElement is non-null only for elements, so only they can raise the deepest level seen.
    if (node->ToElement()) deepest = std::max(deepest, depth);
    // Each child carries its own depth onto the stack, one more than its parent's only when the
    // child is an element.
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
      pending.push_back({child, depth + (child->ToElement() ? 1 : 0)});
  }
  // A document with no element at all returns 0.
  return deepest;
}

// Builds levels opening tags, then inner, then as many closing tags, so nested(3, "x") is
// "<a><a><a>x</a></a></a>" and nested(0) is inner alone; wrapped in "<orx>" the text is levels + 1
// deep.
std::string nested(uint32_t levels, const std::string& inner = "") {
  std::string text;
  for (uint32_t i = 0; i < levels; ++i) text += "<a>";
  text += inner;
  for (uint32_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

class XmlSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    // The log goes to the fixture's own stream, which logged() searches.
    set_log_stream(&log);
  }
  void TearDown() override {
    for (CSceneDocument* document : documents) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }

  // The default path gives the base "c:\\scenes\\" checked below. Only a non-null document is
  // kept, so a failed load leaves nothing for TearDown to release.
  CSceneDocument* load(const std::string& text, const char* path = "c:\\scenes\\test.orx") {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), path);
    if (document) documents.push_back(document);
    return document;
  }
  // Returns the writer's whole text for the document, as one string.
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  // A plain substring search over the whole log, so the text may sit anywhere in any line.
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }

  std::ostringstream log;
  // Documents released in TearDown: those loaded, and those built with new, which take their
  // reference through AddRef.
  std::vector<CSceneDocument*> documents;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// document
// ├── CScene 1
// │   ├── CTestLeaf 2 "it's <&>"   mesh <- source 4 output "first"
// │   └── CTestLeaf 3              (named as its class)
// └── CTestSource 4
TEST_F(XmlSceneTest, WriterGoldenText) {
  // The new document starts with the reference that AddRef gives it, and TearDown releases that
  // reference.
  auto* document = new CSceneDocument;
  document->AddRef();
  documents.push_back(document);
  auto* scene = new StandInScene;
  scene->set_uid(1);
  document->add_child(scene);
  auto* a = new TestLeaf;
  a->set_uid(2);
  a->set_name("it's <&>");
  a->size.set(0, 2.5f);
  a->label.set(0, "a'b");
  a->count = 3;
  a->offset = StoredVector3{{1, 2, 3}};
  scene->add_child(a);
  auto* b = new TestLeaf;
  b->set_uid(3);
  // A node named exactly as its class writes no name attribute, as the golden line for id 3 shows.
  b->set_name("CTestLeaf");
  scene->add_child(b);
  auto* source = new TestSource;
  source->set_uid(4);
  document->add_child(source);
  // Output 0 of the source feeds input 0 of a, which the writer spells
  // mesh='get_node_from_uid(4).first', with the output's key after the dot.
  source->connect_output(0, a, 0);

  // Attribute order is name, id, links, then values. Single quotes become &apos; and '<' and '&'
  // are escaped while '>' is not; children are indented one tab per depth, and an element with
  // children ends its opening tag with " >" and gets a closing tag.
  EXPECT_EQ(save(document),
            "<?xml version='1.0' encoding='utf-8' ?>\n"
            "<orx>\n"
            "<CScene id='1' >\n"
            "\t<CTestLeaf name='it&apos;s &lt;&amp;>' id='2' mesh='get_node_from_uid(4).first' size='2.5' "
            "label='a&apos;b' count='3' offset='v(1,2,3)' />\n"
            "\t<CTestLeaf id='3' size='1' label='' count='0' offset='v(0,0,0)' />\n"
            "</CScene>\n"
            "<CTestSource id='4' />\n"
            "</orx>\n");
  // TestLeaf records its calls; writing the document gave a exactly one "save" and nothing else.
  EXPECT_EQ(a->log, std::vector<std::string>{"save"});
}

// The loaded tree is written back with two tabs at the second depth, default values written for
// every leaf and the view's default background colour.
TEST_F(XmlSceneTest, NestedGroupsIndentByDepth) {
  auto* document = load(
      "<orx><CTestGroup id='1'><CTestGroup id='2'><CTestLeaf id='3' /><CTestLeaf id='4' /></CTestGroup>"
      "</CTestGroup><CTestView id='5' /></orx>");
  ASSERT_NE(document, nullptr);
  std::string text = save(document);
  EXPECT_NE(text.find("<CTestGroup id='1' >\n"
                      "\t<CTestGroup id='2' >\n"
                      "\t\t<CTestLeaf id='3' size='1' label='' count='0' offset='v(0,0,0)' />\n"
                      "\t\t<CTestLeaf id='4' size='1' label='' count='0' offset='v(0,0,0)' />\n"
                      "\t</CTestGroup>\n"
                      "</CTestGroup>\n"
                      "<CTestView id='5' background_colour='argb(0,0,0,0)' />\n"),
            std::string::npos)
      << text;
}

// The writer's text for the tree of WriterGoldenTextOfEveryType, byte for byte.
const char kEveryTypeGolden[] =
    "<?xml version='1.0' encoding='utf-8' ?>\n"
    "<orx>\n"
    "<CScene id='1' >\n"
    "\t<CTestGroup name='g&apos;&lt;&amp;>' id='2' >\n"
    "\t\t<CEveryType name='every &apos;type&apos; &lt;&amp;> \"q\"' id='3' one='get_node_from_uid(7)'"
    " two='get_node_from_uid(6).second' mesh='get_node_from_uid(6).first' f='1e-007' i='-2147483648' "
    "v3='v(0.1,-0,1e+020)' p3='p(123456,1.23457e+006,1e+006)' v2='v(0.0001,1e-005)' m='m(0.333333,0.6"
    "66667,9.99995e-041,1.17549e-038,3.40282e+038,1.4013e-045,inf,-inf,nan,-nan,1e+007,100000,999999,"
    "1e+006,-1e-038,0.000123456)' box='box(-0.5,-1.5,2.5,1.23456e+006,1.23458e+006,1.23457e-005)' q='"
    "q(0.707107,0,-0.707107,1)' p2='p(65536,3e-005)' u='4294967295' qt='qt(0,0,1,0,5,6,7)' argb='argb"
    "(1,0.75,0.5,0.25)' packed='argb(1,0.0627451,0.12549,0.188235)' fr='frustum(plane(-1,0.5,0,0),plane(-1,0.5,0.001,1.5),plane(-1,0.5,0.002,3),p"
    "lane(-1,0.5,0.003,4.5),plane(-1,0.5,0.004,6),plane(-1,0.5,0.005,7.5))' rf='frustum(rect(-1,-0.75"
    ",1,0.75),m(0.333333,0.666667,9.99995e-041,1.17549e-038,3.40282e+038,1.4013e-045,inf,-inf,nan,-na"
    "n,1e+007,100000,999999,1e+006,-1e-038,0.000123456),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' ef='frus"
    "tum(ellipse(2,3e+010,0.5),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,-0.1,"
    "1))' cf='frustum(ellipse(0,0,0.3,0.3),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1"
    ",0,0,0,0,1))' et='7' bo='2' s='a&apos;b&lt;c>&amp;d\"e&#9;f \xC3"
    "\xA9"
    " &amp;amp;' b='false' ir='rect(-1,0,640,480)' frect='rect(0.5,1,1e-009,3)' poly='poly(p(1,2,3),p(-4,5.5,1e"
    "+007))' a_f='-1.4013e-045' a_i='2147483647' a_v3='v(1,2,3)' a_p3='p(-0,0,0.0001)' a_v2='v(100000"
    ",999999)' a_m='m(0.333333,0.666667,9.99995e-041,1.17549e-038,3.40282e+038,1.4013e-045,inf,-inf,n"
    "an,-nan,1e+007,100000,999999,1e+006,-1e-038,0.000123456)' a_box='box(-1,-2,-3,1,2,3)' a_q='q(0.5"
    ",0.5,0.5,0.5)' a_p2='p(0.25,8)' a_u='123' a_qt='qt(0.1,0.2,0.3,0.9,-5,0.125,7e+008)' a_argb='arg"
    "b(0.5,1,0.1,0)' a_fr='frustum(plane(-1,0.5,0,0),plane(-1,0.5,0.001,1.5),plane(-1,0.5,0.002,3),pl"
    "ane(-1,0.5,0.003,4.5),plane(-1,0.5,0.004,6),plane(-1,0.5,0.005,7.5))' a_rf='frustum(rect(-1,-0.7"
    "5,1,0.75),m(0.333333,0.666667,9.99995e-041,1.17549e-038,3.40282e+038,1.4013e-045,inf,-inf,nan,-n"
    "an,1e+007,100000,999999,1e+006,-1e-038,0.000123456),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' a_ef='f"
    "rustum(ellipse(2,3e+010,0.5),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,-0"
    ".1,1))' a_cf='frustum(ellipse(2,3e+010,0.5,0.5),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1"
    ",0,0,0,0,1,0,0,0,-0.1,1))' a_et='1' a_bo='3' a_s='x&apos;&lt;&amp;&#9;&#10;' a_b='false' a_ir='rect(1,2,3,4)' a_frect='rect(-0.5,0,100,200)'"
    " a_ia='int_array(1,-2,2147483647,-2147483648)' a_fa='float_array(1.4013e-045,9.80909e-045,9.9492"
    "2e-044,1.00053e-042,9.99967e-042,9.99995e-041,1e-039,1e-038,1e-037,1e-036,1e-035,1e-034,1e-033,1"
    "e-032,1e-031,1e-030,1e-029,1e-028,1e-027,1e-026,1e-025,1e-024,1e-023,1e-022,1e-021,1e-020,1e-019"
    ",1e-018,1e-017,1e-016,1e-015,1e-014,1e-013,1e-012,1e-011,1e-010,1e-009,1e-008,1e-007,1e-006,1e-0"
    "05,0.0001,0.001,0.01,0.1,1,10,100,1000,10000,100000,1e+006,1e+007,1e+008,1e+009,1e+010,1e+011,1e"
    "+012,1e+013,1e+014,1e+015,1e+016,1e+017,1e+018,1e+019,1e+020,1e+021,1e+022,1e+023,1e+024,1e+025,"
    "1e+026,1e+027,1e+028,1e+029,1e+030,1e+031,1e+032,1e+033,1e+034,1e+035,1e+036,1e+037,1e+038,0.5,1"
    ".5,2.5,1,1,10,0.999999,1)' a_poly='poly(p(1,2,3),p(-4,5.5,1e+007))' />\n"
    "\t\t<CTestLeaf id='4' size='1' label='' count='0' offset='v(0,0,0)' />\n"
    "\t</CTestGroup>\n"
    "\t<CEveryType id='4294967295' f='0' i='0' v3='v(0,0,0)' p3='p(0,0,0)' v2='v(0,0)' m='m(1,0,0,0,0"
    ",1,0,0,0,0,1,0,0,0,0,1)' box='box(0,0,0,0,0,0)' q='q(0,0,0,0)' p2='p(0,0)' u='0' qt='qt(0,0,0,0,"
    "0,0,0)' argb='argb(0,0,0,0)' packed='argb(1,0.0627451,0.12549,0.188235)' fr='frustum(plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,"
    "0,0),plane(0,0,0,0),plane(0,0,0,0))' rf='frustum(rect(0,0,0,0),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"
    "),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' ef='frustum(ellipse(0,0,0.5),m(1,0,0,0,0,1,0,0,0,0,1,0,0,"
    "0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' cf='frustum(ellipse(0,0,0.5,0.5),m(1,0,0,0,0,1,0,0,0"
    ",0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' et='0' bo='0' s='' b='true' ir='rect(0,0,0,0)' frect"
    "='rect(0,0,0,0)' poly='poly()' a_f='0' a_i='0' a_v3='v(0,0,0)' a_p3='p(0,0,0)' a_v2='v(0,0)' a_m"
    "='m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)' a_box='box(0,0,0,0,0,0)' a_q='q(0,0,0,0)' a_p2='p(0,0)' a_"
    "u='0' a_qt='qt(0,0,0,0,0,0,0)' a_argb='argb(0,0,0,0)' a_fr='frustum(plane(0,0,0,0),plane(0,0,0,0"
    "),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0))' a_rf='frustum(rect(0,0,0,0),m(1,"
    "0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' a_ef='frustum(ellipse(0,0,0."
    "5),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' a_cf='frustum(ellipse"
    "(0,0,0.5,0.5),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))' a_et='0' a"
    "_bo='0' a_s='table text' a_b='true' a_ir='rect(0,0,0,0)' a_frect='rect(0,0,0,0)' a_poly='poly()' />\n"
    "</CScene>\n"
    "<CTestSource id='6' />\n"
    "<CCamera id='7' />\n"
    "</orx>\n";

// Every type code as an input port and as an attribute-table entry.
class EveryType : public CTableNode {
 public:
  // The identifier is a static local, so the reference returned stays valid for the whole program.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990050);
    return id;
  }
  const char* get_class_name() override { return "CEveryType"; }
  static const DescriptorTable& inputs() {
    using namespace type_code;
    const GUID link_type = make_interface_id(stand_in::kLinkInterface);
    // The table is built once, on the first call; later calls return it as it was made.
    static const DescriptorTable table(nullptr, {port_entry("one", "one", link_type),
                                                 port_entry("two", "two", link_type),
                                                 port_entry("mesh", "mesh", link_type),
                                                 port_entry("open", "open", link_type),
                                                 value_port_entry("f", "f", kFloat),
                                                 value_port_entry("i", "i", kInt),
                                                 value_port_entry("v3", "v3", kVector3),
                                                 value_port_entry("p3", "p3", kPoint3),
                                                 value_port_entry("v2", "v2", kVector2),
                                                 value_port_entry("m", "m", kMatrix4),
                                                 value_port_entry("box", "box", kBox3),
                                                 value_port_entry("q", "q", kQuaternion),
                                                 value_port_entry("p2", "p2", kPoint2),
                                                 value_port_entry("u", "u", kUInt),
                                                 value_port_entry("qt", "qt", kQuatTranslation),
                                                 value_port_entry("argb", "argb", kColour),
                                                 value_port_entry("packed", "packed", kPackedColour),
                                                 value_port_entry("fr", "fr", kFrustum),
                                                 value_port_entry("rf", "rf", kRectFrustum),
                                                 value_port_entry("ef", "ef", kEllipseFrustum),
                                                 value_port_entry("cf", "cf", kCircleFrustum),
                                                 value_port_entry("et", "et", kElementType),
                                                 value_port_entry("bo", "bo", kBoolOp),
                                                 value_port_entry("s", "s", kString),
                                                 value_port_entry("b", "b", kBool),
                                                 value_port_entry("ir", "ir", kIntRect),
                                                 value_port_entry("frect", "frect", kFloatRect),
                                                 value_port_entry("poly", "poly", kPolygon3)});
    return table;
  }
  // One entry per a_ member; the list also takes the array and fall-off codes, which have no input
  // port.
  static const DescriptorTable& attributes() {
    using namespace type_code;
    static const DescriptorTable table(
        nullptr, {HALVREN_ATTRIBUTE(EveryType, a_f, "a_f", "a_f", kFloat),
                  HALVREN_ATTRIBUTE(EveryType, a_i, "a_i", "a_i", kInt),
                  HALVREN_ATTRIBUTE(EveryType, a_v3, "a_v3", "a_v3", kVector3),
                  HALVREN_ATTRIBUTE(EveryType, a_p3, "a_p3", "a_p3", kPoint3),
                  HALVREN_ATTRIBUTE(EveryType, a_v2, "a_v2", "a_v2", kVector2),
                  HALVREN_ATTRIBUTE(EveryType, a_m, "a_m", "a_m", kMatrix4),
                  HALVREN_ATTRIBUTE(EveryType, a_box, "a_box", "a_box", kBox3),
                  HALVREN_ATTRIBUTE(EveryType, a_q, "a_q", "a_q", kQuaternion),
                  HALVREN_ATTRIBUTE(EveryType, a_p2, "a_p2", "a_p2", kPoint2),
                  HALVREN_ATTRIBUTE(EveryType, a_u, "a_u", "a_u", kUInt),
                  HALVREN_ATTRIBUTE(EveryType, a_qt, "a_qt", "a_qt", kQuatTranslation),
                  HALVREN_ATTRIBUTE(EveryType, a_argb, "a_argb", "a_argb", kColour),
                  HALVREN_ATTRIBUTE(EveryType, a_packed, "a_packed", "a_packed", kPackedColour),
                  HALVREN_ATTRIBUTE(EveryType, a_fr, "a_fr", "a_fr", kFrustum),
                  HALVREN_ATTRIBUTE(EveryType, a_rf, "a_rf", "a_rf", kRectFrustum),
                  HALVREN_ATTRIBUTE(EveryType, a_ef, "a_ef", "a_ef", kEllipseFrustum),
                  HALVREN_ATTRIBUTE(EveryType, a_cf, "a_cf", "a_cf", kCircleFrustum),
                  HALVREN_ATTRIBUTE(EveryType, a_et, "a_et", "a_et", kElementType),
                  HALVREN_ATTRIBUTE(EveryType, a_bo, "a_bo", "a_bo", kBoolOp),
                  HALVREN_ATTRIBUTE(EveryType, a_s, "a_s", "a_s", kString),
                  HALVREN_ATTRIBUTE(EveryType, a_b, "a_b", "a_b", kBool),
                  HALVREN_ATTRIBUTE(EveryType, a_ir, "a_ir", "a_ir", kIntRect),
                  HALVREN_ATTRIBUTE(EveryType, a_frect, "a_frect", "a_frect", kFloatRect),
                  HALVREN_ATTRIBUTE(EveryType, a_ia, "a_ia", "a_ia", kIntArray),
                  HALVREN_ATTRIBUTE(EveryType, a_fa, "a_fa", "a_fa", kFloatArray),
                  HALVREN_ATTRIBUTE(EveryType, a_falloff, "a_falloff", "a_falloff", kFallOff),
                  HALVREN_ATTRIBUTE(EveryType, a_poly, "a_poly", "a_poly", kPolygon3)});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // Any input from 0 to 27 has a link slot, value ports included; past that the node has no input
  // and the call returns null.
  InputLink* get_input_storage(uint32_t input) override { return input < kInputs ? &links[input] : nullptr; }
  // The four link ports hold no value object, so inputs 0 to 3 give null; input 4 is f, and so on
  // in table order.
  IUnknown* get_input_value(uint32_t input) override {
    IUnknown* values[] = {nullptr, nullptr, nullptr, nullptr, &f,  &i,    &v3,     &p3,  &v2, &m,
                          &box,    &q,      &p2,     &u,      &qt, &argb, &packed, &fr,  &rf, &ef,
                          &cf,     &et,     &bo,     &s,      &b,  &ir,   &frect,  &poly};
    // Ties the array's length to kInputs, so adding a port without a value, or a value without a
    // port, fails to compile.
    static_assert(sizeof values / sizeof values[0] == kInputs);
    return input < kInputs ? values[input] : nullptr;
  }

  // Sizes links and bounds both lookups above; it must equal the number of entries in inputs().
  static constexpr uint32_t kInputs = 28;
  InputLink links[kInputs];
  // Each value object is bound to its node. m starts as the identity, packed as 0xFF102030 and b
  // as true, which is why the plain node's golden line writes an identity matrix, b='true' and
  // packed='argb(1,0.0627451,0.12549,0.188235)' (0x10/255, 0x20/255 and 0x30/255).
  TValueObject<type_code::kFloat> f{this};
  TValueObject<type_code::kInt> i{this};
  TValueObject<type_code::kVector3> v3{this};
  TValueObject<type_code::kPoint3> p3{this};
  TValueObject<type_code::kVector2> v2{this};
  TValueObject<type_code::kMatrix4> m{this, StoredMatrix4{identity_matrix()}};
  TValueObject<type_code::kBox3> box{this};
  TValueObject<type_code::kQuaternion> q{this};
  TValueObject<type_code::kPoint2> p2{this};
  TValueObject<type_code::kUInt> u{this};
  TValueObject<type_code::kQuatTranslation> qt{this};
  TValueObject<type_code::kColour> argb{this};
  TValueObject<type_code::kPackedColour> packed{this, 0xFF102030u};
  TValueObject<type_code::kFrustum> fr{this};
  TValueObject<type_code::kRectFrustum> rf{this};
  TValueObject<type_code::kEllipseFrustum> ef{this};
  TValueObject<type_code::kCircleFrustum> cf{this};
  TValueObject<type_code::kElementType> et{this};
  TValueObject<type_code::kBoolOp> bo{this};
  TValueObject<type_code::kString> s{this};
  TValueObject<type_code::kBool> b{this, true};
  TValueObject<type_code::kIntRect> ir{this};
  TValueObject<type_code::kFloatRect> frect{this};
  TValueObject<type_code::kPolygon3> poly{this};

  // These defaults are what the plain node writes: zeros, the identity for a_m, a_b='true' and
  // a_s='table text'.
  float a_f = 0;
  int32_t a_i = 0;
  StoredVector3 a_v3{};
  StoredPoint3 a_p3{};
  StoredVector2 a_v2{};
  StoredMatrix4 a_m{identity_matrix()};
  StoredBox3 a_box{};
  StoredQuaternion a_q{};
  StoredPoint2 a_p2{};
  uint32_t a_u = 0;
  StoredQuatTranslation a_qt{};
  StoredColour a_argb{};
  uint32_t a_packed = 0xFF102030u;
  Frustum a_fr;
  RectFrustum a_rf;
  EllipseFrustum a_ef;
  CircleFrustum a_cf;
  uint32_t a_et = 0;
  uint32_t a_bo = 0;
  std::string a_s = "table text";
  bool a_b = true;
  StoredIntRect a_ir{};
  StoredFloatRect a_frect{};
  IntArray a_ia;
  FloatArray a_fa;
  uint32_t a_falloff = 3;
  Polygon3 a_poly;
};

// Fills every value of the node with numbers that take each branch of the
// number form: fixed and exponent notation, rounding to six digits (ties
// included), signed zero, subnormals, the float limits, infinities, NaNs.
void fill_every_type(EveryType& node) {
  // Each value is chosen to land on a branch of the number form, and the golden text records the
  // result of each one.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1e-7 is written in exponent form with a three-digit exponent, '1e-007'.
  node.f.set(0, 1e-7f);
  node.i.set(0, INT32_MIN);
  // The sign of -0.0 survives as '-0', and 1e20 becomes '1e+020'.
  node.v3.set(0, StoredVector3{{0.1f, -0.0f, 1e20f}});
  // 123456 fits six digits and stays fixed; 1234567 needs seven, so it is rounded to
  // '1.23457e+006'; 999999.5 rounds up to '1e+006'.
  node.p3.set(0, StoredPoint3{{123456.0f, 1234567.0f, 999999.5f}});
  // 0.0001 is still written fixed, while 1e-5 switches to '1e-005'.
  node.v2.set(0, StoredVector2{{0.0001f, 1e-5f}});
  // Holds a subnormal (1e-40 is written '9.99995e-041'), FLT_MIN, FLT_MAX, FLT_TRUE_MIN
  // ('1.4013e-045'), both infinities and both NaNs, and 9999995, which rounds to '1e+007'.
  StoredMatrix4 m{{{1.0f / 3, 2.0f / 3, 1e-40f, FLT_MIN, FLT_MAX, FLT_TRUE_MIN, inf, -inf, nan, -nan,
                    9999995.0f, 100000.0f, 999999.0f, 1e6f, -1e-38f, 0.000123456f}}};
  node.m.set(0, m);
  // 1234565 and 1234575 are exact ties at six digits; they come out as '1.23456e+006' and
  // '1.23458e+006', each at the even last digit.
  node.box.set(0, StoredBox3{{{-0.5f, -1.5f, 2.5f}, {1234565.0f, 1234575.0f, 0.00001234565f}}});
  node.q.set(0, StoredQuaternion{{0.707107f, 0, -0.707107f, 1}});
  node.p2.set(0, StoredPoint2{{65536.0f, 3e-5f}});
  node.u.set(0, 4294967295u);
  // Stored as translation (5,6,7) then rotation (0,0,1,0), but written rotation first:
  // 'qt(0,0,1,0,5,6,7)'.
  node.qt.set(0, StoredQuatTranslation{{{5, 6, 7}, {0, 0, 1, 0}}});
  // Stored as (0.25, 0.5, 0.75, 1) and written in the reverse order: 'argb(1,0.75,0.5,0.25)'.
  node.argb.set(0, StoredColour{{0.25f, 0.5f, 0.75f, 1}});
  Frustum frustum;
  // Plane p holds (1.5p, -1, 0.5, 0.001p). The writer puts the first component last, so plane 1
  // becomes 'plane(-1,0.5,0.001,1.5)'.
  for (int p = 0; p < 6; ++p) frustum.planes[p] = StoredPlane{{p * 1.5f, -1, 0.5f, 1e-3f * p}};
  node.fr.set(0, frustum);
  RectFrustum rect_frustum;
  rect_frustum.rect = FloatRect{-1, -0.75f, 1, 0.75f};
  // The view matrix is the special one above and is written first; the projection keeps its
  // identity and follows it.
  rect_frustum.view = m;
  node.rf.set(0, rect_frustum);
  EllipseFrustum ellipse;
  ellipse.e0 = 2;
  ellipse.e1 = 3e10f;
  // Only element 14 of the projection changes, so it appears as the '-0.1' in the second matrix of
  // ef.
  ellipse.projection.m[14] = -0.1f;
  node.ef.set(0, ellipse);
  CircleFrustum circle;
  // The circle form writes four numbers, and setting e2 to 0.3 shows as 'ellipse(0,0,0.3,0.3)'.
  circle.e2 = 0.3f;
  node.cf.set(0, circle);
  node.et.set(0, 7u);
  node.bo.set(0, 2u);
  node.b.set(0, false);
  // Tests escaping: the quote, '<' and '&' are escaped, the double quote stays inside single
  // quotes, the tab becomes '&#9;', the byte 0xE9 is written as the two UTF-8 bytes C3 A9, and the
  // literal "&amp;" is escaped again to '&amp;amp;'.
  node.s.set(0, "a'b<c>&d\"e\tf \xE9 &amp;");
  node.ir.set(0, StoredIntRect{{-1, 0, 640, 480}});
  node.frect.set(0, StoredFloatRect{{0.5f, 1, 1e-9f, 3}});
  Polygon3 polygon;
  polygon.push_back(Point3{1, 2, 3});
  polygon.push_back(Point3{-4, 5.5f, 1e7f});
  node.poly.set(0, polygon);

  // -1e-45 rounds to the smallest negative subnormal float, written '-1.4013e-045'.
  node.a_f = -1e-45f;
  node.a_i = 2147483647;
  node.a_v3 = StoredVector3{{1, 2, 3}};
  node.a_p3 = StoredPoint3{{-0.0f, 0, 1e-4f}};
  // 99999.95 rounds up to '100000', while 999999.4 stays '999999'.
  node.a_v2 = StoredVector2{{99999.95f, 999999.4f}};
  node.a_m = m;
  node.a_box = StoredBox3{{{-1, -2, -3}, {1, 2, 3}}};
  node.a_q = StoredQuaternion{{0.5f, 0.5f, 0.5f, 0.5f}};
  node.a_p2 = StoredPoint2{{0.25f, 8}};
  node.a_u = 123u;
  node.a_qt = StoredQuatTranslation{{{-5, 0.125f, 7e8f}, {0.1f, 0.2f, 0.3f, 0.9f}}};
  // Written reversed, as for argb: 'argb(0.5,1,0.1,0)'.
  node.a_argb = StoredColour{{0, 0.1f, 1, 0.5f}};
  node.a_fr = frustum;
  node.a_rf = rect_frustum;
  node.a_ef = ellipse;
  // Only the EllipseFrustum part of a_cf is assigned; the rest keeps its defaults, so a_cf writes
  // 'ellipse(2,3e+010,0.5,0.5)'.
  static_cast<EllipseFrustum&>(node.a_cf) = ellipse;
  node.a_et = 1u;
  node.a_bo = 3u;
  // The line feed is written as '&#10;', so the value stays on one line of the text.
  node.a_s = "x'<&\t\n";
  node.a_b = false;
  node.a_ir = StoredIntRect{{1, 2, 3, 4}};
  node.a_frect = StoredFloatRect{{-0.5f, 0, 100, 200}};
  node.a_ia = IntArray{1, -2, INT32_MAX, INT32_MIN};
  // Each power of ten from 1e-45 to 1e38, 84 values, parsed by strtof. The subnormal ones come
  // back as the nearest float, so 1e-44 is written '9.80909e-045'.
  for (int k = -45; k <= 38; ++k)
    node.a_fa.push_back(std::strtof(("1e" + std::to_string(k)).c_str(), nullptr));
  // Values around the six-digit boundary: 1.0000005 and 1.0000015 both write '1', 9.999995 writes
  // '10', 0.99999949 writes '0.999999' and 0.9999995 writes '1'.
  for (float extra : {0.5f, 1.5f, 2.5f, 1.0000005f, 1.0000015f, 9.999995f, 0.99999949f, 0.9999995f})
    node.a_fa.push_back(extra);
  node.a_poly = polygon;
}

// document
// ├── CScene 1
// │   ├── CTestGroup 2 "g'<&>"
// │   │   ├── CEveryType 3 "every 'type' <&>"   one <- camera 7; two <- source 6 "second";
// │   │   │                                     mesh <- source 6 "first"; open unlinked
// │   │   └── CTestLeaf 4                       (named as its class)
// │   └── CEveryType 4294967295                 (default values)
// ├── CTestSource 6
// └── CCamera 7
TEST_F(XmlSceneTest, WriterGoldenTextOfEveryType) {
  // The tree drawn above is built by hand, so the text depends only on the writer and not on the
  // reader.
  auto* document = new CSceneDocument;
  document->AddRef();
  documents.push_back(document);
  auto* scene = new StandInScene;
  scene->set_uid(1);
  document->add_child(scene);
  auto* group = new TestGroup;
  group->set_uid(2);
  group->set_name("g'<&>");
  scene->add_child(group);
  auto* every = new EveryType;
  every->set_uid(3);
  every->set_name("every 'type' <&> \"q\"");
  fill_every_type(*every);
  group->add_child(every);
  auto* leaf = new TestLeaf;
  leaf->set_uid(4);
  leaf->set_name("CTestLeaf");
  group->add_child(leaf);
  auto* plain = new EveryType;
  // The largest UID, 4294967295, is written whole as the id.
  plain->set_uid(4294967295u);
  // Named as its class, this node writes no name, and every value it writes is a default.
  plain->set_name("CEveryType");
  scene->add_child(plain);
  auto* source = new TestSource;
  source->set_uid(6);
  document->add_child(source);
  auto* camera = new StandInCamera;
  camera->set_uid(7);
  document->add_child(camera);
  // Input 0, 'one', is written as 'get_node_from_uid(7)' with no output key after it.
  camera->connect_output(0, every, 0);
  // Output 1 of the source goes to input 'two' and is written with its key, '.second'.
  source->connect_output(1, every, 1);
  // Input 3, 'open', stays unlinked, and the writer leaves it out of the text.
  source->connect_output(0, every, 2);

  EXPECT_EQ(save(document), kEveryTypeGolden);
}

// A stream buffer that keeps the text it held at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  // The whole buffer's text at each sync, in order.
  std::vector<std::string> flushed;

 protected:
  // An ostream's flush calls sync on its buffer; returning 0 reports success, so the stream keeps
  // its good state.
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

// Every line end is followed by a flush, and nothing else is.
TEST_F(XmlSceneTest, WriterFlushesAtEachLineEnd) {
  // The tree written here has 10 lines: the declaration, orx, two group openings, two leaves, two
  // group closings, the view and the closing orx.
  auto* document = load(
      "<orx><CTestGroup id='1'><CTestGroup id='2'><CTestLeaf id='3' /><CTestLeaf id='4' /></CTestGroup>"
      "</CTestGroup><CTestView id='5' /></orx>");
  ASSERT_NE(document, nullptr);
  FlushRecorder buffer;
  std::ostream out(&buffer);
  write_xml_document(document, out);
  const std::string text = buffer.str();
  std::vector<std::string> line_ends;
  // Each entry is the text up to and including one '\n'. Matching flushed exactly means one flush
  // right after each line end and none anywhere else, a final one included.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    line_ends.push_back(text.substr(0, at + 1));
  EXPECT_EQ(line_ends.size(), 10u);
  EXPECT_EQ(buffer.flushed, line_ends);
}

// One line per node of the tree, depth first: class, UID, name and each
// input's source (UID and output) or "-".
std::vector<std::string> describe(INode* node, const std::string& indent = "") {
  // Only groups have children; for any other node node_group_of gives null and the loop never
  // runs.
  std::vector<std::string> lines;
  INodeGroup* group = node_group_of(node);
  for (uint32_t i = 0; group && i < group->get_child_count(); ++i) {
    INode* child = group->get_child(i);
    std::string line =
        indent + child->get_class_name() + " #" + std::to_string(child->get_uid()) + " " + child->get_name();
    for (uint32_t input = 0; input < child->get_input_count(); ++input) {
      PortHandle port = input_port(child, input);
      // An input's peer is the output feeding it, so a leaf fed from output 1 of node 11 writes "
      // 11.1" for that input and " -" for an unlinked one.
      PortHandle peer = port ? port_peer(port.get()) : nullptr;
      line += peer && peer->get_owner() ? " " + std::to_string(peer->get_owner()->get_uid()) + "." +
                                              std::to_string(peer->get_index())
                                        : " -";
    }
    lines.push_back(line);
    // Children follow their parent with two more spaces of indent, so two documents describe alike
    // only if nesting, order, classes, UIDs, names and links all match.
    for (const std::string& below : describe(child, indent + "  ")) lines.push_back(below);
  }
  return lines;
}

// The binary reader's own scene has UID 0, and so may any record. Saved,
// each gets the lowest UID the document does not use and keeps it, so the
// default view's link to the scene (and any link to such a node) is
// written to a node that has that UID, and the document reopens with the
// same nodes and links; a second save writes the same text.
TEST_F(XmlSceneTest, NodesWithoutUidGetUnusedOnesWhenSavedAndKeepTheirLinks) {
  SceneBytes bytes;
  // The records carry UIDs 0, 7 and 5; the first one has no UID.
  bytes.record(stand_in::kLeaf, 0, 0, "no uid").record(stand_in::kSource, 0, 7, "source");
  bytes.record(stand_in::kLeaf, 0, 5, "leaf").end().links(7, {{{5, 1}}});
  // Notices left by earlier steps are taken and dropped, so the check below sees only this read's.
  take_notices();
  CSceneDocument* binary = read_scene_bytes(bytes.bytes());
  ASSERT_NE(binary, nullptr);
  documents.push_back(binary);
  // UID 0 is no UID: the scene and the record without one do not clash.
  EXPECT_EQ(take_notices(), std::vector<std::string>{});
  // The binary reader's scene is the document's first child.
  INode* scene = binary->get_child(0);
  ASSERT_STREQ(scene->get_class_name(), "CScene");
  ASSERT_EQ(scene->get_uid(), 0u);

  // Saving gives each node without a UID the lowest one not in use: the scene takes 1 and the "no
  // uid" leaf takes 2, since 5 and 7 belong to the other records.
  const std::string saved = save(binary);
  EXPECT_EQ(saved.find("id='0'"), std::string::npos) << saved;
  // The UID is set on the node itself, not only in the text, so the lookups below find the scene
  // by 1 and nothing by 0.
  EXPECT_EQ(scene->get_uid(), 1u);
  EXPECT_EQ(binary->find_node_by_uid(1), scene);
  EXPECT_EQ(binary->find_node_by_uid(0), nullptr);
  EXPECT_NE(saved.find("<CTestLeaf name='no uid' id='2'"), std::string::npos) << saved;
  // The default view's link to the scene is written with the scene's new UID.
  EXPECT_NE(saved.find("scene='get_node_from_uid(1)'"), std::string::npos) << saved;
  // The UIDs drawn by the first save are kept, so a second save writes the same text.
  EXPECT_EQ(save(binary), saved);

  CSceneDocument* reopened = load(saved);
  ASSERT_NE(reopened, nullptr) << log.str();
  EXPECT_EQ(take_notices(), std::vector<std::string>{});
  // The reopened document has the same nodes and links, as one line each, in the same order.
  EXPECT_EQ(describe(reopened), describe(binary));
  auto* view = dynamic_cast<StandInView*>(reopened->find_node_by_uid(default_view::kViewUid));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->links[0].source, reopened->find_node_by_uid(1));
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

const char kScene[] =
    "<?xml version='1.0' encoding='utf-8' ?>\n"
    "<orx name='demo'>\n"
    "<CScene id='10' >\n"
    "\t<CTestSource name='src' id='11' />\n"
    "\t<CTestLeaf name='it&apos;s' id='12' mesh='get_node_from_uid(11).first' "
    "source='get_node_from_uid(11).second' size='2.5' label='a&amp;b' count='-4' offset='v(1,2,3)' />\n"
    "</CScene>\n"
    "</orx>\n";

TEST_F(XmlSceneTest, LoadSetsNamesValuesAndLinks) {
  CSceneDocument* document = load(kScene);
  ASSERT_NE(document, nullptr);
  // The document's name comes from the name attribute of the root element.
  EXPECT_STREQ(document->get_name(), "demo");
  // The base is the directory of the path, with its trailing separator.
  EXPECT_STREQ(document->get_base(), "c:\\scenes\\");
  auto* source = dynamic_cast<TestSource*>(document->find_node_by_uid(11));
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(12));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(leaf, nullptr);
  EXPECT_STREQ(leaf->get_name(), "it's");
  EXPECT_EQ(leaf->size.get(), 2.5f);
  EXPECT_EQ(leaf->label.get(), "a&b");
  EXPECT_EQ(leaf->count, -4);
  EXPECT_EQ(leaf->offset.y, 2.0f);
  EXPECT_EQ(leaf->links[0].source, source);
  // The key ".first" names output 0.
  EXPECT_EQ(leaf->links[0].source_output, 0u);
  EXPECT_EQ(leaf->links[1].source, source);  // the output the key names
  EXPECT_EQ(leaf->links[1].source_output, 1u);
  // No view in the text: the default view and a camera were added.
  EXPECT_NE(document->find_node_by_uid(default_view::kViewUid), nullptr);
  EXPECT_NE(document->find_node_by_uid(default_view::kCameraUid), nullptr);
  // Each node read is logged by its name and its class.
  EXPECT_TRUE(logged("Reading node it's of type CTestLeaf"));
}

TEST_F(XmlSceneTest, LoadSaveLoadKeepsEverything) {
  CSceneDocument* first = load(kScene);
  ASSERT_NE(first, nullptr);
  std::string saved = save(first);
  // The mesh link is written, and so is the second output's key.
  EXPECT_NE(saved.find("mesh='get_node_from_uid(11).first'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("source='get_node_from_uid(11).second'"), std::string::npos) << saved;

  // The document's own name is kept in the root element; a document named
  // by its path only writes none.
  EXPECT_EQ(saved.rfind("<?xml version='1.0' encoding='utf-8' ?>\n<orx name='demo'>\n", 0), 0u) << saved;
  // Read from another path, the document still takes its name from the text, and saves to the same
  // text, so the path never reaches the text.
  CSceneDocument* second = load(saved, "scene.orx");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->get_name(), "demo");
  EXPECT_EQ(save(second), saved);
  CSceneDocument* unnamed = load("<orx><CTestView id='2'/></orx>", "c:\\scenes\\plain.orx");
  ASSERT_NE(unnamed, nullptr);
  // With no name attribute, the document is named by its path exactly as given.
  EXPECT_STREQ(unnamed->get_name(), "c:\\scenes\\plain.orx");
  // A document named only by its path writes a bare root element.
  EXPECT_NE(save(unnamed).find("\n<orx>\n"), std::string::npos);
  // The UID maps match in size, the default view and camera included, and each UID names a node of
  // the same name in both.
  ASSERT_EQ(second->uid_map().size(), first->uid_map().size());
  for (const auto& [uid, node] : first->uid_map()) {
    INode* again = second->find_node_by_uid(uid);
    ASSERT_NE(again, nullptr) << uid;
    EXPECT_STREQ(again->get_name(), node->get_name());
  }
  auto* leaf = dynamic_cast<TestLeaf*>(second->find_node_by_uid(12));
  EXPECT_EQ(leaf->links[1].source_output, 1u);
  EXPECT_EQ(leaf->label.get(), "a&b");
}

TEST_F(XmlSceneTest, CarriageReturnsInValuesBecomeLineFeeds) {
  CSceneDocument* document =
      load("<orx>\r\n<CTestLeaf id='1' label='one\r\ntwo\rthree' />\r\n<CTestView id='2'/></orx>");
  ASSERT_NE(document, nullptr);
  // CR LF and a lone CR both become LF before the text is parsed, so the label holds two line
  // feeds.
  EXPECT_EQ(dynamic_cast<TestLeaf*>(document->find_node_by_uid(1))->label.get(), "one\ntwo\nthree");
}

TEST_F(XmlSceneTest, LinkPassRules) {
  CSceneDocument* document = load(
      "<orx>"
      "<CTestSource id='1' /><CTestScene id='99' />"
      // A key that names no output falls back to the first accepted one.
      "<CTestLeaf id='2' source='get_node_from_uid(1).nothing' />"
      // A missing target is dropped; a link into a value port of another
      // type is refused; an attribute-table link is skipped with a line.
      "<CTestLeaf id='3' mesh='get_node_from_uid(404)' size='get_node_from_uid(1)' "
      "count='get_node_from_uid(1)' />"
      // Hexadecimal by %i; upper-case call names no node (0).
      "<CTestLeaf id='4' mesh='get_node_from_uid(0x1)' source='GET_NODE_FROM_UID(1)' />"
      "<CTestView id='5' />"
      "</orx>");
  ASSERT_NE(document, nullptr);
  auto* source = document->find_node_by_uid(1);
  auto leaf = [&](uint32_t uid) { return dynamic_cast<TestLeaf*>(document->find_node_by_uid(uid)); };
  // The unknown key "nothing" falls back to output 0.
  EXPECT_EQ(leaf(2)->links[1].source, source);
  EXPECT_EQ(leaf(2)->links[1].source_output, 0u);
  EXPECT_EQ(leaf(3)->links[0].source, nullptr);
  // Input 2 of the leaf is the size port, whose type does not accept the source's output, so it
  // stays unlinked.
  EXPECT_EQ(leaf(3)->links[2].source, nullptr);
  // count belongs to the attribute table, so its link text is skipped and the value stays at 0.
  EXPECT_EQ(leaf(3)->count, 0);
  EXPECT_TRUE(logged("the link in attribute count of CTestLeaf #3 is skipped"));
  EXPECT_EQ(leaf(4)->links[0].source, source);
  // The upper-case call is not read as a call, so 'source' of leaf 4 stays unlinked.
  EXPECT_EQ(leaf(4)->links[1].source, nullptr);
  // CTestScene is not registered, so its element reads as a tag that names no class.
  EXPECT_TRUE(logged("no class is named CTestScene"));
  // A view in the text: no default view.
  EXPECT_EQ(document->find_node_by_uid(default_view::kViewUid), nullptr);
}

TEST_F(XmlSceneTest, NullTextUnlinksAnInput) {
  CSceneDocument* document =
      load("<orx><CTestSource id='1' /><CTestLeaf id='2' mesh='get_node_from_uid(1)' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* source = dynamic_cast<TestSource*>(document->find_node_by_uid(1));
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(2));
  ASSERT_EQ(leaf->links[0].source, source);
  TiXmlDocument xml;
  // A standalone element stands in for a document's element; its id of 2 picks out the loaded
  // leaf.
  xml.Parse("<CTestLeaf id='2' mesh='Null' />");
  resolve_xml_links(document, xml.FirstChildElement());
  // 'Null', in any letter case, unlinks the input.
  EXPECT_EQ(leaf->links[0].source, nullptr);
  // The link is taken away at both ends: the source's output no longer lists the leaf either.
  EXPECT_TRUE(source->get_output_links(0)->empty());
}

// The link pass looks for "get_node_from_uid" and "null" in any letter
// case; a link text wins over a null text in the same value.
TEST_F(XmlSceneTest, LinkPassFindsLinkAndNullTextsInAnyCase) {
  CSceneDocument* document =
      load("<orx><CTestSource id='1' /><CTestLeaf id='2' mesh='get_node_from_uid(1)' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* source = dynamic_cast<TestSource*>(document->find_node_by_uid(1));
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(2));
  ASSERT_NE(leaf, nullptr);
  // The output found by the load is kept, so each case relinks exactly the link the load made.
  const uint32_t output = leaf->links[0].source_output;
  const struct {
    const char* value;
    bool stays_linked;
    bool logs_no_uid;
  } cases[] = {
      {"xNuLLx", false, false},
      {"nnull", false, false},
      {"nul", true, false},
      {"argb(1,0.5,0.25,1)", true, false},
      {"GeT_NoDe_FrOm_UiD(1)", true, true},  // a link, but not one that names a UID
      {"null get_node_from_uid(1)", true, true},
      {"gget_node_from_uid", true, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a linked input, so stays_linked tests the case's own text alone.
    connect_typed_link(source, output, leaf, 0);
    ASSERT_EQ(leaf->links[0].source, source);
    // The log is cleared so that "names no UID" is searched for in this case's lines only.
    log.str("");
    TiXmlDocument xml;
    xml.Parse((std::string("<CTestLeaf id='2' mesh='") + c.value + "' />").c_str());
    resolve_xml_links(document, xml.FirstChildElement());
    EXPECT_EQ(leaf->links[0].source != nullptr, c.stays_linked) << c.value;
    EXPECT_EQ(logged("names no UID"), c.logs_no_uid) << c.value;
  }
}

TEST_F(XmlSceneTest, DuplicateIdsKeepTheFirstNodeAndApplyBothLinkSets) {
  CSceneDocument* document = load(
      "<orx><CTestSource id='1' />"
      "<CTestLeaf name='first' id='2' mesh='get_node_from_uid(1)' />"
      "<CTestLeaf name='second' id='2' source='get_node_from_uid(1)' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* first = dynamic_cast<TestLeaf*>(document->find_node_by_uid(2));
  EXPECT_STREQ(first->get_name(), "first");
  // The first node holds the mesh link from its own element and the source link from the second
  // element with the same id: both link sets reach the node that kept the UID.
  EXPECT_NE(first->links[0].source, nullptr);
  EXPECT_NE(first->links[1].source, nullptr);
  EXPECT_EQ(document->get_child_count(), 5u);  // 3 nodes, camera, view
}

TEST_F(XmlSceneTest, ElementsWithoutIdDrawUnusedUids) {
  // Seeds the runtime's generator so that the drawn UIDs are known in advance.
  crt::srand(1);
  // The first numbers of the runtime's generator from seed 1 are 41, 18467,
  // 6334: the text takes 41, so the draw goes on to 18467.
  CSceneDocument* document = load(
      "<orx><CTestSource id='41' /><CTestLeaf name='a' mesh='get_node_from_uid(41)' />"
      "<CTestLeaf name='b' id='0' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* a = dynamic_cast<TestLeaf*>(document->find_node_by_uid(18467));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->get_name(), "a");
  EXPECT_NE(a->links[0].source, nullptr);  // the link pass found it by its drawn UID
  // An id of 0 counts as no id, so 'b' draws too and gets the third number.
  ASSERT_NE(document->find_node_by_uid(6334), nullptr);
  EXPECT_STREQ(document->find_node_by_uid(6334)->get_name(), "b");
}

TEST_F(XmlSceneTest, DrawAfterEverySmallUidIsTakenUsesTheNextAboveTheLargest) {
  auto* document = new CSceneDocument;
  document->AddRef();
  documents.push_back(document);
  // Takes every UID from 1 to 32767.
  for (uint32_t uid = 1; uid <= 32767; ++uid) {
    auto* node = new TestSource;
    node->set_uid(uid);
    document->add_child(node);
  }
  TiXmlDocument xml;
  xml.Parse("<CTestLeaf /><CTestLeaf id='70000' />");
  // Only the first element, the one without an id, is passed to the reader.
  read_xml_node(document, xml.FirstChildElement(), document);
  // The UID drawn is 70001, one above the 70000 of the second element, not one above 32767, the
  // largest UID the document held before the read.
  EXPECT_NE(document->find_node_by_uid(70001), nullptr);
  // The drawn UID is written into the element's id attribute, which a link pass over the same
  // element then uses to find the node.
  EXPECT_STREQ(xml.FirstChildElement()->Attribute("id"), "70001");
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(XmlSceneTest, FailedLoadsReturnNullWithAReason) {
  // Each failure returns null, sets the XML error flag and gives a fixed description.
  struct Case {
    const char* what;
    std::string text;
    const char* description;
  };
  const Case cases[] = {
      {"empty", "", "Error document empty."},
      {"unclosed", "<orx><CTestLeaf id='1'>", "Error reading Element value."},
      {"no orx root", "<scene><CTestLeaf /></scene>", "The document has no orx root element."},
      {"too deep", "<orx>" + nested(300) + "</orx>", "Elements nested deeper than 256 levels."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.text), nullptr) << c.what;
    EXPECT_TRUE(get_xml_error().error) << c.what;
    EXPECT_STREQ(get_xml_error_description(), c.description) << c.what;
  }
  // A path that cannot be opened sets the fetch error and a description of its own, not one from
  // parsing.
  EXPECT_EQ(load_xml_scene("/nonexistent/scene.orx"), nullptr);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(get_xml_error_description(), "Failed to open file");
}

// Where the reader's own message misleads (bytes that are no XML read as
// an empty document; a document cut short fails in whatever it ends in), a
// second line says what was wrong.
TEST_F(XmlSceneTest, AFailedParseSaysWhenTheTextIsNoXmlOrCutShort) {
  const std::string no_xml = "XML scene c:\\scenes\\test.orx: it is not an XML document.";
  const std::string cut = "XML scene c:\\scenes\\test.orx: it is cut short (it ends before its elements are closed).";
  // Problems are cleared before each load, so the list holds only this text's lines.
  auto problems_of = [&](const std::string& text) {
    clear_load_problems();
    EXPECT_EQ(load(text), nullptr) << text;
    return load_problems();
  };
  const struct {
    const char* what;
    std::string text;
    std::string cause;  // empty: none
  } cases[] = {
      {"random bytes", std::string("\x8f\x12\xa0zz\0<<>", 9), no_xml},
      {"plain text", "  hello <orx/>", no_xml},
      {"binary after the root's tag", std::string("<orx>\0\x01\x02</orx>", 13), no_xml},
      {"open elements", "<orx><CTestLeaf id='1'>", cut},
      {"inside a comment", "<orx><!-- note", cut},
      {"'>' in a quoted value", "<orx><CTestLeaf label='a>b", cut},
      {"mismatched end tag", "<orx><a></b></orx>", ""},
      {"only white space", " \n\t", ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> problems = problems_of(c.text);
    ASSERT_FALSE(problems.empty()) << c.what;
    // When no cause is expected, the parser's own line must be the only one; otherwise the second
    // line must be the cause.
    if (c.cause.empty()) EXPECT_EQ(problems.size(), 1u) << c.what << ": " << problems.back();
    else EXPECT_EQ(problems.back(), c.cause) << c.what;
  }
  // Every prefix of a document that the reader refuses is cut short (the
  // rest parse, and lack their root or their end).
  const std::string whole = kScene;
  int refused = 0;
  // Every length from 1 up to one short of the whole text is tried.
  for (size_t n = 1; n < whole.size(); ++n) {
    clear_load_problems();
    // Prefixes that load, that parse without an error, or that parse but lack the orx root are not
    // counted; the others must end with the cut-short line.
    if (load(whole.substr(0, n)) || !get_xml_error().error ||
        std::string(get_xml_error_description()) == "The document has no orx root element.")
      continue;
    ++refused;
    ASSERT_FALSE(load_problems().empty()) << n;
    EXPECT_EQ(load_problems().back(), cut) << n;
  }
  // More than 100 of the prefixes are refused, each with the cut-short line.
  EXPECT_GT(refused, 100);
}

// Names in a document resolve against its directory; a URL's is that of its
// path, whatever its query or fragment holds.
TEST_F(XmlSceneTest, TheBaseIsTheDirectoryTheDocumentWasReadFrom) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"c:\\scenes\\test.orx", "c:\\scenes\\"},
      {"/home/me/scenes/test.orx", "/home/me/scenes/"},
      {"http://h/docs/test.orx", "http://h/docs/"},
      {"http://h/get.php?f=a/b.orx", "http://h/"},
      {"http://h/docs/get.php?f=a/b.orx#c/d", "http://h/docs/"},
  };
  for (const auto& c : cases) {
    CSceneDocument* document = load("<orx><CTestLeaf id='1' /></orx>", c.path);
    ASSERT_NE(document, nullptr) << c.path;
    EXPECT_STREQ(document->get_base(), c.base) << c.path;
  }
}

TEST_F(XmlSceneTest, LoadsFromAFile) {
  char path[] = "/tmp/halvren_xml_scene_XXXXXX";
  // mkstemp makes a file under a name of its own and opens it; the handle is closed at once, and
  // the text is written through a stream of its own.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << kScene;
  CSceneDocument* document = load_xml_scene(path);
  ASSERT_NE(document, nullptr);
  documents.push_back(document);
  EXPECT_NE(document->find_node_by_uid(12), nullptr);
  // The base is the file's directory.
  EXPECT_STREQ(document->get_base(), "/tmp/");
  EXPECT_FALSE(get_xml_error().error);
  // The temporary file is removed once the document has been checked.
  std::remove(path);
}

// ---------------------------------------------------------------------------
// The nesting scan
// ---------------------------------------------------------------------------

TEST_F(XmlSceneTest, NestingOfExactly256LevelsIsRead) {
  std::string inner = "<CTestLeaf id='7' />";
  std::string text = "<orx>";
  // 254 groups, orx around them and the leaf inside make 256 levels, the most that is read.
  for (int i = 0; i < 254; ++i) text += "<CTestGroup>";
  text += inner;
  for (int i = 0; i < 254; ++i) text += "</CTestGroup>";
  text += "</orx>";
  ASSERT_NE(load(text), nullptr);  // orx + 254 groups + the leaf = 256
  EXPECT_NE(documents.back()->find_node_by_uid(7), nullptr);
}

TEST_F(XmlSceneTest, DeepTextsAreRefusedBeforeParsing) {
  // nested(levels - 1) inside orx makes exactly levels levels: 257 is one past the limit, and
  // 50,000 shows the depth is refused before TinyXML parses the text.
  for (uint32_t levels : {257u, 50000u}) {
    std::string text = "<orx>" + nested(levels - 1) + "</orx>";
    EXPECT_EQ(load(text), nullptr) << levels;
  }
  EXPECT_TRUE(logged("nested deeper than 256 levels"));
}

// CR LF and lone CR become LF; the text ends at its size or its first NUL,
// whichever comes first, and is followed by the padding.
TEST(XmlText, NormaliseLineEndsAndLength) {
  const struct {
    std::string data;
    size_t size;
    std::string expected;
  } cases[] = {
      {"a\r\nb", 4, "a\nb"},   {"a\rb", 3, "a\nb"},         {"\r\r\n\n", 4, "\n\n\n"},
      {"x\r", 2, "x\n"},        {"x\r\n", 2, "x\n"},         {std::string("ab\0cd", 5), 5, "ab"},
      {"abc", 2, "ab"},         {"", 0, ""},                 {"plain", 5, "plain"},
  };
  for (const auto& c : cases) {
    std::string text = normalise_xml_text(c.data.data(), c.size);
    // The size is checked first so that the padding really follows the text before c_str is
    // compared.
    ASSERT_GE(text.size(), c.expected.size() + kXmlPadding) << c.expected;
    // c_str stops at the first NUL, so this also shows that a NUL comes right after the text.
    EXPECT_EQ(std::string(text.c_str()), c.expected);
    // The string is exactly the text plus kXmlPadding bytes, no more.
    EXPECT_EQ(text.size(), c.expected.size() + kXmlPadding) << c.expected;
  }
}

// The scan must count at least as deep as TinyXML builds, on texts where a
// naive count of tags goes wrong.
TEST_F(XmlSceneTest, NestingScanFollowsTinyXml) {
  const std::string e0 = "\xE0";
  const std::string chain_utf8 = [&] {
    // The declaration, 21 characters long, turns on UTF-8; substr(21) cuts it away for the cases
    // without one.
    std::string s = "<?xml version='1.0'?>";
    // 0xE0 opens a three-byte UTF-8 character, so in UTF-8 mode each <a> stays open and the eight
    // make a chain 8 deep.
    for (int i = 0; i < 8; ++i) s += "<a>" + e0 + "</a>";
    return s;
  }();
  const std::string chain_entity = [] {
    std::string s;
    // Each "&#x" reaches across "</a>x;" to its ';', so no <a> is closed and the eight nest.
    for (int i = 0; i < 8; ++i) s += "<a>&#x</a>x;";
    return s;
  }();
  struct Case {
    const char* what;
    std::string text;
    uint32_t depth;  // what TinyXML builds
    // Marks the cases parsed as UTF-8 whatever the text declares.
    bool utf8 = false;  // parsed as UTF-8 whatever it declares, as the reader parses
  };
  const Case cases[] = {
      {"flat", "<a/><b></b>", 1},
      {"nested", nested(5), 5},
      {"comment", "<a><!-- <b><b><b> --></a>", 1},
      {"cdata", "<a><![CDATA[<b><b>]]></a>", 1},
      {"quoted", "<a x='<b>' y=\"/>\"><b/></a>", 2},
      {"unknown", "<a><!DOCTYPE <b>><b/></a>", 2},
      // A declaration ends at its first '>', even inside quotes; what
      // follows is no node, and the parse stops there.
      {"declaration", "<?xml version='1.0' foo='>'?><a/>", 0},
      // In UTF-8 mode a lead byte swallows the "</" after it.
      {"utf-8 chain", chain_utf8, 8},
      // Without a declaration the same bytes are one byte each.
      {"legacy chain", chain_utf8.substr(21), 1},
      // An unknown entity adds nothing to a value: this encoding is empty,
      // which TinyXML takes for UTF-8.
      {"encoding of a lone &", "<?xml encoding='&'?><a>" + e0 + "</a><a>" + e0 + "</a><a/>", 3},
      {"latin-1 declared", "<?xml version='1.0' encoding='iso-8859-1'?><a>" + e0 + "</a><a/>", 1},
      // A character reference is read back from ';' to the nearest 'x'.
      {"entity chain", chain_entity, 8},
      // Told UTF-8, neither a missing declaration nor another encoding
      // makes the lead bytes single.
      {"utf-8 told, no declaration", chain_utf8.substr(21), 8, true},
      {"utf-8 told, latin-1 declared",
       "<?xml version='1.0' encoding='iso-8859-1'?><a>" + e0 + "</a><a>" + e0 + "</a><a/>", 3, true},
      {"utf-8 told, whole characters", "<a>\xC3\xA9<b>\xE2\x82\xAC</b>\xF0\x9F\x8D\xA9</a><a/>", 2, true},
  };
  for (const Case& c : cases) {
    std::string text = normalise_xml_text(c.text.data(), c.text.size());
    // A global TinyXML setting, set before each parse so every case parses alike.
    TiXmlBase::SetCondenseWhiteSpace(true);
    TiXmlDocument xml;
    // With utf8 set the encoding is forced; otherwise TinyXML takes it from the declaration.
    xml.Parse(text.c_str(), nullptr, c.utf8 ? TIXML_ENCODING_UTF8 : TIXML_DEFAULT_ENCODING);
    EXPECT_EQ(tree_depth(&xml), c.depth) << c.what;
    // With a limit of 1000, above every depth here, the scan must agree with TinyXML exactly.
    EXPECT_EQ(measure_xml_nesting(text.c_str(), 1000, c.utf8), c.depth) << c.what;
  }
  // At the limit of 256 the scan reports 257, one past the limit, not the full 300.
  EXPECT_EQ(measure_xml_nesting(nested(300).c_str(), 256), 257u);
}

}  // namespace
