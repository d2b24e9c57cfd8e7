// Glyph collections: an indexed set of glyphs of one cell size. Lists hand
// them to their elements as icons (an element's image index picks the
// glyph), and list widgets read the cell size for their rows.
//
//   IGlyphIterator* it = nullptr;
//   collection->iterator_at(&it, 3);      // starts with one reference
//   it->draw_rect(context, {0, 0, 32, 32});
//   it->Release();
//
// Index
//   - IGlyphCollection, IGlyphIterator, CGlyphIterator
//   - CPolygonGlyph (a regular n-gon), CTriangleGlyph
//   - CGlyphShapeCollection
#pragma once

#include <cstdint>

#include "gui/glyphs/glyph.h"
#include "render/materials/simple_materials.h"

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
class IGlyphIterator;

class IGlyphCollection : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IGlyphCollection)
  // The type of "glyphs" outputs (the registry pairs it with this
  // interface, so list inputs accept them).
  HALVREN_INTERFACE_ID(port_type_id, interface_key::IGlyphCollectionPortType)

  virtual void draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) = 0;
  virtual void draw_int_rect(CRenderContext* context, uint32_t index, const IntRect& rect) = 0;
  virtual void draw_at(CRenderContext* context, uint32_t index, const Point2i& point) = 0;
  virtual uint32_t get_count() = 0;
  // Each makes a new iterator with one reference, stores it in *out and
  // returns out.
  virtual IGlyphIterator** begin(IGlyphIterator** out) = 0;
  virtual IGlyphIterator** end(IGlyphIterator** out) = 0;
  virtual IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t index) = 0;
  virtual int32_t get_cell_height() = 0;
  virtual int32_t get_cell_width() = 0;
  virtual bool flag1(uint32_t index) = 0;
  virtual bool flag2(uint32_t index) = 0;
  virtual bool flag3(uint32_t index) = 0;
  virtual int32_t get_width(uint32_t index) = 0;
  virtual int32_t get_height(uint32_t index) = 0;

 protected:
  ~IGlyphCollection() = default;
};

// A position in a collection, usable wherever a glyph is: its IGlyph
// operations act on glyph "index" of the collection.
class IGlyphIterator : public IGlyph {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IGlyphIterator)

  virtual IGlyph* get_glyph() = 0;
  virtual uint32_t get_index() = 0;
  virtual void next() = 0;
  virtual void previous() = 0;
  // True unless the index is 0xFFFFFFFF.
  virtual bool is_valid() = 0;
  virtual bool equals(IGlyphIterator* other) = 0;
  // {0, 0, width, height} of the current glyph; returns out.
  virtual IntRect* get_bounds(IntRect* out) = 0;

 protected:
  ~IGlyphIterator() = default;
};

// The iterator of any collection. It holds a reference on the collection
// for its whole life, so a caller may keep it after letting the collection
// go.
class CGlyphIterator final : public IGlyphIterator {
 public:
  CGlyphIterator(IGlyphCollection* collection, uint32_t index);
  ~CGlyphIterator();
  CGlyphIterator(const CGlyphIterator&) = delete;
  CGlyphIterator& operator=(const CGlyphIterator&) = delete;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override;

  void draw_rect(CRenderContext* context, const FloatRect& rect) override;
  void draw_int_rect(CRenderContext* context, const IntRect& rect) override;
  void draw_at(CRenderContext* context, const Point2i& point) override;
  int32_t get_width() override { return m_collection->get_width(m_index); }
  int32_t get_height() override { return m_collection->get_height(m_index); }
  bool flag1() override { return m_collection->flag1(m_index); }
  bool flag2() override { return m_collection->flag2(m_index); }
  bool flag3() override { return m_collection->flag3(m_index); }

  IGlyph* get_glyph() override { return this; }
  uint32_t get_index() override { return m_index; }
  void next() override { ++m_index; }
  void previous() override { --m_index; }
  bool is_valid() override { return m_index != 0xFFFFFFFFu; }
  bool equals(IGlyphIterator* other) override { return other && other->get_index() == m_index; }
  IntRect* get_bounds(IntRect* out) override;

 private:
  int16_t m_ref = 1;
  uint32_t m_index;
  IGlyphCollection* m_collection;
};

