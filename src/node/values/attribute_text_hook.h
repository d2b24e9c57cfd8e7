// IAttributeTextHook: the text form of attribute entries whose type has
// none in the value-type table.
//
// Some classes keep a shape under a type identifier that names no value
// type (the selection tools' polygon and ellipse shapes share one), so the
// type table cannot write or read it. Such a class implements this hook and
// the XML writer and reader consult it, found with dynamic_cast on the node,
// for any attribute entry typed by something other than a value type. An
// entry the hook does not answer is skipped as before.
#pragma once

#include <cstdint>
#include <string>

class IAttributeTextHook {
 public:
  // Appends the text of attribute i (without quotes or escaping); false,
  // appending nothing, when the class has no text for it.
  virtual bool append_attribute_text(uint32_t index, std::string& text) = 0;
  // Sets attribute i from a text; false when the class has no text form
  // for it.
  virtual bool set_attribute_from_text(uint32_t index, const char* text) = 0;

 protected:
  ~IAttributeTextHook() = default;
};
