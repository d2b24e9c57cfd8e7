// The class registry and the registered class tables.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/log.h"

namespace {

// Each Key makes a separate class with its own static name and class id, so a test can stand in
// for a registered class by setting name before anything is created.
template <uint32_t Key>
class StandIn : public CNodeBase {
 public:
  static inline const char* name = "";
  const GUID& get_class_id() override {
    // Built once per Key on the first call and returned by reference, so the reference stays valid
    // after each call.
    static const GUID id = make_class_id(Key);
    return id;
  }
  const char* get_class_name() override { return name; }
};

// The global registry and the interface types are cleared both before and after each test, so no
// registration carries over from one test into the next.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_class_registry.clear();
    clear_interface_types();
  }
  void TearDown() override {
    g_class_registry.clear();
    clear_interface_types();
  }
};

TEST_F(RegistryTest, CreateByKeyAndByName) {
  StandIn<256>::name = "CScene";
  // The creator is filed on the row with key 256 before the tables are registered, and the
  // registered entry for 256 then carries it.
  ASSERT_TRUE(set_class_creator(256, &create_node_of<StandIn<256>>));
  register_widget_classes();
  register_node_classes();

  // Each create call returns a new node that the caller must Release.
  INode* scene = g_class_registry.create_by_key(256);
  ASSERT_NE(scene, nullptr);
  EXPECT_STREQ(scene->get_class_name(), "CScene");
  scene->Release();

  INode* by_name = g_class_registry.create_by_name("CScene");
  ASSERT_NE(by_name, nullptr);
  by_name->Release();

  // Lookup by name is case sensitive, so "cscene" finds nothing; key 0 and a key that no row has
  // also give null.
  EXPECT_EQ(g_class_registry.create_by_name("cscene"), nullptr);
  EXPECT_EQ(g_class_registry.create_by_name("CNoSuchClass"), nullptr);
  EXPECT_EQ(g_class_registry.create_by_key(0), nullptr);
  EXPECT_EQ(g_class_registry.create_by_key(123456789), nullptr);
  // Registered without a creator: known, but nothing is made.
  ASSERT_NE(g_class_registry.find_by_key(40), nullptr);
  // Sets row 256 back to no creator, because clearing the registry in TearDown does not touch the
  // rows; it returns true because that key exists.
  EXPECT_TRUE(set_class_creator(256, nullptr));
}

