// Feeds arbitrary text to every reader of value texts: the attribute-table
// reader for each type code and the port reader through a value object of
// each port type.
//
// Whatever a reader makes of the text must write a text that reads back to
// itself (the writer's output is a fixed point of read-then-write), so a
// saved document loads back unchanged. Strings are the exception: they are
// taken whole and written escaped (the XML parser undoes the escapes), so
// the written text must be the escaped input. A bool text that is not a
// bool reads nothing on either path.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "node/values/value_objects.h"
#include "node/values/value_text.h"

namespace {

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

const uint32_t kCodes[] = {1,   2,   3,   4,   5,   7,   19,  21,  22,  33,  129, 130, 131, 145,
                           146, 147, 148, 149, 150, 151, 152, 153, 256, 512, 513, 1007, 9113};

// The attribute text for code read from text, or "" when nothing was read
// or written.
std::string table_text(uint32_t code, const char* text) {
  ValueScratch scratch;
  if (!parse_value_text(code, scratch, text)) return std::string();
  std::ostringstream out;
  if (!write_table_attribute(out, code, "k", scratch.data())) return std::string();
  std::string attribute = out.str();
  CHECK(attribute.size() >= 5 && attribute.compare(0, 4, " k='") == 0 && attribute.back() == '\'');
  return attribute.substr(4, attribute.size() - 5);
}

template <uint32_t C>
void port_round_trip(const char* text) {
  TValueObject<C> value(nullptr);
  if (!set_value_from_text(&value, C, text)) return;
  std::ostringstream first;
  CHECK(write_port_attribute(first, C, "k", &value));
  if constexpr (C != type_code::kString) {
    std::string attribute = first.str();
    std::string written = attribute.substr(4, attribute.size() - 5);
    TValueObject<C> again(nullptr);
    CHECK(set_value_from_text(&again, C, written.c_str()));
    std::ostringstream second;
    CHECK(write_port_attribute(second, C, "k", &again));
    CHECK(second.str() == first.str());
  } else {
    CHECK(value.get() == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // stops at an embedded NUL for the readers
  const char* c = text.c_str();

  for (uint32_t code : kCodes) {
    if (code == type_code::kString) {
      std::string escaped;
      if (!is_link_text(c)) append_xml_escaped(escaped, c);  // a link is left to the link pass
      CHECK(table_text(code, c) == escaped);
      continue;
    }
    std::string once = table_text(code, c);
    if (once.empty()) continue;
    CHECK(table_text(code, once.c_str()) == once);
  }

  using namespace type_code;
  port_round_trip<kFloat>(c);
  port_round_trip<kInt>(c);
  port_round_trip<kVector3>(c);
  port_round_trip<kPoint3>(c);
  port_round_trip<kVector2>(c);
  port_round_trip<kMatrix4>(c);
  port_round_trip<kBox3>(c);
  port_round_trip<kQuaternion>(c);
  port_round_trip<kPoint2>(c);
  port_round_trip<kUInt>(c);
  port_round_trip<kQuatTranslation>(c);
  port_round_trip<kColour>(c);
  port_round_trip<kFrustum>(c);
  port_round_trip<kRectFrustum>(c);
  port_round_trip<kEllipseFrustum>(c);
  port_round_trip<kCircleFrustum>(c);
  port_round_trip<kElementType>(c);
  port_round_trip<kBoolOp>(c);
  port_round_trip<kString>(c);
  port_round_trip<kBool>(c);
  // Both paths agree on what is a bool.
  {
    bool flag = false;
    const bool is_bool = read_bool_text(c, &flag);
    TValueObject<kBool> value(nullptr, !flag);
    CHECK(set_value_from_text(&value, kBool, c) == (is_bool && !is_link_text(c)));
    ValueScratch scratch;
    CHECK(parse_value_text(kBool, scratch, c) == (is_bool && !is_link_text(c)));
    if (is_bool && !is_link_text(c)) {
      CHECK(value.get() == flag);
      CHECK(table_text(kBool, c) == (flag ? "true" : "false"));
    }
  }
  port_round_trip<kIntRect>(c);
  port_round_trip<kFloatRect>(c);
  port_round_trip<kPolygon3>(c);
  return 0;
}
