// CTexture on the recording device: loads of every image kind and their
// failures, the state word through a load, release and reload, in-memory
// textures written through lock / unlock, the binary record with embedded
// pixels, the XML form, the save hook and who is told when a load ends.
//
// Sections:
//   1. Fixture and helpers
//   2. Interfaces and tables
//   3. Loads: sizes, formats, failures, names
//   4. Lifecycle
//   5. In-memory textures
//   6. Binary records and the save hook
//   7. XML form and notifications
#include "render/textures/texture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/file_references.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/ports.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_image.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "render/textures/texture_loader.h"
#include "support/fake_document.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scripted_server.h"

namespace {
namespace fs = std::filesystem;
using halvren_test::ImageFileKind;
using halvren_test::pattern_image;
using halvren_test::TestImage;
using halvren_test::write_image_file;

// ---------------------------------------------------------------------------
// 1. Fixture and helpers
// ---------------------------------------------------------------------------

std::vector<uint8_t> bytes_of(const TestImage& image) {
  // Copies the 32-bit pixels byte for byte in the machine's order, the form a level-0 upload of an
  // ARGB8 texture is compared against.
  std::vector<uint8_t> out(image.pixels.size() * 4);
  std::memcpy(out.data(), image.pixels.data(), out.size());
  return out;
}

// A consumer whose input 0 answers ITextureListener through its data, and
// records what it was told and what the texture held then.
class ListeningConsumer : public CTableNode {
 public:
  // One input port typed as an ITexture, so a texture's output can be linked to it.
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr,
                                       {port_entry("texture", "input texture", tessaline::ITexture::iid())});
    return table;
  }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(0x7E5701);
    return id;
  }
  const char* get_class_name() override { return "ListeningConsumer"; }
  const DescriptorTable* input_table() override { return &inputs(); }
  // Only input 0 exists; any other index gets neither link storage nor data.
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? &listener : nullptr; }

  struct Listener : ITextureListener {
    ListeningConsumer* owner = nullptr;
    // Hands back the listener itself for ITextureListener and IUnknown, and sets *out to null for
    // anything else.
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (is_equal_guid(riid, ITextureListener::iid()) || is_equal_guid(riid, IUnknown::iid())) {
        *out = static_cast<ITextureListener*>(this);
        return S_OK;
      }
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    // Fixed counts: the listener is a member of its consumer, so references never decide its
    // lifetime.
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void texture_changed(tessaline::ITexture* texture, uintptr_t flags) override {
      // The source size is copied at the moment of the notice, so a test can see whether the
      // load's outcome was already in place when the consumer was told.
      owner->told.push_back({texture, flags, *texture->source_size()});
    }
    // The other two callbacks are accepted and ignored.
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override {}
    void texture_changed_c(uintptr_t, uintptr_t) override {}
  };
  struct Notice {
    tessaline::ITexture* texture;
    uintptr_t flags;
    ImageSize source_size;
  };

  // Points the listener back at this consumer; texture_changed records into told through it.
  ListeningConsumer() { listener.owner = this; }
  InputLink link;
  Listener listener;
  std::vector<Notice> told;
};

// Uses device_, context_, directory_ and log_ from RecordingContextTest, whose device records what
// each texture level received.
class TextureTest : public halvren_test::RecordingContextTest {
 protected:
  TextureTest() : RecordingContextTest("texture") {}

