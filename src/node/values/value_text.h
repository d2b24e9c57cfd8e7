// The text forms of values, as they stand in XML scene documents: reading a
// text into an attribute-table entry or an input port's value object, and
// writing a value back as one XML attribute.
//
// Readers never report errors: a text that does not match yields the
// type's defaults. Fixed forms ("v(%f,%f,%f)" and the like) are read as the
// C library's formatted scan reads them, anchored at the first character:
// the literal characters must match exactly (no blank before a comma, no
// leading blank), a blank before a number is skipped, and the components
// after the first mismatch keep their defaults. Integers are read as atoi
// reads them (unsigned values and enumerations keep the 32-bit pattern of
// the integer read, so every unsigned value the writer writes reads back).
//
// Writers print floats in general notation with six significant digits and
// a three-digit exponent ("0.1", "1000", "1e-007"), numbers separated by
// "," without blanks. Each writer has an appending form (append_*) that adds
// the same text to a string, for callers that build a whole line before
// handing it to a stream.
//
// A text that contains "get_node_from_uid" (any letter case) is a link to
// another node; both readers leave it to the document's link pass.
//
// Index
//   1. Readers of single values (read_*_text)
//   2. Attribute-table and port readers
//   3. Writers of single values (write_*_text)
//   4. Attribute-table and port writers
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "node/node.h"
#include "node/values/value_types.h"

// ---------------------------------------------------------------------------
// 1. Readers of single values
// ---------------------------------------------------------------------------

// True when the text is a link to another node.
bool is_link_text(const char* text);

float read_float_text(const char* text);                  // atof
int32_t read_int_text(const char* text);                  // atoi; out of range saturates
uint32_t read_uint_text(const char* text);                // atoi, kept as a 32-bit pattern
StoredVector3 read_vector3_text(const char* text);        // "v(x,y,z)"
StoredPoint3 read_point3_text(const char* text);          // "p(x,y,z)"
StoredVector2 read_vector2_text(const char* text);        // "v(x,y)"
StoredPoint2 read_point2_text(const char* text);          // "p(x,y)"
StoredQuaternion read_quaternion_text(const char* text);  // "q(x,y,z,w)", default (0,0,0,1)
// "qt(qx,qy,qz,qw,tx,ty,tz)"; default: no translation, quaternion (0,0,0,1).
StoredQuatTranslation read_quat_translation_text(const char* text);
StoredColour read_colour_text(const char* text);         // "argb(a,r,g,b)", default alpha 1
// A packed colour (0xAARRGGBB) from "argb(a,r,g,b)": each channel held to
// [0, 1] (NaN as 0) and rounded to the nearest byte; parts that do not
// match keep 0xFF000000's.
uint32_t read_packed_colour_text(const char* text);
StoredBox3 read_box_text(const char* text);              // "box(...)", default -0.5..0.5
StoredMatrix4 read_matrix_text(const char* text);        // "m(16 numbers)", default identity
StoredPlane read_plane_text(const char* text);           // "plane(a,b,c,d)", stored {d,a,b,c}
StoredIntRect read_int_rect_text(const char* text);      // "rect(%i,%i,%i,%i)"
StoredFloatRect read_float_rect_text(const char* text);  // "rect(%f,%f,%f,%f)"
// Six planes after "frustum(", separated by "),"; missing planes stay zero.
Frustum read_frustum_text(const char* text);
// "frustum(rect(...),m(...),m(...))": with both matrices read, near is 1
// and far 3000; when the text ends earlier the value keeps what it has so
// far (defaults near 0.1, far 1000) and its flag is 1.
RectFrustum read_rect_frustum_text(const char* text);
// "frustum(ellipse(e0,e1,e2),m(...),m(...))", read like the rect frustum.
EllipseFrustum read_ellipse_frustum_text(const char* text);
// "frustum(ellipse(e0,e1,e2,e2),m(...),m(...))", read like the rect frustum.
CircleFrustum read_circle_frustum_text(const char* text);
// "poly(p(...),p(...),...)"; "poly()" and a text without "poly(" give an
// empty polygon.
Polygon3 read_polygon_text(const char* text);
// "int_array(a,b,...)" / "float_array(a,b,...)"; a text without the prefix
// gives an empty array, "float_array()" one element 0.
IntArray read_int_array_text(const char* text);
FloatArray read_float_array_text(const char* text);
// A bool: "true" or "false" in any letter case, or an integer as atoi reads
// it (leading blanks skipped; 0 is false, anything else true). False, with
// value untouched, for any other text ("yes", "").
bool read_bool_text(const char* text, bool* value);

// The reader of a type code, by code.
template <uint32_t Code>
value_type_t<Code> read_value_text(const char* text);

// ---------------------------------------------------------------------------
// 2. Attribute-table and port readers
// ---------------------------------------------------------------------------

