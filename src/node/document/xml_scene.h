// The XML scene form: reading with TinyXML, writing by hand.
//
//   <?xml version='1.0' encoding='utf-8' ?>
//   <orx>
//   <CScene id='12' >
//   	<CTestLeaf name='box' id='13' size='2' mesh='get_node_from_uid(14)' />
//   	</CScene>
//   </orx>
//
// Each node is an element named by its class name, with "name" (omitted
// when it equals the class name), "id" (the UID), one attribute per input
// port (a value text, or a link "get_node_from_uid(U)" with ".key" naming
// the source's output when it has more than one) and one per attribute-
// table entry; group nodes nest their children. Reading runs in two passes:
// nodes and values first, links by UID second.
//
// Before TinyXML sees a text, line ends are normalised to LF, and the
// nesting depth is measured by a scan that follows TinyXML's own parse; a
// text nested deeper than kMaxXmlNesting levels is refused (TinyXML
// recurses once per level). TinyXML then reads the text as UTF-8 and the
// nodes get the bytes it yields: names and texts in any script pass
// unchanged. Older documents were written in the Windows-1252 code page,
// whatever their declaration says: each text (a tag, an attribute's name
// or value, a text between elements) whose own bytes are not UTF-8 is read
// as Windows-1252, on its own, and the others stay as they are; a comment
// or a byte order mark changes no other text.
//
// The writer writes the bytes the nodes hold, escaping only what a quoted
// attribute value cannot hold (value_text.h, append_xml_escaped).
//
// Index
//   1. The process-wide parse error record
//   2. Parsing a text: nesting scan, parse_xml_text
//   3. Loading: load_xml_scene, read_xml_node, resolve_xml_links
//   4. Links: parse_link_text, link_types_match, unlink_input
//   5. Writing: write_xml_document, write_xml_node, escaping
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "node/node.h"
#include "node/typed_links.h"
#include "platform/file_system.h"

class CSceneDocument;
class TiXmlDocument;
class TiXmlElement;

// ---------------------------------------------------------------------------
// 1. The error record of the last parse (shared by every load; the shell
//    shows the description after a failed load)
// ---------------------------------------------------------------------------
struct XmlErrorRecord {
  bool error = false;
  int id = 0;  // TinyXML's error number, or TiXmlBase::TIXML_ERROR for our own refusals
  std::string description;
};
const XmlErrorRecord& get_xml_error();
const char* get_xml_error_description();
void clear_xml_error();

// ---------------------------------------------------------------------------
// 2. Parsing
// ---------------------------------------------------------------------------
constexpr uint32_t kMaxXmlNesting = 256;

// The deepest element nesting TinyXML would reach parsing text (a NUL-
// terminated text with line ends already normalised, followed by at least
// kXmlPadding zero bytes), as found by a scan that follows TinyXML's
// parser; the scan stops as soon as the nesting passes stop_after and then
// answers stop_after + 1. utf8: the parse is told the text is UTF-8
// (TIXML_ENCODING_UTF8); otherwise a byte order mark or the declaration
// decides, as for TinyXML's default.
constexpr size_t kXmlPadding = 16;
uint32_t measure_xml_nesting(const char* text, uint32_t stop_after, bool utf8 = false);

// Copies size bytes (up to the first NUL) with CR LF and lone CR turned
// into LF, then kXmlPadding zero bytes.
std::string normalise_xml_text(const char* data, size_t size);

// A normalised text (followed by its padding) that is not valid UTF-8 as a
// whole gets each byte above ASCII written as two bytes that TinyXML reads
// one at a time and no character reference yields (0xFE or 0xFF, then a
// byte from 0x80 to 0xBF); the byte order mark, U+FFFE and U+FFFF stay, as
// TinyXML skips them as white space. True when it escaped; a valid text is
// left as it is.
bool escape_xml_bytes(std::string& text);
// Undoes escape_xml_bytes in one text TinyXML yielded from an escaped
// text: the text's own bytes come back as they were when they are UTF-8,
// and are converted from Windows-1252 when they are not; characters that
// references made stay as they are. True when it converted. (A code-page
// text whose bytes happen to be valid UTF-8, such as "x\xC2\xA3y", cannot be
// told from UTF-8 and stays.)
bool unescape_xml_text(std::string& text);

