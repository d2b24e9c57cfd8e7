// Small rules every placed scene object shares: finding a transformable
// parent, and reading display names and sizes from an attribute table.
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/node.h"
#include "node/scene_interfaces.h"

// The node's ITransformable, or null when the node is null or lacks it. No
// reference is taken.
ITransformable* transformable_of(INode* node);

// The display name of record i, or "" past the end.
const char* attribute_display_name(const DescriptorTable& table, uint32_t index);
// The byte size of record i (the stored form, flag byte and padding
// included), or 0 past the end.
uint32_t attribute_size(const DescriptorTable& table, uint32_t index);