// A creator filed under a key that no row has would leave its class
// uncreatable without a sound: it is logged and reported, and the other
// entries of the same call still take effect.
TEST_F(RegistryTest, CreatorUnderAnUnknownKeyFailsAndIsLogged) {
  std::ostringstream log;
  set_log_stream(&log);
  StandIn<256>::name = "CScene";
  EXPECT_FALSE(set_class_creator(2560, &create_node_of<StandIn<256>>));
  // The call returns false because 77777 has no row, yet its entry for 256 still takes effect, as
  // the later create_by_key shows.
  EXPECT_FALSE(set_class_creators({{256, &create_node_of<StandIn<256>>}, {77777, &create_node_of<StandIn<256>>}}));
  EXPECT_TRUE(set_class_creators({{256, &create_node_of<StandIn<256>>}}));
  set_log_stream(nullptr);
  EXPECT_NE(log.str().find("No class row has the key 2560"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("No class row has the key 77777"), std::string::npos) << log.str();

  register_node_classes();
  INode* scene = g_class_registry.create_by_key(256);
  ASSERT_NE(scene, nullptr);
  scene->Release();
  EXPECT_TRUE(set_class_creator(256, nullptr));
}

TEST_F(RegistryTest, Categories) {
  register_widget_classes();
  register_node_classes();
  struct Case {
    uint32_t key;
    uint32_t category;
  };
  // A key that was never registered, such as 77777, has category 0.
  const Case cases[] = {{256, 40}, {14, 7}, {2, 40}, {503, 41}, {524123, 256}, {77777, 0}};
  for (const Case& c : cases) EXPECT_EQ(g_class_registry.get_category(c.key), c.category) << c.key;

  const CategoryRecord* modifiers = g_class_registry.find_category(1);
  ASSERT_NE(modifiers, nullptr);
  EXPECT_STREQ(modifiers->key, "modifiers");
  EXPECT_EQ(modifiers->interface_keys, std::vector<uint32_t>{514});
  // The class keys keep the order in which they were added, not sorted order.
  const std::vector<uint32_t> expected = {141, 134, 124, 132, 133, 131, 152, 111, 139, 138, 135,
                                          127, 136, 112, 102, 103, 101, 100, 128, 150, 140, 143,
                                          120, 119, 129};
  EXPECT_EQ(modifiers->class_keys, expected);

  // A second category with the same id is not added.
  static const uint32_t none[] = {0};
  g_class_registry.add_category(1, "other", "Other", none);
  EXPECT_EQ(g_class_registry.categories().size(), 1u);
}

TEST_F(RegistryTest, TablesHaveEveryClassOnceInOrder) {
  size_t widgets = 0, nodes = 0;
  const RegisteredClassRow* w = widget_class_rows(&widgets);
  const RegisteredClassRow* n = node_class_rows(&nodes);
  EXPECT_EQ(widgets, 32u);
  EXPECT_EQ(nodes, 87u);
  std::set<uint32_t> keys;
  std::set<std::string> names;
  // The comma operator lets one loop statement fill both sets.
  for (size_t i = 0; i < widgets; ++i) keys.insert(w[i].key), names.insert(w[i].class_name);
  for (size_t i = 0; i < nodes; ++i) keys.insert(n[i].key), names.insert(n[i].class_name);
  // 32 + 87 = 119, so both sets at full size mean no key and no name appears twice across the two
  // tables.
  EXPECT_EQ(keys.size(), 119u);
  EXPECT_EQ(names.size(), 119u);
  EXPECT_STREQ(w[0].class_name, "CBackView");
  EXPECT_STREQ(w[31].class_name, "CFont");
  EXPECT_STREQ(n[0].class_name, "CFrustumSelection");
  EXPECT_STREQ(n[39].class_name, "CTetrahedronGenerator");
  EXPECT_EQ(n[39].key, 94u);
  EXPECT_STREQ(n[86].class_name, "CParticleSystem");
}

TEST_F(RegistryTest, FirstRegistrationStays) {
  StandIn<9001>::name = "CFirst";
  StandIn<9002>::name = "CSecond";
  // The fields are the key, the class name, the display name, the creator and the category
  // (get_category reads back 3).
  ClassDescriptor first{9001, "CFirst", "First", &create_node_of<StandIn<9001>>, 3};
  ClassDescriptor again{9001, "CFirstAgain", "Again", &create_node_of<StandIn<9002>>, 4};
  ClassDescriptor same_name{9002, "CFirst", "Same name", &create_node_of<StandIn<9002>>, 5};
  g_class_registry.register_class(first);
  g_class_registry.register_class(again);
  g_class_registry.register_class(same_name);
  // The category is 3, not 4: the second descriptor with key 9001 was ignored.
  EXPECT_EQ(g_class_registry.get_category(9001), 3u);
  INode* node = g_class_registry.create_by_name("CFirst");
  ASSERT_NE(node, nullptr);
  // StandIn<9002> would report "CSecond", so "CFirst" shows that the name still resolves to the
  // first descriptor's creator and not to same_name.
  EXPECT_STREQ(node->get_class_name(), "CFirst");
  node->Release();
  // The descriptor is a copy: the caller's record may go away.
  ClassDescriptor* temp = new ClassDescriptor{9003, "CTemp", "Temp", nullptr, 9};
  g_class_registry.register_class(*temp);
  delete temp;
  EXPECT_STREQ(g_class_registry.find_by_key(9003)->display_name, "Temp");
}

TEST_F(RegistryTest, InterfaceTypes) {
  register_node_classes();
  EXPECT_TRUE(interface_type_accepts(734522, 734523));
  EXPECT_FALSE(interface_type_accepts(734522, 12412));
  EXPECT_TRUE(interface_type_accepts(999, 1));
  EXPECT_TRUE(interface_type_accepts(12413, 12412));
  // Key 12413 maps to port type 12412, which is also why the accepts check above holds for that
  // pair.
  EXPECT_STREQ(get_interface_type(12413).name, "tessaline::IPalette");
  EXPECT_EQ(get_interface_type(12413).port_type, 12412u);
  // A key with no record, such as 4, gives a fallback record rather than failing.
  EXPECT_STREQ(get_interface_type(4).name, "UnknownType");
  EXPECT_STREQ(get_interface_type(4).description, "Unknown Type");
  // A second registration under the existing key 12512 is dropped, so its name stays "IList".
  register_interface_type({1, 12512, "IListAgain", ""});
  EXPECT_STREQ(get_interface_type(12512).name, "IList");
}

}  // namespace
