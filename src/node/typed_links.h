// The type rule of links made from documents, shared by the binary and the
// XML reader.
//
// A document names its links by UID and port; nothing in the file says
// that the output fits the input. A consumer calls the operations of its
// input's interface on what the output delivers, so a link of the wrong
// kind (a material into a mesh input, a string holder into a texture
// listener) would have it call operations of one interface on another
// object. Both readers therefore make a link only when the input accepts
// the output's type:
//   - a value input (type {0,0,0,code}) accepts a value output of the same
//     code only;
//   - an interface input accepts what the registry's interface types say
//     (interface_type_accepts): the output's port type must be the one
//     registered for the input's interface key. A key without a registered
//     row accepts any interface-typed output; each subsystem registers the
//     rows of its own interfaces so that this stays the exception.
// Outputs that share one port type (palettes and textures) still pass; the
// consumers' own interface queries stay as the second guard.
//
//   connect_typed_link(source, 0, consumer, 2);   // links, or reports and skips
#pragma once

#include <cstdint>

#include "node/node.h"

// True for a value-type identifier {0,0,0,code}; false for an interface or
// port type. Only value-typed ports and attribute-table entries have a text
// form: an entry typed by an interface holds a pointer, never a value.
inline bool is_value_type_id(const GUID& type) { return type.w0 == 0 && type.w1 == 0 && type.w2 == 0; }

// Whether an output of output_type may feed an input of input_type.
bool link_types_match(const GUID& input_type, const GUID& output_type);

// Whether output `output` of source may feed input `input` of consumer:
// both ports exist and their types match.
bool link_accepted(INode* source, uint32_t output, INode* consumer, uint32_t input);

// Connects output `output` of source to input `input` of consumer
// (INode::connect_output) when the link is accepted; otherwise reports one
// line naming the consumer, its input, the source and its output, and
// changes nothing. True when the link was made.
bool connect_typed_link(INode* source, uint32_t output, INode* consumer, uint32_t input);

// Reports a refused link: "Link refused: input ..." goes to the log and, as
// a load notice (node/util/user_report.h), to the "Errors" page with the
// document being read. output_key may be null when no output was named
// (the XML reader when none of the source's outputs fits).
void report_refused_link(INode* source, const char* output_key, INode* consumer, const char* input_key);