  std::string path(const std::string& name) const { return (directory_ / name).string(); }
  // EXPECT rather than ASSERT: a failed write is reported, the path is still returned and the test
  // goes on.
  std::string write(const std::string& name, const TestImage& image, ImageFileKind kind) {
    EXPECT_TRUE(write_image_file(path(name), image, kind));
    return path(name);
  }
  void write_bytes(const std::string& name, const std::string& bytes) {
    // The unnamed stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the next line. This is how files that are not valid images get written.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // Starts the load, waits for it, hands it over; the state then is the
  // load's end state.
  void load(CTexture& texture) {
    // finish_texture_loads comes from the base; once it returns, the texture's state is the one
    // its load ended in.
    texture.prepare(context_.get());
    finish_texture_loads();
  }
  // What the recording device last received in level 0 of the texture.
  std::vector<uint8_t> uploaded(IDirect3DTexture9* texture) {
    const std::vector<BYTE>* level = platform::d3d9_recording_log(device_)->texture_level(texture, 0);
    // A level the device never received gives an empty vector, so a comparison fails instead of
    // reading through null.
    return level ? std::vector<uint8_t>(level->begin(), level->end()) : std::vector<uint8_t>();
  }
};

// ---------------------------------------------------------------------------
// 2. Interfaces and tables
// ---------------------------------------------------------------------------

TEST_F(TextureTest, QueriesTablesAndFixedAnswers) {
  CTexture texture;
  struct Case {
    const GUID* id;
    void* expected;
  } cases[] = {
      {&IUnknown::iid(), static_cast<INode*>(&texture)},
      {&INode::iid(), static_cast<INode*>(&texture)},
      {&tessaline::ITexture::iid(), static_cast<tessaline::ITexture*>(&texture)},
      {&ITextureImage::iid(), static_cast<tessaline::ITexture*>(&texture)},
      {&IDeviceResource::iid(), static_cast<IDeviceResource*>(&texture)},
      {&ISaveListener::iid(), static_cast<ISaveListener*>(&texture)},
      {&ILoadJob::iid(), static_cast<ILoadJob*>(&texture)},
      {&ITextureListener::iid(), nullptr},
      {&IDocument::iid(), nullptr},
  };
  for (const Case& c : cases) {
    // out starts at 1, so each failing query must be seen to write null rather than leave it
    // alone.
    void* out = reinterpret_cast<void*>(1);
    // The w3 word of the id tells the cases apart in a failure message; ITextureImage answers the
    // same ITexture pointer.
    EXPECT_EQ(texture.QueryInterface(*c.id, &out), c.expected ? S_OK : E_QUERY_NOINTERFACE) << c.id->w3;
    EXPECT_EQ(out, c.expected) << c.id->w3;
  }
  // Two inputs, src and format, but no attribute-table entries; attribute_storage below hands out
  // the inputs' storage instead.
  EXPECT_EQ(texture.get_input_count(), 2u);
  EXPECT_STREQ(texture.get_attribute_key(0), "");  // no attribute-table entries
  EXPECT_EQ(texture.get_attribute_count(), 0u);
  const DescriptorTable& inputs = CTexture::inputs();
  EXPECT_STREQ(inputs.get(0)->key, "src");
  EXPECT_STREQ(inputs.get(0)->display, "image source");
  EXPECT_EQ(inputs.get(0)->type_code(), 151u);
  EXPECT_STREQ(inputs.get(1)->key, "format");
  EXPECT_STREQ(inputs.get(1)->display, "pixel format");
  EXPECT_STREQ(CTexture::outputs().get(0)->display, "output texture");
  EXPECT_TRUE(is_equal_guid(CTexture::outputs().get(0)->type, tessaline::ITexture::port_type_id()));
  EXPECT_EQ(texture.attribute_storage(0), texture.get_input_storage(0));
  EXPECT_EQ(texture.attribute_storage(1), texture.get_input_storage(1));
  // Index 2 is past both inputs and gives null.
  EXPECT_EQ(texture.attribute_storage(2), nullptr);
  EXPECT_EQ(texture.get_output(0), static_cast<tessaline::ITexture*>(&texture));
  // A new texture starts with a load requested and nothing loaded.
  EXPECT_EQ(texture.state(), CTexture::kLoadRequested);
  EXPECT_EQ(texture.reserved_texture(7), 0u);
  EXPECT_EQ(texture.progress(), 0.0f);
  EXPECT_STREQ(texture.preview_shader(0),
               "ps_2_0 \t\t\t\t   dcl_2d s0 \t\t\t\t   dcl t0.xy \t\t\t\t   texld r1, t0, s0 \t\t\t\t   mov oC0, r1");
  EXPECT_EQ(texture.AddRef(), 1);  // no query added a reference
}

TEST_F(TextureTest, CreatableByNameAndKey) {
  reset_registry_with_stand_ins();
  register_render_classes();
  register_node_classes();
  INode* by_key = g_class_registry.create_by_key(CTexture::kClassKey);
  INode* by_name = g_class_registry.create_by_name("CTexture");
  ASSERT_NE(by_key, nullptr);
  ASSERT_NE(by_name, nullptr);
  EXPECT_TRUE(is_equal_guid(by_key->get_class_id(), CTexture::class_id()));
  EXPECT_STREQ(by_name->get_class_name(), "CTexture");
  by_key->AddRef(), by_key->Release();
  by_name->AddRef(), by_name->Release();
  // The registry is cleared so later tests do not start with these classes registered.
  clear_registry();
}

// ---------------------------------------------------------------------------
// 3. Loads
// ---------------------------------------------------------------------------

TEST_F(TextureTest, SizesFormatsAndFailures) {
  // Image sizes become powers of two: 300 x 200 rounds up to 512 x 256, and the 1024-pixel line is
  // brought down to 512. source_size keeps the file's own size.
  write("photo.png", pattern_image(300, 200, 1), ImageFileKind::kPng);
  write("line.png", pattern_image(1024, 1, 2), ImageFileKind::kPng);
  const TestImage small = pattern_image(4, 4, 3);
  write("small.png", small, ImageFileKind::kPng);
  write("small.bmp", small, ImageFileKind::kBmp);
  write("small.tga", small, ImageFileKind::kTga);
  write("small.jpg", small, ImageFileKind::kJpeg);
  write("small.dds", small, ImageFileKind::kDds);
  write_bytes("anim.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
  const std::string png = halvren_test::encode_image_file(small, ImageFileKind::kPng);
  // The first half of a valid PNG: the start of the file is there, the rest is cut off.
  write_bytes("cut.png", png.substr(0, png.size() / 2));
  // A directory given as the source is one of the failure cases below.
  fs::create_directories(directory_ / "folder");

  struct Case {
    std::string src;
    ImageSize image;
    ImageSize source;
    bool exact;  // the uploaded pixels are the file's
  };
  // Every lossless kind of the same 4 x 4 image must upload exactly its pixels; JPEG is lossy, and
  // the scaled files are resampled, so their pixels are not compared.
  const Case loaded[] = {
      {path("photo.png"), {512, 256}, {300, 200}, false}, {path("line.png"), {512, 1}, {1024, 1}, false},
      {path("small.png"), {4, 4}, {4, 4}, true},         {path("small.bmp"), {4, 4}, {4, 4}, true},
      {path("small.tga"), {4, 4}, {4, 4}, true},         {path("small.jpg"), {4, 4}, {4, 4}, false},
      {path("small.dds"), {4, 4}, {4, 4}, true},
  };
  for (const Case& c : loaded) {
    SCOPED_TRACE(c.src);
    CTexture texture;
    texture.set_src(c.src);
    load(texture);
    // After the load the image sits in a filled system surface; no device texture exists yet.
    EXPECT_EQ(texture.state(), CTexture::kImagePresent | CTexture::kSurfaceFilled);
    EXPECT_EQ(texture.image_size()->width, c.image.width);
    EXPECT_EQ(texture.image_size()->height, c.image.height);
    EXPECT_EQ(texture.source_size()->width, c.source.width);
    EXPECT_EQ(texture.source_size()->height, c.source.height);
    EXPECT_EQ(texture.pixel_format(), &pixel_format_argb8);
    IDirect3DTexture9* device_texture = texture.get_d3d_texture(context_.get());
    // Asking for the device texture makes and uploads it, which clears every state flag.
    EXPECT_EQ(texture.state(), 0u);
    ASSERT_NE(device_texture, nullptr);
    D3DSURFACE_DESC desc{};
    device_texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.image.width);
    EXPECT_EQ(desc.Height, c.image.height);
    if (c.exact) {
      EXPECT_EQ(uploaded(device_texture), bytes_of(small));
    }
  }

  // An empty name, a missing file, an image kind that is not decoded, a truncated PNG and a
  // directory all end the same way.
  const std::string failures[] = {"", path("missing.png"), path("anim.gif"), path("cut.png"), path("folder")};
  for (const std::string& src : failures) {
    SCOPED_TRACE(src);
    CTexture texture;
    texture.set_src(src);
    load(texture);
    // kRecreate | kImagePresent, which the check below shows is 3. Asking for a device texture
    // then gives null and leaves the state as it was.
    EXPECT_EQ(texture.state(), CTexture::kRecreate | CTexture::kImagePresent);
    EXPECT_EQ(texture.get_d3d_texture(context_.get()), nullptr);
    EXPECT_EQ(texture.state(), 3u);
    // A failed load leaves an 8 x 8 ARGB8 image, while the source size stays 0 x 0.
    EXPECT_EQ(texture.image_size()->width, 8u);
    EXPECT_EQ(texture.image_size()->height, 8u);
    EXPECT_EQ(texture.pixel_format(), &pixel_format_argb8);
    EXPECT_EQ(texture.source_size()->width, 0u);
    EXPECT_EQ(texture.source_size()->height, 0u);
    uint32_t pixel = 0xDEADBEEF;
    // (7, 7) is the last pixel of that 8 x 8 image.
    texture.get_pixel(&pixel, {7, 7});
    EXPECT_EQ(pixel, 0u);  // zeroed, not old heap bytes
  }
}

// A file that is fetched but gives no picture says why, naming the node
// and the file, on the "Errors" page and in the log, once however often it
// is loaded again; so does one that is missing or empty.
TEST_F(TextureTest, APictureThatDoesNotDecodeSaysWhyOnce) {
  const std::string png = halvren_test::encode_image_file(pattern_image(16, 16, 1), ImageFileKind::kPng);
  const std::string jpeg = halvren_test::encode_image_file(pattern_image(16, 16, 1), ImageFileKind::kJpeg);
  write_bytes("cut.png", png.substr(0, png.size() / 2));
  write_bytes("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  // Text under a .png name, which is no image format at all.
  write_bytes("page.png", "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n");
  // A header claiming 65535 x 65535 pixels, and nothing more.
  write_bytes("huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xff\xff\0\0\xff\xff\x08\x06\0\0\0", 29) +
                              std::string(4, '\0') + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  struct Case {
    const char* file;
    const char* reason;  // empty: no notice
  };
  const Case cases[] = {
      {"cut.png", "PNG: truncated pixel data"},
      {"cut.jpg", "JPEG: truncated pixel data"},
      {"page.png", "image: unrecognised format"},
      {"huge.png", "PNG: image too large"},
      {"empty.png", "it is empty"},
      {"missing.png", ""},
  };
  write_bytes("empty.png", "");
  // Clears notices left by earlier work, so each case sees only its own.
  take_notices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CTexture texture;
    texture.set_src(path(c.file));
    load(texture);
    // A missing file is a fetch failure rather than a decode failure, so its wording differs.
    // Every notice names the node and the full path and ends the same way.
    const std::string notice = "Texture: CTexture #0 (" + path(c.file) + ") " +
                               (*c.reason ? std::string("does not decode: ") + c.reason
                                          : "could not be fetched: File not found (No such file or directory)") +
                               "; it shows no image.";
    EXPECT_EQ(take_notices(), std::vector<std::string>{notice});
    // The same text also reaches the log.
    EXPECT_NE(log_.str().find(notice), std::string::npos);
    EXPECT_EQ(texture.state(), 3u);
    // Loaded again (a device reset), it fails alike and says nothing more.
    texture.release();
    load(texture);
    EXPECT_EQ(texture.state(), 3u);
    EXPECT_EQ(take_notices(), std::vector<std::string>());
  }
}

// A picture whose fetch fails says why in the fetcher's words, once: by
// URL from a server that answers 404, cuts its reply short or is not
// there, by a scheme that is not fetched, and by a name relative to a
// document read from a URL, whose URL it names.
TEST_F(TextureTest, APictureThatCannotBeFetchedSaysWhyOnce) {
  const std::string png = halvren_test::encode_image_file(pattern_image(4, 4, 1), ImageFileKind::kPng);
  // The cut reply sends only 65 bytes, so the encoded file must be longer than that for the reply
  // to be cut at all.
  ASSERT_GT(png.size(), 65u);
  const std::string length = std::to_string(png.size());
  // /cut.png gets a Content-Length for the whole file but only its first 65 bytes; every other
  // path gets 404.
  halvren_test::ScriptedServer server([&](const std::string& request) {
    if (halvren_test::request_path(request) == "/cut.png")
      return halvren_test::ScriptedServer::Reply{
          {{"HTTP/1.0 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + png.substr(0, 65)}}};
    return halvren_test::http_not_found();
  });
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  // A loopback port with nothing listening, so the connection is refused.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(halvren_test::closed_loopback_port());
  FakeDocument web_document;
  // Relative names under this document resolve against its URL base.
  web_document.set_base((host + "/docs/").c_str());
  struct Case {
    std::string src;
    bool in_web_document;
    std::string reason;  // after "could not be fetched"
  };
  const Case cases[] = {
      {host + "/missing.png", false, ": HTTP status 404 Not Found"},
      {host + "/cut.png", false, ": HTTP body ended after 65 of the " + length + " bytes its Content-Length announced"},
      {nobody + "/a.png", false,
       ": The attempt to connect was forcefully rejected (connecting to 127.0.0.1 port " + nobody.substr(17) + ")"},
      {"https://127.0.0.1/a.png", false, ": URL not fetched: only http:// URLs are fetched"},
      {"gone.png", true, " from " + host + "/docs/gone.png: HTTP status 404 Not Found"},
  };
  take_notices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    CTexture texture;
    if (c.in_web_document) texture.set_parent(&web_document);
    texture.set_src(c.src);
    load(texture);
    EXPECT_EQ(texture.state(), 3u);
    EXPECT_EQ(take_notices(), std::vector<std::string>{"Texture: CTexture #0 (" + c.src + ") could not be fetched" +
                                                       c.reason + "; it shows no image."});
    // Loaded again after a release, the failure stays silent, as in the decode test above.
    texture.release();
    load(texture);
    EXPECT_EQ(take_notices(), std::vector<std::string>());
  }
}

TEST_F(TextureTest, TheLargeImageIsWhatTheDecoderMakesOfIt) {
  const std::string file = write("photo.png", pattern_image(300, 200, 5), ImageFileKind::kPng);
  const std::string bytes = halvren_test::encode_image_file(pattern_image(300, 200, 5), ImageFileKind::kPng);
  IDirect3DSurface9* reference = nullptr;
  // D3DX decodes the 300 x 200 pattern into a 512 x 256 surface with its default filter; the
  // texture's upload must match that byte for byte.
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(512, 256, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &reference, nullptr),
            D3D_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(reference, nullptr, nullptr, bytes.data(),
                                            static_cast<UINT>(bytes.size()), nullptr, D3DX_DEFAULT, 0, nullptr),
            D3D_OK);
  ImageBuffer expected;
  ASSERT_TRUE(lock_surface_view(&expected, reference));
  CTexture texture;
  texture.set_src(file);
  load(texture);
  IDirect3DTexture9* device_texture = texture.get_d3d_texture(context_.get());
  ASSERT_NE(device_texture, nullptr);
  std::vector<uint8_t> want(expected.byte_size());
  // Rows are copied 512 * 4 bytes at a time, leaving out any padding past each row in the
  // reference's stride.
  for (uint32_t y = 0; y < 256; ++y)
    std::memcpy(want.data() + y * 512 * 4, expected.data() + y * expected.stride(), 512 * 4);
  EXPECT_EQ(uploaded(device_texture), want);
  reference->Release();
}

TEST_F(TextureTest, NamesRelativeToTheDocumentAbsoluteAndWithBackslashes) {
  const TestImage image = pattern_image(2, 2, 4);
  fs::create_directories(directory_ / "sub");
  write("sub/a.png", image, ImageFileKind::kPng);
  FakeDocument document;
  document.set_base(directory_.c_str());
  // A name relative to the document base, the same name with a backslash, and an absolute path
  // must all reach the one file.
  const std::string names[] = {"sub/a.png", "sub\\a.png", path("sub/a.png")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CTexture texture;
    texture.set_parent(&document);
    texture.set_src(name);
    load(texture);
    EXPECT_EQ(texture.source_size()->width, 2u) << log_.str();
    EXPECT_EQ(uploaded(texture.get_d3d_texture(context_.get())), bytes_of(image));
  }
}

// run loads on the calling thread, so the state and sizes are already set when it returns. 3 x 5
// becomes 4 x 8, each side rounded up to a power of two.
TEST_F(TextureTest, DirectRunLoadsAtOnceAndTellsNobody) {
  const std::string file = write("a.png", pattern_image(3, 5, 6), ImageFileKind::kPng);
  FakeDocument parent;  // answers no texture listener
  ListeningConsumer consumer;
  CTexture texture;
  texture.set_src(file);
  texture.connect_output(0, &consumer, 0);
  texture.run();
  EXPECT_EQ(texture.source_size()->width, 3u);
  EXPECT_EQ(texture.source_size()->height, 5u);
  EXPECT_EQ(texture.image_size()->width, 4u);
  EXPECT_EQ(texture.image_size()->height, 8u);
  EXPECT_EQ(texture.state(), CTexture::kImagePresent | CTexture::kSurfaceFilled);
  // Even after a delivery, the linked consumer has heard nothing from a direct run.
  deliver_texture_loads();
  EXPECT_TRUE(consumer.told.empty());
  EXPECT_NE(texture.get_d3d_texture(context_.get()), nullptr);

  CTexture failing;
  failing.set_src(path("missing.png"));
  failing.run();
  EXPECT_EQ(failing.source_size()->width, 0u);
  EXPECT_EQ(failing.state(), 3u);
  // Removes the link to consumer before the locals are destroyed.
  texture.disconnect_output(0, nullptr);
}

// ---------------------------------------------------------------------------
// 4. Lifecycle
// ---------------------------------------------------------------------------

TEST_F(TextureTest, PrepareWhileLoadingStartsNothing) {
  CTexture texture;
  texture.set_src(write("a.png", pattern_image(2, 2, 7), ImageFileKind::kPng));
  // The first prepare starts a load; a second prepare and a bind while it runs must reuse that
  // load, not start another.
  texture.prepare(context_.get());
  const std::shared_ptr<TextureLoad> first = texture.current_load();
  ASSERT_NE(first, nullptr);
  texture.prepare(context_.get());
  texture.bind(0, 0, context_.get());
  EXPECT_EQ(texture.current_load(), first);
  wait_until_no_texture_load_runs();
  // prepare takes its own finished load before the frame's delivery does.
  texture.prepare(context_.get());
  // The state is 0 at once, and the later delivery finds nothing left to change.
  EXPECT_EQ(texture.state(), 0u);
  EXPECT_EQ(texture.current_load(), first);
  deliver_texture_loads();
  EXPECT_EQ(texture.state(), 0u);
}

TEST_F(TextureTest, ReleaseAfterALoadFetchesAgain) {
  const std::string file = write("a.png", pattern_image(2, 2, 8), ImageFileKind::kPng);
  CTexture texture;
  texture.set_src(file);
  load(texture);
  ASSERT_NE(texture.get_d3d_texture(context_.get()), nullptr);
  // Releasing a loaded texture drops the device texture and the system surface and returns to a
  // requested load.
  texture.release();
  EXPECT_EQ(texture.state(), CTexture::kLoadRequested);
  EXPECT_EQ(texture.device_texture(), nullptr);
  EXPECT_EQ(texture.system_surface(), nullptr);
  EXPECT_TRUE(texture.image().empty());  // no view of the freed surface
  uint32_t pixel = 0x12345678;
  // With no image, get_pixel leaves its output untouched.
  texture.get_pixel(&pixel, {0, 0});
  EXPECT_EQ(pixel, 0x12345678u);

  const TestImage second = pattern_image(2, 2, 9);
  // The file is rewritten with other pixels, and the reload must upload those, so nothing of the
  // first load is reused.
  write("a.png", second, ImageFileKind::kPng);
  load(texture);
  EXPECT_EQ(uploaded(texture.get_d3d_texture(context_.get())), bytes_of(second));
}

TEST_F(TextureTest, ReleaseDuringALoadKeepsTheLoad) {
  const TestImage image = pattern_image(2, 2, 10);
  CTexture texture;
  texture.set_src(write("a.png", image, ImageFileKind::kPng));
  texture.prepare(context_.get());
  const std::shared_ptr<TextureLoad> first = texture.current_load();
  // A release during a load keeps kLoading and the running load, so the following prepare reuses
  // it instead of starting a second.
  texture.release();
  EXPECT_EQ(texture.state(), CTexture::kLoadRequested | CTexture::kLoading);
  texture.prepare(context_.get());
  EXPECT_EQ(texture.current_load(), first);
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  EXPECT_EQ(uploaded(texture.get_d3d_texture(context_.get())), bytes_of(image));
  EXPECT_EQ(texture.current_load(), first);
}

TEST_F(TextureTest, NoDeviceNoLoad) {
  // Without a global device, prepare starts no load and the request stays pending.
  g_d3d_device = nullptr;
  CTexture texture;
  texture.set_src(write("a.png", pattern_image(2, 2, 11), ImageFileKind::kPng));
  texture.prepare(context_.get());
  EXPECT_EQ(texture.state(), CTexture::kLoadRequested);
  EXPECT_EQ(texture.current_load(), nullptr);
  EXPECT_EQ(create_surface_from_image(nullptr, nullptr), nullptr);
  // The global is restored so the rest of the fixture finds its device.
  g_d3d_device = device_;
}

// ---------------------------------------------------------------------------
// 5. In-memory textures
// ---------------------------------------------------------------------------

TEST_F(TextureTest, InMemoryTextureUploadsEveryUnlockAndSurvivesRelease) {
  // An in-memory texture gets its system surface and device texture at construction, so its state
  // is 0 at once.
  CTexture_sized texture(context_.get(), {4, 2}, &pixel_format_argb8);
  EXPECT_EQ(texture.state(), 0u);
  ASSERT_NE(texture.system_surface(), nullptr);
  ASSERT_NE(texture.device_texture(), nullptr);
  EXPECT_EQ(texture.stride() % 4, 0u);
  auto write_pixels = [&](uint32_t seed) {
    uint8_t* bits = texture.lock();
    EXPECT_NE(bits, nullptr);
    std::vector<uint8_t> rows;
    // Each row is 16 bytes, four ARGB8 pixels. For seed 100, the last byte of row 1 is 100 + 16 +
    // 15 = 131. The returned bytes are packed tightly, while the lock places rows Pitch apart.
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        const uint8_t value = static_cast<uint8_t>(seed + y * 16 + x);
        if (bits) bits[y * g_locked_rect.Pitch + x] = value;
        rows.push_back(value);
      }
    texture.unlock();
    return rows;
  };
  // Written before the upload is read: the two sides of a comparison may
  // be evaluated in either order.
  const std::vector<uint8_t> first = write_pixels(1);
  EXPECT_EQ(uploaded(texture.device_texture()), first);
  const std::vector<uint8_t> second = write_pixels(100);
  EXPECT_EQ(uploaded(texture.device_texture()), second);

  IDirect3DTexture9* before = texture.device_texture();
  texture.release();
  // After a release the device texture is gone, but the pixels stay, flagged for upload rather
  // than for a new load.
  EXPECT_EQ(texture.state(), CTexture::kImagePresent | CTexture::kUploadPending);
  EXPECT_EQ(texture.device_texture(), nullptr);
  ASSERT_NE(texture.system_surface(), nullptr);  // the only copy of the pixels
  // Asking for the device texture makes it again from the kept surface and uploads the last pixels
  // written.
  IDirect3DTexture9* after = texture.get_d3d_texture(context_.get());
  ASSERT_NE(after, nullptr);
  (void)before;
  EXPECT_EQ(texture.state(), 0u);
  EXPECT_EQ(uploaded(after), second);

  // One pixel at a time.
  uint8_t* pixel = texture.pixel_address({3, 1});
  ASSERT_NE(pixel, nullptr);
  pixel[0] = 0xAB;
  texture.unlock();
  EXPECT_EQ(uploaded(after)[(1 * 4 + 3) * 4], 0xAB);
}

TEST_F(TextureTest, FailedLocksGiveNull) {
  CTexture_sized texture(context_.get(), {4, 4}, &pixel_format_argb8);
  CTexture_sized other(context_.get(), {4, 4}, &pixel_format_argb8);
  uint8_t* other_bits = other.lock();
  ASSERT_NE(other_bits, nullptr);
  ASSERT_NE(texture.lock(), nullptr);
  EXPECT_EQ(texture.lock(), nullptr);  // already locked: not the other's bits
  texture.unlock();
  // x = 4 is one past a width of 4, and -1 is before the first column; both give null.
  EXPECT_EQ(texture.pixel_address({4, 0}), nullptr);
  EXPECT_EQ(texture.pixel_address({-1, 2}), nullptr);
  other.unlock();

  // Without a device: no surface, no pixels, and the callers are told so.
  g_d3d_device = nullptr;
  CTexture_sized no_device(context_.get(), {4, 4}, &pixel_format_argb8);
  EXPECT_EQ(no_device.system_surface(), nullptr);
  EXPECT_EQ(no_device.lock(), nullptr);
  EXPECT_EQ(no_device.pixel_address({1, 1}), nullptr);
  no_device.unlock();
  g_d3d_device = device_;
}

// ---------------------------------------------------------------------------
// 6. Binary records and the save hook
// ---------------------------------------------------------------------------

void put32(std::string& out, uint32_t value) {
  // Little-endian: the low byte goes first.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// An embedded stream: header, then one pixel chunk, then the end chunk.
std::string embedded_stream(uint32_t width, uint32_t height, uint32_t pixel_type, const std::string& pixels) {
  // 20 zero bytes, then width, height and pixel type, then chunk 2 with its byte count and the
  // pixels, then chunk 3 with length 0. The tests use type 4 for argb8, 1 for index8 and 5 for
  // l16; type 9 yields no image.
  std::string out(20, '\0');
  put32(out, width);
  put32(out, height);
  put32(out, pixel_type);
  put32(out, 2);
  put32(out, static_cast<uint32_t>(pixels.size()));
  out += pixels;
  put32(out, 3);
  put32(out, 0);
  return out;
}

// "MRDL" version 2, one texture record with the stream, the end marker and
// no links.
std::string texture_document(uint32_t uid, const std::string& stream) {
  std::string out = std::string("MRDL\x02\x00\x00\x00", 8);
  // Then come the class key, two zero words, the UID the tests look the node up by, one more word,
  // and the name with its terminator, which becomes src.
  put32(out, CTexture::kClassKey);
  put32(out, 0);
  put32(out, 0);
  put32(out, uid);
  put32(out, 0x11223344);
  out += std::string("tex\0", 4);
  out += stream;
  put32(out, 0xD00FDAAB);
  return out;
}

// r, g, b, unused bytes per pixel; read as opaque 0xAARRGGBB words.
const std::string kEmbeddedPixels("\x10\x20\x30\x00\x40\x50\x60\x00\x70\x80\x90\x00\xA0\xB0\xC0\x00", 16);
// The same pixels as B, G, R with alpha set to 0xFF: 10 20 30 00 becomes 30 20 10 FF.
const std::vector<uint8_t> kEmbeddedBgra = {0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF,
                                            0x90, 0x80, 0x70, 0xFF, 0xC0, 0xB0, 0xA0, 0xFF};

class TextureDocumentTest : public TextureTest {
 protected:
  void SetUp() override {
    TextureTest::SetUp();
    reset_registry_with_stand_ins();
    // CTexture is registered under its class key, so the reader can create the node for the
    // texture record.
    g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_texture, 4});
  }
  void TearDown() override {
    // The registry is cleared before the base tears down, the reverse of SetUp.
    clear_registry();
    TextureTest::TearDown();
  }
  CSceneDocument* read_binary(const std::string& bytes) {
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    auto* document = new CSceneDocument;
    // The caller owns this reference and releases it.
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  CTexture* texture_of(CSceneDocument* document, uint32_t uid) {
    // Null when no node has that UID or the node is not a CTexture.
    return dynamic_cast<CTexture*>(document->find_node_by_uid(uid));
  }
  // What texture 5 of a saved document shows when the document is read
  // again from the folder it was saved into; its source width too.
  std::vector<uint8_t> reopened_pixels(const std::string& text, const fs::path& saved, uint32_t* width = nullptr) {
    // The document path places the reloaded document in saved, so src='texture_5.dss' resolves to
    // the file written there.
    CSceneDocument* reloaded = load_xml_scene_from_text(text.data(), text.size(), (saved / "scene.orx").c_str());
    if (!reloaded) {
      ADD_FAILURE() << log_.str();
      return {};
    }
    std::vector<uint8_t> pixels;
    if (CTexture* texture = texture_of(reloaded, 5)) {
      load(*texture);
      pixels = uploaded(texture->get_d3d_texture(context_.get()));
      if (width) *width = texture->source_size()->width;
    } else {
      ADD_FAILURE() << "no texture 5";
    }
    reloaded->Release();
    return pixels;
  }
};

TEST_F(TextureDocumentTest, EmbeddedPixelsDisplay) {
  CSceneDocument* document = read_binary(texture_document(5, embedded_stream(2, 2, 4, kEmbeddedPixels)));
  CTexture* texture = texture_of(document, 5);
  ASSERT_NE(texture, nullptr) << log_.str();
  // Read from the record, the pixels are present and only the upload is pending.
  EXPECT_EQ(texture->state(), CTexture::kImagePresent | CTexture::kUploadPending);
  EXPECT_EQ(texture->src(), "tex");
  EXPECT_EQ(texture->source_size()->width, 2u);
  IDirect3DTexture9* device_texture = texture->get_d3d_texture(context_.get());
  ASSERT_NE(device_texture, nullptr);
  EXPECT_EQ(texture->state(), 0u);
  EXPECT_EQ(uploaded(device_texture), kEmbeddedBgra);
  // A device reset keeps the pixels: only the device texture is made again.
  texture->release();
  EXPECT_EQ(uploaded(texture->get_d3d_texture(context_.get())), kEmbeddedBgra);
  document->Release();
}

TEST_F(TextureDocumentTest, IndexImagesHaveNoDeviceTexture) {
  // Type 1 gives an index8 image of four one-byte indices.
  CSceneDocument* document = read_binary(texture_document(5, embedded_stream(2, 2, 1, std::string("\1\2\3\4", 4))));
  CTexture* texture = texture_of(document, 5);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->pixel_format(), &pixel_format_index8);
  EXPECT_EQ(texture->get_d3d_texture(context_.get()), nullptr);
  texture->bind(0, 0, context_.get());
  // bound starts non-null, so GetTexture must actually write null for the check to pass.
  IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);
  uint8_t index = 0;
  texture->get_pixel(&index, {1, 1});
  // (1, 1) is byte 1 * 2 + 1 = 3 in row order, which holds 4.
  EXPECT_EQ(index, 4);
  document->Release();
}

