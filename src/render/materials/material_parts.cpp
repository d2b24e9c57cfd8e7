/*
 * Resolves a lights link to its source's output as a light set, giving null for no source, no
 * descriptor, or a descriptor of another type.
 */
#include "render/materials/material_parts.h"

#include "node/ports.h"

ILightSet* light_set_of_link(const InputLink& link) {
  if (!link.source) return nullptr;
  PortHandle port = output_port(link.source, link.source_output);
  const AttributeDescriptor* descriptor = port ? port->get_descriptor() : nullptr;
  if (!descriptor || !is_equal_guid(descriptor->type, ILightSet::port_type_id())) return nullptr;
  return static_cast<ILightSet*>(link.source->get_output(link.source_output));
}
