/*
 * Decides whether a link read from a document may be made, and then makes or reports it.
 * link_types_match compares the two port type identifiers, and link_accepted fetches both ports'
 * descriptors to apply it. connect_typed_link calls the source's connect_output only after
 * acceptance; otherwise it names both ports and sends one line through report_refused_link.
 */
#include "node/typed_links.h"

#include <string>

#include "node/registry/class_registry.h"
#include "node/util/user_report.h"
#include "node/ports.h"

namespace {
const char* class_name_of(INode* node) {
  const char* name = node ? node->get_class_name() : nullptr;
  // Used for a null node as well as for a class that returns no name.
  return name ? name : "(unnamed class)";
}
}  // namespace

bool link_types_match(const GUID& input_type, const GUID& output_type) {
  // If only one side is a value type, the link is refused. Two value types must carry the same
  // code: {0,0,0,5} with {0,0,0,5} passes, {0,0,0,5} with {0,0,0,6} does not.
  bool input_value = is_value_type_id(input_type);
  bool output_value = is_value_type_id(output_type);
  // A value input reads its source's output as a value of its own type.
  if (input_value || output_value) return input_value && output_value && input_type.w3 == output_type.w3;
  // For two interface types, only their last words are passed to the registry's check.
  return interface_type_accepts(input_type.w3, output_type.w3);
}

bool link_accepted(INode* source, uint32_t output, INode* consumer, uint32_t input) {
  if (!source || !consumer) return false;
  PortHandle out = output_port(source, output);
  PortHandle in = input_port(consumer, input);
  const AttributeDescriptor* out_descriptor = out ? out->get_descriptor() : nullptr;
  const AttributeDescriptor* in_descriptor = in ? in->get_descriptor() : nullptr;
  // A missing port, or a port without a descriptor, refuses the link before any type is compared.
  if (!out_descriptor || !in_descriptor) return false;
  return link_types_match(in_descriptor->type, out_descriptor->type);
}

void report_refused_link(INode* source, const char* output_key, INode* consumer, const char* input_key) {
  // A null node shows as uid 0. An example line is: Link refused: input "mesh" of Foo #12 does not
  // accept output "out" of Bar #7.
  std::string line = std::string("Link refused: input \"") + (input_key ? input_key : "?") + "\" of " +
                     class_name_of(consumer) + " #" + std::to_string(consumer ? consumer->get_uid() : 0u);
  if (output_key)
    line += std::string(" does not accept output \"") + output_key + "\" of ";
  else
    line += " accepts no output of ";
  line += std::string(class_name_of(source)) + " #" + std::to_string(source ? source->get_uid() : 0u) + ".";
  // Logged as it is reported.
  report_load_notice(line);
}

bool connect_typed_link(INode* source, uint32_t output, INode* consumer, uint32_t input) {
  if (!source || !consumer) return false;
  if (!link_accepted(source, output, consumer, input)) {
    PortHandle out = output_port(source, output);
    PortHandle in = input_port(consumer, input);
    // A port that is missing or has no descriptor is named by its index, so output 3 becomes "#3".
    // The key passed on is therefore never null, and this path always uses the "does not accept
    // output" form.
    std::string output_name = out && out->get_descriptor() ? out->get_key() : "#" + std::to_string(output);
    std::string input_name = in && in->get_descriptor() ? in->get_key() : "#" + std::to_string(input);
    report_refused_link(source, output_name.c_str(), consumer, input_name.c_str());
    return false;
  }
  source->connect_output(output, consumer, input);
  return true;
}