TEST_F(TextureDocumentTest, WithoutAnImageTheRecordLeavesStateTwo) {
  // With type 9 the record ends in kImagePresent alone, and no device texture can be made.
  CSceneDocument* document = read_binary(texture_document(5, embedded_stream(2, 2, 9, kEmbeddedPixels)));
  CTexture* texture = texture_of(document, 5);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->state(), CTexture::kImagePresent);
  EXPECT_EQ(texture->get_d3d_texture(context_.get()), nullptr);
  document->Release();
}

TEST_F(TextureDocumentTest, EveryTruncatedPrefixOfATextureDocument) {
  const std::string whole = texture_document(5, embedded_stream(2, 2, 4, kEmbeddedPixels));
  // Every prefix, from 0 bytes up to one byte short of the whole document, is read. The test asks
  // only that reading, and uploading any texture that appears, runs to the end.
  for (size_t size = 0; size < whole.size(); ++size) {
    CSceneDocument* document = read_binary(whole.substr(0, size));
    if (CTexture* texture = texture_of(document, 5)) texture->get_d3d_texture(context_.get());
    document->Release();
  }
}

TEST_F(TextureDocumentTest, EmbeddedPixelsAreWrittenBesideASavedDocument) {
  CSceneDocument* document = read_binary(texture_document(5, embedded_stream(2, 2, 4, kEmbeddedPixels)));
  ASSERT_NE(texture_of(document, 5), nullptr);

  // Two arguments: no directory, no file, "src" stays.
  std::ostringstream plain;
  // Without a directory argument, nothing is written beside the document.
  write_xml_document(document, plain);
  EXPECT_EQ(texture_of(document, 5)->src(), "tex");
  EXPECT_FALSE(fs::exists(directory_ / "texture_5.dss"));

  // An unwritable directory: the user is told (the Errors page and the
  // log), and the document written names no file that is not there.
  take_notices();
  std::ostringstream failed;
  write_xml_document(document, failed, path("no/such/dir").c_str());
  // On failure src is emptied, so the written document does not point at a file that was never
  // written.
  EXPECT_EQ(texture_of(document, 5)->src(), "");
  EXPECT_EQ(failed.str().find("src='tex'"), std::string::npos) << failed.str();
  const std::vector<std::string> notices = take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("CTexture 'tex' #5: could not write texture_5.dss in "), std::string::npos)
      << notices[0];
  EXPECT_NE(log_.str().find(notices[0]), std::string::npos);

  const fs::path saved = directory_ / "saved";
  fs::create_directories(saved);
  std::ostringstream out;
  write_xml_document(document, out, saved.c_str());
  EXPECT_TRUE(fs::exists(saved / "texture_5.dss"));
  // Named from the document's base (none: the current directory), and
  // written relative to the directory it was saved into.
  EXPECT_EQ(resolve_reference("", texture_of(document, 5)->src()),
            resolve_reference(saved.string(), "texture_5.dss"));
  EXPECT_NE(out.str().find("src='texture_5.dss'"), std::string::npos) << out.str();
  document->Release();

  // Another document's texture of the same UID, saved into the same
  // folder, leaves this one's file alone.
  const auto written_at = fs::last_write_time(saved / "texture_5.dss");
  CSceneDocument* other = read_binary(texture_document(
      5, embedded_stream(2, 2, 4, std::string(kEmbeddedPixels.rbegin(), kEmbeddedPixels.rend()))));
  std::ostringstream other_out;
  write_xml_document(other, other_out, saved.c_str());
  // The taken name gets _2 added.
  EXPECT_EQ(resolve_reference("", texture_of(other, 5)->src()),
            resolve_reference(saved.string(), "texture_5_2.dss"));
  EXPECT_NE(other_out.str().find("src='texture_5_2.dss'"), std::string::npos) << other_out.str();
  // The first file's write time is unchanged: it was not written again.
  EXPECT_EQ(fs::last_write_time(saved / "texture_5.dss"), written_at);
  other->Release();

  EXPECT_EQ(reopened_pixels(out.str(), saved), kEmbeddedBgra) << log_.str();
}