// ---------------------------------------------------------------------------
// Polygon glyphs
// ---------------------------------------------------------------------------

// A regular polygon of n corners: vertex k at angle 2 pi k / n from
// straight below the centre (screen y grows down), a fan of n - 2
// triangles and a closed outline of n lines. Texture coordinates repeat x
// and y. Natural size 1 x 1. Built in code only ("CVoid").
class CPolygonGlyph : public CGlyphBase {
 public:
  // 16-bit indices address this many corners.
  static constexpr uint32_t kMaxCorners = 65536;

  CPolygonGlyph(float centre_x, float centre_y, float radius, uint32_t corners, tessaline::IMaterial* material);

  // Centre at the rectangle's middle, radius half its smaller side.
  void draw_rect(CRenderContext* context, const FloatRect& rect) override;
  // The centre moves to the point; the radius stays.
  void draw_at(CRenderContext* context, const Point2i& point) override;

  // Held to 3 .. kMaxCorners.
  void set_corner_count(uint32_t corners);
  uint32_t corner_count() const { return m_corners; }
  float centre_x() const { return m_centre_x; }
  float centre_y() const { return m_centre_y; }
  float radius() const { return m_radius; }

 protected:
  uint32_t vertex_count() override { return m_corners; }
  uint32_t triangle_count() override { return m_corners - 2; }
  uint32_t line_count() override { return m_corners; }
  void fill_vertices(GlyphVertex* out) override;
  void fill_triangles(uint16_t* out) override;
  void fill_lines(uint16_t* out) override;
  void set_destination(const FloatRect& rect) override;

 private:
  float m_centre_x;
  float m_centre_y;
  float m_radius;
  uint32_t m_corners;
};

// Three corners, no material until one is set.
class CTriangleGlyph : public CPolygonGlyph {
 public:
  CTriangleGlyph(float centre_x, float centre_y, float radius) : CPolygonGlyph(centre_x, centre_y, radius, 3, nullptr) {}
};

// ---------------------------------------------------------------------------
// CGlyphShapeCollection
// ---------------------------------------------------------------------------
// 22 glyphs in 64 x 64 cells: glyph i is a polygon of i + 3 corners in the
// rectangle's largest centred circle, drawn translucent from red (i = 0)
// toward white. All glyphs share one polygon glyph whose buffers grow to
// the largest corner count drawn. Any index draws; the corner count is
// held to what 16-bit indices address.
class CGlyphShapeCollection : public CTableNode, public IGlyphCollection {
 public:
  static constexpr uint32_t kClassKey = 8974328;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CGlyphShapeCollection";

  CGlyphShapeCollection();
  ~CGlyphShapeCollection() override;

  static const DescriptorTable& outputs();

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* output_table() override { return &outputs(); }
  // Output 0: the IGlyphCollection part.
  void* get_output(uint32_t output) override;

  void draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) override;
  void draw_int_rect(CRenderContext* context, uint32_t index, const IntRect& rect) override;
  void draw_at(CRenderContext* context, uint32_t index, const Point2i& point) override;
  uint32_t get_count() override { return m_count; }
  IGlyphIterator** begin(IGlyphIterator** out) override { return iterator_at(out, 0); }
  IGlyphIterator** end(IGlyphIterator** out) override { return iterator_at(out, m_count); }
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t index) override;
  int32_t get_cell_height() override { return m_cell_height; }
  int32_t get_cell_width() override { return m_cell_width; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return false; }
  int32_t get_width(uint32_t) override { return m_cell_width; }
  int32_t get_height(uint32_t) override { return m_cell_height; }

  // The shared polygon (its device objects are the collection's only ones).
  CPolygonGlyph* polygon() { return m_polygon; }
  CSingleColour* polygon_material() { return m_colour; }
  IDeviceResource* device_resource() { return m_polygon; }

  // i + 3 without wrap-around, held to the polygon's limit.
  static uint32_t corners_for_index(uint32_t index);

 private:
  // Colour and corner count of glyph i on the shared polygon.
  void select(uint32_t index);

  int32_t m_cell_width = 64;
  int32_t m_cell_height = 64;
  uint32_t m_count = 22;
  CSingleColour* m_colour;
  CPolygonGlyph* m_polygon;
};