// For attribute-table entries. Nothing (false) for a link text, a type
// code without a table text form (the packed colour, the fall-off
// enumeration, unknown codes) or a text that is not a bool for a bool
// entry; otherwise prepares the scratch for the code (zero-filled; a live
// string for a string entry) and stores the parsed value at its start
// (true). The caller hands the scratch to INode::set_attribute.
bool parse_value_text(uint32_t code, ValueScratch& scratch, const char* text);

// Parses the text as a value of the code and sets it through the value
// object's value interface (a value that differs from the held one tells a
// property holder's owner). False, changing nothing, for a link text, a code
// without a port text form, a text that is not a bool for a bool, or an
// object that lacks the interface.
bool set_value_from_text(IUnknown* value_object, uint32_t code, const char* text);

// The value object of an input port (its node's get_input_value), or null
// when the port's input has none.
IUnknown* port_value_object(IPort* port);

// For input ports: the port's type code and value object, then
// set_value_from_text. False when nothing was set.
bool set_port_value_from_text(IPort* port, const char* text);

// ---------------------------------------------------------------------------
// 3. Writers of single values: the text form only
// ---------------------------------------------------------------------------
void write_float_text(std::ostream& out, float value);
void write_vector3_text(std::ostream& out, const Vector3& value);
void write_point3_text(std::ostream& out, const Point3& value);
void write_vector2_text(std::ostream& out, const Vector2& value);
void write_point2_text(std::ostream& out, const Point2& value);
void write_quaternion_text(std::ostream& out, const Quaternion& value);
void write_quat_translation_text(std::ostream& out, const QuatTranslation& value);
void write_colour_text(std::ostream& out, const ColourARGB& value);
// "argb(a,r,g,b)", each channel the byte divided by 255: every word reads
// back exactly.
void write_packed_colour_text(std::ostream& out, uint32_t value);
void write_box_text(std::ostream& out, const Box3& value);
void write_int_rect_text(std::ostream& out, const IntRect& value);
void write_float_rect_text(std::ostream& out, const FloatRect& value);
void write_ellipse_text(std::ostream& out, const EllipseFrustum& value);  // "ellipse(e0,e1,e2)"
void write_circle_text(std::ostream& out, const EllipseFrustum& value);   // "ellipse(e0,e1,e2,e2)"
void write_matrix_text(std::ostream& out, const Matrix4& value);
void write_plane_text(std::ostream& out, const Plane& value);
void write_frustum_text(std::ostream& out, const Frustum& value);
void write_rect_frustum_text(std::ostream& out, const RectFrustum& value);
void write_ellipse_frustum_text(std::ostream& out, const EllipseFrustum& value);
void write_circle_frustum_text(std::ostream& out, const CircleFrustum& value);
void write_polygon_text(std::ostream& out, const Polygon3& value);
void write_int_array_text(std::ostream& out, const IntArray& value);
void write_float_array_text(std::ostream& out, const FloatArray& value);

// The writer of a type code, by code.
template <uint32_t Code>
void write_value_text(std::ostream& out, const value_type_t<Code>& value);

// The same texts appended to a string.
void append_float_text(std::string& out, float value);
template <uint32_t Code>
void append_value_text(std::string& out, const value_type_t<Code>& value);

// The text form of a stored value of the code (for owning types the pointer
// is a live object of the type); "" for a code without a text form.
std::string value_text(uint32_t code, const void* stored);

// ---------------------------------------------------------------------------
// 4. Attribute-table and port writers: one XML attribute, " key='text'"
// ---------------------------------------------------------------------------

// For ports: queries the value object for its type's value interface and
// writes the stored value; strings are escaped for an XML attribute value
// (&amp; &lt; &apos;). A code without a port text form writes nothing; an
// object that lacks the interface is skipped with a log line. True when an
// attribute was written.
bool write_port_attribute(std::ostream& out, uint32_t code, const char* key, IUnknown* value_object);

// For attribute-table entries, reading the stored form at stored (for the
// arrays and polygons a live object, as ValueScratch::prepare makes for
// INode::get_attribute). Strings are escaped as for ports; empty arrays are
// not written (an empty array text would read back as one element). True
// when written.
bool write_table_attribute(std::ostream& out, uint32_t code, const char* key, const void* stored);

// The same attributes appended to a string; true when appended.
bool append_port_attribute(std::string& out, uint32_t code, const char* key, IUnknown* value_object);
bool append_table_attribute(std::string& out, uint32_t code, const char* key, const void* stored);

// Appends text with "&", "<" and "'" written as "&amp;", "&lt;" and
// "&apos;", the escaping of attribute values (quoted with '). Tabs, line
// feeds and carriage returns become "&#9;", "&#10;" and "&#13;" so they read
// back unchanged. Every other byte is written as it is held: texts are
// UTF-8, in any script. Only a byte that starts no UTF-8 character (which
// no document reader yields) is written as the UTF-8 of its Windows-1252
// character, so that the document stays UTF-8 and the rest of the text
// reads back unchanged.
void append_xml_escaped(std::string& out, std::string_view text);