// Every picture format a binary record holds is written beside the saved
// document, and the saved document shows it again: ARGB as it was, indices
// and 16-bit luminance as their grey (the top 8 bits of a 16-bit value).
TEST_F(TextureDocumentTest, EachEmbeddedFormatIsSavedAndReopensTheSame) {
  const struct {
    const char* name;
    uint32_t pixel_type;
    std::string pixels;  // 2 x 2, as the stream holds them
    std::vector<uint8_t> reopened;  // B, G, R, A
  } cases[] = {
      {"argb8", 4, kEmbeddedPixels, kEmbeddedBgra},
      {"index8", 1, std::string("\x00\x7F\x80\xFF", 4),
       {0x00, 0x00, 0x00, 0xFF, 0x7F, 0x7F, 0x7F, 0xFF, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"l16", 5, std::string("\x00\x00\x34\x12\xCD\xAB\xFF\xFF", 8),
       {0x00, 0x00, 0x00, 0xFF, 0x12, 0x12, 0x12, 0xFF, 0xAB, 0xAB, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path saved = directory_ / c.name;
    fs::create_directories(saved);
    CSceneDocument* document = read_binary(texture_document(5, embedded_stream(2, 2, c.pixel_type, c.pixels)));
    ASSERT_NE(texture_of(document, 5), nullptr) << log_.str();
    std::ostringstream out;
    write_xml_document(document, out, saved.c_str());
    // The document is released before reopening, so the pixels can only come back through the
    // written file.
    document->Release();
    EXPECT_TRUE(fs::exists(saved / "texture_5.dss"));
    EXPECT_NE(out.str().find("src='texture_5.dss'"), std::string::npos) << out.str();
    uint32_t width = 0;
    EXPECT_EQ(reopened_pixels(out.str(), saved, &width), c.reopened) << log_.str();
    EXPECT_EQ(width, 2u);
  }
}

// ---------------------------------------------------------------------------
// 7. XML form and notifications
// ---------------------------------------------------------------------------

TEST_F(TextureDocumentTest, XmlFormReadsAndWritesBothInputs) {
  const std::string text = "<?xml version='1.0' ?><orx><CTexture id='3' src='a.png' format='argb'/></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), path("doc.orx").c_str());
  ASSERT_NE(document, nullptr);
  CTexture* texture = texture_of(document, 3);
  ASSERT_NE(texture, nullptr);
  // Only the attributes are checked; a.png is never loaded.
  EXPECT_EQ(texture->src(), "a.png");
  EXPECT_EQ(texture->format_text(), "argb");
  std::ostringstream out;
  write_xml_document(document, out);
  // Both inputs are written back as attributes, in the order they were read.
  EXPECT_NE(out.str().find("<CTexture id='3' src='a.png' format='argb' />"), std::string::npos) << out.str();
  document->Release();
}

TEST_F(TextureDocumentTest, OnlyTextureListenersAreTold) {
  const std::string file = write("a.png", pattern_image(6, 3, 12), ImageFileKind::kPng);
  CTexture* texture = new CTexture;
  texture->AddRef();
  texture->set_src(file);
  auto* leaf = new TestLeaf;
  leaf->AddRef();
  leaf->label.store("kept");
  ListeningConsumer consumer;
  // Direct links, as binary documents could make before the reader's type
  // check: a string and a float input.
  texture->connect_output(0, leaf, 3);
  texture->connect_output(0, leaf, 2);
  texture->connect_output(0, &consumer, 0);
  load(*texture);
  EXPECT_EQ(leaf->label.get(), "kept");
  EXPECT_EQ(leaf->size.get(), 1.0f);
  // Told once when the load ended, and once more when its loader thread
  // leaves the barrier of three, which it does only when two other loaders
  // (of earlier tests, say) wait there too: one notice or two, never none,
  // each about this texture and after its outcome was in place.
  ASSERT_GE(consumer.told.size(), 1u);
  EXPECT_LE(consumer.told.size(), 2u);
  // Each notice must be about this texture, with flags 0, and must already carry the file's width
  // of 6.
  for (const ListeningConsumer::Notice& notice : consumer.told) {
    EXPECT_EQ(notice.texture, static_cast<tessaline::ITexture*>(texture));
    EXPECT_EQ(notice.flags, 0u);
    EXPECT_EQ(notice.source_size.width, 6u);
  }
  // Every link is removed before the nodes are released.
  disconnect_node(texture);
  texture->Release();
  leaf->Release();
}

TEST_F(TextureTest, DestroyedDuringALoadNothingReachesIt) {
  ListeningConsumer consumer;
  auto* texture = new CTexture;
  texture->AddRef();
  texture->set_src(write("a.png", pattern_image(2, 2, 13), ImageFileKind::kPng));
  texture->connect_output(0, &consumer, 0);
  texture->prepare(context_.get());
  texture->Release();  // while the loader may still run: returns at once
  // Once the loader has stopped and a delivery has run, nothing has reached the destroyed
  // texture's consumer.
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  EXPECT_TRUE(consumer.told.empty());
}

}  // namespace