// Switches white-space condensing on, normalises the text, escapes it
// when it is not UTF-8 (escape_xml_bytes), refuses it when it is nested
// deeper than kMaxXmlNesting, parses it into xml as UTF-8 and undoes the
// escapes in every text, with one log line that counts the texts read as
// Windows-1252 and says where the first few stand.
// Updates the error record and logs the reason of a failure. True on
// success.
bool parse_xml_text(TiXmlDocument& xml, const char* data, size_t size);

// ---------------------------------------------------------------------------
// 3. Loading
// ---------------------------------------------------------------------------

// Reads a document from a local path or URL through CResourceFetcher. The
// new document comes with one reference for the caller; null on failure
// (the fetcher's error and the error record say why). A path the user gave
// (source kUser) is taken as written first, for the file and its base
// directory (platform::find_given_path).
CSceneDocument* load_xml_scene(const char* path,
                               platform::NameSource source = platform::NameSource::kDocument);
// The same from a text in memory; path names the document and gives its
// base directory. Once its links are made, the document's chains of links
// are checked (node/document/link_chains.h).
CSceneDocument* load_xml_scene_from_text(const char* data, size_t size, const char* path,
                                         platform::NameSource source = platform::NameSource::kDocument);

// Creates the nodes of first and its following sibling elements, with their
// values and nested children, and adds them to parent. Elements without an
// "id" (or with 0) get a UID that neither a registered node nor any element
// of the text uses; it is stored back into the element for the link pass.
void read_xml_node(CSceneDocument* document, TiXmlElement* first, INodeGroup* parent);
// The link pass over first, its following siblings and their descendants.
void resolve_xml_links(CSceneDocument* document, TiXmlElement* first);

// ---------------------------------------------------------------------------
// 4. Links
// ---------------------------------------------------------------------------

// UIDs are 32 bits: a UID text outside 0 .. 4294967295 must not wrap onto
// another node's UID.
//
// An element's "id" text: an unsigned decimal number (blanks around it
// allowed) of at most 32 bits. False for anything else (a sign, trailing
// characters, more than 32 bits), leaving uid untouched.
bool parse_uid_text(const char* text, uint32_t* uid);

// "get_node_from_uid(U)" or "get_node_from_uid(U).key" at the start of a
// value: U read in the forms of scanf's %i (decimal, hexadecimal after 0x,
// octal after a leading 0), key the text after ")." (empty when none).
// valid is false, and uid 0, when the text does not start with the call or
// U is not a number of at most 32 bits closed by ")".
struct LinkText {
  bool valid = false;
  uint32_t uid = 0;
  std::string output_key;
};
LinkText parse_link_text(const char* value);

// Links are made only where the input accepts the output's type
// (link_types_match and connect_typed_link, node/typed_links.h).

// Cuts input i's link: the source forgets the consumer, then the input is
// cleared.
void unlink_input(INode* node, uint32_t input);

// ---------------------------------------------------------------------------
// 5. Writing
// ---------------------------------------------------------------------------

// The declaration, "<orx>" (with the document's own name as "name", when
// it has one), every child of the document (which must answer INodeGroup)
// and "</orx>", each line ended by a line feed and a flush. directory, the
// directory of the file being written (null: none), is handed to every
// ISaveListener::on_save; when it is not the document's base directory,
// the relative file names the document holds are written relative to it,
// or as the URLs they make when the base is a URL (file_references.h), so
// the saved text names the same files. A link the document named with its
// output's key keeps the key; a link the link check refused at load (a
// loop, a chain too deep) is written as it was read, for the next load to
// refuse again. A node of the tree without a UID (0, which
// the reader takes for none: the binary reader's own scene) first gets the
// lowest UID no node of the document has, and keeps it, so that the links
// to it are written and read back.
void write_xml_document(INode* document, std::ostream& out, const char* directory = nullptr);
// The text of a link to source's output named output_key, as the writer
// writes it: "get_node_from_uid(U)", with "." and the key after it when
// the source has more than one output or name_output asks for it.
std::string xml_link_text(INode* source, const char* output_key, bool name_output);
// One node and its subtree, at depth (1 for the document's children).
void write_xml_node(std::ostream& out, INode* node, uint32_t depth, const char* directory = nullptr);
// The text with "&", "<" and "'" escaped for a single-quoted attribute.
void write_xml_escaped(std::ostream& out, const char* text);
// The text write_xml_document writes for text, a file name node holds (a
// palette's "src"), when node's document is written into directory: as it
// stands, or rewritten to lead to the same file from there. What a save
// hook tells the user the saved document names; it reports nothing itself
// (the writer does, as it writes the name).
std::string written_reference_text(INode* node, const std::string& text, const char* directory);
